# What Firefox needs to bring the extension into every profile, shared by
# the Linux and Windows packages:
#   the packed extension  an .xpi (a zip of the extension's files); Firefox
#                         installs only add-ons its maker signed, so a bank
#                         names the signed file in the deployment
#                         (`firefox-signed-extension`) and the packages
#                         carry that instead of the unsigned one
#   the policy            ExtensionSettings force-installs the packaged
#                         .xpi; LocalNetworkAccess.SkipDomains lets the
#                         bank's host names, and no other, reach the card
#                         service on 127.0.0.1 without the prompt
# Firefox's policy names host names, not origins: a bank's host may reach
# the loopback address from any of its ports and schemes.
# Sets LUMO_XPI, LUMO_XPI_SIGNED (ON/OFF), LUMO_FIREFOX_SKIP_DOMAINS (a
# list), the function lumo_firefox_policy(<out> <xpi URL>) and the target
# lumo_xpi.
set(_dir ${CMAKE_CURRENT_BINARY_DIR}/firefox)
file(MAKE_DIRECTORY ${_dir})
set(LUMO_XPI ${_dir}/lumo-webatm.xpi)

lumo_deployment_value(firefox-signed-extension _signed)
set(_sources ${LUMO_EXTENSION_FILES})
if(_signed STREQUAL "")
  set(LUMO_XPI_SIGNED OFF)
  if(NOT LUMO_TEST_DEPLOYMENT)
    message(WARNING "The deployment names no firefox-signed-extension: the packages carry the extension "
      "unsigned, which Firefox installs only where signature checks are off (never for customers)")
  endif()
  set(_files ${_sources})
  list(TRANSFORM _files PREPEND ${LUMO_EXTENSION_DIR}/)
  # Entries at the archive's root, in a fixed order.
  add_custom_command(OUTPUT ${LUMO_XPI}
    COMMAND ${CMAKE_COMMAND} -E rm -f ${LUMO_XPI}
    COMMAND ${CMAKE_COMMAND} -E tar cf ${LUMO_XPI} --format=zip ${_sources}
    WORKING_DIRECTORY ${LUMO_EXTENSION_DIR}
    DEPENDS ${_files}
    COMMENT "Packing the Firefox extension ${LUMO_EXTENSION_GECKO_ID}"
    VERBATIM)
else()
  # The file its maker signed: it must be this build's extension, by id and
  # version, or Firefox would install other files than the packages name.
  set(LUMO_XPI_SIGNED ON)
  get_filename_component(_base "${LUMO_DEPLOYMENT_FILE}" DIRECTORY)
  get_filename_component(_signed "${_signed}" ABSOLUTE BASE_DIR "${_base}")
  if(NOT EXISTS "${_signed}")
    message(FATAL_ERROR "The signed Firefox extension does not exist: ${_signed}")
  endif()
  set(_look ${_dir}/signed-manifest)
  file(REMOVE_RECURSE ${_look})
  file(MAKE_DIRECTORY ${_look})
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${_signed} manifest.json WORKING_DIRECTORY ${_look}
    RESULT_VARIABLE _bad)
  if(_bad OR NOT EXISTS ${_look}/manifest.json)
    message(FATAL_ERROR "${_signed} is not an extension archive with a manifest.json")
  endif()
  file(READ ${_look}/manifest.json _manifest)
  string(JSON _id ERROR_VARIABLE _no_id GET "${_manifest}" browser_specific_settings gecko id)
  string(JSON _version ERROR_VARIABLE _no_version GET "${_manifest}" version)
  if(NOT _id STREQUAL LUMO_EXTENSION_GECKO_ID OR NOT _version STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "${_signed} is add-on '${_id}' version '${_version}'; this build makes "
      "'${LUMO_EXTENSION_GECKO_ID}' version '${PROJECT_VERSION}'")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_signed}")
  add_custom_command(OUTPUT ${LUMO_XPI}
    COMMAND ${CMAKE_COMMAND} -E copy ${_signed} ${LUMO_XPI}
    DEPENDS ${_signed}
    VERBATIM)
endif()
add_custom_target(lumo_xpi ALL DEPENDS ${LUMO_XPI})

# The admitted origins' host names.
set(LUMO_FIREFOX_SKIP_DOMAINS "")
foreach(_origin IN LISTS LUMO_POLICY_ORIGINS)
  string(REGEX REPLACE "^[a-z]+://([^/:]+).*$" "\\1" _host "${_origin}")
  list(APPEND LUMO_FIREFOX_SKIP_DOMAINS "${_host}")
endforeach()
list(REMOVE_DUPLICATES LUMO_FIREFOX_SKIP_DOMAINS)

# lumo_firefox_policy(<out> <xpi URL>): the policy file (policies.json).
function(lumo_firefox_policy out url)
  list(JOIN LUMO_FIREFOX_SKIP_DOMAINS "\", \"" _domains)
  file(CONFIGURE OUTPUT ${out} CONTENT "{
  \"policies\": {
    \"ExtensionSettings\": {
      \"${LUMO_EXTENSION_GECKO_ID}\": {
        \"installation_mode\": \"force_installed\",
        \"install_url\": \"${url}\"
      }
    },
    \"LocalNetworkAccess\": {
      \"SkipDomains\": [\"${_domains}\"]
    }
  }
}
")
endfunction()
