# The Windows target's libraries: libbson and GoogleTest as built by
# scripts/deps-windows.sh, the header-only ones from Debian's headers, which
# that script links into the same prefix. Google Benchmark is not built for
# Windows, so neither are the benchmarks.
add_compile_definitions(_WIN32_WINNT=0x0A00)

find_package(bson-1.0 CONFIG REQUIRED)
add_library(PkgConfig::BSON INTERFACE IMPORTED)
target_link_libraries(PkgConfig::BSON INTERFACE mongo::bson_static)

# Asio's, fmt's and nlohmann-json's headers, without the rest of /usr/include;
# SB_ASIO_INCLUDE_DIR's Asio before the one linked in there.
include_directories(SYSTEM ${SB_ASIO_INCLUDE_DIR} ${SB_WINDOWS_DEPS}/include)
add_library(fmt::fmt INTERFACE IMPORTED)
target_compile_definitions(fmt::fmt INTERFACE FMT_HEADER_ONLY)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
