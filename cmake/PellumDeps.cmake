# Finds the Debian libraries and the two dependencies scripts/setup puts in .deps/.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(CURL REQUIRED)
pkg_check_modules(TOMLPP REQUIRED IMPORTED_TARGET tomlplusplus)
pkg_check_modules(YAML REQUIRED IMPORTED_TARGET yaml-0.1)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
pkg_check_modules(UUID REQUIRED IMPORTED_TARGET uuid)
# libcsv ships no pkg-config file.
find_library(LIBCSV_LIBRARY csv REQUIRED)
add_library(LibCsv::csv UNKNOWN IMPORTED)
set_target_properties(LibCsv::csv PROPERTIES IMPORTED_LOCATION "${LIBCSV_LIBRARY}")

foreach(marker whisper/.done onnxruntime/.done)
  if(NOT EXISTS "${PELLUM_DEPS_DIR}/${marker}")
    message(FATAL_ERROR "${PELLUM_DEPS_DIR}/${marker} is missing: run scripts/setup first")
  endif()
endforeach()

# pellum_import(<name> <library file> <include dir>): an imported shared library from .deps.
function(pellum_import name lib inc)
  add_library(${name} SHARED IMPORTED GLOBAL)
  set_target_properties(${name} PROPERTIES
    IMPORTED_LOCATION "${lib}"
    INTERFACE_INCLUDE_DIRECTORIES "${inc}")
endfunction()

set(_wd "${PELLUM_DEPS_DIR}/whisper")
pellum_import(pellum::ggml "${_wd}/lib/libggml.so" "${_wd}/include")
pellum_import(pellum::whisper "${_wd}/lib/libwhisper.so" "${_wd}/include")
pellum_import(pellum::parakeet "${_wd}/lib/libparakeet.so" "${_wd}/include")
set_target_properties(pellum::whisper PROPERTIES INTERFACE_LINK_LIBRARIES pellum::ggml)
set_target_properties(pellum::parakeet PROPERTIES INTERFACE_LINK_LIBRARIES pellum::ggml)
set(_od "${PELLUM_DEPS_DIR}/onnxruntime")
pellum_import(pellum::onnxruntime "${_od}/lib/libonnxruntime.so" "${_od}/include")

# The .deps libraries are found at run time through the build and install rpath.
set(CMAKE_BUILD_RPATH "${_wd}/lib;${_od}/lib")
set(CMAKE_INSTALL_RPATH "${_wd}/lib;${_od}/lib")
