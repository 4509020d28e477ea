# What an installation holds, and the packages made of it: a Debian package
# on Linux, a ZIP archive when building for Windows.
include(GNUInstallDirs)

# Everything installed, so that packaging need not build the tests.
add_custom_target(package_contents)
add_dependencies(package_contents switchboard switchboard-cli)

if(WIN32)
  install(TARGETS switchboard switchboard-cli RUNTIME DESTINATION .)
  install(FILES README.md DESTINATION .)
else()
  install(TARGETS switchboard switchboard-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

  # Man pages are kept as roff and installed compressed, as Debian expects.
  set(man_pages)
  foreach(page switchboard.1 switchboard-cli.1)
    set(compressed ${PROJECT_BINARY_DIR}/man/${page}.gz)
    add_custom_command(OUTPUT ${compressed}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
      COMMAND gzip -9 -n -c ${PROJECT_SOURCE_DIR}/docs/man/${page} > ${compressed}
      DEPENDS ${PROJECT_SOURCE_DIR}/docs/man/${page}
      COMMENT "Compressing man page ${page}")
    list(APPEND man_pages ${compressed})
  endforeach()
  add_custom_target(sb_man_pages ALL DEPENDS ${man_pages})
  add_dependencies(package_contents sb_man_pages)
  install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

  install(FILES README.md docs/protocol.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES docs/examples/switchboard_client.py DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

  # The unit names the installed executable, so it is written when the
  # install prefix is known: at install time.
  set(unit ${PROJECT_BINARY_DIR}/packaging/switchboard.service)
  install(CODE "
    set(SWITCHBOARD_EXECUTABLE \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/switchboard\")
    configure_file(${PROJECT_SOURCE_DIR}/packaging/switchboard.service.in ${unit} @ONLY)")
  install(FILES ${unit} DESTINATION lib/systemd/system)
endif()

set(CPACK_PACKAGE_NAME switchboard)
set(CPACK_PACKAGE_VENDOR "Switchboard developers")
set(CPACK_PACKAGE_CONTACT "Switchboard developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Console TCP service that greets IPC clients, answers pings and brokers requests")
set(CPACK_PACKAGE_DESCRIPTION
  "Switchboard listens on a TCP port on every local interface and speaks a line protocol: \
each message is the base64 text of one BSON document. It greets each client, answers pings \
and hands every other request to a per-connection broker. The package holds the service, the \
switchboard-cli client tool, a systemd unit (not enabled), man pages and a protocol guide.")
set(CPACK_STRIP_FILES ON)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/packaging/project_config.cmake)
configure_file(${PROJECT_SOURCE_DIR}/packaging/project_config.cmake.in
               ${CPACK_PROJECT_CONFIG_FILE} @ONLY)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SECTION net)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
endif()

include(CPack)
