# The ThreadSanitizer test programs: read by tsan/CMakeLists.txt (the tests that run them)
# and by narrow.cmake in the ThreadSanitizer build itself.
# program, and the folder it is built in
set(orvane_tsan_programs copilot core/copilot copilot_coach core/copilot_coach live core/live live_transcriber
  core/live_transcriber capture core/capture)
# A program's gtest filter, where only some of its suites need the sanitizer: suites
# named whole, `Suite.*` each.
set(orvane_tsan_filter_copilot "Relay.*:RelayFrames.*:ProgramEnd.*")
set(orvane_tsan_filter_copilot_coach "CopilotRunner.*:CopilotSlowLane.*")
# The capture's threads that may outlive their owners, each at the program's end.
set(orvane_tsan_filter_capture "ProgramEnd.*")
# Eight shards a program: the longest quarter of the live transcriber's tests ran 28 s, the
# last thing `make test` waited for.
set(orvane_tsan_shards 8)
