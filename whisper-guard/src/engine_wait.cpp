// The engines' waiting mode: settled for OpenMP's own waits before any library of the
// program starts, and for the barriers between a graph's nodes again at every decode.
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
// idle processors (may_spin). It also notes the processors' busy time then, which the
// first decode measures the machine against. That settles only the waits between
// parallel regions. The environment itself is never changed, so the programs this one
// starts inherit the user's environment as it is, and nothing costs a second start.
//
// The barriers inside a region, hundreds per decoded token, are where the waiting costs
// or saves, and a long-running program meets load that was not there at its start. So
// the same file also gives the program its own GOMP_parallel and GOMP_barrier: a region
// ggml's CPU backend opens takes the wait settle_for_decode() chose last, and its
// barriers spin (as long as libgomp's default would) or sleep at once on a futex of the
// region's own. Regions any other library opens, and every region when the user chose
// the waiting, go to libgomp untouched.
#include "orvane/whisper_guard/engine_wait.hpp"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

extern char** environ;

namespace orvane::whisper_guard::engine_wait {

bool may_spin(double recent, long running, long allowed, long wanted) {
  const long threads = std::min(allowed, wanted);
  if (threads < 2) return false;  // one thread meets no barrier: nothing to gain
  const long others = std::max(0L, running - 1);
  return others + threads <= allowed && recent + static_cast<double>(threads) <= static_cast<double>(allowed);
}

}  // namespace orvane::whisper_guard::engine_wait

namespace {

namespace ew = orvane::whisper_guard::engine_wait;

const char* lookup(const char* name) {
  if (name == nullptr || environ == nullptr) return nullptr;
  const std::size_t n = std::strlen(name);
  for (char** e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, name, n) == 0 && (*e)[n] == '=') return *e + n + 1;
  return nullptr;
}

bool user_chose() { return lookup("OMP_WAIT_POLICY") != nullptr || lookup("GOMP_SPINCOUNT") != nullptr; }

char passive[] = "passive";

struct Machine {
  double load1 = 0;
  long running = 0;  // every task running now, this process's included
  long allowed = 0;
};

// "0.52 0.58 0.59 2/451 1234": the minute's average and the tasks running now. Plain
// system calls: this runs inside libgomp's constructor, before main().
bool read_machine(Machine& out) {
  const int fd = open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[128] = {};
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return false;
  char* end = nullptr;
  out.load1 = std::strtod(text, &end);
  if (end == text) return false;
  const char* slash = std::strchr(text, '/');
  if (slash == nullptr) return false;
  const char* at = slash;
  while (at > text && at[-1] >= '0' && at[-1] <= '9') --at;
  if (at == slash) return false;
  out.running = std::strtol(at, nullptr, 10);
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return false;
  out.allowed = CPU_COUNT(&set);
  return true;
}

bool machine_idle_now() {
  Machine m;
  return read_machine(m) && ew::may_spin(m.load1, m.running, m.allowed);
}

// This process's threads in state R ("1234 (name) R ..."), the caller's included.
long own_running() {
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return -1;
  long running = 0;
  while (const dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    char path[sizeof entry->d_name + 8];
    std::snprintf(path, sizeof path, "%s/stat", entry->d_name);
    const int fd = openat(dirfd(tasks), path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;  // the thread ended meanwhile
    char text[512] = {};
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) continue;
    const char* paren = std::strrchr(text, ')');
    if (paren != nullptr && paren[1] == ' ' && paren[2] == 'R') ++running;
  }
  closedir(tasks);
  return running;
}

double seconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// This process's own share of the minute's load average: its processor time, averaged
// the way the kernel averages the load (decaying with a minute's constant), so the
// threads of the last decode do not count as someone else's load at the next one.
struct OwnShare {
  std::mutex lock;
  double at = seconds(CLOCK_MONOTONIC);
  double cpu = seconds(CLOCK_PROCESS_CPUTIME_ID);
  double average = 0;

