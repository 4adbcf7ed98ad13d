# Running the cross-built Windows programs under Wine: the wrapper script is
# the emulator of every program of the build (build-time generators and
# tests alike), with the prefix in the build tree. lumo_wine_fixtures()
# adds the test fixture lumo_wine, which keeps one server running for a
# whole test run.
find_program(LUMO_WINE_PROGRAM wine)
lumo_require(LUMO_WINE_PROGRAM "the program wine" windows wine)
find_program(LUMO_WINESERVER_PROGRAM wineserver)
lumo_require(LUMO_WINESERVER_PROGRAM "the program wineserver" windows wine)
find_program(LUMO_FLOCK_PROGRAM flock REQUIRED)

# Wine for win32 is a 32-bit program: a kernel with its 32-bit emulation off
# (it says "32-bit emulation disabled") refuses to start it. On such a machine
# the Windows programs are built, which checks that they compile and link,
# but none is run: the build-time generator is built for the host instead,
# and the test list holds one skipped test that says why.
execute_process(COMMAND ${LUMO_WINE_PROGRAM} --version RESULT_VARIABLE _wine_result
  OUTPUT_QUIET ERROR_QUIET TIMEOUT 120)
if(_wine_result EQUAL 0)
  set(LUMO_WINE_RUNS ON)
else()
  set(LUMO_WINE_RUNS OFF)
  message(WARNING "Wine cannot start here (this kernel runs no 32-bit programs?): "
    "the Windows programs are built but not run")
endif()

set(LUMO_WINEPREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
set(LUMO_WINE_RUN ${CMAKE_BINARY_DIR}/wine-run.sh)
# Bump the revision when the prefix's settings in wine-run.sh.in change.
set(LUMO_WINE_STAMP ${LUMO_WINEPREFIX}/.lumo-prefix-3)
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.sh.in ${LUMO_WINE_RUN} @ONLY
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
if(LUMO_WINE_RUNS)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${LUMO_WINE_RUN})
endif()

add_custom_command(OUTPUT ${LUMO_WINE_STAMP}
  COMMAND ${LUMO_WINE_RUN} --prepare
  COMMENT "Preparing the Wine prefix")
add_custom_target(lumo_wine_prefix DEPENDS ${LUMO_WINE_STAMP})

# lumo_wine_program(<target>): the program's test list is read, and the
# program run, only once the prefix exists.
function(lumo_wine_program target)
  if(LUMO_WINE_RUNS)
    add_dependencies(${target} lumo_wine_prefix)
  endif()
endfunction()

# The one test of a suite whose programs cannot run here: skipped, with why.
function(lumo_wine_not_run_test)
  add_test(NAME windows_programs_not_run
    COMMAND sh -c "echo 'Wine cannot start on this machine (its kernel runs no 32-bit programs): the Windows programs were built, none was run'; exit 77")
  set_tests_properties(windows_programs_not_run PROPERTIES SKIP_RETURN_CODE 77)
endfunction()

function(lumo_wine_fixtures)
  if(NOT LUMO_WINE_RUNS)
    lumo_wine_not_run_test()
    return()
  endif()
  add_test(NAME wine_server_start COMMAND ${LUMO_WINE_RUN} --start)
  add_test(NAME wine_server_stop COMMAND ${LUMO_WINE_RUN} --stop)
  set_tests_properties(wine_server_start PROPERTIES FIXTURES_SETUP lumo_wine TIMEOUT 120)
  set_tests_properties(wine_server_stop PROPERTIES FIXTURES_CLEANUP lumo_wine TIMEOUT 60)
endfunction()
