# fuzz.run.<reader>: a short libFuzzer run from a fixed seed over a fresh copy of the
# seeds (the first folder is where libFuzzer adds inputs, so the sources stay as they
# are), the regressions read as well. A fault fails the test and names the input kept.
#   cmake -DFUZZER=... -DINPUTS=<seeds>[|<regressions>] -DMAX_LEN=... -DWORK=... -P run_fuzzer.cmake
# FUZZ_SECONDS (default 5) makes a longer run.
if(NOT DEFINED FUZZ_SECONDS)
  set(FUZZ_SECONDS 5)
  if(DEFINED ENV{FUZZ_SECONDS})
    set(FUZZ_SECONDS $ENV{FUZZ_SECONDS})
  endif()
endif()
if(NOT EXISTS "${FUZZER}")
  # NOTICE is printed as it is: the test's skip pattern must find the words unwrapped.
  message(NOTICE "${FUZZER}: the sanitizer fuzzers are not built "
    "(`make test` builds them, or `cmake --build build --target fuzzers`)")
  message(FATAL_ERROR "no fuzzer to run")
endif()
string(REPLACE "|" ";" INPUTS "${INPUTS}")
list(POP_FRONT INPUTS seeds)
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/corpus")
file(COPY "${seeds}/" DESTINATION "${WORK}/corpus")
execute_process(
  COMMAND ${FUZZER} -seed=1 -max_total_time=${FUZZ_SECONDS} -max_len=${MAX_LEN} -rss_limit_mb=2048 -timeout=30
    -print_final_stats=1 -artifact_prefix=${WORK}/ "${WORK}/corpus" ${INPUTS}
  WORKING_DIRECTORY "${WORK}"
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(GLOB found "${WORK}/crash-*" "${WORK}/leak-*" "${WORK}/timeout-*" "${WORK}/oom-*")
  message(FATAL_ERROR "The fuzzer ${FUZZER} failed (${status}); the input it kept: ${found}")
endif()
