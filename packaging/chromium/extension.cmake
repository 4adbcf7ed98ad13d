# What Chromium-family browsers (Chromium, Chrome, Edge) need to bring the
# extension into every profile, shared by the Linux and Windows packages:
#   the packed extension   a CRX3 file signed with the deployment's extension
#                          key (the `crx` packer from tests/browser's lock
#                          file), and the update manifest naming it, which a
#                          bank publishes at its extension-update-url
#   an external-extension  file (Linux) pointing a browser at the installed CRX
#   the loopback policy    the bank's admitted origins, allowed to reach the
#                          card service on 127.0.0.1 without the prompt
# Sets LUMO_CRX, LUMO_UPDATE_MANIFEST, LUMO_EXTENSION_UPDATE_URL,
# LUMO_POLICY_ORIGINS (canonical origins) and LUMO_LOOPBACK_POLICY (a JSON
# file), and the target lumo_crx.
set(_dir ${CMAKE_CURRENT_BINARY_DIR}/chromium)
file(MAKE_DIRECTORY ${_dir})

lumo_deployment_value(extension-update-url LUMO_EXTENSION_UPDATE_URL)
if(LUMO_EXTENSION_UPDATE_URL STREQUAL "" AND NOT WIN32)
  message(STATUS "The deployment names no extension-update-url: the update manifest is not made")
endif()

# The origins as browsers write them in policies: lower case, no default port.
lumo_deployment_origins(_origins)
set(LUMO_POLICY_ORIGINS "")
foreach(_origin IN LISTS _origins)
  string(TOLOWER "${_origin}" _origin)
  string(REGEX REPLACE "^(https://[^/]+):443$" "\\1" _origin "${_origin}")
  string(REGEX REPLACE "^(http://[^/]+):80$" "\\1" _origin "${_origin}")
  list(APPEND LUMO_POLICY_ORIGINS "${_origin}")
endforeach()

# The loopback policy under both of its names: LoopbackNetworkAllowedForUrls
# since Chromium 146, LocalNetworkAccessAllowedForUrls before.
list(JOIN LUMO_POLICY_ORIGINS "\", \"" _json_origins)
set(LUMO_LOOPBACK_POLICY ${_dir}/lumo-webatm.json)
file(CONFIGURE OUTPUT ${LUMO_LOOPBACK_POLICY} CONTENT "{
  \"LoopbackNetworkAllowedForUrls\": [\"${_json_origins}\"],
  \"LocalNetworkAccessAllowedForUrls\": [\"${_json_origins}\"]
}
")

# The packed extension and its update manifest.
find_program(LUMO_NODE node)
set(_modules ${PROJECT_SOURCE_DIR}/tests/browser/node_modules)
set(LUMO_CRX ${_dir}/lumo-webatm.crx)
set(LUMO_UPDATE_MANIFEST "")
set(_xml_args "")
if(NOT LUMO_EXTENSION_UPDATE_URL STREQUAL "")
  set(LUMO_UPDATE_MANIFEST ${_dir}/updates.xml)
  string(REGEX REPLACE "/[^/]*$" "" _folder "${LUMO_EXTENSION_UPDATE_URL}")
  set(_xml_args ${LUMO_UPDATE_MANIFEST} ${_folder}/lumo-webatm-${PROJECT_VERSION}.crx)
endif()
list(TRANSFORM LUMO_EXTENSION_FILES PREPEND ${LUMO_EXTENSION_DIR}/ OUTPUT_VARIABLE _sources)
if(LUMO_NODE AND EXISTS ${_modules}/crx/package.json)
  add_custom_command(OUTPUT ${LUMO_CRX} ${LUMO_UPDATE_MANIFEST}
    COMMAND ${LUMO_NODE} ${CMAKE_CURRENT_SOURCE_DIR}/chromium/pack_extension.mjs ${_modules} ${LUMO_EXTENSION_DIR}
            ${LUMO_EXTENSION_SIGNING_KEY} ${LUMO_EXTENSION_ID} ${LUMO_CRX} ${_xml_args}
    DEPENDS ${_sources} ${LUMO_EXTENSION_SIGNING_KEY} ${CMAKE_CURRENT_SOURCE_DIR}/chromium/pack_extension.mjs
    COMMENT "Packing the extension ${LUMO_EXTENSION_ID}"
    VERBATIM)
  # What the bank publishes at its update URL's folder, beside the packages.
  set(_published ${LUMO_PACKAGE_DIR}/lumo-webatm-${PROJECT_VERSION}.crx)
  add_custom_command(OUTPUT ${_published}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${LUMO_PACKAGE_DIR}
    COMMAND ${CMAKE_COMMAND} -E copy ${LUMO_CRX} ${_published}
    COMMAND ${CMAKE_COMMAND} -E $<IF:$<BOOL:${LUMO_UPDATE_MANIFEST}>,copy,true> ${LUMO_UPDATE_MANIFEST} ${LUMO_PACKAGE_DIR}
    DEPENDS ${LUMO_CRX} ${LUMO_UPDATE_MANIFEST}
    VERBATIM)
  add_custom_target(lumo_crx ALL DEPENDS ${LUMO_CRX} ${LUMO_UPDATE_MANIFEST} ${_published})
else()
  # Packages without the packed extension would install a plug-in that no
  # browser uses: installing one stops here.
  message(STATUS "No node or no packer in tests/browser/node_modules (tools/setup.sh installs them): "
    "the extension is not packed, and the packages cannot be made")
  add_custom_target(lumo_crx COMMAND ${CMAKE_COMMAND} -E echo "the extension packer is missing: run tools/setup.sh"
    COMMAND ${CMAKE_COMMAND} -E false)
endif()
