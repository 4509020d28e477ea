# The libraries as a development kit: their headers, static libraries and a
# CMake package, so that another project writes
#   find_package(Switchboard CONFIG REQUIRED)
#   target_link_libraries(app PRIVATE Switchboard::service)
# Everything here belongs to the "development" component (switchboard-dev).
include(CMakePackageConfigHelpers)

set(sb_exported_libraries sb_asio sb_asio_internals sb_errors sb_logging sb_async sb_execution sb_memory sb_codec sb_ipc sb_tcp sb_service sb_client)
# Installed beside other libraries, the archives carry the project's name:
# libswitchboard_ipc.a, not libsb_ipc.a.
foreach(library IN LISTS sb_exported_libraries)
  string(REGEX REPLACE "^sb_" "" exported_name ${library})
  set_target_properties(${library} PROPERTIES EXPORT_NAME ${exported_name})
  get_target_property(library_type ${library} TYPE)
  if(library_type STREQUAL "STATIC_LIBRARY")
    set_target_properties(${library} PROPERTIES OUTPUT_NAME switchboard_${exported_name})
  endif()
endforeach()
add_dependencies(package_contents ${sb_exported_libraries})

# The headers go into a folder of the project's own (include/switchboard),
# which the targets add: lib/ and service/ are everyone's names.
set(sb_include_dir ${CMAKE_INSTALL_INCLUDEDIR}/switchboard)
install(TARGETS ${sb_exported_libraries} EXPORT SwitchboardTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  INCLUDES DESTINATION ${sb_include_dir})

# The headers keep their paths from the source root, which is how they include
# each other; only the API's are installed (cmake/api_headers.cmake).
include(cmake/api_headers.cmake)
foreach(header IN LISTS sb_api_headers)
  cmake_path(GET header PARENT_PATH folder)
  install(FILES ${header} DESTINATION ${sb_include_dir}/${folder} COMPONENT development)
endforeach()

set(sb_config_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Switchboard)
install(EXPORT SwitchboardTargets NAMESPACE Switchboard:: DESTINATION ${sb_config_dir}
  COMPONENT development)

# A tagged release (v1.2.3) gives the package its version; any other build is 0.0.0.
set(sb_package_version 0.0.0)
if(GIT_EXECUTABLE)
  execute_process(COMMAND ${GIT_EXECUTABLE} describe --tags --exact-match --match "v[0-9]*"
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    OUTPUT_VARIABLE sb_tag OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(sb_tag MATCHES "^v([0-9]+(\\.[0-9]+)*)$")
    set(sb_package_version ${CMAKE_MATCH_1})
  endif()
endif()

configure_package_config_file(cmake/SwitchboardConfig.cmake.in
  ${PROJECT_BINARY_DIR}/development/SwitchboardConfig.cmake
  INSTALL_DESTINATION ${sb_config_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/development/SwitchboardConfigVersion.cmake
  VERSION ${sb_package_version} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/development/SwitchboardConfig.cmake
              ${PROJECT_BINARY_DIR}/development/SwitchboardConfigVersion.cmake
  DESTINATION ${sb_config_dir} COMPONENT development)

# The guide to adding a command, with the example it quotes and the client it
# tries the example with, and the clients' guide with the protocol it points
# to, laid out as in the source tree so that their links hold.
set(sb_dev_docdir ${CMAKE_INSTALL_DATADIR}/doc/switchboard-dev)
install(FILES docs/extending.md docs/clients.md docs/protocol.md DESTINATION ${sb_dev_docdir}/docs COMPONENT development)
install(PROGRAMS docs/examples/switchboard_client.py DESTINATION ${sb_dev_docdir}/docs/examples
  COMPONENT development)
install(DIRECTORY clients/python/switchboard DESTINATION ${sb_dev_docdir}/clients/python
  COMPONENT development PATTERN __pycache__ EXCLUDE)
install(DIRECTORY examples/echo_service DESTINATION ${sb_dev_docdir}/examples COMPONENT development)
install(DIRECTORY examples/hub_service DESTINATION ${sb_dev_docdir}/examples COMPONENT development)
