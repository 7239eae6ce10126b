// The coach bench. (a) The runner (copilot_bench_runner.cpp). (b) The capture relay in
// one process: 1,000 transcript updates, one a millisecond, fanned out to 1, 4 and 32
// observers (one of them stalled: attached but never reading), the time from append to
// receipt beside the same lines through one raw socket pair and thread; then the relay's
// CPU while idle for 60 s (goal: at most 1 % of a core; --quick: 5 s).
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "copilot_bench.hpp"
#include "orvane/copilot/relay_client.hpp"
#include "orvane/copilot/relay_server.hpp"
#include "orvane/copilot/relay_state.hpp"

namespace orvane::bench {

namespace {

using namespace copilot;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::size_t updates = 1'000;

std::int64_t now_ns() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

RelayTranscriptUpdate update_for(std::size_t i) {
  CopilotUtterance u;
  u.utterance_sequence = i;
  u.update_kind = UpdateKind::Final;
  u.source = "mic";
  u.text = fmt::format("utterance {} of the meeting, about as long as one said in a breath", i);
  return {RelayUtterance{0, std::move(u), 0, 0, base::timefmt::to_utc(base::timefmt::Clock::now())}};
}

struct Percentiles {
  double p50_ms = 0;
  double p99_ms = 0;
};

Percentiles percentiles(std::vector<std::int64_t> ns) {
  if (ns.empty()) return {};
  std::sort(ns.begin(), ns.end());
  auto at = [&](double q) { return static_cast<double>(ns[static_cast<std::size_t>(q * static_cast<double>(ns.size() - 1))]) / 1e6; };
  return {at(0.50), at(0.99)};
}

// Each append's instant, by sequence, read by the observers' threads.
struct Stamps {
  std::vector<std::atomic<std::int64_t>> at = std::vector<std::atomic<std::int64_t>>(updates + 1);
};

// The relay: `observers` readers (one of them stalled when there are several), every
// reader's receipt of every update.
Percentiles relay_fan_out(CaptureRelayServer& server, std::size_t observers) {
  const auto discovery = relay::discover(relay::discovery_path());
  if (!discovery) {
    fmt::print("relay not found: {}\n", discovery.error().text());
    std::exit(1);
  }
  const bool stall_one = observers > 1;
  const std::size_t readers = stall_one ? observers - 1 : observers;
  // The stalled one says hello and never reads again.
  std::optional<relay::RelayObserver> stalled;
  if (stall_one) stalled.emplace(std::move(*relay::RelayObserver::attach(*discovery, {})));

  // Start after what earlier rounds appended.
  std::uint64_t base_seq = 0;
  {
    std::lock_guard lock(server.state()->mutex);
    base_seq = server.state()->transcript_seq;
  }
  const RelayCursor cursor{server.discovery().session_id, base_seq, 0};
  Stamps stamps;
  std::vector<std::vector<std::int64_t>> latencies(readers);
  std::vector<std::thread> threads;
  std::atomic<std::size_t> attached{0};
  for (std::size_t r = 0; r < readers; ++r) {
    threads.emplace_back([&, r] {
      auto observer = relay::RelayObserver::attach(*discovery, cursor);
      attached.fetch_add(1);
      if (!observer) return;
      while (latencies[r].size() < updates) {
        auto frame = observer->next();
        if (!frame) return;
        if (const auto* t = std::get_if<RelayFrame::Transcript>(&frame->value)) {
          const auto i = t->seq - base_seq;
          if (i >= 1 && i <= updates) latencies[r].push_back(now_ns() - stamps.at[i].load());
        }
      }
    });
  }
  while (attached.load() < readers) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(50ms);

  const auto start = Clock::now();
  for (std::size_t i = 1; i <= updates; ++i) {
    std::this_thread::sleep_until(start + i * 1ms);
    stamps.at[i].store(now_ns());
    append_transcript(*server.state(), update_for(i));
  }
  for (auto& t : threads) t.join();
  std::vector<std::int64_t> all;
  for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  if (all.size() != readers * updates) fmt::print("  (only {} of {} receipts)\n", all.size(), readers * updates);
  return percentiles(std::move(all));
}

// The floor: the same lines written to one end of a socket pair and read at the other.
Percentiles raw_socket_pair() {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return {};
  Stamps stamps;
  std::vector<std::int64_t> latencies;
  std::thread reader([&] {
    std::string pending;
    char buffer[8192];
    std::size_t seen = 0;
    while (seen < updates) {
      const ssize_t n = ::recv(pair[1], buffer, sizeof buffer, 0);
      if (n <= 0) return;
      pending.append(buffer, static_cast<std::size_t>(n));
      for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
        pending.erase(0, nl + 1);
        ++seen;
        latencies.push_back(now_ns() - stamps.at[seen].load());
      }
    }
  });
  const auto start = Clock::now();
  for (std::size_t i = 1; i <= updates; ++i) {
    std::this_thread::sleep_until(start + i * 1ms);
    stamps.at[i].store(now_ns());
    const auto line = frame_line({RelayFrame::Transcript{i, update_for(i)}});
    (void)!::send(pair[0], line.data(), line.size(), MSG_NOSIGNAL);
  }
  reader.join();
  ::close(pair[0]);
  ::close(pair[1]);
  return percentiles(std::move(latencies));
}

double process_cpu_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace

void run_relay_bench(bool quick) {
  char dir_template[] = "/tmp/pellum-copilot-bench-XXXXXX";
  const char* dir = ::mkdtemp(dir_template);
  if (!dir) {
    fmt::print("cannot make a data directory\n");
    std::exit(1);
  }
  ::setenv("ORVANE_DATA_DIR", dir, 1);
  auto server = CaptureRelayServer::start(EvidenceMode::FinalOnly);
  if (!server) {
    fmt::print("relay did not start: {}\n", server.error().text());
    std::exit(1);
  }
  const auto floor = raw_socket_pair();
  fmt::print("raw socket pair, {} lines one a millisecond: p50 {:.3f} ms, p99 {:.3f} ms\n", updates, floor.p50_ms,
             floor.p99_ms);
  Percentiles widest;
  for (std::size_t observers : {1u, 4u, 32u}) {
    const auto fan = relay_fan_out(**server, observers);
    fmt::print("relay fan-out to {} observers{}: p50 {:.3f} ms, p99 {:.3f} ms\n", observers,
               observers > 1 ? " (one stalled)" : "", fan.p50_ms, fan.p99_ms);
    widest = fan;
    // The stalled observer is dropped by its send time-out; let its slot go.
    std::this_thread::sleep_for(1500ms);
  }

  const auto idle = quick ? 5s : 60s;
  const double cpu_before = process_cpu_seconds();
  const auto wall_before = Clock::now();
  std::this_thread::sleep_for(idle);
  const double cpu = process_cpu_seconds() - cpu_before;
  const double wall = std::chrono::duration<double>(Clock::now() - wall_before).count();
  fmt::print("relay idle for {:.0f} s: {:.2f} % of a core (goal: at most 1 %)\n", wall, 100.0 * cpu / wall);

  server->reset();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  fmt::print("relay p99 fan-out (32 observers, one stalled): {:.1f} ms (goal: ≤ 30)\n", widest.p99_ms);
}

}  // namespace orvane::bench

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::string_view(argv[1]) == "--quick";
  orvane::bench::run_runner_bench();
  orvane::bench::run_relay_bench(quick);
  return 0;
}
