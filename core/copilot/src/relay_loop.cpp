// The accept thread: one turn every 10 ms at most, waiting on the listener in between,
// so an idle relay costs nearly nothing.
#include "relay_loop.hpp"

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <spdlog/spdlog.h>

#include <chrono>
#include <thread>

#include "orvane/base/timefmt.hpp"
#include "orvane/copilot/relay_server.hpp"
#include "relay_state.hpp"

namespace orvane::copilot::relay {

namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

}  // namespace

void accept_loop(int listener, std::shared_ptr<CaptureRelayState> state, std::shared_ptr<std::atomic<bool>> stop,
                 std::filesystem::path discovery_path, CaptureRelayDiscovery discovery,
                 std::optional<RelayAttachment> partials, bool follow_event_log) {
  (void)partials;
  (void)follow_event_log;
  ::pthread_setname_np(::pthread_self(), "capture-relay");
  // Start has just written the discovery; the next beat is due in a second.
  auto last_heartbeat = Steady::now();
  while (!stop->load(std::memory_order_acquire)) {
    if (Steady::now() - last_heartbeat >= 1s) {
      discovery.heartbeat_at = base::timefmt::to_utc(base::timefmt::Clock::now());
      if (auto written = write_discovery(discovery_path, discovery); !written)
        spdlog::warn("capture relay heartbeat write failed: {}", written.error().text());
      last_heartbeat = Steady::now();
    }
    pollfd waiting{listener, POLLIN, 0};
    (void)::poll(&waiting, 1, 10);
  }
  set_shutdown_reason(*state, "capture owner stopped");
  // Observers get a moment to write their shutdown line.
  std::this_thread::sleep_for(25ms);
  remove_discovery_if_session(discovery_path, discovery.session_id);
  ::close(listener);
  std::error_code ec;
  std::filesystem::remove(discovery.endpoint, ec);
}

}  // namespace orvane::copilot::relay
