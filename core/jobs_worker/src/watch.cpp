// The folder watcher: its lock, start-up, the cycle of notifications and sweeps, and
// the processing of one admitted file.
#include "orvane/jobs_worker/watch.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/core.h>
#include <spdlog/spdlog.h>
#include "orvane/base/fmt_extern.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <map>
#include <set>

#include "folder_events.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/base/text/controls.hpp"
#include "orvane/base/util/file_lock.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/events/log.hpp"

namespace orvane::jobs_worker::watch {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t max_candidates = 32;
constexpr std::size_t max_events_per_cycle = 16;
constexpr std::size_t sweep_steps = 128;
constexpr std::size_t sweep_candidates = 16;

// `watch.lock`, created exclusively and flocked for the loop's life: the lock dies with
// the process, so a crashed watcher never blocks the next, and two starting together
// cannot both win. A stale file is taken over only under its lock, and the file is
// removed only while it still names this process.
class LockGuard {
 public:
  static std::expected<LockGuard, WatchError> acquire() {
    const fs::path path = lock_path();
    if (auto made = base::util::make_dirs(path.parent_path(), 0700); !made) return std::unexpected(WatchError(made.error()));
    for (int attempt = 0; attempt < 8; ++attempt) {
      int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      const bool created = fd >= 0;
      if (!created) {
        if (errno != EEXIST) return std::unexpected(WatchError(IoError::last_os_error()));
        fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
          if (errno == ENOENT) continue;  // its owner just removed it
          return std::unexpected(WatchError(IoError::last_os_error()));
        }
      }
      if (!base::util::try_lock(fd, base::util::LockKind::exclusive).value_or(false)) {
        ::close(fd);
        return std::unexpected(WatchError(WatchError::AlreadyRunning{path}));
      }
      if (!still_at(fd, path)) {  // removed or replaced while we waited for it
        ::close(fd);
        continue;
      }
      if (!created) spdlog::warn("stale watch lock found, removing");
      const std::string pid = std::to_string(::getpid());
      if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
        const IoError error = IoError::last_os_error();
        ::close(fd);
        return std::unexpected(WatchError(error));
      }
      spdlog::info("watcher lock acquired");
      return LockGuard(fd);
    }
    return std::unexpected(WatchError(IoError(IoErrorKind::WouldBlock, "watch.lock kept changing while it was claimed")));
  }

  LockGuard(LockGuard&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  LockGuard& operator=(LockGuard&&) = delete;
  ~LockGuard() {
    if (fd_ < 0) return;
    const fs::path path = lock_path();
    char buffer[32] = {};
    const ssize_t n = ::pread(fd_, buffer, sizeof buffer - 1, 0);
    if (n > 0 && std::string_view(buffer, n) == std::to_string(::getpid()) && still_at(fd_, path))
      ::unlink(path.c_str());
    ::close(fd_);
    spdlog::debug("watcher lock released");
  }

 private:
  explicit LockGuard(int fd) : fd_(fd) {}
  static bool still_at(int fd, const fs::path& path) {
    struct stat held{}, named{};
    return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
  }
  int fd_ = -1;
};

std::expected<std::vector<fs::path>, WatchError> prepare_folders(const std::vector<fs::path>& wanted) {
  std::vector<fs::path> folders;
  for (const auto& dir : wanted) {
    struct stat st{};
    if (::stat(dir.c_str(), &st) != 0) {
      if (auto made = base::util::make_dirs(dir, 0700); !made) return std::unexpected(WatchError(made.error()));
      spdlog::info("created watch directory dir={}", dir.string());
    }
    for (const char* sub : {"processed", "failed"})
      if (auto made = base::util::make_dirs(dir / sub, 0700); !made) return std::unexpected(WatchError(made.error()));
    std::error_code ec;
    fs::path resolved = fs::canonical(dir, ec);
    if (ec) return std::unexpected(WatchError(IoError::from_error_code(ec)));
    if (std::find(folders.begin(), folders.end(), resolved) == folders.end()) folders.push_back(resolved);
  }
  return folders;
}

// A file as it stood when the watcher last finished with it.
struct Identity {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  std::int64_t mtime_ns = 0;
  bool operator==(const Identity&) const = default;
};

