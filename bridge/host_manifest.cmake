# Writes the native-messaging host manifest: the bridge's path and the one
# extension allowed to start it.
#   cmake -DID_FILE=... -DOUT=... -DPROGRAM=... -DNAME=... -P host_manifest.cmake
file(READ ${ID_FILE} id)
string(STRIP "${id}" id)
string(REPLACE "\\" "\\\\" program "${PROGRAM}")
file(WRITE ${OUT} "{
  \"name\": \"${NAME}\",
  \"description\": \"Lumo Bank WebATM card service\",
  \"path\": \"${program}\",
  \"type\": \"stdio\",
  \"allowed_origins\": [\"chrome-extension://${id}/\"]
}
")
