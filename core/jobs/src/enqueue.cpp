// Enqueueing captures: moving a capture with its companions into `jobs/`, the rollback
// that puts everything back when a later step fails, and the adoption of captures whose
// record a crashed producer never wrote.
#include "orvane/jobs/enqueue.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/core.h>
#include <spdlog/spdlog.h>
#include "orvane/base/fmt_extern.hpp"

#include <algorithm>
#include <cerrno>
#include <map>

#include "enqueue_seam.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/capture/call_end.hpp"
#include "orvane/capture/mov_handoff.hpp"
#include "orvane/capture/screen.hpp"
#include "orvane/jobs/cleanup.hpp"
#include "orvane/jobs/continuation.hpp"
#include "orvane/jobs/session_notes.hpp"
#include "orvane/jobs/store.hpp"
#include "orvane/note/artifact_paths.hpp"
#include "orvane/speakers/active_speaker_events.hpp"

namespace orvane::jobs {

namespace fs = std::filesystem;

namespace {

std::expected<void, IoError> rename_path(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(IoError::last_os_error());
  return {};
}

fs::path live_sidecar(const fs::path& capture) { return fs::path(capture).replace_extension("live.json"); }

void move_live_sidecar(const fs::path& from, const fs::path& to) {
  const fs::path src = live_sidecar(from);
  if (!base::util::exists_no_follow(src)) return;
  if (!rename_path(src, live_sidecar(to))) ::unlink(src.c_str());
}

// The path a capture's screen-context folder is named after.
fs::path screen_base(const fs::path& capture) {
  if (auto group = capture_stem_paths(capture)) return group->front();
  return capture;
}

std::expected<void, IoError> move_stem_group(const fs::path& from, const fs::path& to) {
  if (!base::util::exists_no_follow(from))
    return std::unexpected(
        IoError(IoErrorKind::NotFound, fmt::format("native-call survivor is missing: {}", from.string())));
  auto src = capture_stem_paths(from);
  if (!src)
    return std::unexpected(
        IoError(IoErrorKind::InvalidInput, fmt::format("not a native-call stem path: {}", from.string())));
  auto dst = capture_stem_paths(to);
  if (!dst)
    return std::unexpected(
        IoError(IoErrorKind::InvalidInput, fmt::format("not a native-call destination: {}", to.string())));
  std::vector<std::size_t> moved;
  for (std::size_t i = 0; i < src->size(); ++i) {
    if (!base::util::exists_no_follow((*src)[i])) continue;
    if (auto renamed = rename_path((*src)[i], (*dst)[i]); !renamed) {
      for (auto it = moved.rbegin(); it != moved.rend(); ++it) (void)rename_path((*dst)[*it], (*src)[*it]);
      return renamed;
    }
    moved.push_back(i);
  }
  move_active_speaker_sidecar(from, to);
  return {};
}

std::expected<void, IoError> write_placeholder(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(IoError::last_os_error());
  auto written = base::util::write_all(fd, capture::mov_handoff::placeholder_text);
  ::close(fd);
  if (!written) ::unlink(path.c_str());
  return written;
}

// Puts the screen-context folder back where it was before the enqueue.
void screens_back(const fs::path& moved, const fs::path& original) {
  if (!base::util::exists_no_follow(moved)) return;
  std::error_code ec;
  fs::remove_all(original, ec);
  (void)rename_path(moved, original);
}

std::expected<void, IoError> move_screens(const fs::path& from, const fs::path& to) {
  if (auto made = base::util::make_dirs(to.parent_path(), 0700); !made) return made;
  std::error_code ec;
  if (base::util::exists_no_follow(to)) fs::remove_all(to, ec);
  if (ec) return std::unexpected(IoError::from_error_code(ec));
  return rename_path(from, to);
}

ProcessingJob queued_job(std::string id, storage::RecordingMode mode, const fs::path& audio) {
  ProcessingJob job;
  job.id = std::move(id);
  job.mode = mode;
  job.content_type = content_type_for(mode);
  job.audio_path = audio;
  job.state = JobState::Queued;
  job.stage = std::string(*default_stage(JobState::Queued));
  job.created_at = now_local();
  return job;
}

ProcessingJob recording_record(const std::string& id, const RecordingJobInfo& info, const fs::path& audio) {
  ProcessingJob job = queued_job(id, info.mode, audio);
  job.title = info.title;
  job.user_notes = info.user_notes;
  job.pre_context = info.pre_context;
  job.context_session_id = info.context_session_id;
  job.calendar_event = info.calendar_event;
  job.template_slug = info.template_slug;
  job.consent_notice = info.consent_notice;
  job.recording_health = info.recording_health;
  job.recording_started_at = info.recording_started_at;
  job.recording_finished_at = info.recording_finished_at;
  job.consent = info.consent;
  if (auto note = jobs::session_notes::recording_note()) job.output_path = fs::path(*note);
  job.call_ended_at = capture::call_end::take_call_end();
  job.call_app = jobs::session_notes::recording_call_app();
  job.continues_job = capture::call_end::take_continuation();
  return job;
}

std::expected<void, IoError> move_pending_capture(const fs::path& from, const fs::path& to) {
  if (auto placed = write_placeholder(to); !placed) return placed;
  if (auto stems = move_capture_stems(from, to); !stems) {
    (void)move_capture_stems(to, from);
    ::unlink(to.c_str());
    return stems;
  }
  move_active_speaker_sidecar(from, to);
  move_live_sidecar(from, to);
  return {};
}

}  // namespace

note::markdown::ContentType content_type_for(storage::RecordingMode mode) {
  switch (mode) {
    case storage::RecordingMode::QuickThought: return note::markdown::ContentType::Memo;
    case storage::RecordingMode::Dictation: return note::markdown::ContentType::Dictation;
    default: return note::markdown::ContentType::Meeting;
  }
}

fs::path job_audio_destination(std::string_view id, const fs::path& capture) {
  const std::string name = capture.filename().string();
  if (capture_stem_paths(capture))
    return jobs_dir() / (std::string(id) + (name.ends_with(".voice.wav") ? ".voice.wav" : ".system.wav"));
  std::string ext = capture.extension().string();
  if (ext.size() > 1) ext = ext.substr(1);
  if (ext.empty() || ext == "." || !base::text::valid_utf8(ext)) ext = "wav";
  return jobs_dir() / fmt::format("{}.{}", id, ext);
}

std::expected<void, IoError> move_capture(const fs::path& from, const fs::path& to) {
  if (capture_stem_paths(from)) return move_stem_group(from, to);
  if (auto renamed = rename_path(from, to); !renamed) return renamed;
  if (auto stems = move_capture_stems(from, to); !stems) {
    (void)rename_path(to, from);
    (void)move_capture_stems(to, from);
    return stems;
  }
  move_active_speaker_sidecar(from, to);
  move_live_sidecar(from, to);
  return {};
}

std::expected<void, IoError> move_capture_back(const fs::path& from, const fs::path& to, bool placeholder) {
  if (!placeholder) return move_capture(from, to);
  if (auto stems = move_capture_stems(from, to); !stems) return stems;
  move_active_speaker_sidecar(from, to);
  move_live_sidecar(from, to);
  ::unlink(from.c_str());
  return {};
}

std::expected<void, IoError> move_capture_stems(const fs::path& from, const fs::path& to) {
  auto src = note::stem_paths_for(from);
  auto dst = note::stem_paths_for(to);
  if (!src || !dst) return {};
  for (const auto& [a, b] : {std::pair{src->first, dst->first}, std::pair{src->second, dst->second}}) {
    if (!base::util::exists_no_follow(a)) continue;
    if (auto renamed = rename_path(a, b); !renamed) return renamed;
  }
  return {};
}

void move_active_speaker_sidecar(const fs::path& from, const fs::path& to) {
  auto src = speakers::active_speaker::sidecar_path(from);
  auto dst = speakers::active_speaker::sidecar_path(to);
  if (!src || !dst || !base::util::exists_no_follow(*src) || base::util::same_path(*src, *dst)) return;
  if (!rename_path(*src, *dst)) ::unlink(src->c_str());
}

std::expected<ProcessingJob, IoError> enqueue_recording(const RecordingJobInfo& info, const fs::path& audio,
                                                        const std::optional<PendingVideo>& pending) {
  const std::string id = new_job_id();
  const fs::path old_screens = capture::screen::screens_dir_for(screen_base(audio));
  const fs::path dest = job_audio_destination(id, audio);
  if (auto made = base::util::make_dirs(dest.parent_path(), 0700); !made) return std::unexpected(made.error());
  // Held until the record exists: a worker never adopts a capture still on its way in.
  auto lock = JobLock::take(id);
  if (!lock) return std::unexpected(lock.error());

  // The record is kept whole before anything moves, so a kill at any step after leaves
  // a capture the next worker adopts as this recording, its title and kind with it.
  ProcessingJob job = recording_record(id, info, dest);
  const fs::path staged = staged_job_path(id);
  if (auto kept = stage_job(job); !kept) return std::unexpected(kept.error());
  const auto unstage = [&] { ::unlink(staged.c_str()); };

  EnqueueSeam::reach("before-move");
  auto moved = pending ? move_pending_capture(audio, dest) : move_capture(audio, dest);
  if (!moved) {
    unstage();
    return std::unexpected(moved.error());
  }

  const fs::path new_screens = capture::screen::screens_dir_for(screen_base(dest));
  if (base::util::exists_no_follow(old_screens)) {
    EnqueueSeam::reach("before-screens");
    if (auto shifted = move_screens(old_screens, new_screens); !shifted) {
      if (auto back = move_capture_back(dest, audio, pending.has_value()); !back)
        spdlog::error("failed to roll capture artifacts back after screen-directory move failure {} -> {}: {}",
                      dest.string(), audio.string(), back.error().text());
      unstage();
      return std::unexpected(shifted.error());
    }
  }

  std::expected<void, IoError> written;
  if (pending) {
    EnqueueSeam::reach("before-marker");
    written = capture::mov_handoff::write_marker({id, audio, pending->helper_pid, false});
  }
  if (written) {
    EnqueueSeam::reach("before-record");
    written = name_staged_job(id);
  }
  if (!written) {
    if (pending) capture::mov_handoff::remove_marker(id);
    if (base::util::exists_no_follow(dest)) (void)move_capture_back(dest, audio, pending.has_value());
    screens_back(new_screens, old_screens);
    unstage();
    return std::unexpected(written.error());
  }

  if (base::util::exists_no_follow(new_screens) && job.context_session_id) {
    const auto& relink = relink_screen_context_directory();
    auto linked = relink ? relink(*job.context_session_id, new_screens)
                         : std::unexpected(capture::screen::ContextStoreError::NotAvailable{});
    if (!linked)
      spdlog::warn("failed to relink moved screen context directory path={} error={}", new_screens.string(),
                   linked.error().text());
  }
  mark_context_session_processing(job, dest.string());
  if (job.call_ended_at) {
    keep_coverage_for_undo(job);
    capture::call_end::offer_undo(id);
  }
  return job;
}

namespace {

std::expected<ProcessingJob, IoError> write_capture_job(std::string id, const CaptureJobInfo& info,
                                                        const fs::path& audio) {
  ProcessingJob job = queued_job(std::move(id), info.mode, audio);
  job.title = info.title;
  job.user_notes = info.user_notes;
  job.pre_context = info.pre_context;
  job.recording_started_at = info.recording_started_at;
  job.recording_finished_at = info.recording_finished_at;
  job.context_session_id = info.context_session_id;
  job.calendar_event = info.calendar_event;
  job.template_slug = info.template_slug;
  if (auto written = write_job_to(job_path(job.id), job); !written) return std::unexpected(written.error());
  mark_context_session_processing(job, audio.string());
  return job;
}

}  // namespace

std::expected<ProcessingJob, IoError> enqueue_capture_job(const CaptureJobInfo& info) {
  if (info.id && !valid_job_id(*info.id))
    return std::unexpected(IoError(IoErrorKind::InvalidInput, fmt::format("not a job id: {}", *info.id)));
  return write_capture_job(info.id.value_or(new_job_id()), info, info.audio_path);
}

std::expected<ProcessingJob, IoError> enqueue_preserved_capture_job(const CaptureJobInfo& info) {
  const std::string id = new_job_id();
  const fs::path dest = job_audio_destination(id, info.audio_path);
  if (auto made = base::util::make_dirs(dest.parent_path(), 0700); !made) return std::unexpected(made.error());
  if (::link(info.audio_path.c_str(), dest.c_str()) != 0) {
    const IoError link_error = IoError::last_os_error();
    std::error_code ec;
    fs::copy_file(info.audio_path, dest, ec);
    if (ec) {
      std::error_code ignored;
      fs::remove(dest, ignored);
      return std::unexpected(IoError(IoError::from_error_code(ec).kind(),
                                     fmt::format("could not prepare preserved capture for processing (hard link: "
                                                 "{}; copy: {})",
                                                 link_error.text(), IoError::from_error_code(ec).text())));
    }
  }
  if (::chmod(dest.c_str(), 0600) != 0) {
    const IoError error = IoError::last_os_error();
    ::unlink(dest.c_str());
    return std::unexpected(error);
  }
  auto job = write_capture_job(id, info, dest);
  if (!job) ::unlink(dest.c_str());
  return job;
}

std::function<std::expected<void, capture::screen::ContextStoreError>(const ProcessingJob&, const std::string&)>&
mark_capture_session_processing() {
  static std::function<std::expected<void, capture::screen::ContextStoreError>(const ProcessingJob&, const std::string&)> mark;
  return mark;
}

std::function<std::expected<void, capture::screen::ContextStoreError>(const std::string&, const fs::path&)>&
relink_screen_context_directory() {
  static std::function<std::expected<void, capture::screen::ContextStoreError>(const std::string&, const fs::path&)> relink;
  return relink;
}

void mark_context_session_processing(const ProcessingJob& job, const std::string& audio) {
  if (!job.context_session_id) return;
  const auto& mark = mark_capture_session_processing();
  auto marked = mark ? mark(job, audio) : std::unexpected(capture::screen::ContextStoreError::NotAvailable{});
  if (!marked)
    spdlog::warn("failed to mark context session as processing job_id={}: {}", job.id, marked.error().text());
}

}  // namespace orvane::jobs
