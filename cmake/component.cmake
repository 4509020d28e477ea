# A GoogleTest executable; ctest runs each of its cases as a test of its own,
# labelled with the executable's name (ctest -L sb_ipc_test).
function(sb_add_gtest target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gmock_main)
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 LABELS ${target})
endfunction()

# One folder, one library: its sources, its tests (*_test.cpp) and its
# benchmarks (*_bench.cpp) are found by name, so adding a file needs no edit here.
# A program's entry (main.cpp, *_main.cpp) is left to its executable.
function(sb_component target dir)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  cmake_path(APPEND PROJECT_SOURCE_DIR ${dir} OUTPUT_VARIABLE folder)
  cmake_path(NORMAL_PATH folder)
  file(GLOB sources CONFIGURE_DEPENDS ${folder}/*.cpp)
  file(GLOB tests CONFIGURE_DEPENDS ${folder}/*_test.cpp)
  file(GLOB benches CONFIGURE_DEPENDS ${folder}/*_bench.cpp)
  list(FILTER sources EXCLUDE REGEX "(_test|_bench|/main|_main)\\.cpp$")
  # Per-platform files: name_posix.cpp here, name_windows.cpp on Windows.
  if(WIN32)
    list(FILTER sources EXCLUDE REGEX "_posix\\.cpp$")
  else()
    list(FILTER sources EXCLUDE REGEX "_windows\\.cpp$")
  endif()

  # The source folder only while building: an installed library takes its
  # headers from the installed include folder (cmake/development.cmake).
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>)
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()

  if(tests)
    sb_add_gtest(${target}_test SOURCES ${tests} DEPS ${target})
    target_compile_definitions(${target}_test PRIVATE SB_BINARY_DIR="${PROJECT_BINARY_DIR}")
  endif()

  if(benches AND TARGET benchmark::benchmark_main)
    add_executable(${target}_bench ${benches})
    target_link_libraries(${target}_bench PRIVATE ${target} benchmark::benchmark_main)
  endif()
endfunction()