std::optional<Identity> identity_of(const fs::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return Identity{st.st_dev, st.st_ino, st.st_size,
                  static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

struct DirectorySweep {
  fs::path dir;
  DIR* listing = nullptr;
  bool done = false;
};

class Watcher {
 public:
  Watcher(std::vector<fs::path> folders, const config::Config& config, const WatchServices& services,
          const WatchTiming& timing, std::unique_ptr<FolderEvents> events)
      : folders_(std::move(folders)), config_(config), services_(services), timing_(timing),
        events_(std::move(events)) {
    for (const auto& dir : folders_) sweeps_.push_back({dir});
  }
  ~Watcher() {
    for (auto& sweep : sweeps_)
      if (sweep.listing) ::closedir(sweep.listing);
  }

  void run(const std::atomic<bool>& stop) {
    while (!stop.load(std::memory_order_acquire)) cycle(stop);
  }

 private:
  void cycle(const std::atomic<bool>& stop) {
    const auto left = std::max(Clock::duration::zero(), next_sweep_ - Clock::now());
    const auto wait = std::min(std::chrono::duration_cast<std::chrono::milliseconds>(left), timing_.max_wait);
    std::optional<fs::path> first = events_->next(wait);
    candidates_.clear();
    if (Clock::now() >= next_sweep_) sweep();
    std::size_t taken = 0;
    for (auto path = std::move(first); path; path = events_->try_next()) {
      add_event_path(*path);
      if (++taken == max_events_per_cycle) break;
    }
    // A stop asked for while a file is processed lets that file finish; no other begins.
    for (const auto& candidate : std::vector<fs::path>(candidates_)) {
      if (stop.load(std::memory_order_acquire)) return;
      consider(candidate);
    }
  }

  void add_candidate(const fs::path& path) {
    if (candidates_.size() >= max_candidates) return;
    if (std::find(candidates_.begin(), candidates_.end(), path) == candidates_.end()) candidates_.push_back(path);
  }

  void add_event_path(const fs::path& path) {
    if (std::find(folders_.begin(), folders_.end(), path.parent_path()) != folders_.end()) add_candidate(path);
  }

  void sweep() {
    if (sweeps_.empty()) {
      next_sweep_ = Clock::now() + timing_.sweep_pass;
      return;
    }
    if (std::all_of(sweeps_.begin(), sweeps_.end(), [](const DirectorySweep& s) { return s.done; }))
      for (auto& s : sweeps_) s.done = false;
    std::size_t found = 0;
    for (std::size_t step = 0; step < sweep_steps; ++step) {
      DirectorySweep& s = sweeps_[rotation_];
      rotation_ = (rotation_ + 1) % sweeps_.size();
      if (s.done) continue;
      if (sweep_step(s)) ++found;
      if (found >= sweep_candidates) break;
    }
    const bool pass_open = std::any_of(sweeps_.begin(), sweeps_.end(), [](const DirectorySweep& s) { return !s.done; });
    next_sweep_ = Clock::now() + (pass_open ? timing_.sweep_continue : timing_.sweep_pass);
  }

  // Reads one entry of the folder's listing; true when it became a candidate.
  bool sweep_step(DirectorySweep& s) {
    if (!s.listing) {
      s.listing = ::opendir(s.dir.c_str());
      if (!s.listing) {
        spdlog::warn("watch folder reconciliation could not read directory; will retry dir={} error={}",
                     s.dir.string(), IoError::last_os_error().text());
        s.done = true;
        return false;
      }
    }
    errno = 0;
    const dirent* entry = ::readdir(s.listing);
    if (!entry) {
      if (errno != 0)
        spdlog::warn("watch reconciliation could not read entry dir={} error={}", s.dir.string(),
                     IoError::last_os_error().text());
      ::closedir(s.listing);
      s.listing = nullptr;
      s.done = true;
      return false;
    }
    const fs::path path = s.dir / entry->d_name;
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !jobs::watch::has_valid_extension(path, config_)) return false;
    const std::string name = entry->d_name;
    if (name.starts_with('.') && name.ends_with(".icloud")) return false;
    const std::size_t before = candidates_.size();
    add_candidate(path);
    return candidates_.size() > before;
  }

  // Admission and processing of one candidate, unless it is a file the watcher already
  // finished with and that has not changed since.
  void consider(const fs::path& candidate) {
    auto seen = finished_.find(candidate);
    if (seen != finished_.end()) {
      if (identity_of(candidate) == seen->second.identity) {
        if (!seen->second.logged)
          spdlog::info("already handled, waiting for the file to change path={}", candidate.string());
        seen->second.logged = true;
        return;
      }
      finished_.erase(seen);
    }
    auto item = jobs::watch::admit_candidate(candidate, config_, services_.probes);
    if (!item) return;
    const auto before = identity_of(candidate);
    auto processed = process_file(*item, config_, services_);
    if (!processed)
      spdlog::error("processing failed path={} error={}", item->path.string(), processed.error().text());
    // Whatever stays in place (a refused decoder, a failed move) is not processed again
    // until it changes.
    if (before && identity_of(candidate) == before) finished_[candidate] = {*before, false};
  }

  struct Finished {
    Identity identity;
    bool logged = false;
  };

  std::vector<fs::path> folders_;
  const config::Config& config_;
  const WatchServices& services_;
  WatchTiming timing_;
  std::unique_ptr<FolderEvents> events_;
  std::vector<DirectorySweep> sweeps_;
  std::size_t rotation_ = 0;
  Clock::time_point next_sweep_ = Clock::now();
  std::vector<fs::path> candidates_;
  std::map<fs::path, Finished> finished_;
};

std::string could_not_process(const jobs::watch::WatchItem& item, const std::string& text) {
  std::fprintf(stderr, "Could not process %s. %s\n", base::text::escape_controls(item.path.native()).c_str(),
               base::text::escape_controls(text).c_str());
  return text;
}

}  // namespace

