# Run with cmake -P: writes the revision facts of SOURCE_DIR into OUTPUT as
# C++ constants, leaving OUTPUT untouched when they have not changed.
# Without git, or outside a checkout, every fact stays empty.

function(git_output result)
  set(${result} "" PARENT_SCOPE)
  if(NOT GIT)
    return()
  endif()
  execute_process(COMMAND ${GIT} --no-optional-locks ${ARGN}
    WORKING_DIRECTORY ${SOURCE_DIR}
    RESULT_VARIABLE failed
    OUTPUT_VARIABLE output
    ERROR_QUIET
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT failed)
    set(${result} "${output}" PARENT_SCOPE)
  endif()
endfunction()

function(cpp_string result text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  set(${result} "\"${text}\"" PARENT_SCOPE)
endfunction()

git_output(revision rev-parse HEAD)
set(tag "")
set(dirty false)
if(revision)
  git_output(tag describe --tags --exact-match)
  git_output(changes status --porcelain)
  if(changes)
    set(dirty true)
  endif()
endif()

cpp_string(tag_literal "${tag}")
cpp_string(revision_literal "${revision}")
set(content "// Generated at build time by record_revision.cmake.
#include \"cmake/version/build_revision.h\"

namespace sb::build_revision {

const char kModuleVersion[] = ${tag_literal};
const char kRevision[] = ${revision_literal};
const bool kDirty = ${dirty};

}  // namespace sb::build_revision
")

set(previous "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" previous)
endif()
if(NOT previous STREQUAL content)
  file(WRITE "${OUTPUT}" "${content}")
endif()
