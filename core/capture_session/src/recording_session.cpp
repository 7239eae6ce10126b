#include "orvane/capture_session/recording_session.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "orvane/base/data_files.hpp"
#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/base/util/durable.hpp"
#include "orvane/base/util/set_aside.hpp"
#include "orvane/capture_session/recording_record.hpp"
#include "orvane/config/config.hpp"
#include "orvane/jobs/consent.hpp"
#include "orvane/jobs/enqueue.hpp"
#include "orvane/jobs/session_notes.hpp"
#include "orvane/note/artifact_paths.hpp"
#include "orvane/note/content_records.hpp"
#include "orvane/note/sensitive/session.hpp"
#include "orvane/storage/captures.hpp"

namespace orvane::capture_session {

namespace fs = std::filesystem;

namespace {

template <class... F>
struct overloaded : F... {
  using F::operator()...;
};

SessionResult<std::optional<note::markdown::ConsentBasis>> parse_basis(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto basis = note::markdown::consent_basis_from_str(*text);
  if (!basis) return std::unexpected(SessionError::UnknownConsentBasis{*text});
  return std::optional<note::markdown::ConsentBasis>(*basis);
}

std::optional<std::string> nonblank(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view t = base::text::trim(*text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

bool meeting(storage::RecordingMode mode) { return mode == storage::RecordingMode::Meeting; }

// The mode as `record --mode` names it.
std::string_view mode_text(storage::RecordingMode mode) { return meeting(mode) ? "meeting" : "quick-thought"; }

jobs::RecordingJobInfo job_info(const RecordingClaim& claim, const QueueRequest& request) {
  jobs::RecordingJobInfo info;
  info.title = request.title;
  info.user_notes = jobs::session_notes::read_notes();
  info.pre_context = jobs::session_notes::read_context();
  info.template_slug = request.template_slug;
  info.recording_health = request.health;
  info.context_session_id = request.context_session_id;
  info.calendar_event = request.calendar_event;
  info.recording_started_at = claim.started();
  info.recording_finished_at = base::timefmt::to_local(base::timefmt::Clock::now());
  info.mode = claim.mode();
  if (meeting(claim.mode())) {
    const auto stored = jobs::consent::load_consent();
    info.consent = stored ? stored->basis : std::nullopt;
    info.consent_notice = stored ? stored->notice : std::nullopt;
  }
  return info;
}

std::string job_summary(const jobs::ProcessingJob& job, storage::RecordingMode mode) {
  nlohmann::ordered_json summary;
  summary["job_id"] = job.id;
  summary["mode"] = mode_text(mode);
  summary["status"] = "queued";
  summary["title"] = job.title ? nlohmann::ordered_json(*job.title) : nlohmann::ordered_json(nullptr);
  return summary.dump(2);
}

}  // namespace

std::string SessionError::text() const {
  return std::visit(
      overloaded{
          [](const LiveTranscriptActive&) {
            return std::string("live transcript in progress \u2014 run `pellum stop` first");
          },
          [](const DictationActive&) {
            return std::string("dictation in progress \u2014 stop it before recording");
          },
          [](const VoiceActive&) { return std::string("a voice session is open \u2014 close it before recording"); },
          [](const SensitiveActive& e) { return fmt::format("sensitive meeting already active: {}", e.title); },
          [](const UnknownConsentBasis& e) {
            return fmt::format(
                "unknown consent basis: {}. Use verbal_all_parties, notice_in_invite, "
                "recorded_disclosed, na, or unattested.",
                e.text);
          },
          [](const ConsentDeclined&) {
            return std::string(
                "Recording not started. Pass --consent <basis> or set [consent] mode = \"remind\" "
                "to use a reminder instead.");
          },
          [](const Claim& e) { return e.error.text(); },
          [](const EarlierCaptureNotKept& e) {
            return fmt::format("an earlier capture at {} could not be kept aside, so nothing was recorded over it",
                               e.capture.string());
          },
          [](const ConsentNotSaved& e) {
            return fmt::format("the consent record of this recording could not be saved, so nothing was recorded: {}",
                               e.error.text());
          },
          [](const RecorderNotStarted& e) { return e.message; },
          [](const CaptureNotReady& e) { return e.message; },
          [](const Capture& e) { return e.error.text(); },
          [](const Io& e) { return e.error.text(); },
      },
      value);
}

const IoError* SessionError::cause() const {
  if (const auto* claim = std::get_if<Claim>(&value)) return claim->error.cause();
  if (const auto* kept = std::get_if<EarlierCaptureNotKept>(&value)) return &kept->error;
  if (const auto* consent = std::get_if<ConsentNotSaved>(&value)) return &consent->error;
  if (const auto* captured = std::get_if<Capture>(&value)) return captured->error.cause();
  return nullptr;
}

SessionResult<> refuse_competing_sessions() {
  using base::captures::Capture;
  auto running = storage::captures::running_beside(Capture::Recording, note::sensitive::running_title);
  if (!running) return {};
  namespace files = base::data_files;
  if (running->pid_file() == files::live_transcript_pid) return std::unexpected(SessionError::LiveTranscriptActive{});
  if (running->pid_file() == files::dictation_pid) return std::unexpected(SessionError::DictationActive{});
  if (running->pid_file() == files::voice_pid) return std::unexpected(SessionError::VoiceActive{});
  return std::unexpected(SessionError::SensitiveActive{std::move(running->title)});
}

SessionResult<ConsentOutcome> consent_gate(const config::Config& config, const std::optional<std::string>& basis_text,
                                           const std::optional<std::string>& notice_text, bool terminal,
                                           const AskConsent& ask) {
  auto basis = parse_basis(basis_text ? basis_text : config.consent.default_basis);
  if (!basis) return std::unexpected(std::move(basis.error()));
  ConsentOutcome outcome;
  outcome.basis = basis->value_or(note::markdown::ConsentBasis::Unattested);
  outcome.notice = nonblank(notice_text);
  switch (config.consent.mode) {
    case config::ConsentMode::Off:
      return outcome;
    case config::ConsentMode::Remind:
      outcome.reminder = config.consent.disclosure_script;
      return outcome;
    case config::ConsentMode::Require:
      break;
  }
  if (!terminal) {
    outcome.reminder = config.consent.disclosure_script;
    outcome.message = "consent gate skipped: non-interactive session; recording as unattested";
    return outcome;
  }
  if (*basis) return outcome;
  const auto answer = ask(consent_question);
  if (!answer) return std::unexpected(IoError::last_os_error());
  const std::string said = base::text::ascii_lower(base::text::trim(*answer));
  if (said != "y" && said != "yes") return std::unexpected(SessionError::ConsentDeclined{});
  outcome.basis = note::markdown::ConsentBasis::VerbalAllParties;
  return outcome;
}

SessionResult<RecordingClaim> RecordingClaim::take(storage::RecordingMode mode) {
  const auto started = base::timefmt::to_local(base::timefmt::Clock::now());
  if (auto claimed = storage::pid::create(); !claimed) return std::unexpected(SessionError::Claim{claimed.error()});
  // A capture that started while this one looked is seen now, as it sees this one.
  if (auto free = refuse_competing_sessions(); !free) {
    (void)storage::pid::remove();
    return std::unexpected(std::move(free.error()));
  }
  (void)storage::pid::write_recording_metadata_with_context(mode, std::nullopt);
  return RecordingClaim(mode, started);
}

RecordingClaim::RecordingClaim(RecordingClaim&& other) noexcept
    : mode_(other.mode_), started_(other.started_), held_(std::exchange(other.held_, false)) {}

RecordingClaim::~RecordingClaim() {
  if (!held_) return;
  (void)storage::pid::remove();
  (void)storage::pid::clear_recording_metadata();
}

fs::path RecordingClaim::capture_path() const { return storage::pid::current_wav_path(); }

void RecordingClaim::finish() {
  if (!held_) return;
  held_ = false;
  (void)storage::pid::remove();
  (void)storage::pid::clear_recording_metadata();
  jobs::session_notes::cleanup();
  remove_recording_record();
}

SessionResult<std::optional<fs::path>> keep_earlier_capture(const fs::path& capture) {
  std::error_code ec;
  const auto size = fs::file_size(capture, ec);
  if (ec || size == 0) return std::nullopt;
  base::util::Aside how;
  how.word = "earlier";
  how.keep = base::util::Aside::Keep::move;
  auto kept = base::util::set_aside(capture, how);
  if (!kept) return std::unexpected(SessionError::EarlierCaptureNotKept{capture, kept.error()});
  return std::optional<fs::path>(*kept);
}

SessionResult<std::optional<AbandonedRecording>> recover_abandoned_recording(const fs::path& capture,
                                                                             const fs::path& meetings_folder) {
  AbandonedRecording earlier;
  earlier.filed = file_abandoned_recordings(
      capture, meetings_folder, FilingEnd{true, base::data_dir() / base::data_files::abandoned_capture});
  // What the filing could not take (a capture it could not copy, a stem without its
  // pair) is kept beside itself: never recorded over, never moved under another job.
  std::vector<fs::path> files{capture};
  if (const auto stems = note::stem_paths_for(capture)) files.insert(files.end(), {stems->first, stems->second});
  for (const fs::path& file : files) {
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(file, ec))) continue;
    auto kept = keep_earlier_capture(file);
    if (!kept) return std::unexpected(std::move(kept.error()));
    if (*kept) earlier.kept.emplace_back(file, **kept);
  }
  if (earlier.filed.empty() && earlier.kept.empty()) return std::nullopt;
  return std::optional<AbandonedRecording>(std::move(earlier));
}

SessionResult<> save_session_files(const RecordingClaim& claim, const SessionStart& start) {
  if (auto saved = jobs::session_notes::save_recording_start(); !saved) return std::unexpected(saved.error());
  if (meeting(claim.mode()) && start.call)
    if (auto saved = jobs::session_notes::set_recording_call_app(start.call_app); !saved) return std::unexpected(saved.error());
  // An earlier recording's consent left in place would be read back as this one's.
  if (auto cleared = jobs::consent::clear_consent(); !cleared)
    return std::unexpected(SessionError::ConsentNotSaved{cleared.error()});
  if (meeting(claim.mode()) && start.consent)
    if (auto saved = jobs::consent::save_consent(jobs::consent::ConsentSidecar{start.consent->basis, start.consent->notice}); !saved) {
      (void)jobs::consent::clear_consent();
      return std::unexpected(SessionError::ConsentNotSaved{saved.error()});
    }
  if (start.context)
    if (auto saved = jobs::session_notes::save_context(*start.context); !saved) return std::unexpected(saved.error());
  return {};
}

std::string_view intent_name(capture::CaptureIntent intent) {
  switch (intent) {
    case capture::CaptureIntent::Memo: return "memo";
    case capture::CaptureIntent::Room: return "room";
    case capture::CaptureIntent::Call: return "call";
  }
  return "room";
}

capture::RecordingStartedInfo started_info(storage::RecordingMode mode, capture::CaptureIntent intent, const config::Config& config) {
  capture::RecordingStartedInfo started;
  started.source = "capture";
  started.capabilities = {"audio.capture", meeting(mode) ? "mode.meeting" : "mode.quick-thought",
                          fmt::format("intent.{}", intent_name(intent))};
  if (config.live_transcript.recording_sidecar) started.capabilities.emplace_back("live.utterance.final");
  return started;
}

SessionResult<Queued> queue_capture(const RecordingClaim& claim, const QueueRequest& request, const fs::path& capture) {
  auto job = jobs::enqueue_recording(job_info(claim, request), capture, std::nullopt);
  if (!job) return std::unexpected(job.error());
  Queued queued{std::move(*job), ""};
  queued.summary = job_summary(queued.job, claim.mode());
  if (auto kept = base::util::write_atomic(base::data_dir() / "last-result.json", queued.summary); !kept)
    spdlog::warn("failed to persist queued result summary");
  const auto& j = queued.job;
  (void)storage::pid::set_processing_status(j.stage, j.mode, j.title, j.id, jobs::active_job_count());
  return queued;
}

KeptAside keep_unqueued(const fs::path& capture, const FileCapture& file) {
  KeptAside kept;
  if (file)
    kept.capture = file(capture);
  else if (auto moved = keep_earlier_capture(capture); moved)
    kept.capture = *moved;
  const fs::path notes_file = base::data_dir() / base::data_files::current_notes;
  std::error_code ec;
  if (fs::file_size(notes_file, ec) == 0 || ec) return kept;
  base::util::Aside how;
  how.word = "earlier";
  if (auto moved = base::util::set_aside(notes_file, how)) kept.notes = *moved;
  return kept;
}

}  // namespace orvane::capture_session
