# The signed Windows Installer package. Tools run on the build machine:
# wixl (msitools) builds the MSI, osslsigncode signs the files and the MSI.
find_program(LUMO_WIXL wixl)
find_program(LUMO_OSSLSIGNCODE osslsigncode)
find_program(LUMO_OPENSSL openssl)
# msibuild (msitools) adds what wixl cannot write: the features' conditions.
find_program(LUMO_MSIBUILD msibuild)
if(NOT LUMO_WIXL OR NOT LUMO_OSSLSIGNCODE OR NOT LUMO_MSIBUILD)
  message(STATUS "No wixl, msibuild or osslsigncode: the MSI is not built (tools/setup.sh installs them)")
  return()
endif()

set(sign_dir ${CMAKE_CURRENT_BINARY_DIR}/signing)
if(LUMO_SIGNING_CERT AND LUMO_SIGNING_KEY)
  set(LUMO_SIGN_CERT ${LUMO_SIGNING_CERT})
  set(LUMO_SIGN_KEY ${LUMO_SIGNING_KEY})
  set(LUMO_SIGN_ROOT "")
  set(sign_identity_deps ${LUMO_SIGNING_CERT} ${LUMO_SIGNING_KEY})
  set(LUMO_TEST_SIGNED OFF)
else()
  if(NOT LUMO_OPENSSL)
    message(STATUS "No openssl to make the test signing identity: the MSI is not built")
    return()
  endif()
  set(LUMO_SIGN_CERT ${sign_dir}/test-signing.pem)
  set(LUMO_SIGN_KEY ${sign_dir}/test-signing.key)
  set(LUMO_SIGN_ROOT ${sign_dir}/test-root.pem)
  add_custom_command(OUTPUT ${LUMO_SIGN_CERT} ${LUMO_SIGN_KEY} ${LUMO_SIGN_ROOT}
    COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/signing/make-test-cert.sh ${sign_dir}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/signing/make-test-cert.sh
    COMMENT "Making the test code-signing identity")
  set(sign_identity_deps ${LUMO_SIGN_CERT} ${LUMO_SIGN_KEY})
  set(LUMO_TEST_SIGNED ON)
endif()
set(sign_password "")
if(LUMO_SIGNING_PASSWORD_FILE)
  set(sign_password -readpass ${LUMO_SIGNING_PASSWORD_FILE})
endif()

# lumo_sign(<in> <out>): an Authenticode-signed copy of a PE file or an MSI.
function(lumo_sign in out)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E rm -f ${out}
    COMMAND ${LUMO_OSSLSIGNCODE} sign -certs ${LUMO_SIGN_CERT} -key ${LUMO_SIGN_KEY} ${sign_password}
            -h sha256 -n "Lumo Bank WebATM Plugin" -in ${in} -out ${out}
    DEPENDS ${in} ${sign_identity_deps}
    COMMENT "Signing ${out}"
    VERBATIM)
endfunction()

set(signed_dir ${CMAKE_CURRENT_BINARY_DIR}/signed)
file(MAKE_DIRECTORY ${signed_dir} ${LUMO_PACKAGE_DIR})
set(signed_module ${signed_dir}/npLumoBWebATM.dll)
lumo_sign($<TARGET_FILE:npLumoBWebATM> ${signed_module})

# The bridge and its native-messaging manifest, when the build has them.
set(signed_bridge "")
set(bridge_manifest "")
set(bridge_host_name "")
set(extension_files "")
if(TARGET webatm-bridge AND DEFINED LUMO_BRIDGE_HOST_NAME AND DEFINED LUMO_BRIDGE_WINDOWS_MANIFEST)
  set(signed_bridge ${signed_dir}/webatm-bridge.exe)
  lumo_sign($<TARGET_FILE:webatm-bridge> ${signed_bridge})
  set(bridge_manifest ${LUMO_BRIDGE_WINDOWS_MANIFEST})
  set(bridge_host_name ${LUMO_BRIDGE_HOST_NAME})
  foreach(f manifest.json plugin_presence.js page_world.js isolated_world.js service_worker.js)
    list(APPEND extension_files ${LUMO_EXTENSION_DIR}/${f})
  endforeach()
