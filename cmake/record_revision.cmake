# Run with cmake -P: writes the revision facts of SOURCE_DIR into OUTPUT as
# C++ constants, and, when VERSION_OUTPUT is given, the short version string
# that they make into that file for the packaging. Files whose content has
# not changed are left untouched. Without git, or outside a checkout, every
# fact stays empty.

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
#include \"build_revision.h\"

namespace sb::build_revision {

const char kModuleVersion[] = ${tag_literal};
const char kRevision[] = ${revision_literal};
const bool kDirty = ${dirty};

}  // namespace sb::build_revision
")

function(write_if_changed path content)
  set(previous "")
  if(EXISTS "${path}")
    file(READ "${path}" previous)
  endif()
  if(NOT previous STREQUAL content)
    file(WRITE "${path}" "${content}")
  endif()
endfunction()

# The same rule as ComposeShortVersion in short_version.cpp.
function(compose_short_version result)
  set(version "")
  if(NOT tag STREQUAL "" AND NOT tag STREQUAL "unknown" AND NOT tag STREQUAL "(devel)")
    set(version "${tag}")
  endif()
  if(revision)
    string(SUBSTRING "${revision}" 0 7 short_revision)
    string(APPEND version "-rev-${short_revision}")
    if(dirty)
      string(APPEND version "-dirty")
    endif()
    string(REGEX REPLACE "^-" "" version "${version}")
  endif()
  if(version STREQUAL "")
    set(version "devel")
  endif()
  set(${result} "${version}" PARENT_SCOPE)
endfunction()

write_if_changed("${OUTPUT}" "${content}")
if(VERSION_OUTPUT)
  compose_short_version(short_version)
  write_if_changed("${VERSION_OUTPUT}" "${short_version}")
endif()
