# The Asio release the libraries are built with, as sb_asio_version (1.22.1)
# and sb_asio_version_number (102201): an installed kit records it
# (SwitchboardConfig.cmake) and its Debian package depends on that release.
# Configure says whether the build reaches into that release's internals
# (lib/infrastructure/asio_internals) or falls back to its public interface.
include(CheckCXXSourceCompiles)

function(sb_find_asio_version)
  set(folders ${SB_ASIO_INCLUDE_DIR} ${CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES})
  if(WIN32)
    list(INSERT folders 1 ${SB_WINDOWS_DEPS}/include)
  endif()
  foreach(folder IN LISTS folders)
    if(EXISTS ${folder}/asio/version.hpp)
      file(STRINGS ${folder}/asio/version.hpp line REGEX "^#define ASIO_VERSION [0-9]+")
      if(line MATCHES "ASIO_VERSION ([0-9]+) // ([0-9.]+)")
        set(sb_asio_include ${folder} PARENT_SCOPE)
        set(sb_asio_version_number ${CMAKE_MATCH_1} PARENT_SCOPE)
        set(sb_asio_version ${CMAKE_MATCH_2} PARENT_SCOPE)
        return()
      endif()
    endif()
  endforeach()
  message(FATAL_ERROR "No Asio found (asio/version.hpp): install libasio-dev or set SB_ASIO_INCLUDE_DIR")
endfunction()

function(sb_report_asio_internals)
  set(CMAKE_REQUIRED_INCLUDES ${PROJECT_SOURCE_DIR} ${sb_asio_include})
  if(DEFINED SB_ASIO_INTERNALS_VERIFIED)
    set(CMAKE_REQUIRED_DEFINITIONS -DSB_ASIO_INTERNALS_VERIFIED=${SB_ASIO_INTERNALS_VERIFIED})
  endif()
  set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
  set(CMAKE_REQUIRED_QUIET ON)
  unset(sb_asio_internals_used CACHE)
  check_cxx_source_compiles([[
    #include "lib/infrastructure/asio_internals/asio_internals.h"
    static_assert(sb::asio_internals::kVerified);
    int main() {}]] sb_asio_internals_used)
  if(sb_asio_internals_used)
    message(STATUS "Asio ${sb_asio_version}: its verified internals are used")
  else()
    message(WARNING "Asio ${sb_asio_version}: built on its public interface alone, "
      "slower and with more memory per client (see lib/infrastructure/asio_internals/asio_internals.h)")
  endif()
endfunction()

sb_find_asio_version()
sb_report_asio_internals()
