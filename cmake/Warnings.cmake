# Strict warnings for every target of ours.
add_library(lumo_warnings INTERFACE)
if(MSVC)
  target_compile_options(lumo_warnings INTERFACE /W4)
else()
  target_compile_options(lumo_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
    -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Woverloaded-virtual
    -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough)
  if(LUMO_WERROR)
    target_compile_options(lumo_warnings INTERFACE -Werror)
  endif()
endif()

# lumo_target(<name>): warnings on, sources from our tree.
function(lumo_target name)
  target_link_libraries(${name} PRIVATE lumo_warnings)
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()