endif()

set(wxs ${CMAKE_CURRENT_SOURCE_DIR}/windows/npLumoBWebATM.wxs)

# wixl takes its sources relative to where it runs.
function(lumo_wixl_source var path)
  set(rel "")
  if(path)
    file(RELATIVE_PATH rel ${CMAKE_CURRENT_BINARY_DIR} ${path})
  endif()
  set(${var} ${rel} PARENT_SCOPE)
endfunction()

# The browsers' registration of the extension and the two opt-in policies,
# with this deployment's id, update URL and origins.
set(chromium_wxs "")
set(firefox_wxs "")
set(conditions ${CMAKE_CURRENT_BINARY_DIR}/Condition.idt)
if(NOT signed_bridge STREQUAL "")
  if(LUMO_EXTENSION_UPDATE_URL STREQUAL "")
    message(WARNING "The deployment names no extension-update-url: Windows browsers install the extension "
      "only from an update URL, so the MSI cannot be made")
    set(msi_refusal "the deployment names no extension-update-url, which Windows browsers install the extension from")
  else()
    set(LUMO_WXS_LOOPBACK_KEYS "")
    foreach(browser "Google\\Chrome" "Microsoft\\Edge" "Chromium")
      foreach(policy LoopbackNetworkAllowedForUrls LocalNetworkAccessAllowedForUrls)
        string(APPEND LUMO_WXS_LOOPBACK_KEYS
          "        <RegistryKey Root=\"HKLM\" Key=\"Software\\Policies\\${browser}\\${policy}\">\n")
        set(n 0)
        foreach(origin IN LISTS LUMO_POLICY_ORIGINS)
          math(EXPR n "${n} + 1")
          set(keypath "")
          if(n EQUAL 1 AND browser STREQUAL "Google\\Chrome" AND policy STREQUAL LoopbackNetworkAllowedForUrls)
            set(keypath " KeyPath=\"yes\"")
          endif()
          string(APPEND LUMO_WXS_LOOPBACK_KEYS
            "          <RegistryValue Name=\"${n}\" Type=\"string\" Value=\"${origin}\"${keypath}/>\n")
        endforeach()
        string(APPEND LUMO_WXS_LOOPBACK_KEYS "        </RegistryKey>\n")
      endforeach()
    endforeach()
    set(chromium_wxs ${CMAKE_CURRENT_BINARY_DIR}/chromium.wxs)
    configure_file(${CMAKE_CURRENT_SOURCE_DIR}/windows/chromium.wxs.in ${chromium_wxs} @ONLY)
    # Firefox: its host manifest and packed extension, and its halves of the
    # two opt-in policies.
    set(LUMO_WXS_SKIP_DOMAINS "")
    set(n 0)
    foreach(host IN LISTS LUMO_FIREFOX_SKIP_DOMAINS)
      math(EXPR n "${n} + 1")
      set(keypath "")
      if(n EQUAL 1)
        set(keypath " KeyPath=\"yes\"")
      endif()
      string(APPEND LUMO_WXS_SKIP_DOMAINS
        "          <RegistryValue Name=\"${n}\" Type=\"string\" Value=\"${host}\"${keypath}/>\n")
    endforeach()
    lumo_wixl_source(LUMO_WXS_FIREFOX_MANIFEST "${LUMO_BRIDGE_WINDOWS_FIREFOX_MANIFEST}")
    lumo_wixl_source(LUMO_WXS_XPI "${LUMO_XPI}")
    set(firefox_wxs ${CMAKE_CURRENT_BINARY_DIR}/firefox.wxs)
    configure_file(${CMAKE_CURRENT_SOURCE_DIR}/windows/firefox.wxs.in ${firefox_wxs} @ONLY)
  endif()
  # A policy feature stays out unless its property is 1 when the product is
  # first installed (or upgraded); later runs keep what was installed.
  file(WRITE ${conditions} "Feature_\tLevel\tCondition\ns38\ti2\tS255\nCondition\tFeature_\tLevel\n"
    "ForceInstallPolicy\t0\tNOT Installed AND FORCE_INSTALL_EXTENSION <> \"1\"\n"
    "LoopbackPolicy\t0\tNOT Installed AND ALLOW_LOOPBACK <> \"1\"\n")
