// The programs where a user has them: the build tree as the build left it, and a tree
// `make install PREFIX=…` lays out (the same install rules, run with `cmake --install`
// into a folder of the test's own, since a test never builds). A test runs the programs
// from one of these, never from a copy laid out beside fakes.
#pragma once

#include <filesystem>
#include <string>

#include "app_home.hpp"

namespace orvane::desktop_app::testing {

struct ProgramTree {
  std::string name;               // "build tree" or "installed tree"
  std::filesystem::path app;      // pellum-app
  std::filesystem::path pellum;   // the pellum it ships with
};

inline ProgramTree build_tree() { return {"build tree", PELLUM_APP_BINARY, PELLUM_BINARY}; }

// Installs the build into `prefix`; the tree's programs, or an empty tree (with the
// installer's output in `why`) when the installation failed.
inline ProgramTree installed_tree(const AppHome& home, const std::filesystem::path& prefix, std::string& why) {
  const Outcome installed =
      home.run("/usr/bin/cmake", {"cmake", "--install", PELLUM_BUILD_DIR, "--prefix", prefix.string()});
  if (installed.code() != 0) {
    why = installed.out + installed.err;
    return {};
  }
  return {"installed tree", prefix / "bin" / "pellum-app", prefix / "bin" / "pellum"};
}

}  // namespace orvane::desktop_app::testing
