# An install step on Linux for files that browsers read from the system's own
# folders, run by cmake_install.cmake with FILE (or, for an external-extension
# file, OUT, CRX and VERSION: the file is written first, naming the packed
# extension under this installation's prefix) and DIRS set; the files go
# where lumo_install_into_system_folders puts such files.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/SystemFolders.cmake)
if(DEFINED CRX)
  file(WRITE "${OUT}" "{\n  \"external_crx\": \"${CMAKE_INSTALL_PREFIX}/${CRX}\",\n  \"external_version\": \"${VERSION}\"\n}\n")
  set(FILE "${OUT}")
endif()
lumo_install_into_system_folders("${FILE}" ${DIRS})
