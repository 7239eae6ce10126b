#include "stem_writer.hpp"

#include <fcntl.h>
#include <sndfile.h>
#include <soxr.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace orvane::sysrec {
namespace {

constexpr std::uint32_t kPadChunk = 4096;

bool pwrite_all(int fd, const void* data, std::size_t size, off_t offset) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, bytes, size, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
    offset += n;
  }
  return true;
}

// The offset of the data chunk's samples, from the header libsndfile wrote.
std::uint64_t find_data_start(int fd) {
  std::array<unsigned char, 512> header{};
  const ssize_t n = ::pread(fd, header.data(), header.size(), 0);
  if (n < 12) return 0;
  std::size_t pos = 12;
  while (pos + 8 <= static_cast<std::size_t>(n)) {
    std::uint32_t size = 0;
    std::memcpy(&size, header.data() + pos + 4, 4);
    if (std::memcmp(header.data() + pos, "data", 4) == 0) return pos + 8;
    pos += 8 + size + (size % 2);
  }
  return 0;
}

RecorderError sound_error(SNDFILE* sound, const std::string& what) {
  return sysrec_error(1, what + ": " + sf_strerror(sound));
}

}  // namespace

RecorderError posix_error(int error_number, const std::string& what) {
  return {"POSIX", error_number, what + ": " + std::strerror(error_number)};
}

struct FixedFormatStemWriter::Sound {
  SNDFILE* file = nullptr;
  ~Sound() {
    if (file != nullptr) sf_close(file);
  }
};

struct FixedFormatStemWriter::Converter {
  double input_rate = 0;
  soxr_t soxr = nullptr;
  ~Converter() {
    if (soxr != nullptr) soxr_delete(soxr);
  }
};

std::optional<MonoBuffer> makeMonoFloatBuffer(std::span<const float> samples, double sample_rate) {
  if (samples.size() > 0xFFFFFFFFu || !(sample_rate > 0)) return std::nullopt;
  return MonoBuffer{std::vector<float>(samples.begin(), samples.end()), sample_rate};
}

WavSizes wav_sizes(std::uint64_t file_length, std::uint64_t data_start) {
  const std::uint64_t riff = file_length >= 8 ? file_length - 8 : 0;
  const std::uint64_t data = file_length >= data_start ? file_length - data_start : 0;
  if (riff > 0xFFFFFFFFu || data > 0xFFFFFFFFu) return {0xFFFFFFFFu, 0xFFFFFFFFu, true};
  return {static_cast<std::uint32_t>(riff), static_cast<std::uint32_t>(data), false};
}

FixedFormatStemWriter::FixedFormatStemWriter(std::filesystem::path url) : url_(std::move(url)) {}

FixedFormatStemWriter::~FixedFormatStemWriter() { (void)close(); }

std::expected<void, RecorderError> FixedFormatStemWriter::reserve() {
  if (fd_ >= 0) return {};
  const int fd = ::open(url_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(posix_error(errno, "cannot create " + url_.string()));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    return std::unexpected(posix_error(error, "cannot lock " + url_.string()));
  }
  fd_ = fd;
  return {};
}

