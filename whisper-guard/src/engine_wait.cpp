// The engines' waiting mode, settled before any library of the program starts.
//
// ggml runs its threads under OpenMP (libgomp), and meets a barrier after every node of
// a graph. libgomp's default waits there by spinning for ~300,000 rounds before it
// sleeps, so on a busy machine the waiting threads burn the time slices the one thread
// still working needs, and a decode collapses instead of slowing down. On an idle
// machine the same spin is what makes the barriers cheap: sleeping at each one costs a
// small model about six times its decoding time. libgomp reads OMP_WAIT_POLICY once,
// in its load-time constructor, before main() of any program that links it, so a
// setenv in main() comes too late; a pre-initialiser is too early, as libc takes up the
// original environment block after it.
//
// So this file, linked into every program that links ggml, gives the program its own
// getenv: the executable's definition comes first in every library's symbol lookup,
// libgomp's constructor included. It answers from the environment as libc's does. When
// the user chose no waiting themselves (neither OMP_WAIT_POLICY nor GOMP_SPINCOUNT set;
// their other OMP_* settings stay in force), it looks once at how busy the machine is
// as the program starts (/proc/loadavg: the tasks running now and the minute's average,
// against the processors of this process's affinity; one read of a small file, so no
// command pays for it) and answers "passive" unless the engine's threads would find
// idle processors (may_spin). The choice holds for the program's life. The environment
// itself is never changed, so the programs this one starts inherit the user's
// environment as it is, and nothing costs a second start.
#include "engine_wait.hpp"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace orvane::whisper_guard::engine_wait {

bool may_spin(double load1, long running, long allowed) {
  const long threads = std::min(allowed, 8L);
  if (threads < 2) return false;  // one thread meets no barrier: nothing to gain
  const long others = std::max(0L, running - 1);
  return others + threads <= allowed && load1 + static_cast<double>(threads) <= static_cast<double>(allowed);
}

}  // namespace orvane::whisper_guard::engine_wait

namespace {

const char* lookup(const char* name) {
  if (name == nullptr || environ == nullptr) return nullptr;
  const std::size_t n = std::strlen(name);
  for (char** e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, name, n) == 0 && (*e)[n] == '=') return *e + n + 1;
  return nullptr;
}

char passive[] = "passive";

// "0.52 0.58 0.59 2/451 1234": the minute's average and the tasks running now. Plain
// system calls: this runs inside libgomp's constructor, before main().
bool machine_idle_now() {
  const int fd = open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[128] = {};
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return false;
  char* end = nullptr;
  const double load1 = std::strtod(text, &end);
  if (end == text) return false;
  const char* slash = std::strchr(text, '/');
  if (slash == nullptr) return false;
  const char* at = slash;
  while (at > text && at[-1] >= '0' && at[-1] <= '9') --at;
  if (at == slash) return false;
  const long running = std::strtol(at, nullptr, 10);
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return false;
  return orvane::whisper_guard::engine_wait::may_spin(load1, running, CPU_COUNT(&set));
}

// Settled at the first question, which is libgomp's constructor's.
const char* default_policy() {
  static const bool idle = machine_idle_now();
  return idle ? nullptr : passive;
}

}  // namespace

// The C library declares `name` never null; a caller that passes null anyway gets null
// back here instead of a crash in strcmp, so the check stays.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnonnull-compare"
extern "C" [[gnu::visibility("default"), gnu::used]] char* getenv(const char* name) {
  const char* value = lookup(name);
  if (value == nullptr && name != nullptr && std::strcmp(name, "OMP_WAIT_POLICY") == 0 &&
      lookup("GOMP_SPINCOUNT") == nullptr)
    return const_cast<char*>(default_policy());
  return const_cast<char*>(value);
}
#pragma GCC diagnostic pop
