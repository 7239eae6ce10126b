#include "orvane/transcribe/model_paths.hpp"

#include <fcntl.h>
#include <ggml.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/logging.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/config/config.hpp"
#include "orvane/storage/sealed_audio.hpp"
#include "orvane/transcribe/speech_models.hpp"
#include "orvane/whisper_guard/diag.hpp"

namespace orvane::transcribe {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view target = "orvane_core::transcribe";
constexpr double mib = 1048576.0;

// ggml-<id>.bin, the form whose id has a known minimum size.
bool text_is_model_file_name(const std::string& name) {
  return base::text::valid_utf8(name) && name.size() > 8 && name.starts_with("ggml-") && name.ends_with(".bin");
}

TranscribeError not_found(std::string_view name, const config::Config& config) {
  return TranscribeError::ModelNotFound{fmt::format(
      "Expected model file \"ggml-{}.bin\" in {}.\n\nTo fix this, run:\n\n    pellum setup --model {}\n", name,
      config.transcription.model_path.string(), name)};
}

std::optional<fs::path> find_candidate(std::string_view name, const config::Config& config) {
  const fs::path& dir = config.transcription.model_path;
  const std::string n(name);
  for (const fs::path& candidate : {dir / ("ggml-" + n + ".bin"), dir / ("whisper-" + n + ".bin"),
                                    dir / (n + ".bin"), fs::path(n)}) {
    std::error_code ec;
    if (fs::symlink_status(candidate, ec).type() != fs::file_type::not_found && !ec) return candidate;
  }
  return std::nullopt;
}

// Reads the file front to back through one buffer.
class Walker {
 public:
  Walker(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  std::uint64_t offset() const { return offset_; }
  std::uint64_t left() const { return size_ - offset_; }
  bool read(void* out, std::size_t n) {
    if (n > left()) return false;
    auto* p = static_cast<char*>(out);
    while (n > 0) {
      const ssize_t got = pread(fd_, p, n, static_cast<off_t>(offset_));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      p += got;
      n -= static_cast<std::size_t>(got);
      offset_ += static_cast<std::uint64_t>(got);
    }
    return true;
  }
  bool i32(std::int32_t& v) { return read(&v, sizeof v); }
  bool skip(std::uint64_t n) {
    if (n > left()) return false;
    offset_ += n;
    return true;
  }

 private:
  int fd_;
  std::uint64_t size_;
  std::uint64_t offset_ = 0;
};

constexpr std::uint32_t ggml_magic = 0x67676d6c;

std::expected<void, std::string> walk_header(Walker& w) {
  std::uint32_t magic = 0;
  if (!w.read(&magic, sizeof magic) || magic != ggml_magic) return std::unexpected("not a ggml Whisper model file");
  std::array<std::int32_t, 11> hparams{};
  if (!w.read(hparams.data(), sizeof hparams)) return std::unexpected("the file ends inside its header");
  if (hparams[10] % GGML_QNT_VERSION_FACTOR == 0)
    return std::unexpected("all-f32 models (ftype 0) are not supported; use an f16 or quantized model");
  std::int32_t n_mel = 0, n_fft = 0, n_vocab = 0;
  if (!w.i32(n_mel) || !w.i32(n_fft) || n_mel <= 0 || n_fft <= 0 ||
      !w.skip(static_cast<std::uint64_t>(n_mel) * static_cast<std::uint64_t>(n_fft) * 4))
    return std::unexpected("the file ends inside its mel filters");
  if (!w.i32(n_vocab) || n_vocab < 0) return std::unexpected("the file ends inside its vocabulary");
  for (std::int32_t i = 0; i < n_vocab; ++i) {
    std::uint32_t len = 0;
    if (!w.read(&len, sizeof len) || !w.skip(len)) return std::unexpected("the file ends inside its vocabulary");
  }
  return {};
}

std::expected<void, std::string> walk_tensor(Walker& w) {
  std::int32_t n_dims = 0, length = 0, ttype = 0;
  if (!w.i32(n_dims) || !w.i32(length) || !w.i32(ttype)) return std::unexpected("the file ends inside a tensor header");
  if (n_dims < 1 || n_dims > 4 || length <= 0 || length > 4096 || ttype < 0 || ttype >= GGML_TYPE_COUNT)
    return std::unexpected("a tensor header is malformed");
  const auto type = static_cast<ggml_type>(ttype);
  const std::size_t type_size = ggml_type_size(type);
  const std::int64_t block = ggml_blck_size(type);
  if (type_size == 0 || block <= 0) return std::unexpected("a tensor has an unknown type");
  std::uint64_t elements = 1;
  for (std::int32_t i = 0; i < n_dims; ++i) {
    std::int32_t ne = 0;
    if (!w.i32(ne)) return std::unexpected("the file ends inside a tensor header");
    if (ne <= 0 || elements > (std::uint64_t{1} << 40) / static_cast<std::uint64_t>(ne))
      return std::unexpected("a tensor header is malformed");
    elements *= static_cast<std::uint64_t>(ne);
  }
  if (elements % static_cast<std::uint64_t>(block) != 0) return std::unexpected("a tensor header is malformed");
  if (!w.skip(static_cast<std::uint64_t>(length)) ||
      !w.skip(elements / static_cast<std::uint64_t>(block) * type_size))
    return std::unexpected("the file ends inside a tensor");
  return {};
}

std::expected<void, std::string> walk_ggml(int fd, std::uint64_t size) {
  Walker w(fd, size);
  if (auto header = walk_header(w); !header) return header;
  std::size_t tensors = 0;
  while (w.left() > 0) {
    if (auto tensor = walk_tensor(w); !tensor) return tensor;
    ++tensors;
  }
  if (tensors == 0) return std::unexpected("the file holds no tensors");
  return {};
}

struct Opened {
  int fd;
  std::uint64_t size;
};

std::expected<Opened, std::string> open_regular(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::unexpected(fmt::format("cannot open {}: {}", path.string(), std::strerror(errno)));
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
    ::close(fd);
    return std::unexpected(fmt::format("{} is not a regular file with one link", path.string()));
  }
  return Opened{fd, static_cast<std::uint64_t>(st.st_size)};
}

}  // namespace

