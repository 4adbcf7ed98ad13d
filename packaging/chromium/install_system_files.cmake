# An install step on Linux for files that browsers read from the system's own
# folders, run by cmake_install.cmake with FILE (or, for an external-extension
# file, OUT, CRX and VERSION: the file is written first, naming the packed
# extension under this installation's prefix) and DIRS set. As for the host
# manifests, the prefixes a system installs to (/usr, /usr/local) put them
# in the system's folders; any other prefix is a private tree, which gets the
# same folders inside it, so that it writes nothing outside itself.
if(DEFINED CRX)
  file(WRITE "${OUT}" "{\n  \"external_crx\": \"${CMAKE_INSTALL_PREFIX}/${CRX}\",\n  \"external_version\": \"${VERSION}\"\n}\n")
  set(FILE "${OUT}")
endif()
if(CMAKE_INSTALL_PREFIX MATCHES "^/usr(/local)?/?$")
  set(_root "")
else()
  set(_root "${CMAKE_INSTALL_PREFIX}")
endif()
foreach(_dir IN LISTS DIRS)
  file(INSTALL DESTINATION "${_root}${_dir}" TYPE FILE FILES "${FILE}")
endforeach()
