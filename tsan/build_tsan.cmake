# The target `tsan`: configures the ThreadSanitizer build once, then builds the named
# test programs and the libraries they link (nothing else), JOBS at a time (-DJOBS, else
# the JOBS environment variable, else the cores). Later runs only bring it up to date.
#   cmake -DSOURCE_DIR=... -DBINARY_DIR=... -DDEPS_DIR=... -DCXX=... -DCC=... "-DTARGETS=a|b"
#         [-DLAUNCHER=ccache] [-DJOBS=4] -P build_tsan.cmake
if(NOT JOBS)
  if(DEFINED ENV{JOBS} AND NOT "$ENV{JOBS}" STREQUAL "")
    set(JOBS $ENV{JOBS})
  else()
    cmake_host_system_information(RESULT JOBS QUERY NUMBER_OF_LOGICAL_CORES)
  endif()
endif()
# g++ 12 at -O1 takes libstdc++'s own small-string copies for out-of-bounds reads and
# writes, and a moved-from variant's unique_ptr for an uninitialized one (its
# -Warray-bounds, -Wstringop and -Wmaybe-uninitialized false positives, which the -O2
# build, where these warnings stay on, does not show).
set(flags "-fsanitize=thread -fno-omit-frame-pointer -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread -Wno-maybe-uninitialized")
if(NOT EXISTS "${BINARY_DIR}/build.ninja")
  set(launch)
  if(LAUNCHER)
    set(launch -DCMAKE_C_COMPILER_LAUNCHER=${LAUNCHER} -DCMAKE_CXX_COMPILER_LAUNCHER=${LAUNCHER})
  endif()
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BINARY_DIR} -G Ninja ${launch}
      -DCMAKE_C_COMPILER=${CC} -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_BUILD_TYPE=RelWithDebInfo
      "-DCMAKE_C_FLAGS=${flags}" "-DCMAKE_CXX_FLAGS=${flags}"
      "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1"
      -DPELLUM_DEPS_DIR=${DEPS_DIR} -DORVANE_FUZZ=OFF -DORVANE_TSAN_BUILD=ON
    RESULT_VARIABLE configured)
  if(NOT configured EQUAL 0)
    file(REMOVE "${BINARY_DIR}/build.ninja")
    message(FATAL_ERROR "The ThreadSanitizer build in ${BINARY_DIR} could not be configured.")
  endif()
endif()
string(REPLACE "|" ";" TARGETS "${TARGETS}")
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BINARY_DIR} --target ${TARGETS} -j ${JOBS}
                RESULT_VARIABLE built)
if(NOT built EQUAL 0)
  message(FATAL_ERROR "The ThreadSanitizer programs in ${BINARY_DIR} did not build.")
endif()
