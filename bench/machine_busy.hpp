// How busy the rest of the machine kept its processors while a bench ran: the busy time
// of all of them (/proc/stat's "cpu" line: every field but idle and iowait) less this
// process's and its finished children's own. The load average cannot tell an idle
// machine from a bench's own runs: their threads raise it, and it lags by a minute.
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>

#include <fmt/format.h>

namespace orvane::bench {

struct Busy {
  double at = 0, all = 0, ours = 0;  // seconds

  static Busy now() {
    Busy b;
    b.at = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    std::ifstream in("/proc/stat");
    std::string cpu;
    in >> cpu;
    const double tick = 1.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
    for (int field = 0; field < 8 && in; ++field) {
      unsigned long long value = 0;
      in >> value;
      if (field != 3 && field != 4) b.all += static_cast<double>(value) * tick;
    }
    for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
      rusage u{};
      getrusage(who, &u);
      b.ours += static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
                static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    }
    return b;
  }

  // The processors others kept busy on average since `start`.
  double others_since(const Busy& start) const {
    return at > start.at ? std::max(0.0, (all - start.all) - (ours - start.ours)) / (at - start.at) : 0.0;
  }
};

// Idle: less than one processor's worth of work besides the bench's own.
inline std::string idle_verdict(double others, long cores) {
  return fmt::format("others kept {:.2f} of {} cores busy: {}", others, cores,
                     others < 1.0 ? "idle" : "NOT idle, so these are not idle figures");
}

}  // namespace orvane::bench
