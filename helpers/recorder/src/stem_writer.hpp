// The per-source WAV stem: mono IEEE float at the rate of the first buffer, written
// through libsndfile on a file created exclusively (0600) and locked (flock) until it is
// closed, so a recovery tool leaves a stem alone while it grows. Later buffers of
// another rate go through libsoxr; a resume pads the stem with silence up to the
// capture's time line, and a source that is not there is silence up to where the other
// has reached (the stem opened at that rate when no buffer came yet). The header is refreshed about once a second so a crash loses at
// most that much; past 4 GiB the RIFF and data sizes are written as 0xFFFFFFFF rather
// than wrapped, so no reader trusts a size that lies.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "errors.hpp"
#include "events.hpp"

namespace orvane::sysrec {

struct MonoBuffer {
  std::vector<float> samples;
  double sample_rate = 0;
};

std::optional<MonoBuffer> makeMonoFloatBuffer(std::span<const float> samples, double sample_rate);

// The RIFF and data sizes for a WAV file of `file_length` bytes whose samples begin at
// `data_start`: both 0xFFFFFFFF once either would not fit in 32 bits.
struct WavSizes {
  std::uint32_t riff = 0;
  std::uint32_t data = 0;
  bool oversize = false;
};
WavSizes wav_sizes(std::uint64_t file_length, std::uint64_t data_start);

class FixedFormatStemWriter {
 public:
  explicit FixedFormatStemWriter(std::filesystem::path url);
  ~FixedFormatStemWriter();
  FixedFormatStemWriter(const FixedFormatStemWriter&) = delete;
  FixedFormatStemWriter& operator=(const FixedFormatStemWriter&) = delete;

  // Creates the file exclusively and locks it; the file-exists error when it is there.
  // The first write does it when nobody did.
  std::expected<void, RecorderError> reserve();
  std::expected<std::uint32_t, RecorderError> write(const MonoBuffer& buffer);
  std::expected<std::uint32_t, RecorderError> writeSilence(std::uint32_t frames, double source_rate);
  // Silence up to `seconds` on the stem's time line; a stem with no buffer yet opens at
  // `rate`. Appends nothing when the stem is there already.
  std::expected<std::uint32_t, RecorderError> writeSilenceUntil(double seconds, double rate);
  void markResume(double seconds);
  // Finishes the header, fsyncs and unlocks. A stem that never received a buffer is
  // removed (it is the empty file reserve made).
  std::expected<void, RecorderError> close();
  void refresh_header();

  const std::filesystem::path& url() const { return url_; }
  std::uint64_t framesWritten() const { return framesWritten_; }
  std::uint64_t framesSilenced() const { return framesSilenced_; }
  std::optional<double> sampleRate() const { return sampleRate_; }
  std::uint64_t durationMs() const;
  // What the last write or writeSilence appended for its own buffer (converted, without
  // a resume pad): the segment movie gets the same samples.
  std::span<const float> last_frames() const { return last_; }

  // Test seam: the file length the size rule sees.
  void set_length_seam(std::function<std::uint64_t(std::uint64_t)> seam) { length_seam_ = std::move(seam); }

 private:
  struct Sound;
  struct Converter;
  std::expected<void, RecorderError> open_file(double rate);
  std::expected<std::uint32_t, RecorderError> append(std::span<const float> frames, bool silence, bool for_movie);
  std::expected<std::vector<float>, RecorderError> convert(const MonoBuffer& buffer);
  void fix_sizes();

  std::filesystem::path url_;
  int fd_ = -1;
  bool closed_ = false;
  std::unique_ptr<Sound> sound_;
  std::unique_ptr<Converter> converter_;
  std::optional<double> resumeOffsetSeconds_;
  std::uint64_t framesSilenced_ = 0;
  std::uint64_t framesWritten_ = 0;
  std::optional<double> sampleRate_;
  std::uint64_t data_start_ = 0;
  std::vector<float> last_;
  std::function<std::uint64_t(std::uint64_t)> length_seam_;
};

// Closes both writers (voice first) and builds the "stems_closed" record.
Event closeStems(FixedFormatStemWriter* voice, const std::optional<std::filesystem::path>& voice_url,
                 FixedFormatStemWriter* system, const std::optional<std::filesystem::path>& system_url);

}  // namespace orvane::sysrec
