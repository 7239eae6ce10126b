// The 16 kHz mono 16-bit WAV writer and the float-to-PCM conversion.
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstring>

#include "orvane/base/util/files.hpp"
#include "orvane/capture/recording_file.hpp"

namespace orvane::capture {
namespace {

void put_u32(char* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<char>((v >> (8 * i)) & 0xff);
}
void put_u16(char* at, std::uint16_t v) {
  at[0] = static_cast<char>(v & 0xff);
  at[1] = static_cast<char>(v >> 8);
}

// The canonical header, both sizes 0 while the file is being written.
std::array<char, 44> recording_header() {
  std::array<char, 44> h{};
  std::memcpy(h.data(), "RIFF", 4);
  std::memcpy(h.data() + 8, "WAVEfmt ", 8);
  put_u32(h.data() + 16, 16);
  put_u16(h.data() + 20, 1);                                // PCM
  put_u16(h.data() + 22, 1);                                // mono
  put_u32(h.data() + 24, WavWriter::sample_rate);
  put_u32(h.data() + 28, WavWriter::sample_rate * 2);       // byte rate
  put_u16(h.data() + 32, 2);                                // block align
  put_u16(h.data() + 34, 16);
  std::memcpy(h.data() + 36, "data", 4);
  return h;
}

std::expected<void, IoError> write_at(int fd, const char* bytes, std::size_t size, off_t offset) {
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, bytes, size, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(IoError::last_os_error());
    if (n == 0) return std::unexpected(IoError(IoErrorKind::WriteZero, "failed to write whole buffer"));
    bytes += n;
    size -= static_cast<std::size_t>(n);
    offset += n;
  }
  return {};
}

}  // namespace

WavWriter::WavWriter(int fd) : fd_(fd) { buffer_.reserve(buffer_bytes); }

WavWriter::WavWriter(WavWriter&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), buffer_(std::move(other.buffer_)), data_bytes_(other.data_bytes_) {}

WavWriter& WavWriter::operator=(WavWriter&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    buffer_ = std::move(other.buffer_);
    data_bytes_ = other.data_bytes_;
  }
  return *this;
}

// A writer released without a checked finalisation still writes its sizes, ignoring
// errors, so the file plays.
WavWriter::~WavWriter() {
  if (fd_ >= 0) (void)finalize();
}

void WavWriter::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::expected<WavWriter, IoError> WavWriter::start(int fd) {
  WavWriter writer(fd);
  const auto header = recording_header();
  writer.buffer_.assign(header.begin(), header.end());
  if (writer.buffer_.size() >= buffer_bytes) {
    if (auto r = writer.flush(); !r) return std::unexpected(r.error());
  }
  return writer;
}

std::expected<void, IoError> WavWriter::flush() {
  if (buffer_.empty()) return {};
  auto written = base::util::write_all(fd_, std::string_view(buffer_.data(), buffer_.size()));
  buffer_.clear();
  return written;
}

std::expected<void, IoError> WavWriter::write_sample(std::int16_t sample) {
  if (fd_ < 0) return std::unexpected(IoError(IoErrorKind::Other, "WAV writer is closed"));
  const auto u = static_cast<std::uint16_t>(sample);
  buffer_.push_back(static_cast<char>(u & 0xff));
  buffer_.push_back(static_cast<char>(u >> 8));
  data_bytes_ += 2;
  if (buffer_.size() >= buffer_bytes) return flush();
  return {};
}

std::expected<void, IoError> WavWriter::finalize() {
  if (fd_ < 0) return std::unexpected(IoError(IoErrorKind::Other, "WAV writer is closed"));
  auto result = [&]() -> std::expected<void, IoError> {
    if (auto r = flush(); !r) return r;
    if (data_bytes_ > 0xffffffffull - 36) {
      return std::unexpected(IoError(IoErrorKind::InvalidData, "WAV data exceeds the 4 GiB RIFF limit"));
    }
    char size[4];
    put_u32(size, static_cast<std::uint32_t>(36 + data_bytes_));
    if (auto r = write_at(fd_, size, 4, 4); !r) return r;
    put_u32(size, static_cast<std::uint32_t>(data_bytes_));
    if (auto r = write_at(fd_, size, 4, 40); !r) return r;
    if (::fsync(fd_) != 0) return std::unexpected(IoError::last_os_error());
    return {};
  }();
  close();
  return result;
}

std::int16_t to_pcm16(float sample) {
  float v = sample * 32767.0f;
  if (std::isnan(v)) return 0;
  v = std::clamp(v, -32768.0f, 32767.0f);
  return static_cast<std::int16_t>(v);  // truncates toward zero
}

void write_recording_samples(WavWriter& writer, std::span<const float> samples, WriterCounters& counters) {
  if (counters.writer_failed.load()) return;
  std::uint64_t written = 0;
  for (float s : samples) {
    if (!writer.write_sample(to_pcm16(s))) {
      counters.writer_failed.store(true);
      break;
    }
    ++written;
  }
  counters.samples_written.fetch_add(written);
}

std::expected<void, CaptureError> write_stem_samples(WavWriter& writer, std::span<const float> samples,
                                                     StemCounters& counters) {
  for (float s : samples) {
    const auto v = to_pcm16(s);
    if (auto r = writer.write_sample(v); !r) {
      return std::unexpected(CaptureError(IoError(IoErrorKind::Other, "WAV write: " + r.error().text())));
    }
    ++counters.samples_written;
    if (v != 0) ++counters.nonzero_samples;
  }
  return {};
}

std::expected<void, CaptureError> finalize_stem_writer(WavWriter writer) {
  if (auto r = writer.finalize(); !r) {
    return std::unexpected(CaptureError(IoError(IoErrorKind::Other, "WAV finalize: " + r.error().text())));
  }
  return {};
}

CaptureError wav_create_error(const IoError& error) {
  return CaptureError(IoError(IoErrorKind::Other, "WAV create: " + error.text()));
}

}  // namespace orvane::capture
