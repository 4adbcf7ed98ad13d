# The install step of the native-messaging host manifests on Linux, run by
# cmake_install.cmake with ID_FILE, NAME, BRIDGE_DIR, MANIFEST_DIRS and OUT
# set (Chromium's), and GECKO_ID, FIREFOX_DIRS and FIREFOX_OUT (Firefox's).
# The manifest names the bridge under this installation's prefix, and goes
# where lumo_install_into_system_folders puts such files.
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/SystemFolders.cmake)
set(PROGRAM "${CMAKE_INSTALL_PREFIX}/${BRIDGE_DIR}/webatm-bridge")
set(_gecko_id "${GECKO_ID}")
unset(GECKO_ID)
include(${CMAKE_CURRENT_LIST_DIR}/host_manifest.cmake)
lumo_install_into_system_folders("${OUT}" ${MANIFEST_DIRS})
if(NOT _gecko_id STREQUAL "")
  set(GECKO_ID "${_gecko_id}")
  set(OUT "${FIREFOX_OUT}")
  include(${CMAKE_CURRENT_LIST_DIR}/host_manifest.cmake)
  lumo_install_into_system_folders("${OUT}" ${FIREFOX_DIRS})
endif()
