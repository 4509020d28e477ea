# The build's revision facts, for the short version string. They are read
# from git at every build (not only at configure time) by record_revision.cmake,
# which rewrites the generated source only when they change, so an unchanged
# tree relinks nothing.
find_package(Git QUIET)

# Adds the recorded facts to `target`'s sources, and tells `test` how to run
# the recording itself. The packaging reads the short version string from
# SB_SHORT_VERSION_FILE.
function(sb_record_revision target test)
  set(recorded ${PROJECT_BINARY_DIR}/build_revision.cpp)
  set(short_version ${PROJECT_BINARY_DIR}/short_version.txt)
  set(script ${PROJECT_SOURCE_DIR}/cmake/record_revision.cmake)
  add_custom_target(sb_revision_record
    COMMAND ${CMAKE_COMMAND} -DGIT=${GIT_EXECUTABLE} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
            -DOUTPUT=${recorded} -DVERSION_OUTPUT=${short_version} -P ${script}
    BYPRODUCTS ${recorded} ${short_version}
    COMMENT "Recording the source revision"
    VERBATIM)
  target_sources(${target} PRIVATE ${recorded})
  add_dependencies(${target} sb_revision_record)
  target_compile_definitions(${test} PRIVATE
    SB_CMAKE_COMMAND="${CMAKE_COMMAND}" SB_GIT="${GIT_EXECUTABLE}" SB_RECORD_SCRIPT="${script}")
  set(SB_SHORT_VERSION_FILE ${short_version} PARENT_SCOPE)
endfunction()
