# The Debian packages, made by CPack from the install rules' components:
#   lumo-webatm-plugin     the module where NPAPI browsers find it, and the
#                          bridge that hosts it for today's browsers with its
#                          native-messaging manifests, the packed extension
#                          and the files that bring it into every profile
#   lumo-webatm-loopback-policy
#                          the browsers' managed policy that lets the bank's
#                          pages reach the bridge on 127.0.0.1 without asking;
#                          recommended by the plug-in, removable on its own
#   lumo-webatm-firefox-policy
#                          Firefox's policy file, which installs the packed
#                          extension and lets the bank's host names reach the
#                          bridge without asking; recommended by the plug-in,
#                          removable on its own
#   lumo-webatm-bank-tools the bank-side tool, which customers never need
# What the module loads at run time (the PC/SC library, GTK 3) and what it
# needs beside it (pcscd, fonts for the dialog's texts) are dependencies, not
# bundled.
set(doc_module ${CMAKE_INSTALL_DATADIR}/doc/lumo-webatm-plugin)
set(doc_bank ${CMAKE_INSTALL_DATADIR}/doc/lumo-webatm-bank-tools)
set(generated ${CMAKE_CURRENT_BINARY_DIR}/deb)

# Debian's documentation of every package: copyright and a compressed
# changelog (gzip -n: no time stamp, so the package is reproducible).
find_program(LUMO_GZIP gzip REQUIRED)
file(MAKE_DIRECTORY ${generated})
add_custom_command(OUTPUT ${generated}/changelog.gz
  COMMAND ${LUMO_GZIP} -9nc ${CMAKE_CURRENT_SOURCE_DIR}/linux/changelog > ${generated}/changelog.gz
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/linux/changelog)
add_custom_command(OUTPUT ${generated}/webatm-bank.1.gz
  COMMAND ${LUMO_GZIP} -9nc ${CMAKE_CURRENT_SOURCE_DIR}/linux/webatm-bank.1 > ${generated}/webatm-bank.1.gz
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/linux/webatm-bank.1)
add_custom_target(lumo_deb_docs ALL DEPENDS ${generated}/changelog.gz ${generated}/webatm-bank.1.gz)

set(doc_policy ${CMAKE_INSTALL_DATADIR}/doc/lumo-webatm-loopback-policy)
set(doc_firefox ${CMAKE_INSTALL_DATADIR}/doc/lumo-webatm-firefox-policy)
foreach(pair "module;${doc_module}" "bank;${doc_bank}" "policy;${doc_policy}" "firefoxpolicy;${doc_firefox}")
  list(GET pair 0 component)
  list(GET pair 1 dir)
  install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/linux/copyright ${generated}/changelog.gz
    DESTINATION ${dir} COMPONENT ${component})
endforeach()
install(FILES ${generated}/webatm-bank.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT bank)

# The extension in every profile of Chromium, Chrome and Edge: the packed
# extension, and an external-extension file named by its id in each
# browser's folder, which the browser reads at start and installs from.
# Debian's Chromium reads its program folder's extensions/; the folder
# /usr/share/chromium/extensions/ is where Debian keeps unpacked extensions,
# each of which its start script hands to --load-extension, so a file there
# would make every start report an extension that fails to load.
install(FILES ${LUMO_CRX} DESTINATION ${CMAKE_INSTALL_DATADIR}/lumo-webatm COMPONENT module)
set(LUMO_EXTERNAL_EXTENSION_DIRS /usr/lib/chromium/extensions /usr/share/google-chrome/extensions
  /usr/share/microsoft-edge/extensions)
