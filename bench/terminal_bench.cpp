// The assistant terminal's relay under `head -c 50M`: a real pseudo-terminal, the
// reader thread cutting whole characters and encoding each piece as Base64, and an
// event sink that only counts, so the figure is the relay's own. Beside it the bare
// read of the same output through a pipe.
#include <fmt/core.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "orvane/desktop_state/pty.hpp"

namespace pty = orvane::desktop_state::pty;
using Clock = std::chrono::steady_clock;

int main() {
  constexpr double mib = 50.0;
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  std::atomic<std::size_t> events{0};
  std::atomic<std::size_t> base64_bytes{0};
  const pty::Emit emit = [&](std::string_view, std::string_view event,
                             std::string_view payload) -> std::expected<void, orvane::desktop_state::DesktopError> {
    if (event.starts_with("pty:exit:")) {
      const std::lock_guard lock(mutex);
      done = true;
      ended.notify_all();
    } else {
      events.fetch_add(1);
      base64_bytes.fetch_add(payload.size());
    }
    return {};
  };
  // The reader's diagnostics would cost more than the relay.
  std::fflush(stderr);
  (void)std::freopen("/dev/null", "w", stderr);

  pty::SessionTable table;
  pty::StartRequest request{"assistant", "/bin/sh", {"-c", "stty raw -echo; head -c 50M /dev/zero"}, "/", "main",
                            "bench"};
  const auto start = Clock::now();
  if (auto started = pty::spawn_session(table, request, emit, "bench"); !started) {
    std::fprintf(stdout, "terminal bench could not start: %s\n", started.error().text().c_str());
    return 1;
  }
  {
    std::unique_lock lock(mutex);
    ended.wait(lock, [&] { return done; });
  }
  const double relay_s = std::chrono::duration<double>(Clock::now() - start).count();
  (void)pty::kill_session(std::move(table.begin()->second));

  const auto bare_start = Clock::now();
  FILE* pipe = ::popen("head -c 50M /dev/zero", "r");
  char buffer[4096];
  std::size_t read_bytes = 0;
  while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) read_bytes += n;
  ::pclose(pipe);
  const double bare_s = std::chrono::duration<double>(Clock::now() - bare_start).count();

  fmt::print("terminal relay of {} MiB: {:.2f} s, {} events ({:.0f} events per second, {:.1f} MiB/s), {} Base64 bytes\n",
             mib, relay_s, events.load(), static_cast<double>(events.load()) / relay_s, mib / relay_s,
             base64_bytes.load());
  fmt::print("bare pipe read of {} bytes: {:.2f} s\n", read_bytes, bare_s);
  return 0;
}
