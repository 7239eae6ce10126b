// The pending `.mov` markers and the attach step.
#include "orvane/capture/mov_handoff.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <spdlog/spdlog.h>

#include <algorithm>
#include <thread>

#include "orvane/base/data_files.hpp"
#include "orvane/base/data_paths.hpp"
#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/logging.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/base/util/durable.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/storage/pid.hpp"

namespace orvane::capture::mov_handoff {
namespace {

std::filesystem::path jobs_dir() { return base::data_dir() / base::data_files::jobs; }

std::string marker_json(const PendingMov& m) {
  nlohmann::ordered_json j;
  j["job_id"] = m.job_id;
  j["source"] = base::data_relative(m.source).string();  // relative to the data directory it lies in
  if (m.helper_pid) j["helper_pid"] = *m.helper_pid;
  if (m.discarded) j["discarded"] = true;
  return j.dump();
}

// A job id names files in `jobs/`: it must stay one plain file name there.
bool lockable_id(const std::string& id) {
  return !id.empty() && id.front() != '.' && id.find_first_of(std::string_view("/\0", 2)) == std::string::npos;
}

bool is_placeholder(const std::filesystem::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 64) return false;
  auto text = base::util::read_file(path, 64);
  return text && (*text == placeholder_text || *text == stem_anchor_text);
}

std::optional<std::filesystem::path> destination_for(const std::string& audio_path) {
  const std::filesystem::path audio(audio_path);
  std::string ext = audio.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  if (ext == ".mov") return audio;
  const std::string name = audio.filename().string();
  for (std::string_view suffix : {".voice.wav", ".system.wav"}) {
    if (name.size() > suffix.size() && name.ends_with(suffix)) {
      return audio.parent_path() / (name.substr(0, name.size() - suffix.size()) + ".mov");
    }
  }
  return std::nullopt;
}

std::expected<void, IoError> move_into_place(const std::filesystem::path& source, const std::filesystem::path& dest) {
  std::error_code ec;
  std::filesystem::rename(source, dest, ec);
  if (ec) {
    auto temp = dest;
    temp.replace_extension("mov.attach-tmp");
    std::filesystem::copy_file(source, temp, std::filesystem::copy_options::overwrite_existing, ec);
    if (!ec) std::filesystem::rename(temp, dest, ec);
    if (ec) {
      std::error_code ignored;
      std::filesystem::remove(temp, ignored);
      return std::unexpected(IoError::from_error_code(ec));
    }
    std::filesystem::remove(source, ec);
  }
  ::chmod(dest.c_str(), 0600);
  return {};
}

}  // namespace

std::string outcome_word(const AttachOutcome& outcome) {
  if (std::holds_alternative<NotPending>(outcome)) return "not_pending";
  if (std::holds_alternative<Deferred>(outcome)) return "helper_running";
  if (std::holds_alternative<Attached>(outcome)) return "attached";
  return std::get<Resolved>(outcome).reason;
}

JobServices& job_services() {
  static JobServices services;
  return services;
}

std::filesystem::path marker_path(const std::string& job_id) { return jobs_dir() / (job_id + ".mov-pending"); }

std::expected<void, IoError> write_marker(const PendingMov& marker) {
  if (auto made = base::util::make_dirs(jobs_dir(), 0700); !made) return made;
  // A unique exclusive 0600 temporary, synced, renamed, the directory synced: a reader
  // never sees half a marker, and two writers never share a temporary.
  return base::util::write_atomic(marker_path(marker.job_id), marker_json(marker));
}

void remove_marker(const std::string& job_id) {
  std::error_code ec;
  std::filesystem::remove(marker_path(job_id), ec);
}

std::filesystem::path marker_lock_path(const std::string& job_id) {
  return jobs_dir() / ".locks" / (job_id + ".mov.lock");
}

std::optional<LockedMarker> lock_marker(const std::string& job_id, std::chrono::milliseconds wait) {
  if (!lockable_id(job_id) || !base::util::exists_no_follow(marker_path(job_id))) return std::nullopt;
  const auto path = marker_lock_path(job_id);
  if (auto made = base::util::make_dirs(path.parent_path(), 0700); !made) {
    spdlog::warn("pending .mov marker lock unavailable job_id={} error={}", job_id, made.error().text());
    return std::nullopt;
  }
  auto lock = base::util::FileLock::take(path, wait);
  if (!lock) {
    spdlog::warn("pending .mov marker lock not taken; going on without it job_id={} error={}", job_id,
                 lock.error().text());
    return std::nullopt;
  }
  // Settled by its holder while we waited: nothing is pending any more.
  if (!base::util::exists_no_follow(marker_path(job_id))) return std::nullopt;
  return LockedMarker(std::move(*lock), job_id);
}

std::optional<PendingMov> read_marker(const LockedMarker& marker) {
  const int fd = ::open(marker_path(marker.job_id()).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st{};
  std::expected<std::string, IoError> text = std::unexpected(IoError(IoErrorKind::InvalidInput, "not a file"));
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) text = base::util::read_fd(fd, 64 * 1024);
  ::close(fd);
  if (!text) return std::nullopt;
  auto parsed = parse_pending_mov(*text);
  if (!parsed) return std::nullopt;
  return *parsed;
}

bool helper_alive(const PendingMov& marker) {
  // 0 and 1 would pass a signal-0 probe (our group, init): only 1 < pid <= the system
  // maximum is probed.
  return marker.helper_pid && storage::pid::process_alive(*marker.helper_pid);
}

