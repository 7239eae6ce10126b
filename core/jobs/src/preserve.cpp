// Preserving a finished job's capture beside its note. Moves never replace a file that
// is already there (a taken name keeps both and warns), and a copy across volumes is
// synced and put in place before its source goes, so a crash loses no recording.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/core.h>
#include <spdlog/spdlog.h>
#include "orvane/base/fmt_extern.hpp"

#include <cerrno>

#include "orvane/base/util/files.hpp"
#include "orvane/capture/mov_handoff.hpp"
#include "orvane/capture/screen.hpp"
#include "orvane/jobs/cleanup.hpp"
#include "orvane/jobs/store.hpp"
#include "orvane/note/artifact_paths.hpp"
#include "orvane/storage/policy_fs.hpp"

namespace orvane::jobs {

namespace fs = std::filesystem;

namespace {

struct MoveFailure {
  std::string rename;
  std::string copy;
};

void owner_only(const fs::path& path) {
  while (::chmod(path.c_str(), 0600) != 0 && errno == EINTR) {
  }
}

std::expected<void, IoError> copy_into(int in, int out) {
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n == 0) return {};
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::last_os_error());
    }
    if (auto w = base::util::write_all(out, std::string_view(buffer, static_cast<std::size_t>(n))); !w) return w;
  }
}

// Copies `from` to a private temporary beside `to`, syncs it, moves it to `to` without
// replacing anything and syncs the folder.
std::expected<void, IoError> durable_copy(const fs::path& from, const fs::path& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) return std::unexpected(IoError::last_os_error());
  const fs::path temp = to.parent_path() / fmt::format(".{}.preserve-{}", to.filename().string(), ::getpid());
  const int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) {
    ::close(in);
    return std::unexpected(IoError::last_os_error());
  }
  auto copied = copy_into(in, out);
  if (copied && ::fsync(out) != 0) copied = std::unexpected(IoError::last_os_error());
  ::close(in);
  ::close(out);
  if (copied) copied = storage::policy_fs::move_entry_no_replace(temp, to);
  if (!copied) {
    ::unlink(temp.c_str());
    return copied;
  }
  (void)base::util::fsync_dir(to.parent_path());
  return {};
}

// Rename without replacing; else (another volume) a synced copy, then the source goes.
std::expected<void, MoveFailure> move_beside(const fs::path& from, const fs::path& to) {
  auto renamed = storage::policy_fs::move_entry_no_replace(from, to);
  if (renamed) {
    (void)base::util::fsync_dir(to.parent_path());
  } else {
    if (renamed.error().kind() == IoErrorKind::AlreadyExists)
      return std::unexpected(MoveFailure{renamed.error().text(), "destination already exists"});
    auto copied = durable_copy(from, to);
    if (!copied) return std::unexpected(MoveFailure{renamed.error().text(), copied.error().text()});
    ::unlink(from.c_str());
  }
  owner_only(to);
  return {};
}

// The text after the last dot when the dot is neither first nor last, else "wav".
std::string capture_extension(const fs::path& audio) {
  const std::string name = audio.filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return "wav";
  return name.substr(dot + 1);
}

void drop_screens(const fs::path& base, const config::Config& config) {
  if (config.screen_context.keep_after_summary) return;
  std::error_code ec;
  const fs::path screens = capture::screen::screens_dir_for(base);
  if (fs::is_directory(fs::symlink_status(screens, ec))) fs::remove_all(screens, ec);
}

// A capture outside this home's places (another home's, a file the user imported) is
// read where it lies and never taken from there.
void leave_where_it_lies(const ProcessingJob& job) {
  spdlog::info("kept the audio of job {} where it lies, outside this data directory: {}", job.id,
               job.audio_path.string());
}

void point_record_at(const ProcessingJob& job, const fs::path& audio) {
  auto stored = update_job_state(job.id, [&audio](ProcessingJob& j) { j.audio_path = audio; });
  if (!stored) spdlog::warn("could not record the preserved audio of job {}: {}", job.id, stored.error().text());
}

void preserve_single(const ProcessingJob& job, const config::Config& config) {
  if (!owns_capture_file(job, job.audio_path, &config)) return leave_where_it_lies(job);
  const fs::path dest = fs::path(*job.output_path).replace_extension(capture_extension(job.audio_path));
  if (auto moved = move_beside(job.audio_path, dest); !moved) {
    spdlog::warn("failed to preserve audio alongside output (rename: {}, copy: {}) {} -> {}", moved.error().rename,
                 moved.error().copy, job.audio_path.string(), dest.string());
    return;
  }
  drop_screens(job.audio_path, config);
  point_record_at(job, dest);
  auto from = note::stem_paths_for(job.audio_path);
  auto to = note::stem_paths_for(dest);
  if (from && to) {
    for (const auto& [src, dst] : {std::pair{from->first, to->first}, std::pair{from->second, to->second}}) {
      struct stat st{};
      if (::lstat(src.c_str(), &st) != 0) continue;
      if (!move_beside(src, dst))
        spdlog::warn("failed to preserve capture stem alongside output {} -> {}", src.string(), dst.string());
    }
  }
  spdlog::info("preserved audio alongside transcript: {}", dest.string());
}

void preserve_group(const ProcessingJob& job, const config::Config& config) {
  if (!owns_capture_file(job, job.audio_path, &config)) return leave_where_it_lies(job);
  const bool voice = job.audio_path.filename().string().ends_with(".voice.wav");
  const fs::path dest = fs::path(*job.output_path).replace_extension(voice ? "voice.wav" : "system.wav");
  auto from = capture_stem_paths(job.audio_path);
  auto to = capture_stem_paths(dest);
  if (!from || !to) return;
  for (std::size_t i = 0; i < from->size(); ++i) {
    struct stat st{};
    if (::lstat((*from)[i].c_str(), &st) != 0) continue;
    if (auto moved = move_beside((*from)[i], (*to)[i]); !moved)
      spdlog::warn("failed to preserve native-call artifact (rename: {}) {} -> {}", moved.error().rename,
                   (*from)[i].string(), (*to)[i].string());
  }
  drop_screens(from->front(), config);
  point_record_at(job, dest);
  spdlog::info("preserved native-call capture group alongside transcript");
}

}  // namespace

void preserve_capture_alongside_note(const ProcessingJob& job, const config::Config& config) {
  struct stat st{};
  if (!job.output_path || job.output_path->empty() || ::lstat(job.audio_path.c_str(), &st) != 0) return;
  if (capture_stem_paths(job.audio_path))
    preserve_group(job, config);
  else
    preserve_single(job, config);
}

void preserve_capture_locked(const ProcessingJob& job, const config::Config& config) {
  auto lock = capture::mov_handoff::lock_marker(job.id);
  ProcessingJob current = job;
  if (auto stored = load_job(job.id)) current.audio_path = stored->audio_path;
  preserve_capture_alongside_note(current, config);
}

}  // namespace orvane::jobs
