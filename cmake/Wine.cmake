# Running the cross-built Windows programs under Wine: the wrapper script is
# the emulator of every program of the build (build-time generators and
# tests alike), with the prefix in the build tree. lumo_wine_fixtures()
# adds the test fixture lumo_wine, which keeps one server running for a
# whole test run.
find_program(LUMO_WINE_PROGRAM wine REQUIRED)
find_program(LUMO_WINESERVER_PROGRAM wineserver REQUIRED)
find_program(LUMO_FLOCK_PROGRAM flock REQUIRED)

set(LUMO_WINEPREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
set(LUMO_WINE_RUN ${CMAKE_BINARY_DIR}/wine-run.sh)
# Bump the revision when the prefix's settings in wine-run.sh.in change.
set(LUMO_WINE_STAMP ${LUMO_WINEPREFIX}/.lumo-prefix-3)
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.sh.in ${LUMO_WINE_RUN} @ONLY
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${LUMO_WINE_RUN})

add_custom_command(OUTPUT ${LUMO_WINE_STAMP}
  COMMAND ${LUMO_WINE_RUN} --prepare
  COMMENT "Preparing the Wine prefix")
add_custom_target(lumo_wine_prefix DEPENDS ${LUMO_WINE_STAMP})

# lumo_wine_program(<target>): the program's test list is read, and the
# program run, only once the prefix exists.
function(lumo_wine_program target)
  add_dependencies(${target} lumo_wine_prefix)
endfunction()

function(lumo_wine_fixtures)
  add_test(NAME wine_server_start COMMAND ${LUMO_WINE_RUN} --start)
  add_test(NAME wine_server_stop COMMAND ${LUMO_WINE_RUN} --stop)
  set_tests_properties(wine_server_start PROPERTIES FIXTURES_SETUP lumo_wine TIMEOUT 120)
  set_tests_properties(wine_server_stop PROPERTIES FIXTURES_CLEANUP lumo_wine TIMEOUT 60)
endfunction()
