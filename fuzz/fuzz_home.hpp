// The temporary home of every fuzz target: HOME, the data directory,
// the settings file and the XDG folders all point inside one fresh folder, so nothing
// a fuzzer feeds can reach the real ones. Made on first use, removed at a normal exit.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "orvane/test_support/env.hpp"

namespace orvane::fuzz {

class Home {
 public:
  static const Home& get() {
    static const Home home;
    return home;
  }
  const std::filesystem::path& path() const { return dir_.path(); }
  // A fresh, empty folder `name` inside the home.
  std::filesystem::path fresh(const char* name) const {
    const auto folder = dir_.path() / name;
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    std::filesystem::create_directories(folder, ec);
    return folder;
  }

 private:
  Home() {
    const auto& p = dir_.path();
    for (const char* sub : {"config", "data", "cache", "state", "runtime"})
      std::filesystem::create_directories(p / sub);
    setenv("HOME", p.c_str(), 1);
    setenv("ORVANE_HOME", (p / "data").c_str(), 1);
    setenv("ORVANE_DATA_DIR", (p / "data").c_str(), 1);
    setenv("ORVANE_CONFIG_PATH", (p / "config" / "config.toml").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (p / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (p / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (p / "cache").c_str(), 1);
    setenv("XDG_STATE_HOME", (p / "state").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (p / "runtime").c_str(), 1);
  }
  test_support::TempDir dir_;
};

// Every target includes this header, so the home is in place before its first input.
inline const Home& home_at_start = Home::get();

}  // namespace orvane::fuzz