set(install_system_files ${CMAKE_CURRENT_SOURCE_DIR}/chromium/install_system_files.cmake)
install(CODE "
  set(OUT [[${generated}/install-time/${LUMO_EXTENSION_ID}.json]])
  set(CRX [[${CMAKE_INSTALL_DATADIR}/lumo-webatm/lumo-webatm.crx]])
  set(VERSION [[${PROJECT_VERSION}]])
  set(DIRS [[${LUMO_EXTERNAL_EXTENSION_DIRS}]])
  include([[${install_system_files}]])
" COMPONENT module)

# Firefox: the packed extension beside the CRX, and the policy file that
# installs it. Firefox reads one policy file only, /etc/firefox/policies/
# (every Firefox on Linux, checked first) or else its installation's
# distribution/ folder: the administrator's own, as a conffile.
set(LUMO_INSTALLED_XPI ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/lumo-webatm/lumo-webatm.xpi)
install(FILES ${LUMO_XPI} DESTINATION ${CMAKE_INSTALL_DATADIR}/lumo-webatm COMPONENT module)
set(LUMO_FIREFOX_POLICY_DIR /etc/firefox/policies)
lumo_firefox_policy(${generated}/firefox/policies.json "file://${LUMO_INSTALLED_XPI}")
install(FILES ${generated}/firefox/policies.json DESTINATION ${LUMO_FIREFOX_POLICY_DIR} COMPONENT firefoxpolicy)

# The loopback policy in each browser's managed-policy folder.
set(LUMO_MANAGED_POLICY_DIRS /etc/chromium/policies/managed /etc/opt/chrome/policies/managed
  /etc/opt/edge/policies/managed)
install(CODE "
  set(FILE [[${LUMO_LOOPBACK_POLICY}]])
  set(DIRS [[${LUMO_MANAGED_POLICY_DIRS}]])
  include([[${install_system_files}]])
" COMPONENT policy)

# What each package installs and how to remove it, with the deployment's
# own id and origins.
list(JOIN LUMO_POLICY_ORIGINS ", " README_ORIGINS)
set(README_EXTENSION_ID ${LUMO_EXTENSION_ID})
set(README_GECKO_ID ${LUMO_EXTENSION_GECKO_ID})
list(JOIN LUMO_FIREFOX_SKIP_DOMAINS ", " README_HOSTS)
set(README_VERSION ${PROJECT_VERSION})
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/linux/README.Debian.in ${generated}/README.Debian @ONLY)
install(FILES ${generated}/README.Debian DESTINATION ${doc_module} COMPONENT module)
install(FILES ${generated}/README.Debian DESTINATION ${doc_policy} COMPONENT policy)
install(FILES ${generated}/README.Debian DESTINATION ${doc_firefox} COMPONENT firefoxpolicy)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumo-webatm)
set(CPACK_PACKAGE_VENDOR "Lumo Bank")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Lumo Bank WebATM support <webatm-support@lumo-bank.example>")
# The prefix the install rules were configured for (the package preset:
# /usr), so that the paths written into installed files hold.
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_PACKAGE_DIRECTORY ${LUMO_PACKAGE_DIR})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL module bank policy firefoxpolicy)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://webatm.lumo-bank.example/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)

