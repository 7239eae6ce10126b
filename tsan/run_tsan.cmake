# tsan.<program>.<shard>: one shard of a ThreadSanitizer test program; a race report or a
# failed test fails it.
#   cmake -DPROGRAM=... -DSHARDS=8 -DSHARD=0 [-DFILTER=Suite.*] -P run_tsan.cmake
if(NOT EXISTS "${PROGRAM}")
  # NOTICE is printed as it is: the test's skip pattern must find the words unwrapped.
  message(NOTICE "${PROGRAM}: the ThreadSanitizer programs are not built "
    "(`make test` builds them, or `cmake --build build --target tsan`)")
  message(FATAL_ERROR "no program to run")
endif()
set(ENV{GTEST_TOTAL_SHARDS} ${SHARDS})
set(ENV{GTEST_SHARD_INDEX} ${SHARD})
if(FILTER)
  set(ENV{GTEST_FILTER} "${FILTER}")
endif()
set(ENV{TSAN_OPTIONS} "halt_on_error=1 exitcode=66 second_deadlock_stack=1 suppressions=${CMAKE_CURRENT_LIST_DIR}/suppressions.txt")
execute_process(COMMAND ${PROGRAM} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} (shard ${SHARD} of ${SHARDS}) failed under ThreadSanitizer: ${status}")
endif()
