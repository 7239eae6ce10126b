#include "orvane/speakers/active_speaker_poller.hpp"

#include <pthread.h>

#include <condition_variable>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

#include <spdlog/logger.h>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/util/late_threads.hpp"
#include "active_speaker_windows.hpp"
#include "orvane/storage/native_guard.hpp"

#include "orvane/base/diag.hpp"

namespace orvane::speakers::active_speaker_poller {

using namespace std::chrono_literals;

struct Completion {
  std::mutex mutex;
  std::condition_variable ready;
  bool done = false;
};

namespace {

std::uint64_t elapsed_ms(Clock::time_point start) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

class SidecarWriter {
 public:
  explicit SidecarWriter(std::filesystem::path path) : path_(std::move(path)) {}
  void append(const std::vector<speakers::active_speaker::ActiveSpeakerEvent>& events) {
    if (failed_ || events.empty()) return;
    if (auto written = speakers::active_speaker::append_events(path_, events); !written) {
      base::diag::logger("orvane_core::active_speaker_poller")
          ->warn("active speaker sidecar write failed; call-UI evidence stops error={}", written.error().text());
      failed_ = true;
    }
  }

 private:
  std::filesystem::path path_;
  bool failed_ = false;
};

}  // namespace

void run(const std::filesystem::path& sidecar, Clock::time_point recording_start, const std::atomic<bool>& own_stop,
         const std::atomic<bool>& recording_stop, platform::Accessibility& ax) {
  speakers::active_speaker::ActiveSpeakerTracker tracker(std::nullopt, 400);
  SidecarWriter writer(sidecar);
  const auto stopping = [&] { return own_stop.load() || recording_stop.load(); };
  while (!own_stop.load() && !recording_stop.load()) {
    const Clock::time_point poll_start = Clock::now();
    std::vector<speakers::active_speaker::Observation> observations;
    auto snapshot = storage::native_guard::call_guarded("active_speaker_snapshot", "AXUIElementCopyAttributeValue (call app windows)",
                                               [&] { return speakers::active_speaker::snapshot_call_windows(ax); });
    if (snapshot && *snapshot) {
      tracker.set_app(std::string(speakers::active_speaker::display_name((*snapshot)->app)));
      observations = speakers::active_speaker::parse_active_speakers(**snapshot);
    }
    writer.append(tracker.observe(elapsed_ms(recording_start), observations));
    const auto wait = std::max<Clock::duration>(400ms, 2 * (Clock::now() - poll_start));
    const Clock::time_point until = Clock::now() + wait;
    if (wait < 50ms) {
      std::this_thread::sleep_for(wait);
    } else {
      while (Clock::now() < until && !stopping()) std::this_thread::sleep_for(std::min<Clock::duration>(50ms, until - Clock::now()));
    }
  }
  writer.append(tracker.finish(elapsed_ms(recording_start)));
}

std::optional<ActiveSpeakerPoller> ActiveSpeakerPoller::start(const std::filesystem::path& sidecar,
                                                              Clock::time_point recording_start,
                                                              std::shared_ptr<std::atomic<bool>> recording_stop,
                                                              platform::Accessibility& ax) {
  if (!ax.is_trusted()) return std::nullopt;
  auto own_stop = std::make_shared<std::atomic<bool>>(false);
  auto done = std::make_shared<Completion>();
  try {
    // stop() waits half a second for it; past that the program's end waits for it.
    base::util::late_threads::start([sidecar, recording_start, own_stop, recording_stop, done, &ax] {
      pthread_setname_np(pthread_self(), "active-speaker-");  // 15 characters at most on Linux
      run(sidecar, recording_start, *own_stop, *recording_stop, ax);
      {
        const std::lock_guard lock(done->mutex);
        done->done = true;
      }
      done->ready.notify_all();
    });
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  return ActiveSpeakerPoller(std::move(own_stop), std::move(done));
}

void ActiveSpeakerPoller::stop() {
  if (!own_stop_) return;
  own_stop_->store(true);
  std::unique_lock lock(done_->mutex);
  done_->ready.wait_for(lock, 500ms, [&] { return done_->done; });
  lock.unlock();
  own_stop_.reset();
  done_.reset();
}

}  // namespace orvane::speakers::active_speaker_poller
