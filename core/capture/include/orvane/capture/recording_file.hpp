// Everything a recorder writes to disk: the private, exclusive reservation of a
// recording file, its 16 kHz mono 16-bit WAV writer, the writer thread fed from the
// capture queue, the float-to-PCM conversion shared with the stems, the bounded join
// at stop and the repair of a file whose header was never finalized.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "orvane/base/errors.hpp"
#include "orvane/base/io_error.hpp"
#include "orvane/capture/capture_queue.hpp"
#include "orvane/capture/channel.hpp"

namespace orvane::capture {

// A RIFF/WAVE PCM writer, 1 channel, 16 kHz, 16 bits, on a descriptor it owns (the
// descriptor's lock lives as long as the writer). Sizes stay 0 until finalized.
class WavWriter {
 public:
  static constexpr std::uint32_t sample_rate = 16'000;
  static constexpr std::size_t buffer_bytes = 8 * 1024;

  // Writes the 44-byte header (into the buffer) and takes the descriptor.
  static std::expected<WavWriter, IoError> start(int fd);
  WavWriter(WavWriter&&) noexcept;
  WavWriter& operator=(WavWriter&&) noexcept;
  ~WavWriter();

  std::expected<void, IoError> write_sample(std::int16_t sample);
  // Writes the final sizes, flushes and syncs; the descriptor is closed either way.
  std::expected<void, IoError> finalize();
  std::uint64_t samples() const { return data_bytes_ / 2; }

 private:
  explicit WavWriter(int fd);
  std::expected<void, IoError> flush();
  void close();
  int fd_ = -1;
  std::vector<char> buffer_;
  std::uint64_t data_bytes_ = 0;
};

// Reserves `path` (created 0600 without following links, or an empty private file of
// ours reused), locks it exclusively and starts the WAV writer on it.
std::expected<WavWriter, CaptureError> create_recording_file(const std::filesystem::path& path);

// "WAV create: {}".
CaptureError wav_create_error(const IoError& error);

// The single-source recorder's shared counts.
struct WriterCounters {
  std::atomic<std::uint64_t> samples_written{0};
  std::atomic<bool> writer_failed{false};
};

// Converts and writes; a write error sets `writer_failed` and stops. Does nothing once
// it is set.
void write_recording_samples(WavWriter& writer, std::span<const float> samples, WriterCounters& counters);

// Float to 16-bit: × 32,767, limited, truncated toward zero; NaN is 0.
std::int16_t to_pcm16(float sample);

struct StemCounters {
  std::uint64_t samples_written = 0;
  std::uint64_t nonzero_samples = 0;
};
// "WAV write: {}" on the first error.
std::expected<void, CaptureError> write_stem_samples(WavWriter& writer, std::span<const float> samples,
                                                     StemCounters& counters);
// "WAV finalize: {}".
std::expected<void, CaptureError> finalize_stem_writer(WavWriter writer);

// Sample batches offered to the live sidecar.
using SampleBatch = std::vector<float>;
using SidecarSender = ChannelPtr<SampleBatch>;

// Batches the live sidecar could not take, process-wide.
std::atomic<std::uint64_t>& dropped_sidecar_chunks();

struct RecorderHandle {
  std::shared_ptr<CaptureQueue> queue;
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> finished;
  std::shared_ptr<std::atomic<bool>> panicked;
};

// Starts the writer thread: drains the queue in batches of up to 1,600 samples (silence
// while the microphone is muted, when the recording honours the mute), offers each to
// the sidecar, and finalizes the file once the queue is closed and empty.
std::expected<RecorderHandle, CaptureError> spawn_recording_writer(WavWriter writer,
                                                                   std::shared_ptr<WriterCounters> counters,
                                                                   SidecarSender sidecar, bool honours_mute = false);

// Closes the queue and waits up to 2 s for the writer; a writer still busy is left to
// finish on its own (StorageRetiring).
std::expected<void, CaptureError> join_recording_writer(RecorderHandle& handle);

// Rewrites the sizes of a WAV file whose header was never finalized (a crash): true
// when it did, false when nothing had to or could be done.
std::expected<bool, IoError> repair_unfinalized_wav(const std::filesystem::path& path);

}  // namespace orvane::capture
