# The target `fuzzers`: configures the clang-19 sanitizer build of the fuzz targets once,
# then builds the targets and the libraries they link (nothing else), JOBS at a time
# (-DJOBS, else the JOBS environment variable, else the cores). Later runs only bring it
# up to date; ninja re-runs the configuration when a list changes.
#   cmake -DSOURCE_DIR=... -DBINARY_DIR=... -DDEPS_DIR=... -DCXX=... -DCC=...
#         [-DLAUNCHER=ccache] [-DJOBS=4] -P build_fuzzers.cmake
if(NOT JOBS)
  if(DEFINED ENV{JOBS} AND NOT "$ENV{JOBS}" STREQUAL "")
    set(JOBS $ENV{JOBS})
  else()
    cmake_host_system_information(RESULT JOBS QUERY NUMBER_OF_LOGICAL_CORES)
  endif()
endif()
# Assertions stay on (no NDEBUG), as do the standard library's bounds checks. No debug
# information (a Release build at -O1): a report still names each frame's function, and
# describing the lines of every instrumented unit took a twelfth of its compile time (a
# replay of the input it kept, in the main build, has the lines).
# clang marks libstdc++ 12's std::get_temporary_buffer deprecated, which std::stable_sort
# calls inside the standard headers; nothing of ours uses it.
set(flags "-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -D_GLIBCXX_ASSERTIONS -Wno-deprecated-declarations")
if(NOT EXISTS "${BINARY_DIR}/build.ninja")
  set(launch)
  if(LAUNCHER)
    set(launch -DCMAKE_C_COMPILER_LAUNCHER=${LAUNCHER} -DCMAKE_CXX_COMPILER_LAUNCHER=${LAUNCHER})
  endif()
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BINARY_DIR} -G Ninja ${launch}
      -DCMAKE_C_COMPILER=${CC} -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_BUILD_TYPE=Release
      "-DCMAKE_C_FLAGS=${flags}" "-DCMAKE_CXX_FLAGS=${flags}"
      -DCMAKE_C_FLAGS_RELEASE=-O1 -DCMAKE_CXX_FLAGS_RELEASE=-O1
      -DPELLUM_DEPS_DIR=${DEPS_DIR} -DORVANE_FUZZ_ENGINE=libfuzzer -DORVANE_FUZZ=OFF
    RESULT_VARIABLE configured)
  if(NOT configured EQUAL 0)
    file(REMOVE "${BINARY_DIR}/build.ninja")
    message(FATAL_ERROR "The fuzz build in ${BINARY_DIR} could not be configured.")
  endif()
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BINARY_DIR} --target fuzz_targets -j ${JOBS}
                RESULT_VARIABLE built)
if(NOT built EQUAL 0)
  message(FATAL_ERROR "The fuzz targets in ${BINARY_DIR} did not build.")
endif()