set(CPACK_DEBIAN_MODULE_PACKAGE_NAME lumo-webatm-plugin)
set(CPACK_DEBIAN_MODULE_PACKAGE_DEPENDS "libpcsclite1, pcscd, libgtk-3-0, fonts-arphic-uming | fonts-noto-cjk")
set(CPACK_DEBIAN_MODULE_DESCRIPTION "Lumo Bank WebATM browser plug-in
The plug-in behind the bank's WebATM pages: through it a page of the bank
uses the customer's chip ATM card in a PC/SC card reader to list readers,
read accounts, verify and change the PIN, log in and authorise
transactions, which the customer confirms in a dialog by pulling the card
out and putting it back.")
set(CPACK_DEBIAN_MODULE_PACKAGE_SECTION web)
# Installed with it by default; a customer may remove it alone (the browser
# then asks before the bank's pages reach the card service).
set(CPACK_DEBIAN_MODULE_PACKAGE_RECOMMENDS
  "lumo-webatm-loopback-policy (= ${PROJECT_VERSION}), lumo-webatm-firefox-policy (= ${PROJECT_VERSION})")

set(CPACK_DEBIAN_POLICY_PACKAGE_NAME lumo-webatm-loopback-policy)
set(CPACK_DEBIAN_POLICY_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_POLICY_PACKAGE_SECTION web)
set(CPACK_DEBIAN_POLICY_PACKAGE_DEPENDS "")
set(CPACK_DEBIAN_POLICY_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_POLICY_DESCRIPTION "Lumo Bank WebATM: browser policy for the card service
A managed policy for Chromium, Google Chrome and Microsoft Edge that lets
the bank's WebATM pages, and no other site, reach the WebATM card service
on this computer (127.0.0.1) without asking. Without it the browser asks
once for the bank's site. With it the browser says that it is managed by
your organisation.")

set(CPACK_DEBIAN_FIREFOXPOLICY_PACKAGE_NAME lumo-webatm-firefox-policy)
set(CPACK_DEBIAN_FIREFOXPOLICY_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_FIREFOXPOLICY_PACKAGE_SECTION web)
set(CPACK_DEBIAN_FIREFOXPOLICY_PACKAGE_DEPENDS "lumo-webatm-plugin (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_FIREFOXPOLICY_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_FIREFOXPOLICY_DESCRIPTION "Lumo Bank WebATM: Firefox policy for the card service
The Firefox policy file (/etc/firefox/policies/policies.json) that installs
the WebATM extension from the plug-in's package into every Firefox profile
and lets the bank's WebATM pages, and no other site, reach the WebATM card
service on this computer (127.0.0.1) without asking. Firefox reads only one
policy file: an administrator who keeps one of their own adds its two
entries there instead. With it Firefox says that it is managed by your
organisation.")

set(CPACK_DEBIAN_BANK_PACKAGE_NAME lumo-webatm-bank-tools)
set(CPACK_DEBIAN_BANK_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_BANK_DESCRIPTION "Lumo Bank WebATM bank-side tool
webatm-bank makes the deployment files that the WebATM plug-in is built
with, wraps session keys, encrypts and decrypts session data and seals
lists of PIN-pad readers, for the bank's servers and operations staff.
Customers never need it.")

# The host manifests and the policies in /etc are the administrator's to
# change: conffiles.
set(conffiles "")
if(DEFINED LUMO_NATIVE_MESSAGING_DIRS)
  foreach(dir IN LISTS LUMO_NATIVE_MESSAGING_DIRS)
    string(APPEND conffiles "${dir}/${LUMO_BRIDGE_HOST_NAME}.json\n")
  endforeach()
  file(WRITE ${generated}/conffiles "${conffiles}")
  set(CPACK_DEBIAN_MODULE_PACKAGE_CONTROL_EXTRA ${generated}/conffiles)
endif()
set(policy_conffiles "")
foreach(dir IN LISTS LUMO_MANAGED_POLICY_DIRS)
  string(APPEND policy_conffiles "${dir}/lumo-webatm.json\n")
endforeach()
file(MAKE_DIRECTORY ${generated}/policy)
file(WRITE ${generated}/policy/conffiles "${policy_conffiles}")
set(CPACK_DEBIAN_POLICY_PACKAGE_CONTROL_EXTRA ${generated}/policy/conffiles)
file(MAKE_DIRECTORY ${generated}/firefoxpolicy)
file(WRITE ${generated}/firefoxpolicy/conffiles "${LUMO_FIREFOX_POLICY_DIR}/policies.json\n")
set(CPACK_DEBIAN_FIREFOXPOLICY_PACKAGE_CONTROL_EXTRA ${generated}/firefoxpolicy/conffiles)
# Documented in the files themselves: Chrome's and Edge's folders are under
# /etc/opt.
foreach(package lumo-webatm-plugin lumo-webatm-loopback-policy)
  set(component module)
  if(package STREQUAL lumo-webatm-loopback-policy)
    set(component policy)
  endif()
  install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/linux/${package}.lintian-overrides
    DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME ${package} COMPONENT ${component})
endforeach()

include(CPack)
