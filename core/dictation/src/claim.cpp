// The claim around one dictation session: dictation yields to every capture it may not
// run beside (`base::captures`) and to another dictation, and owns `dictation.pid` while it runs.
#include "orvane/base/data_files.hpp"
#include "orvane/config/config.hpp"
#include "orvane/dictation/dictation.hpp"
#include "orvane/storage/captures.hpp"
#include "orvane/storage/pid.hpp"

namespace orvane::dictation {

namespace fs = std::filesystem;

namespace {

// What else holds the microphone (`base::captures`), if anything. An observation that
// fails is no reason to refuse.
std::optional<DictationError> busy(const Session& session) {
  using base::captures::Capture;
  auto running = storage::captures::running_beside(Capture::Dictation, session.sensitive_meeting);
  if (!running) return std::nullopt;
  namespace files = base::data_files;
  if (running->pid_file() == files::recording_pid) return DictationError::RecordingActive{};
  if (running->pid_file() == files::live_transcript_pid) return DictationError::LiveTranscriptActive{};
  if (running->pid_file() == files::voice_pid) return DictationError::VoiceActive{};
  return DictationError::SensitiveActive{std::move(running->title)};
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
  if (auto refusal = busy(session)) return std::unexpected(OrvaneError(std::move(*refusal)));
  const fs::path claim = base::data_dir() / base::data_files::dictation_pid;
  if (auto held = storage::pid::holder(claim))
    return std::unexpected(OrvaneError(DictationError(DictationError::AlreadyActive{held->pid})));

  if (auto created = storage::pid::create_pid_file(claim); !created) return std::unexpected(OrvaneError(created.error()));
  ClaimRelease release{claim};
  // A capture that started while this one looked is seen now, as it sees this one.
  if (auto refusal = busy(session)) return std::unexpected(OrvaneError(std::move(*refusal)));
  return session.body();
}

}  // namespace orvane::dictation