  double update() {
    const std::lock_guard hold(lock);
    const double now = seconds(CLOCK_MONOTONIC);
    const double used = seconds(CLOCK_PROCESS_CPUTIME_ID);
    const double span = now - at;
    if (span > 0) {
      const double keep = std::exp(-span / 60.0);
      average = average * keep + (used - cpu) / span * (1 - keep);
      at = now;
      cpu = used;
    }
    return average;
  }
};

OwnShare& own_share() {
  static OwnShare share;
  return share;
}

// How busy the rest of the machine has kept this process's processors lately: their busy
// time in /proc/stat (in clock ticks, summed over the processors of the affinity) less
// this process's own, over the time since the last reading. The minute's load average
// lags: a machine whose build ended a minute ago still shows most of its load, and a
// decode that waits passively on an idle machine takes several times as long. A reading
// older than `stale` says nothing of now, so the decode takes a fresh one `sample` long.
class RecentBusy {
 public:
  static constexpr double sample = 0.02, stale = 10.0;

  // Plain system calls and no allocation: the first reading is taken inside libgomp's
  // constructor.
  void note() {
    const std::lock_guard hold(lock_);
    read(last_);
  }

  // The processors others kept busy since the last reading (nullopt when /proc/stat
  // cannot be read); the reading is kept for the next decode.
  std::optional<double> others() {
    const std::lock_guard hold(lock_);
    Reading now;
    if (!read(now)) return std::nullopt;
    if (!last_.valid || now.at - last_.at > stale) {
      last_ = now;
      pause(sample);
      if (!read(now)) return std::nullopt;
    } else if (now.at - last_.at < sample) {
      pause(sample - (now.at - last_.at));
      if (!read(now)) return std::nullopt;
    }
    const double span = now.at - last_.at;
    const double busy = (now.busy - last_.busy) - (now.own - last_.own);
    last_ = now;
    return span > 0 ? std::max(0.0, busy / span) : 0.0;
  }

 private:
  struct Reading {
    bool valid = false;
    double at = 0, busy = 0, own = 0;  // seconds
  };

  static void pause(double span) {
    const timespec t{0, static_cast<long>(span * 1e9)};
    nanosleep(&t, nullptr);
  }

  // "cpuN user nice system idle iowait irq softirq steal ...": every field but idle and
  // iowait is busy time (the guests' is already in user).
  bool read(Reading& out) {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return false;
    const int fd = open("/proc/stat", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::size_t length = 0;
    while (length < sizeof text_ - 1) {
      const ssize_t n = ::read(fd, text_ + length, sizeof text_ - 1 - length);
      if (n <= 0) break;
      length += static_cast<std::size_t>(n);
    }
    close(fd);
    text_[length] = '\0';
    static const long ticks_per_second = sysconf(_SC_CLK_TCK);
    if (ticks_per_second <= 0) return false;
    unsigned long long ticks = 0;
    bool any = false;
    for (const char* line = text_; *line != '\0';) {
      const char* end = std::strchr(line, '\n');
      if (std::strncmp(line, "cpu", 3) == 0 && line[3] >= '0' && line[3] <= '9') {
        char* at = nullptr;
        const long cpu = std::strtol(line + 3, &at, 10);
        if (cpu >= 0 && cpu < CPU_SETSIZE && CPU_ISSET(cpu, &set)) {
          for (int field = 0; field < 8; ++field) {
            const unsigned long long value = std::strtoull(at, &at, 10);
            if (field != 3 && field != 4) ticks += value;
          }
          any = true;
        }
      } else if (any) {
        break;  // the processors' lines come together, first
      }
      if (end == nullptr) break;
      line = end + 1;
    }
    if (!any) return false;
    out = {true, seconds(CLOCK_MONOTONIC), static_cast<double>(ticks) / static_cast<double>(ticks_per_second),
           seconds(CLOCK_PROCESS_CPUTIME_ID)};
    return true;
  }

  std::mutex lock_;
  Reading last_;
  char text_[65536] = {};
};

RecentBusy& recent_busy() {
  static RecentBusy busy;
  return busy;
}

// Settled at the first question, which is libgomp's constructor's.
bool started_idle() {
  static const bool idle = [] {
    recent_busy().note();
    return machine_idle_now();
  }();
  return idle;
}

const char* default_policy() { return started_idle() ? nullptr : passive; }

// The processors the last settle found free; -1 when it read no load (or the user chose
// the waiting), and the decode keeps the threads it asked for.
std::atomic<long>& free_found() {
  static std::atomic<long> free{-1};
  return free;
}

std::atomic<ew::Wait>& chosen() {
  static std::atomic<ew::Wait> wait{user_chose() ? ew::Wait::user : started_idle() ? ew::Wait::spin : ew::Wait::passive};
  return wait;
}

// ---- The barrier inside a region -------------------------------------------------------

// As long as libgomp's own default spin (GOMP_SPINCOUNT's 300,000 rounds).
constexpr unsigned long spin_rounds = 300000;

inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// One parallel region ggml opened: its body, and a barrier every thread of its team
// meets in the same order, so one generation counter serves them all.
struct Region {
  void (*body)(void*) = nullptr;
  void* data = nullptr;
  unsigned long spins = 0;
  alignas(64) std::atomic<unsigned> arrived{0};
  alignas(64) std::atomic<unsigned> generation{0};
  std::atomic<unsigned> sleepers{0};