std::optional<std::uint64_t> expected_whisper_model_size_bytes(std::string_view id) {
  if (id == "tiny" || id == "tiny.en") return 73'400'320;
  if (id == "base" || id == "base.en") return 141'557'760;
  if (id == "small" || id == "small.en") return 461'373'440;
  if (id == "medium" || id == "medium.en") return 1'468'006'400;
  if (id == "large" || id == "large-v1" || id == "large-v2" || id == "large-v3") return 2'936'012'800;
  if (id == "large-v3-turbo-q5_0") return 574'041'195;
  return std::nullopt;
}

std::expected<fs::path, TranscribeError> check_model_size(const fs::path& path) {
  const std::string name = path.filename().string();
  if (!text_is_model_file_name(name)) return path;
  const std::string id = name.substr(5, name.size() - 9);
  const auto expected = expected_whisper_model_size_bytes(id);
  if (!expected) return path;
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec || size >= *expected) return path;
  return std::unexpected(TranscribeError::ModelTruncated{path, id, static_cast<double>(size) / mib,
                                                         static_cast<double>(*expected) / mib});
}

std::expected<fs::path, TranscribeError> resolve_model_path(std::string_view name, const config::Config& config) {
  if (auto found = find_candidate(name, config)) return check_model_size(*found);
  return std::unexpected(not_found(name, config));
}

std::expected<fs::path, TranscribeError> batch_model_path(const config::Config& config) {
  const auto& t = config.transcription;
  return resolve_model_path(speech_models::effective_model(t.model, t.model_path).effective, config);
}

std::expected<fs::path, TranscribeError> find_model_file(std::string_view name, const config::Config& config) {
  const fs::path& dir = config.transcription.model_path;
  const std::string n(name);
  for (const fs::path& candidate : {dir / ("ggml-" + n + ".bin"), dir / ("whisper-" + n + ".bin"), dir / (n + ".bin")}) {
    std::error_code ec;
    if (fs::symlink_status(candidate, ec).type() != fs::file_type::not_found && !ec) return candidate;
  }
  return std::unexpected(not_found(name, config));
}

std::expected<fs::path, TranscribeError> resolve_model_path_for_dictation(const config::Config& config) {
  return resolve_model_path(config.dictation.model, config);
}

std::expected<fs::path, TranscribeError> resolve_model_path_by_name(std::string_view name, const config::Config& config) {
  if (auto found = find_candidate(name, config)) return check_model_size(*found);
  whisper_guard::diag::emit(whisper_guard::diag::Level::Warn, target,
                            "live transcript model not found, falling back to dictation model",
                            {{"requested", std::string(name)}, {"fallback", config.dictation.model}});
  if (auto fallback = resolve_model_path_for_dictation(config)) return fallback;
  return std::unexpected(not_found(name, config));
}

CheckedModelFile::CheckedModelFile(int fd, fs::path path) : fd_(fd), path_(std::move(path)) {}
CheckedModelFile::~CheckedModelFile() {
  if (fd_ >= 0) ::close(fd_);
}
CheckedModelFile::CheckedModelFile(CheckedModelFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}
std::string CheckedModelFile::load_path() const { return "/proc/self/fd/" + std::to_string(fd_); }

