# Release binaries that ship are stripped; their debug information goes to a
# file of its own beside them (<file>.debug, found through the binary's GNU
# debug link) and beside the packages, for the bank's crash analysis.
# Release builds compile with -g so that the file has something to hold.
if(CMAKE_BUILD_TYPE STREQUAL "Release" AND NOT MSVC)
  set(LUMO_SPLIT_DEBUG ON)
  target_compile_options(lumo_warnings INTERFACE -g)
else()
  set(LUMO_SPLIT_DEBUG OFF)
endif()

# lumo_split_debug(<target>): after each link, the debug file made, the
# binary stripped of debug sections and unneeded symbols and linked to it,
# and the file copied to the packages' folder.
function(lumo_split_debug target)
  if(NOT LUMO_SPLIT_DEBUG)
    return()
  endif()
  if(NOT CMAKE_OBJCOPY)
    message(FATAL_ERROR "objcopy is needed to strip the release binaries")
  endif()
  set(file $<TARGET_FILE:${target}>)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug ${file} ${file}.debug
    COMMAND ${CMAKE_OBJCOPY} --strip-debug --strip-unneeded ${file}
    COMMAND ${CMAKE_OBJCOPY} --add-gnu-debuglink=${file}.debug ${file}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packages
    COMMAND ${CMAKE_COMMAND} -E copy ${file}.debug ${CMAKE_BINARY_DIR}/packages/
    COMMENT "Stripping ${target}, its debug information apart"
    VERBATIM)
endfunction()