endif()

lumo_wixl_source(module_source "${signed_module}")
lumo_wixl_source(bridge_source "${signed_bridge}")
lumo_wixl_source(manifest_source "${bridge_manifest}")
lumo_wixl_source(extension_source "${LUMO_EXTENSION_DIR}")

# lumo_msi(<version> <out>): the signed MSI of the given product version.
function(lumo_msi version out)
  get_filename_component(name ${out} NAME_WLE)
  set(unsigned ${CMAKE_CURRENT_BINARY_DIR}/${name}-unsigned.msi)
  if(DEFINED msi_refusal)
    add_custom_command(OUTPUT ${unsigned} COMMAND ${CMAKE_COMMAND} -E echo "No MSI: ${msi_refusal}"
      COMMAND ${CMAKE_COMMAND} -E false VERBATIM)
    lumo_sign(${unsigned} ${out})
    return()
  endif()
  set(add_conditions "")
  if(NOT chromium_wxs STREQUAL "")
    set(add_conditions COMMAND ${LUMO_MSIBUILD} ${unsigned} -i ${conditions})
  endif()
  add_custom_command(OUTPUT ${unsigned}
    COMMAND ${LUMO_WIXL} -a x86 -o ${unsigned}
            -D Version=${version} -D PluginId=${LUMO_PLUGIN_ID} -D ModuleFile=${module_source}
            -D BridgeFile=${bridge_source} -D BridgeManifestFile=${manifest_source}
            -D BridgeHostName=${bridge_host_name} -D ExtensionDir=${extension_source}
            ${wxs} ${chromium_wxs} ${firefox_wxs}
    ${add_conditions}
    DEPENDS ${wxs} ${chromium_wxs} ${firefox_wxs} ${conditions} ${signed_module} ${signed_bridge} ${bridge_manifest}
            ${extension_files} ${LUMO_BRIDGE_WINDOWS_FIREFOX_MANIFEST} ${LUMO_XPI}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    COMMENT "Building ${name}.msi"
    VERBATIM)
  lumo_sign(${unsigned} ${out})
endfunction()

set(LUMO_MSI ${LUMO_PACKAGE_DIR}/npLumoBWebATM-${PROJECT_VERSION}.msi)
lumo_msi(${PROJECT_VERSION} ${LUMO_MSI})
add_custom_target(package DEPENDS ${LUMO_MSI})

# For the upgrade test: the same product one minor version older (Windows
# Installer compares only the first three fields of a version).
if(LUMO_PACKAGE_TESTS)
  math(EXPR older_minor "${PROJECT_VERSION_PATCH} - 1")
  set(LUMO_OLDER_MSI_VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${older_minor}.${PROJECT_VERSION_TWEAK})
  set(LUMO_OLDER_MSI ${CMAKE_CURRENT_BINARY_DIR}/upgrade-test/npLumoBWebATM-${LUMO_OLDER_MSI_VERSION}.msi)
  file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/upgrade-test)
  lumo_msi(${LUMO_OLDER_MSI_VERSION} ${LUMO_OLDER_MSI})
  add_custom_target(lumo_package_test_inputs ALL DEPENDS ${LUMO_MSI} ${LUMO_OLDER_MSI})
  set(LUMO_OLDER_MSI ${LUMO_OLDER_MSI} PARENT_SCOPE)
  set(LUMO_OLDER_MSI_VERSION ${LUMO_OLDER_MSI_VERSION} PARENT_SCOPE)
endif()

set(LUMO_MSI ${LUMO_MSI} PARENT_SCOPE)
set(LUMO_SIGN_ROOT ${LUMO_SIGN_ROOT} PARENT_SCOPE)
set(LUMO_SIGNED_MODULE ${signed_module} PARENT_SCOPE)
set(LUMO_SIGNED_BRIDGE ${signed_bridge} PARENT_SCOPE)
