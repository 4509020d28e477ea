# What an installation holds, and the packages made of it: on Linux the
# service's Debian package (component "runtime") and the development kit's
# (component "development", see development.cmake); a ZIP archive of the
# service when building for Windows.
include(GNUInstallDirs)

# Everything installed, so that packaging need not build the tests.
add_custom_target(package_contents)
add_dependencies(package_contents switchboard switchboard-cli)

if(WIN32)
  install(TARGETS switchboard switchboard-cli RUNTIME DESTINATION . COMPONENT runtime)
  install(FILES README.md DESTINATION . COMPONENT runtime)
else()
  install(TARGETS switchboard switchboard-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)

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
  install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)

  # Laid out as in the source tree, so that the links between them hold.
  install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)
  install(FILES docs/protocol.md docs/clients.md DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs COMPONENT runtime)
  install(PROGRAMS docs/examples/switchboard_client.py DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs/examples
    COMPONENT runtime)
  # The Python package the client runs on, where the client looks for it first.
  install(DIRECTORY clients/python/switchboard DESTINATION ${CMAKE_INSTALL_DOCDIR}/clients/python
    COMPONENT runtime PATTERN __pycache__ EXCLUDE)

  # The unit names the installed executable, so it is written when the
  # install prefix is known: at install time.
  set(unit ${PROJECT_BINARY_DIR}/packaging/switchboard.service)
  install(CODE "
    set(SWITCHBOARD_EXECUTABLE \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/switchboard\")
    configure_file(${PROJECT_SOURCE_DIR}/packaging/switchboard.service.in ${unit} @ONLY)"
    COMPONENT runtime)
  install(FILES ${unit} DESTINATION lib/systemd/system COMPONENT runtime)

  include(cmake/development.cmake)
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

  # One package per component: switchboard and switchboard-dev.
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL runtime development)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME switchboard)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME switchboard-dev)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
  # Static libraries link nothing of their own: the Debian packages of what
  # the headers include and the libraries link stand in for shlibdeps.
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SHLIBDEPS OFF)
  # The libraries hold code of the Asio release they were built with, which a
  # program's own must match: that release and no other.
  string(REGEX REPLACE "[0-9]+$" "" sb_asio_series ${sb_asio_version})
  math(EXPR sb_asio_next_patch "${sb_asio_version_number} % 100 + 1")
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
    "libasio-dev (>= 1:${sb_asio_version}), libasio-dev (<< 1:${sb_asio_series}${sb_asio_next_patch}), \
libfmt-dev, nlohmann-json3-dev")
  # Each package's description starts with its own summary line, so the
  # common summary must not be put in front of them.
  set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}\n${CPACK_PACKAGE_DESCRIPTION}")
  set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
    "Libraries of the Switchboard service, for building services of one's own\n\
Headers, static libraries and a CMake package (find_package(Switchboard CONFIG)) of the \
libraries Switchboard is made of: queues and tasks, flows and lifecycles, the line protocol \
and its codecs, the TCP server and the service assembly. A guide to adding a command and an \
example service come with it.")
  unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)
endif()

include(CPack)
