# What the build cannot do without. When a tool, header or library is
# missing, configuring stops with its name and the group of tools/setup.sh
# (and the Debian package) that installs it, so the fix is one command.
#   lumo_require(<found> <what> <setup group> <Debian package>)
macro(lumo_require found what group package)
  if(NOT ${found})
    message(FATAL_ERROR "missing ${what}: 'tools/setup.sh ${group}' installs it (Debian package ${package})")
  endif()
endmacro()
