// The fastest of several runs of one body, in milliseconds: the benches compare their
// paths by the least disturbed run on a machine that is doing other work.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>

namespace orvane::bench {

inline double best_ms(int runs, const std::function<void()>& body) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    body();
    best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

}  // namespace orvane::bench
