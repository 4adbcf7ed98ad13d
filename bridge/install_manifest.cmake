# The install step of the native-messaging host manifests on Linux, run by
# cmake_install.cmake with ID_FILE, NAME, BRIDGE_DIR, MANIFEST_DIRS and OUT
# set (Chromium's), and GECKO_ID, FIREFOX_DIRS and FIREFOX_OUT (Firefox's).
# The manifest names the bridge under this installation's prefix. The
# browsers read only their own system folders, so for the prefixes a system
# installs to (/usr, /usr/local) the manifest goes there; any other prefix
# is a private tree, and the same folders are made inside it instead, so
# that such an installation writes nothing outside its prefix.
set(PROGRAM "${CMAKE_INSTALL_PREFIX}/${BRIDGE_DIR}/webatm-bridge")
set(_gecko_id "${GECKO_ID}")
unset(GECKO_ID)
include(${CMAKE_CURRENT_LIST_DIR}/host_manifest.cmake)
if(CMAKE_INSTALL_PREFIX MATCHES "^/usr(/local)?/?$")
  set(_root "")
else()
  set(_root "${CMAKE_INSTALL_PREFIX}")
endif()
foreach(_dir IN LISTS MANIFEST_DIRS)
  file(INSTALL DESTINATION "${_root}${_dir}" TYPE FILE FILES "${OUT}")
endforeach()
if(NOT _gecko_id STREQUAL "")
  set(GECKO_ID "${_gecko_id}")
  set(OUT "${FIREFOX_OUT}")
  include(${CMAKE_CURRENT_LIST_DIR}/host_manifest.cmake)
  foreach(_dir IN LISTS FIREFOX_DIRS)
    file(INSTALL DESTINATION "${_root}${_dir}" TYPE FILE FILES "${OUT}")
  endforeach()
endif()
