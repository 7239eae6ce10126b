// Test support: the kill-at-a-hook-point harness. A forked child installs a hook on a
// module's seam (base/util/seam.hpp) and dies at the n-th time it reaches one point,
// as a power cut or SIGKILL would stop it there: nothing after that step runs, no
// destructor, no flush. What it left on disk is what the next run must recover from.
#pragma once

#include <unistd.h>

#include <functional>
#include <ostream>
#include <string>
#include <string_view>

#include "orvane/test_support/forked.hpp"

namespace orvane::test_support {

struct KillPoint {
  std::string point;
  int occurrence = 1;
};

inline void PrintTo(const KillPoint& kill, std::ostream* os) { *os << kill.point << "#" << kill.occurrence; }

// The exit status of a child that died at its kill point.
inline constexpr int killed_at_point = 77;

// Runs `body` in a child that dies at `kill` of `Seam`; true when it died there, false
// when the body ended (or the child died) some other way.
template <class Seam>
bool dies_at(const KillPoint& kill, const std::function<int()>& body) {
  ForkedChild child([&] {
    int seen = 0;
    typename Seam::ScopedHook hook([&](std::string_view point) {
      if (point == kill.point && ++seen == kill.occurrence) ::_exit(killed_at_point);
    });
    return body();
  });
  return child.wait() == killed_at_point;
}

}  // namespace orvane::test_support
