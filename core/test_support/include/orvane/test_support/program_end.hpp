// Test support: ending a program while its threads are at work, and seeing which are.
// A test that ends the program under a working thread runs in a death test's child
// started afresh (the "threadsafe" style: no thread of the test program is copied into
// it) and ends it as a program's main does; in the ThreadSanitizer build a read of
// what the end destroys fails the child with that report.
//   GTEST_FLAG_SET(death_test_style, "threadsafe");
//   EXPECT_EXIT({ own_data_dir(); start_the_thread(); end_as_main_does(); }, ::testing::ExitedWithCode(0), "");
#pragma once

#include <stdlib.h>

#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include "orvane/base/util/late_threads.hpp"

namespace orvane::test_support {

// A data folder of the child's own, made inside the test program's temporary home (the
// parent removes it; the child ends without destroying anything of its own), and named
// by ORVANE_DATA_DIR.
inline std::filesystem::path own_data_dir() {
  std::string pattern = (std::filesystem::path(std::getenv("HOME")) / "program-end-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) std::exit(70);
  ::setenv("ORVANE_DATA_DIR", pattern.c_str(), 1);
  return pattern;
}

// Ends the process as `return 0;` from a program's main does.
[[noreturn]] inline void end_as_main_does() { std::exit(base::util::late_threads::end_program(0)); }

// The threads of this process named `name` (as pthread_setname_np set it) now.
inline std::size_t threads_named(std::string_view name) {
  std::size_t found = 0;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) ++found;
  }
  return found;
}

}  // namespace orvane::test_support
