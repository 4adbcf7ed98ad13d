# The Debian packages, made by CPack from the install rules' components:
#   lumo-webatm-plugin     the module where NPAPI browsers find it, and the
#                          bridge that hosts it for today's browsers with its
#                          native-messaging manifests and the extension's files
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

foreach(pair "module;${doc_module}" "bank;${doc_bank}")
  list(GET pair 0 component)
  list(GET pair 1 dir)
  install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/linux/copyright ${generated}/changelog.gz
    DESTINATION ${dir} COMPONENT ${component})
endforeach()
install(FILES ${generated}/webatm-bank.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT bank)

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
set(CPACK_COMPONENTS_ALL module bank)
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

set(CPACK_DEBIAN_BANK_PACKAGE_NAME lumo-webatm-bank-tools)
set(CPACK_DEBIAN_BANK_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_BANK_DESCRIPTION "Lumo Bank WebATM bank-side tool
webatm-bank makes the deployment files that the WebATM plug-in is built
with, wraps session keys, encrypts and decrypts session data and seals
lists of PIN-pad readers, for the bank's servers and operations staff.
Customers never need it.")

# The host manifests in /etc are the administrator's to change: conffiles.
set(conffiles "")
if(DEFINED LUMO_NATIVE_MESSAGING_DIRS)
  foreach(dir IN LISTS LUMO_NATIVE_MESSAGING_DIRS)
    string(APPEND conffiles "${dir}/${LUMO_BRIDGE_HOST_NAME}.json\n")
  endforeach()
  file(WRITE ${generated}/conffiles "${conffiles}")
  # Documented in the file itself: Chrome's folder is under /etc/opt.
  install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/linux/lumo-webatm-plugin.lintian-overrides
    DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME lumo-webatm-plugin COMPONENT module)
  set(CPACK_DEBIAN_MODULE_PACKAGE_CONTROL_EXTRA ${generated}/conffiles)
endif()

include(CPack)