fs::path lock_path() { return base::data_dir() / "watch.lock"; }

bool watcher_running() {
  const int fd = ::open(lock_path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[32] = {};
  const ssize_t n = ::pread(fd, buffer, sizeof buffer - 1, 0);
  std::uint32_t pid = 0;
  std::string_view text(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
  const bool number = !text.empty() && std::from_chars(text.data(), text.data() + text.size(), pid).ec == std::errc();
  const auto free = base::util::try_lock(fd, base::util::LockKind::shared);
  const bool held = free && !*free;
  ::close(fd);
  return number && held;
}

std::string non_wav_decode_hint() {
  return fmt::format(
      "This machine could not decode this non-WAV import. Install ffmpeg (Linux: sudo apt install ffmpeg; macOS: "
      "brew install ffmpeg; Windows: install ffmpeg.exe and add it to PATH), or set ORVANE_FFMPEG to the full "
      "executable path. ffmpeg is required rather than optional for Opus audio, which is what .webm browser and Meet "
      "recordings and .ogg voice notes normally contain, and for ALAC in .m4a: the bundled decoder handles AAC, MP3, "
      "Vorbis and FLAC but cannot decode Opus or ALAC. If transcription.compressed_decode_fallback is set to false in "
      "{}, setting it back to true restores the bundled decoder for the formats it does support. Then restart the "
      "watcher or process the original file directly. WAV imports remain available either way.",
      base::config_path().string());
}

std::expected<void, WatchError> process_file(const jobs::watch::WatchItem& item, const config::Config& config,
                                             const WatchServices& services) {
  const std::string path = item.path.string();
  if (jobs::watch::compressed_audio_requires_ffmpeg(item.path) && services.compressed_decodable &&
      !services.compressed_decodable(item.path, config)) {
    const std::string text = could_not_process(
        item, fmt::format("{} The original audio remains untouched at {}.", non_wav_decode_hint(), path));
    spdlog::error("non-WAV watched audio needs ffmpeg input={}", path);
    return std::unexpected(WatchError(IoError(IoErrorKind::Other, text)));
  }
  const std::string type(note::markdown::written_form(item.content_type));
  events::append_event(events::RecordingStarted{std::string(), "watch", {"file.ingest", "content_type." + type}});
  auto result = services.process ? services.process(item, config)
                                 : std::unexpected(OrvaneError(IoError(IoErrorKind::Unsupported,
                                                                       "the pipeline is not available here")));
  if (!result) {
    const auto* transcribe = std::get_if<TranscribeError>(&result.error().value);
    const auto* decoder =
        transcribe ? std::get_if<TranscribeError::CompressedDecoderUnavailable>(&transcribe->value) : nullptr;
    if (decoder) {
      const std::string text = could_not_process(
          item, fmt::format("{} The original audio remains untouched at {}. Decoder check: {}", non_wav_decode_hint(),
                            path, decoder->message));
      spdlog::error("non-WAV decoder became unavailable before use; preserving watcher input input={}", path);
      return std::unexpected(WatchError(IoError(IoErrorKind::Other, text)));
    }
    spdlog::error("pipeline failed — moving to failed/ input={} error={}", path, result.error().text());
    if (auto moved = jobs::watch::move_to_subdir(item.path, "failed"); !moved) return std::unexpected(moved.error());
    return std::unexpected(
        WatchError(IoError(IoErrorKind::Other, fmt::format("pipeline error: {}", result.error().text()))));
  }
  spdlog::info("file processed successfully input={} output={} words={}", path, result->note.string(),
               result->word_count);
  events::append_event(events::WatchProcessed{result->note.string(), result->title, result->word_count, path});
  if (item.content_type == note::markdown::ContentType::Memo)
    events::append_event(events::VoiceMemoProcessed{result->note.string(), result->title, result->word_count, path,
                                                    item.sidecar ? item.sidecar->device : std::nullopt});
  if (auto moved = jobs::watch::move_to_subdir(item.path, "processed"); !moved) return std::unexpected(moved.error());
  return {};
}

std::expected<void, WatchError> run_until(const std::optional<fs::path>& dir, const config::Config& config,
                                          const std::atomic<bool>& stop, const WatchServices& services,
                                          const WatchTiming& timing) {
  auto folders = prepare_folders(dir ? std::vector<fs::path>{*dir} : config.watch.paths);
  if (!folders) return std::unexpected(folders.error());
  auto guard = LockGuard::acquire();
  if (!guard) return std::unexpected(guard.error());
  std::string joined;
  for (const auto& f : *folders) joined += (joined.empty() ? "" : ", ") + f.string();
  // Folder names are shown on the terminal, never obeyed.
  std::fprintf(stderr, "Watching %s for audio files... (Ctrl-C to stop)\n", base::text::escape_controls(joined).c_str());
  auto events = FolderEvents::start(*folders, queue_capacity);
  if (!events) return std::unexpected(std::move(events.error()));
  Watcher(std::move(*folders), config, services, timing, std::move(*events)).run(stop);
  return {};
}

}  // namespace orvane::jobs_worker::watch
