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

# The hardening a distribution builds with: the module runs inside the
# browser's process with a bank's card behind it. Release builds check
# buffer sizes of the C library's calls; every Linux binary binds at load
# and keeps its relocations read-only.
if(NOT WIN32 AND NOT MSVC)
  target_compile_definitions(lumo_warnings INTERFACE $<$<CONFIG:Release>:_FORTIFY_SOURCE=2>)
  target_link_options(lumo_warnings INTERFACE -Wl,-z,relro,-z,now)
endif()
