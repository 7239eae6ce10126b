// The claim around one dictation session: dictation yields to a recording, a live
// transcript, a voice session and another dictation, and owns `dictation.pid` while it runs.
#include "orvane/base/data_files.hpp"
#include "orvane/config/config.hpp"
#include "orvane/dictation/dictation.hpp"
#include "orvane/storage/pid.hpp"

namespace orvane::dictation {

namespace fs = std::filesystem;

namespace {

// What else holds the microphone or the claim, if anything. An observation that fails
// is no reason to refuse, nor is a dictation pid file that cannot be read.
std::optional<DictationError> busy(const fs::path& dir, const Session& session) {
  if (auto observed = storage::pid::check_recording_observed(); observed && observed->owner)
    return DictationError::RecordingActive{};
  if (storage::pid::holder(dir / base::data_files::live_transcript_pid)) return DictationError::LiveTranscriptActive{};
  if (storage::pid::holder(dir / base::data_files::voice_pid)) return DictationError::VoiceActive{};
  if (session.sensitive_meeting)
    if (auto title = session.sensitive_meeting()) return DictationError::SensitiveActive{std::move(*title)};
  if (auto active = storage::pid::holder(dir / base::data_files::dictation_pid))
    return DictationError::AlreadyActive{active->pid};
  return std::nullopt;
}

// Removes the claim whatever way the session ends; a failed removal leaves a file
// nobody holds, which the next reader clears.
struct ClaimRelease {
  fs::path path;
  ~ClaimRelease() { (void)storage::pid::remove_pid_file(path); }
};

}  // namespace

std::expected<void, OrvaneError> run(const Session& session) {
  if (!session.preflight_model()) return {};
  const fs::path dir = base::data_dir();
  if (auto refusal = busy(dir, session)) return std::unexpected(OrvaneError(std::move(*refusal)));

  const fs::path claim = dir / base::data_files::dictation_pid;
  if (auto created = storage::pid::create_pid_file(claim); !created) return std::unexpected(OrvaneError(created.error()));
  ClaimRelease release{claim};
  return session.body();
}

}  // namespace orvane::dictation