std::expected<void, RecorderError> FixedFormatStemWriter::open_file(double rate) {
  if (auto reserved = reserve(); !reserved) return reserved;
  SF_INFO info{};
  info.samplerate = static_cast<int>(std::lround(rate));
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* file = sf_open_fd(fd_, SFM_WRITE, &info, SF_FALSE);
  if (file == nullptr) return std::unexpected(sound_error(nullptr, "cannot open " + url_.string()));
  sound_ = std::make_unique<Sound>();
  sound_->file = file;
  // RIFF with fmt, fact and data only: no PEAK chunk to rewrite at every update.
  sf_command(file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
  sf_command(file, SFC_UPDATE_HEADER_NOW, nullptr, 0);
  data_start_ = find_data_start(fd_);
  sampleRate_ = info.samplerate;
  return {};
}

std::expected<std::uint32_t, RecorderError> FixedFormatStemWriter::append(std::span<const float> frames, bool silence,
                                                                        bool for_movie) {
  const sf_count_t n = sf_writef_float(sound_->file, frames.data(), static_cast<sf_count_t>(frames.size()));
  if (n != static_cast<sf_count_t>(frames.size())) {
    return std::unexpected(sound_error(sound_->file, "cannot write " + url_.string()));
  }
  framesWritten_ += frames.size();
  if (silence) framesSilenced_ += frames.size();
  if (for_movie) last_.assign(frames.begin(), frames.end());
  return static_cast<std::uint32_t>(frames.size());
}

std::expected<std::uint32_t, RecorderError> FixedFormatStemWriter::write(const MonoBuffer& buffer) {
  last_.clear();
  if (closed_) return std::unexpected(sysrec_error(6, "the stem " + url_.string() + " is already closed"));
  if (!sound_) {
    if (auto opened = open_file(buffer.sample_rate); !opened) return std::unexpected(opened.error());
  }
  if (resumeOffsetSeconds_) {
    const std::uint64_t target = round_away(*resumeOffsetSeconds_ * *sampleRate_);
    while (framesWritten_ < target) {
      const auto chunk = static_cast<std::uint32_t>(std::min<std::uint64_t>(target - framesWritten_, kPadChunk));
      std::vector<float> zeros(chunk, 0.0f);
      if (auto padded = append(zeros, true, false); !padded) return padded;
    }
    resumeOffsetSeconds_.reset();
  }
  if (buffer.sample_rate == *sampleRate_) return append(buffer.samples, false, true);
  auto converted = convert(buffer);
  if (!converted) return std::unexpected(converted.error());
  return append(*converted, false, true);
}

std::expected<std::vector<float>, RecorderError> FixedFormatStemWriter::convert(const MonoBuffer& buffer) {
  if (!converter_ || converter_->input_rate != buffer.sample_rate) {
    soxr_error_t error = nullptr;
    const auto io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const auto quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_t soxr = soxr_create(buffer.sample_rate, *sampleRate_, 1, &error, &io, &quality, nullptr);
    if (soxr == nullptr || error != nullptr) return std::unexpected(sysrec_error(2, "could not create the sample-rate converter"));
    converter_ = std::make_unique<Converter>();
    converter_->input_rate = buffer.sample_rate;
    converter_->soxr = soxr;
  }
  const double ratio = *sampleRate_ / buffer.sample_rate;
  const auto capacity = static_cast<std::size_t>(std::ceil(static_cast<double>(buffer.samples.size()) * ratio)) + 64;
  std::vector<float> out(capacity);
  std::size_t done = 0;
  std::size_t produced = 0;
  if (soxr_process(converter_->soxr, buffer.samples.data(), buffer.samples.size(), &done, out.data(), out.size(),
                   &produced) != nullptr) {
    return std::unexpected(sysrec_error(4, "sample-rate conversion failed"));
  }
  // Flush, so this buffer's frames come out now, then clear for the next one.
  while (produced < out.size()) {
    std::size_t more = 0;
    if (soxr_process(converter_->soxr, nullptr, 0, nullptr, out.data() + produced, out.size() - produced, &more) !=
        nullptr) {
      return std::unexpected(sysrec_error(4, "sample-rate conversion failed"));
    }
    if (more == 0) break;
    produced += more;
  }
  soxr_clear(converter_->soxr);
  out.resize(produced);
  return out;
}

std::expected<std::uint32_t, RecorderError> FixedFormatStemWriter::writeSilence(std::uint32_t frames, double source_rate) {
  last_.clear();
  if (closed_) return std::unexpected(sysrec_error(6, "the stem " + url_.string() + " is already closed"));
  if (!sound_ || !(source_rate > 0)) return 0;
  const double ratio = *sampleRate_ / source_rate;
  const auto out = std::max<std::uint64_t>(1, round_away(static_cast<double>(frames) * ratio));
  if (out > 0xFFFFFFFFu) return std::unexpected(sysrec_error(5, "could not allocate silence buffer"));
  std::vector<float> zeros(static_cast<std::size_t>(out), 0.0f);
  return append(zeros, true, true);
}

std::expected<std::uint32_t, RecorderError> FixedFormatStemWriter::writeSilenceUntil(double seconds, double rate) {
  last_.clear();
  if (closed_) return std::unexpected(sysrec_error(6, "the stem " + url_.string() + " is already closed"));
  if (!sound_) {
    if (!(rate > 0)) return 0;
    if (auto opened = open_file(rate); !opened) return std::unexpected(opened.error());
  }
  const std::uint64_t target = round_away(std::max(0.0, seconds) * *sampleRate_);
  std::uint64_t appended = 0;
  while (framesWritten_ < target) {
    const auto chunk = static_cast<std::uint32_t>(std::min<std::uint64_t>(target - framesWritten_, kPadChunk));
    const std::vector<float> zeros(chunk, 0.0f);
    if (auto padded = append(zeros, true, false); !padded) return padded;
    appended += chunk;
  }
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(appended, 0xFFFFFFFFu));
}

