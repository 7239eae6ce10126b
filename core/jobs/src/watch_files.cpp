// Admission of dropped files, their routing, and the no-replace moves of the watcher.
#include "orvane/jobs/watch_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/core.h>
#include <spdlog/spdlog.h>
#include "orvane/base/fmt_extern.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <thread>

#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/storage/bounded_child.hpp"
#include "orvane/storage/policy_fs.hpp"
#include "watch_seam.hpp"

namespace orvane::jobs::watch {

namespace fs = std::filesystem;

namespace {

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::optional<std::uint64_t> size_of(const fs::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

std::uint32_t le32(const unsigned char* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24); }
std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// Waits out a file that is still being written: two non-zero sizes one delay apart.
bool settled(const fs::path& path, std::chrono::milliseconds delay) {
  auto first = size_of(path);
  if (!first) {
    spdlog::debug("file not stable yet path={}", path.string());
    return false;
  }
  if (*first == 0) {
    std::this_thread::sleep_for(delay);
    auto again = size_of(path);
    if (!again || *again == 0) {
      spdlog::debug("file not stable yet path={}", path.string());
      return false;
    }
  }
  std::this_thread::sleep_for(delay);
  WatchMoveSeam::reach("settle-waited");
  auto second = size_of(path);
  if (second && *second != 0 && *second == *first) return true;
  if (second)
    spdlog::debug("file not yet stable, skipping this cycle path={} size1={} size2={}", path.string(), *first,
                  *second);
  spdlog::debug("file not stable yet path={}", path.string());
  return false;
}

bool opens_for_reading(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace

std::optional<std::string> extension_of(const fs::path& path) {
  const std::string name = path.filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || name == "..") return std::nullopt;
  std::string ext = name.substr(dot + 1);
  if (!base::text::valid_utf8(ext)) return std::nullopt;
  return ext;
}

bool is_wav_extension(const fs::path& path) {
  auto ext = extension_of(path);
  return ext && iequals(*ext, "wav");
}

bool has_valid_extension(const fs::path& path, const config::Config& config) {
  auto ext = extension_of(path);
  if (!ext) return false;
  for (const auto& accepted : config.watch.extensions)
    if (iequals(*ext, accepted)) return true;
  return false;
}

bool compressed_audio_requires_ffmpeg(const fs::path& path) {
  auto ext = extension_of(path);
  return ext && !iequals(*ext, "wav");
}

std::expected<bool, IoError> same_regular_file_identity(const fs::path& a, const fs::path& b) {
  struct stat sa{}, sb{};
  for (auto [path, st] : {std::pair{&a, &sa}, std::pair{&b, &sb}}) {
    const int fd = ::open(path->c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::unexpected(IoError::last_os_error());
    const int rc = ::fstat(fd, st);
    const int err = errno;
    ::close(fd);
    if (rc != 0) return std::unexpected(IoError::from_errno(err));
  }
  if (!S_ISREG(sa.st_mode) || !S_ISREG(sb.st_mode))
    return std::unexpected(
        IoError(IoErrorKind::InvalidInput, "watch ownership identity requires two regular non-symlink files"));
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::optional<double> wav_duration_secs(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::array<unsigned char, 4096> head{};
  const ssize_t n = ::pread(fd, head.data(), head.size(), 0);
  ::close(fd);
  if (n < 12 || std::memcmp(head.data(), "RIFF", 4) != 0 || std::memcmp(head.data() + 8, "WAVE", 4) != 0)
    return std::nullopt;
  std::uint16_t channels = 0, bits = 0;
  std::uint32_t rate = 0;
  for (std::size_t at = 12; at + 8 <= static_cast<std::size_t>(n);) {
    const unsigned char* chunk = head.data() + at;
    const std::uint32_t size = le32(chunk + 4);
    if (std::memcmp(chunk, "fmt ", 4) == 0 && at + 24 <= static_cast<std::size_t>(n)) {
      channels = le16(chunk + 10);
      rate = le32(chunk + 12);
      bits = le16(chunk + 22);
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (channels == 0 || rate == 0 || bits == 0) return std::nullopt;
      const double frames = static_cast<double>(size) / (channels * ((bits + 7) / 8));
      return frames / rate;
    }
    at += 8 + size + (size & 1);
  }
  return std::nullopt;
}

namespace {

// The capture as the child's stdin.
class FileSource : public storage::bounded_child::ByteSource {
 public:
  explicit FileSource(int fd) : fd_(fd) {}
  ~FileSource() override { ::close(fd_); }
  std::expected<std::size_t, IoError> read(std::span<char> buffer) override {
    for (;;) {
      const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return std::unexpected(IoError::last_os_error());
    }
  }

 private:
  int fd_;
};

// Counts the decoded bytes; keeps none.
class CountingSink : public storage::bounded_child::ByteSink {
 public:
  explicit CountingSink(std::uint64_t* count) : count_(count) {}
  std::expected<void, IoError> write_all(std::string_view bytes) override {
    *count_ += bytes.size();
    return {};
  }
  std::expected<void, IoError> flush() override { return {}; }

 private:
  std::uint64_t* count_;
};

constexpr std::uint64_t pcm_bytes_per_sec = 32'000;  // 16 kHz mono 16-bit

}  // namespace

std::optional<double> probe_duration(const fs::path& path, std::uint64_t threshold,
                                     const std::optional<fs::path>& ffmpeg) {
  if (!compressed_audio_requires_ffmpeg(path)) return wav_duration_secs(path);
  if (threshold > 14'400 || !ffmpeg) return std::nullopt;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  storage::bounded_child::BoundedCommand command(ffmpeg->string());
  for (std::string arg : {"-hide_banner", "-loglevel", "error", "-nostdin", "-protocol_whitelist", "file,pipe", "-i",
                          "pipe:0", "-map", "0:a:0", "-vn", "-t"})
    command.arg(std::move(arg));
  command.arg(std::to_string(threshold));
  for (std::string arg : {"-ac", "1", "-ar", "16000", "-f", "s16le", "pipe:1"}) command.arg(std::move(arg));
  std::uint64_t count = 0;
  auto run = std::move(command).run(
      std::make_unique<FileSource>(fd),
      storage::bounded_child::StdoutPolicy::Stream{std::make_unique<CountingSink>(&count), (threshold + 1) * pcm_bytes_per_sec},
      {.stderr_tail_bytes = 65'536, .wall_clock = std::chrono::seconds(60)}, true);
  if (!run || run->timed_out || run->exit_code() != 0) return std::nullopt;
  if (count == 0) {
    spdlog::debug(
        "ffmpeg duration probe produced no audio (likely a non-faststart container); falling back to the bounded "
        "probe");
    return std::nullopt;
  }
  return static_cast<double>(count) / pcm_bytes_per_sec;
}

note::markdown::ContentType content_type_for_file(const fs::path& path, const config::Config& config,
                                            const AdmissionProbes& probes) {
  const std::uint64_t threshold = config.watch.dictation_threshold_secs;
  std::optional<double> duration;
  if (threshold != 0) {
    if (compressed_audio_requires_ffmpeg(path)) {
      if (auto ffmpeg = probes.ffmpeg ? probes.ffmpeg() : std::nullopt) duration = probe_duration(path, threshold, ffmpeg);
      if (!duration && probes.compressed_duration) duration = probes.compressed_duration(path, threshold);
    } else
      duration = wav_duration_secs(path);
    if (!duration) spdlog::debug("could not probe duration — falling back to config type path={}", path.string());
  }
  const bool meeting = config.watch.is_meeting(duration);
  if (duration)
    spdlog::info("duration-based routing path={} duration_secs={} threshold={} content_type={}", path.string(),
                 static_cast<std::uint64_t>(*duration), threshold, meeting ? "meeting" : "memo");
  return meeting ? note::markdown::ContentType::Meeting : note::markdown::ContentType::Memo;
}

std::optional<WatchItem> admit_candidate(const fs::path& candidate, const config::Config& config,
                                         const AdmissionProbes& probes) {
  spdlog::info("new file detected, processing path={}", candidate.string());
  struct stat st{};
  if (::stat(candidate.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const std::string parent = candidate.parent_path().filename().string();
  if (parent == "failed" || parent == "processed") return std::nullopt;
  if (::lstat(candidate.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    spdlog::warn("skipping symlink — only regular files are processed path={}", candidate.string());
    return std::nullopt;
  }
  const std::string name = candidate.filename().string();
  if (name.starts_with('.') && name.ends_with(".icloud")) {
    spdlog::debug("skipping iCloud stub path={}", candidate.string());
    return std::nullopt;
  }
  if (extension_of(candidate) == "json") return std::nullopt;
  const fs::path sidecar = watcher::sidecar_path(candidate);
  if (base::util::exists_following(sidecar.parent_path() / ("." + sidecar.filename().string() + ".icloud"))) {
    spdlog::debug("sidecar still downloading from iCloud; waiting path={}", candidate.string());
    return std::nullopt;
  }
  if (!has_valid_extension(candidate, config)) {
    spdlog::debug("skipping — unsupported extension path={}", candidate.string());
    return std::nullopt;
  }
  if (!settled(candidate, std::chrono::milliseconds(config.watch.settle_delay_ms))) return std::nullopt;
  if (!is_wav_extension(candidate) && !opens_for_reading(candidate)) {
    spdlog::warn("file failed audio probe, not a valid audio container, skipping path={}", candidate.string());
    return std::nullopt;
  }
  return WatchItem{candidate, watcher::load_sidecar(candidate), content_type_for_file(candidate, config, probes)};
}

// --- Moves -------------------------------------------------------------------------------

std::expected<void, IoError> rename_no_replace(const fs::path& from, const fs::path& to) {
  if (from.native().find('\0') != std::string::npos)
    return std::unexpected(IoError(IoErrorKind::InvalidInput, "watcher source path contains a NUL byte"));
  if (to.native().find('\0') != std::string::npos)
    return std::unexpected(IoError(IoErrorKind::InvalidInput, "watcher destination path contains a NUL byte"));
  auto moved = storage::policy_fs::move_entry_no_replace(from, to);
  if (!moved && (moved.error().os_code() == EINVAL || moved.error().os_code() == ENOSYS ||
                 moved.error().os_code() == EOPNOTSUPP))
    return std::unexpected(IoError(
        IoErrorKind::Unsupported,
        fmt::format("atomic no-replace move is unavailable; leaving {} untouched instead of risking replacement at {}: {}",
                    from.string(), to.string(), moved.error().text())));
  return moved;
}

bool destination_occupied(const fs::path& path) {
  for (const fs::path& p : {path, watcher::sidecar_path(path)}) {
    struct stat st{};
    if (::lstat(p.c_str(), &st) == 0 || errno != ENOENT) return true;
  }
  return false;
}

std::optional<fs::path> stamped_destination(const fs::path& destination, std::int64_t stamp, std::uint32_t counter) {
  const std::string stem = base::text::to_valid_utf8(destination.stem().native());
  std::string ext = base::text::to_valid_utf8(destination.extension().native());
  std::string name = counter == 0 ? fmt::format("{}-{}", stem, stamp) : fmt::format("{}-{}-{}", stem, stamp, counter);
  name += ext;  // with its dot, when there is one
  fs::path candidate = destination.parent_path() / name;
  if (destination_occupied(candidate)) return std::nullopt;
  return candidate;
}

std::expected<fs::path, WatchError> move_to_subdir(const fs::path& audio, std::string_view sub) {
  const fs::path folder = (audio.parent_path().empty() ? fs::path(".") : audio.parent_path()) / sub;
  if (auto made = base::util::make_dirs(folder, 0700); !made)
    return std::unexpected(WatchError(WatchError::MoveError{folder, made.error()}));
  fs::path dest = folder / audio.filename();
  if (destination_occupied(dest)) {
    const auto stamp = std::chrono::duration_cast<std::chrono::microseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    std::optional<fs::path> free;
    for (std::uint32_t n = 0; n <= 65'535 && !free; ++n) free = stamped_destination(dest, stamp, n);
    if (!free)
      return std::unexpected(WatchError(WatchError::MoveError{
          dest, IoError(IoErrorKind::AlreadyExists, "watcher recovery destination namespace is exhausted")}));
    dest = *free;
  }
  if (auto moved = rename_no_replace(audio, dest); !moved)
    return std::unexpected(WatchError(WatchError::MoveError{dest, moved.error()}));
  WatchMoveSeam::reach("audio-moved");
  const fs::path sidecar = watcher::sidecar_path(audio);
  struct stat st{};
  if (::lstat(sidecar.c_str(), &st) != 0) {
    if (errno == ENOENT) {
      spdlog::debug("moved file from={} to={}", audio.string(), dest.string());
      return dest;
    }
    const IoError inspect = IoError::last_os_error();
    if (auto back = rename_no_replace(dest, audio); !back)
      return std::unexpected(WatchError(WatchError::MoveError{
          sidecar, IoError(IoErrorKind::Other,
                           fmt::format("could not inspect watcher sidecar: {}; audio rollback also failed: {}; "
                                       "audio remains at {}",
                                       inspect.text(), back.error().text(), dest.string()))}));
    return std::unexpected(WatchError(WatchError::MoveError{sidecar, inspect}));
  }
  const fs::path sidecar_dest = watcher::sidecar_path(dest);
  if (auto moved = rename_no_replace(sidecar, sidecar_dest); !moved) {
    if (auto back = rename_no_replace(dest, audio); !back)
      return std::unexpected(WatchError(WatchError::MoveError{
          fmt::format("{}; audio remains at {}; sidecar remains at {}", sidecar_dest.string(), dest.string(),
                      sidecar.string()),
          IoError(IoErrorKind::Other,
                  fmt::format("could not preserve watcher sidecar: {}; audio rollback also failed: {}; audio remains "
                              "at {} and sidecar remains at {}",
                              moved.error().text(), back.error().text(), dest.string(), sidecar.string()))}));
    return std::unexpected(WatchError(WatchError::MoveError{sidecar_dest, moved.error()}));
  }
  spdlog::debug("moved file from={} to={}", audio.string(), dest.string());
  return dest;
}

}  // namespace orvane::jobs::watch