std::expected<CheckedModelFile, TranscribeError> open_checked_whisper_model(const fs::path& path) {
  auto opened = open_regular(path);
  if (!opened) return std::unexpected(TranscribeError::ModelLoadError{opened.error()});
  CheckedModelFile file(opened->fd, path);
  if (auto walked = walk_ggml(opened->fd, opened->size); !walked)
    return std::unexpected(TranscribeError::ModelLoadError{fmt::format("{}: {}", path.string(), walked.error())});
  return file;
}

std::expected<CheckedModelFile, ModelFileError> open_checked_vad_model(const fs::path& path) {
  auto opened = open_regular(path);
  if (!opened) return std::unexpected(ModelFileError::Unusable{std::move(opened.error())});
  CheckedModelFile file(opened->fd, path);
  const auto pinned = speech_models::silero_vad();
  if (path.filename() == pinned.file_name && opened->size != pinned.size_bytes)
    return std::unexpected(ModelFileError::WrongSize{path, opened->size, pinned.size_bytes});
  return file;
}

void log_model_fallback(std::string_view step, std::string_view requested, std::string_view effective,
                        std::string_view reason) {
  std::fprintf(stderr, "[pellum] %.*s\n", static_cast<int>(reason.size()), reason.data());
  whisper_guard::diag::emit(whisper_guard::diag::Level::Warn, target, "speech model fallback",
                            {{"requested", std::string(requested)}, {"effective", std::string(effective)},
                             {"reason", whisper_guard::diag::quoted(reason)}});
  nlohmann::json entry = {{"ts", base::timefmt::rfc3339_now()}, {"level", "warn"}, {"step", std::string(step)},
                          {"file", ""}, {"message", std::string(reason)},
                          {"extra", {{"requested", std::string(requested)}, {"effective", std::string(effective)}}}};
  (void)base::logging::append_log(entry);
}

namespace {

void put_u32(std::array<std::byte, 44>& h, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) h[at + i] = static_cast<std::byte>((v >> (8 * i)) & 0xFF);
}
void put_u16(std::array<std::byte, 44>& h, std::size_t at, std::uint16_t v) {
  h[at] = static_cast<std::byte>(v & 0xFF);
  h[at + 1] = static_cast<std::byte>(v >> 8);
}
void put_tag(std::array<std::byte, 44>& h, std::size_t at, const char (&tag)[5]) {
  for (int i = 0; i < 4; ++i) h[at + i] = static_cast<std::byte>(tag[i]);
}

std::int16_t to_pcm16(float sample) {
  const float scaled = std::clamp(sample * 32767.0f, -32768.0f, 32767.0f);
  return scaled != scaled ? 0 : static_cast<std::int16_t>(scaled);
}

}  // namespace

std::expected<void, TranscribeError> write_wav_16k(storage::sealed_audio::SealedAudioWriter writer,
                                                   std::span<const float> samples) {
  const std::uint64_t n = samples.size();
  if (n >= (std::uint64_t{1} << 31)) return std::unexpected(IoError(IoErrorKind::Other, "16 kHz WAV exceeds the RIFF byte limit"));
  if (n > 2'147'483'629ull) return std::unexpected(IoError(IoErrorKind::Other, "16 kHz WAV size overflowed"));
  std::array<std::byte, 44> h{};
  put_tag(h, 0, "RIFF");
  put_u32(h, 4, static_cast<std::uint32_t>(36 + 2 * n));
  put_tag(h, 8, "WAVE");
  put_tag(h, 12, "fmt ");
  put_u32(h, 16, 16);
  put_u16(h, 20, 1);
  put_u16(h, 22, 1);
  put_u32(h, 24, 16000);
  put_u32(h, 28, 32000);
  put_u16(h, 32, 2);
  put_u16(h, 34, 16);
  put_tag(h, 36, "data");
  put_u32(h, 40, static_cast<std::uint32_t>(2 * n));
  if (auto w = writer.write(h); !w) return std::unexpected(w.error());
  // Converted in blocks so the writer sees few calls; the block is private audio.
  std::array<std::byte, 8192> block{};
  std::size_t fill = 0;
  auto flush = [&]() -> std::expected<void, TranscribeError> {
    auto w = writer.write(std::span(block.data(), fill));
    fill = 0;
    if (!w) return std::unexpected(w.error());
    return {};
  };
  for (float s : samples) {
    const auto v = static_cast<std::uint16_t>(to_pcm16(s));
    block[fill++] = static_cast<std::byte>(v & 0xFF);
    block[fill++] = static_cast<std::byte>(v >> 8);
    if (fill == block.size())
      if (auto f = flush(); !f) return f;
  }
  auto last = flush();
  std::ranges::fill(block, std::byte{0});
  return last;
}

}  // namespace orvane::transcribe