AttachOutcome attach_pending_mov(const std::string& job_id, const std::optional<std::string>& failure, bool defer) {
  auto locked = lock_marker(job_id);
  if (!locked || !base::util::exists_following(marker_path(job_id))) return NotPending{};
  auto settle = [&](AttachOutcome outcome) {
    remove_marker(job_id);
    return outcome;
  };
  auto marker = read_marker(*locked);
  if (!marker) {
    spdlog::warn("unreadable pending .mov marker; leaving any .mov in place job_id={}", job_id);
    return settle(Resolved{"unreadable_marker"});
  }
  if (defer && helper_alive(*marker)) return Deferred{};
  // A marker copied with another home's files names that home's movie: never ours to take.
  if (!base::may_change(marker->source)) {
    spdlog::warn("the pending .mov lies outside this data directory; left where it is job_id={}", job_id);
    return settle(Resolved{"not_ours"});
  }
  if (marker->discarded) {
    std::error_code ec;
    std::filesystem::remove(marker->source, ec);
    return settle(Resolved{"discarded"});
  }
  if (!base::util::exists_following(marker->source)) {
    spdlog::warn("the call's .mov was never written; the notes come from the stems job_id={}", job_id);
    return settle(Resolved{"no_mov"});
  }
  const auto& services = job_services();
  auto job = services.load_job ? services.load_job(job_id) : std::nullopt;
  if (!job) {
    spdlog::warn("pending .mov has no job; left in place job_id={}", job_id);
    return settle(Resolved{"no_job"});
  }
  const auto destination = destination_for(job->audio_path);
  if (!destination) return settle(Resolved{"no_destination"});
  if (!base::util::exists_following(*destination)) {
    spdlog::warn("the meeting's audio is gone; the .mov stays where it was recorded job_id={}", job_id);
    return settle(Resolved{"destination_gone"});
  }
  if (!is_placeholder(*destination)) {
    spdlog::warn("a real .mov is already in place; the pending one stays where it was recorded job_id={}", job_id);
    return settle(Resolved{"destination_not_placeholder"});
  }
  if (auto moved = move_into_place(marker->source, *destination); !moved) {
    spdlog::warn("could not attach the call's .mov; left where it was recorded job_id={} error={}", job_id,
                 moved.error().text());
    return settle(Resolved{"move_failed"});
  }
  if (failure && job->state == "queued" && services.add_warning) {
    services.add_warning(job_id, fmt::format("The call's video container did not finalize cleanly ({}); the notes use "
                                             "the audio stems.",
                                             *failure));
  }
  return settle(Attached{*destination});
}

void discard_pending(const std::string& job_id) {
  auto locked = lock_marker(job_id);
  if (!locked) return;
  auto marker = read_marker(*locked);
  if (!marker) return;
  if (helper_alive(*marker)) {
    // Whole, by rename: the lock is not on the marker, so replacing it is safe.
    marker->discarded = true;
    if (auto written = write_marker(*marker); !written)
      spdlog::warn("could not mark the pending .mov as discarded job_id={} error={}", job_id,
                   written.error().text());
    return;
  }
  std::error_code ec;
  if (base::may_change(marker->source)) std::filesystem::remove(marker->source, ec);
  remove_marker(job_id);
}

std::expected<std::thread, stop_handoff::HelperError> spawn_follower(
    std::shared_ptr<stop_handoff::HelperProcess> helper, std::shared_ptr<stop_handoff::HelperStopProgress> progress,
    std::string job_id, stop_handoff::FinalizeLimits limits) {
  try {
    return std::thread([helper, progress, job_id, limits] {
      const auto start = std::chrono::steady_clock::now();
      auto finalized = stop_handoff::follow_finalization(*helper, *progress, limits);
      const std::optional<std::string> failure = finalized ? std::nullopt : std::optional(finalized.error().text());
      const auto outcome = attach_pending_mov(job_id, failure, false);
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      base::logging::log_step("native_call_mov_attach", "native-call", static_cast<std::uint64_t>(ms.count()),
                        {{"job_id", job_id},
                         {"finalize", failure ? *failure : std::string("finalized")},
                         {"outcome", outcome_word(outcome)}});
    });
  } catch (const std::system_error& e) {
    return std::unexpected(stop_handoff::HelperError::NoThread{e.what()});
  }
}

std::vector<std::pair<std::string, AttachOutcome>> recover_pending_movs() {
  std::vector<std::string> ids;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(jobs_dir(), ec), end; !ec && it != end; it.increment(ec)) {
    const auto& path = it->path();
    if (path.extension() != ".mov-pending") continue;
    ids.push_back(path.stem().string());
  }
  std::sort(ids.begin(), ids.end());
  std::vector<std::pair<std::string, AttachOutcome>> outcomes;
  for (const auto& id : ids) {
    auto outcome = attach_pending_mov(id, std::nullopt, true);
    if (!std::holds_alternative<Deferred>(outcome)) {
      base::logging::log_step("native_call_mov_recovered", "native-call", 0,
                        {{"job_id", id}, {"outcome", outcome_word(outcome)}});
    }
    outcomes.emplace_back(id, std::move(outcome));
  }
  return outcomes;
}

void recover_pending_movs_until_settled(std::chrono::milliseconds max_wait, std::chrono::milliseconds interval) {
  const auto start = std::chrono::steady_clock::now();
  while (true) {
    const auto outcomes = recover_pending_movs();
    const bool deferred = std::any_of(outcomes.begin(), outcomes.end(),
                                      [](const auto& o) { return std::holds_alternative<Deferred>(o.second); });
    if (!deferred || std::chrono::steady_clock::now() - start >= max_wait) return;
    if (interval.count() > 0) std::this_thread::sleep_for(interval);
  }
}

}  // namespace orvane::capture::mov_handoff
