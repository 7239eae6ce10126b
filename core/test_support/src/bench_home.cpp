// Every bench runs in a home of its own: before any of its code (static constructors
// included), HOME, the data and settings paths and the XDG folders point into a fresh
// folder, removed when the bench ends. Linked into every bench by bench/CMakeLists.txt,
// so a bench cannot forget it. A bench that lays out its own library inside it still
// sets the paths it needs; its children (a re-executed copy, `pellum`) inherit the home
// and make no second one.
#include <cstdlib>
#include <optional>

#include "orvane/test_support/temporary_home.hpp"

namespace {

constexpr const char* marker = "PELLUM_BENCH_HOME";

std::optional<orvane::test_support::TemporaryHome>& home() {
  static std::optional<orvane::test_support::TemporaryHome> held;
  return held;
}

// Before every other constructor: one may cache a path under HOME.
[[gnu::constructor(101)]] void enter_temporary_home() {
  if (std::getenv(marker) != nullptr) return;
  home().emplace("pellum-bench-home");
  ::setenv(marker, home()->path().c_str(), 1);
}

}  // namespace
