// The writer thread of the single-source recorder and its bounded join.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/util/late_threads.hpp"
#include "orvane/capture/recording_file.hpp"
#include "orvane/capture/streaming.hpp"

namespace orvane::capture {
namespace {

constexpr std::size_t batch_samples = 1'600;
constexpr auto idle_sleep = std::chrono::milliseconds(5);
constexpr auto join_deadline = std::chrono::seconds(2);

void writer_loop(WavWriter writer, const std::shared_ptr<CaptureQueue>& queue, WriterCounters& counters,
                 const SidecarSender& sidecar, bool honours_mute) {
  std::vector<float> batch(batch_samples);
  while (true) {
    const std::size_t n = queue->pop(batch);
    if (n == 0) {
      if (queue->closed.load()) break;
      std::this_thread::sleep_for(idle_sleep);
      continue;
    }
    if (honours_mute && streaming::mic_muted().load()) std::fill_n(batch.begin(), n, 0.0f);
    const std::span<const float> taken(batch.data(), n);
    write_recording_samples(writer, taken, counters);
    if (counters.writer_failed.load()) break;
    if (sidecar && !sidecar->try_send(SampleBatch(taken.begin(), taken.end()))) {
      dropped_sidecar_chunks().fetch_add(1);
    }
  }
  if (sidecar) sidecar->sender_done();
  if (auto finalized = writer.finalize(); !finalized) {
    counters.writer_failed.store(true);
    spdlog::error("recording WAV finalization failed error={}", finalized.error().text());
  }
}

}  // namespace

std::atomic<std::uint64_t>& dropped_sidecar_chunks() {
  static std::atomic<std::uint64_t> count{0};
  return count;
}

std::expected<RecorderHandle, CaptureError> spawn_recording_writer(WavWriter writer,
                                                                   std::shared_ptr<WriterCounters> counters,
                                                                   SidecarSender sidecar, bool honours_mute) {
  RecorderHandle handle;
  handle.queue = std::make_shared<CaptureQueue>();
  handle.finished = std::make_shared<std::atomic<bool>>(false);
  handle.panicked = std::make_shared<std::atomic<bool>>(false);
  try {
    // Joined, or let go past the join's deadline; the program's end then waits for it.
    auto body = base::util::late_threads::under_ticket(
        [writer = std::move(writer), queue = handle.queue, counters = std::move(counters), sidecar = std::move(sidecar),
         finished = handle.finished, panicked = handle.panicked, honours_mute]() mutable {
          try {
            writer_loop(std::move(writer), queue, *counters, sidecar, honours_mute);
          } catch (...) {
            panicked->store(true);
          }
          finished->store(true);
        });
    handle.thread = std::thread(std::move(body));
  } catch (const std::system_error& e) {
    return std::unexpected(CaptureError(IoError(IoErrorKind::Other, std::string("cannot start the recording writer: ") + e.what())));
  }
  return handle;
}

std::expected<void, CaptureError> join_recording_writer(RecorderHandle& handle) {
  if (handle.queue) handle.queue->closed.store(true, std::memory_order_seq_cst);
  if (!handle.thread.joinable()) return {};
  const auto deadline = std::chrono::steady_clock::now() + join_deadline;
  while (!handle.finished->load()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      handle.thread.detach();
      return std::unexpected(CaptureError(CaptureError::StorageRetiring{}));
    }
    std::this_thread::sleep_for(idle_sleep);
  }
  handle.thread.join();
  if (handle.panicked->load()) {
    return std::unexpected(
        CaptureError(IoError(IoErrorKind::Other, "recording writer stopped unexpectedly; partial audio preserved")));
  }
  return {};
}

}  // namespace orvane::capture