  void wait(unsigned team) {
    if (team <= 1) return;
    const unsigned gen = generation.load(std::memory_order_acquire);
    if (arrived.fetch_add(1, std::memory_order_acq_rel) + 1 == team) {
      arrived.store(0, std::memory_order_relaxed);
      generation.store(gen + 1, std::memory_order_seq_cst);
      if (sleepers.load(std::memory_order_seq_cst) > 0)
        syscall(SYS_futex, &generation, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
      return;
    }
    for (unsigned long i = 0; i < spins; ++i) {
      if (generation.load(std::memory_order_acquire) != gen) return;
      relax();
    }
    sleepers.fetch_add(1, std::memory_order_seq_cst);
    while (generation.load(std::memory_order_seq_cst) == gen)
      syscall(SYS_futex, &generation, FUTEX_WAIT_PRIVATE, gen, nullptr, nullptr, 0);
    sleepers.fetch_sub(1, std::memory_order_relaxed);
  }
};

thread_local Region* current_region = nullptr;

// Regions opened per wait, for the tests: indexed by ew::Wait.
std::atomic<unsigned long> opened[3];

void count(ew::Wait wait) { opened[static_cast<int>(wait)].fetch_add(1, std::memory_order_relaxed); }

void run_region(void* opaque) {
  auto* region = static_cast<Region*>(opaque);
  Region* outer = std::exchange(current_region, region);
  region->body(region->data);
  current_region = outer;
}

template <class F>
F next_symbol(const char* name, const char* version) {
  void* found = dlvsym(RTLD_NEXT, name, version);
  if (found == nullptr) found = dlsym(RTLD_NEXT, name);
  if (found == nullptr) std::abort();  // called by OpenMP code, so OpenMP is loaded
  return reinterpret_cast<F>(found);
}

using ParallelFn = void (*)(void (*)(void*), void*, unsigned, unsigned);
using BarrierFn = void (*)();
using TeamSizeFn = int (*)();

// Whether the code at `caller` is ggml's CPU backend; the answer for its call site is kept.
bool opened_by_engine(void* caller) {
  static std::atomic<void*> known{nullptr};
  if (caller == known.load(std::memory_order_relaxed)) return true;
  Dl_info info{};
  if (dladdr(caller, &info) == 0 || info.dli_fname == nullptr) return false;
  const char* base = std::strrchr(info.dli_fname, '/');
  if (std::strncmp(base != nullptr ? base + 1 : info.dli_fname, "libggml-cpu", 11) != 0) return false;
  known.store(caller, std::memory_order_relaxed);
  return true;
}

}  // namespace

namespace orvane::whisper_guard::engine_wait {

const char* name(Wait wait) {
  switch (wait) {
    case Wait::spin: return "spin";
    case Wait::passive: return "passive";
    case Wait::user: return "as the user set it";
  }
  return "passive";
}

std::optional<Load> read_load() {
  Machine m;
  if (!read_machine(m)) return std::nullopt;
  const long mine = own_running();
  if (mine < 0) return std::nullopt;
  const double own = own_share().update();
  // The caller itself is running; the rest of this process is not someone else's load.
  const std::optional<double> others = recent_busy().others();
  return Load{.recent = others ? *others : std::max(0.0, m.load1 - own),
              .running = std::max(0L, m.running - mine) + 1,
              .allowed = m.allowed};
}

long free_processors(const Load& load) {
  const long busy = std::max(load.running - 1, static_cast<long>(std::ceil(load.recent)));
  return std::max(0L, load.allowed - busy);
}

Wait settle_for_decode() {
  Wait wait = Wait::user;
  long free = -1;
  if (!user_chose()) {
    const auto& reader = testing::load_reader();
    const std::optional<Load> load = reader ? reader() : read_load();
    if (load) free = free_processors(*load);
    // The decode runs on no more threads than find a free processor, so those may spin.
    const long threads = std::clamp(free, 1L, 8L);
    wait = load && may_spin(load->recent, load->running, load->allowed, threads) ? Wait::spin : Wait::passive;
  }
  free_found().store(free, std::memory_order_relaxed);
  chosen().store(wait, std::memory_order_relaxed);
  return wait;
}

int threads_for_decode(int wanted) {
  const long free = free_found().load(std::memory_order_relaxed);
  if (wanted <= 1 || free < 0) return wanted;
  return static_cast<int>(std::clamp(free, 1L, static_cast<long>(wanted)));
}

Wait current() { return chosen().load(std::memory_order_relaxed); }

namespace testing {
std::function<std::optional<Load>()>& load_reader() {
  static std::function<std::optional<Load>()> reader;
  return reader;
}
unsigned long regions(Wait wait) { return opened[static_cast<int>(wait)].load(std::memory_order_relaxed); }
}  // namespace testing

}  // namespace orvane::whisper_guard::engine_wait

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

extern "C" [[gnu::visibility("default"), gnu::used]] void GOMP_parallel(void (*body)(void*), void* data,
                                                                         unsigned threads, unsigned flags) {
  static const auto next = next_symbol<ParallelFn>("GOMP_parallel", "GOMP_4.0");
  const ew::Wait wait = ew::current();
  const bool engine = opened_by_engine(__builtin_return_address(0));
  if (engine) count(wait);
  if (wait == ew::Wait::user || !engine) {
    // Another library's region: its barriers are libgomp's, on this thread as well.
    Region* outer = std::exchange(current_region, nullptr);
    next(body, data, threads, flags);
    current_region = outer;
    return;
  }
  Region region;
  region.body = body;
  region.data = data;
  region.spins = wait == ew::Wait::spin ? spin_rounds : 0;
  next(&run_region, &region, threads, flags);
}

extern "C" [[gnu::visibility("default"), gnu::used]] void GOMP_barrier() {
  if (Region* region = current_region) {
    static const auto team_size = next_symbol<TeamSizeFn>("omp_get_num_threads", "OMP_1.0");
    region->wait(static_cast<unsigned>(team_size()));
    return;
  }
  static const auto next = next_symbol<BarrierFn>("GOMP_barrier", "GOMP_1.0");
  next();
}
