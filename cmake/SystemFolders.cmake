# Used at install time by the install steps of files that browsers read only
# from the system's own folders (host manifests, external-extension files,
# policies). For the prefixes a system installs to (/usr, /usr/local) the
# files go into those folders; any other prefix is a private tree, which
# gets the same folders inside it, so that it writes nothing outside itself.
# DESTDIR stages either, as for every file.
#   lumo_install_into_system_folders(<file> <folder>...)
function(lumo_install_into_system_folders file)
  if(CMAKE_INSTALL_PREFIX MATCHES "^/usr(/local)?/?$")
    set(root "")
  else()
    set(root "${CMAKE_INSTALL_PREFIX}")
  endif()
  foreach(dir IN LISTS ARGN)
    file(INSTALL DESTINATION "${root}${dir}" TYPE FILE FILES "${file}")
  endforeach()
endfunction()
