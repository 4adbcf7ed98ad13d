# Writes the native-messaging host manifest: the bridge's path and the one
# extension allowed to start it. Chromium names it by origin; Firefox by the
# add-on's id and refuses a manifest that has allowed_origins, so each
# browser family gets a file of its own.
#   cmake -DID_FILE=... -DOUT=... -DPROGRAM=... -DNAME=... -P host_manifest.cmake
#   cmake -DGECKO_ID=... -DOUT=... -DPROGRAM=... -DNAME=... -P host_manifest.cmake
if(DEFINED GECKO_ID)
  set(allowed "\"allowed_extensions\": [\"${GECKO_ID}\"]")
else()
  file(READ ${ID_FILE} id)
  string(STRIP "${id}" id)
  set(allowed "\"allowed_origins\": [\"chrome-extension://${id}/\"]")
endif()
string(REPLACE "\\" "\\\\" program "${PROGRAM}")
file(WRITE ${OUT} "{
  \"name\": \"${NAME}\",
  \"description\": \"Lumo Bank WebATM card service\",
  \"path\": \"${program}\",
  \"type\": \"stdio\",
  ${allowed}
}
")