void FixedFormatStemWriter::markResume(double seconds) {
  resumeOffsetSeconds_ = std::max(0.0, seconds);
  converter_.reset();
}

void FixedFormatStemWriter::fix_sizes() {
  if (fd_ < 0 || data_start_ == 0) return;
  struct stat st{};
  if (::fstat(fd_, &st) != 0) return;
  std::uint64_t length = static_cast<std::uint64_t>(st.st_size);
  if (length_seam_) length = length_seam_(length);
  const auto sizes = wav_sizes(length, data_start_);
  if (!sizes.oversize) return;
  // Little-endian on disk, as the machine is.
  (void)pwrite_all(fd_, &sizes.riff, 4, 4);
  (void)pwrite_all(fd_, &sizes.data, 4, static_cast<off_t>(data_start_ - 4));
}

void FixedFormatStemWriter::refresh_header() {
  if (!sound_ || closed_) return;
  sf_command(sound_->file, SFC_UPDATE_HEADER_NOW, nullptr, 0);
  fix_sizes();
}

std::expected<void, RecorderError> FixedFormatStemWriter::close() {
  if (closed_) return {};
  closed_ = true;
  converter_.reset();
  std::expected<void, RecorderError> result;
  if (sound_) {
    sf_command(sound_->file, SFC_UPDATE_HEADER_NOW, nullptr, 0);
    sound_.reset();  // sf_close writes the final header
    fix_sizes();
    if (::fsync(fd_) != 0) result = std::unexpected(posix_error(errno, "cannot sync " + url_.string()));
  } else if (fd_ >= 0) {
    std::error_code ec;
    std::filesystem::remove(url_, ec);
  }
  if (fd_ >= 0) {
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
  }
  return result;
}

std::uint64_t FixedFormatStemWriter::durationMs() const {
  if (!sampleRate_ || !(*sampleRate_ > 0)) return 0;
  return round_away(static_cast<double>(framesWritten_) / *sampleRate_ * 1000.0);
}

Event closeStems(FixedFormatStemWriter* voice, const std::optional<std::filesystem::path>& voice_url,
                 FixedFormatStemWriter* system, const std::optional<std::filesystem::path>& system_url) {
  for (auto* writer : {voice, system}) {
    if (writer == nullptr) continue;
    if (auto closed = writer->close(); !closed) {
      const std::string line = "stem close failed: " + closed.error().message + "\n";
      (void)!::write(2, line.data(), line.size());
    }
  }
  Event record;
  record["event"] = "stems_closed";
  record["voice_stem"] = voice_url ? voice_url->string() : "";
  record["system_stem"] = system_url ? system_url->string() : "";
  record["voice_frames"] = voice != nullptr ? voice->framesWritten() : 0;
  record["system_frames"] = system != nullptr ? system->framesWritten() : 0;
  record["voice_duration_ms"] = voice != nullptr ? voice->durationMs() : 0;
  record["system_duration_ms"] = system != nullptr ? system->durationMs() : 0;
  return record;
}

}  // namespace orvane::sysrec
