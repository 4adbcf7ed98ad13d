# lumo_deployment_value(<name> <out>): the value of `name = value` in the
# deployment file, empty when the file has no such line.
function(lumo_deployment_value name out)
  file(STRINGS "${LUMO_DEPLOYMENT_FILE}" _line REGEX "^[ \t]*${name}[ \t]*=")
  string(REGEX REPLACE "^[ \t]*${name}[ \t]*=[ \t]*" "" _value "${_line}")
  string(REGEX REPLACE "[ \t]*#.*$" "" _value "${_value}")
  string(STRIP "${_value}" _value)
  set(${out} "${_value}" PARENT_SCOPE)
endfunction()

# lumo_deployment_origins(<out>): the admitted origins as a CMake list.
function(lumo_deployment_origins out)
  lumo_deployment_value(admitted-origins _value)
  string(REPLACE ";" "\\;" _value "${_value}")
  set(_list "")
  string(REPLACE "\\;" ";" _parts "${_value}")
  foreach(_origin IN LISTS _parts)
    string(STRIP "${_origin}" _origin)
    if(NOT _origin STREQUAL "")
      list(APPEND _list "${_origin}")
    endif()
  endforeach()
  set(${out} "${_list}" PARENT_SCOPE)
endfunction()
