// The voice sample session: its lock, its worker and stop timer, and the status every
// enrolment command answers.
#include "orvane/desktop_library/voice_enrollment.hpp"

#include <fmt/format.h>
#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <system_error>
#include <thread>

#include "orvane/speakers/diarize_models.hpp"
#include "orvane/speakers/voice_identity.hpp"
#include "orvane/speakers/voice_sample.hpp"

namespace orvane::desktop_library::commands {

using desktop_state::commands::VoiceEnrollmentProgress;

namespace fs = std::filesystem;
namespace voice = speakers::voice;
using Phase = desktop_state::commands::VoiceSamplePhase;
using Clock = std::chrono::steady_clock;

struct VoiceEnrollmentSession::State {
  VoiceEnrollmentServices services;
  std::mutex mutex;
  std::condition_variable settled;
  Phase phase = Phase::idle;
  std::optional<Clock::time_point> started_at;
  SharedFlag stop;
  SharedFlag cancel;
  std::optional<UserError> error;
  int workers = 0;
};

namespace {

using State = VoiceEnrollmentSession::State;

bool running(Phase phase) { return phase == Phase::recording || phase == Phase::checking; }

// The caller holds the lock.
VoiceEnrollmentProgress snapshot(const State& s) {
  VoiceEnrollmentProgress p;
  p.phase = s.phase;
  p.target_ms = voice_sample_target_ms;
  if (s.started_at) {
    const auto since = s.services.now() - *s.started_at;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    p.elapsed_ms = ms < 0 ? 0 : std::min<std::uint64_t>(static_cast<std::uint64_t>(ms), voice_sample_target_ms);
  }
  if (s.phase == Phase::recording && s.services.input_level) p.level = std::min(s.services.input_level(), 100u);
  p.hint = s.phase == Phase::recording && p.level >= 8 ? "clear" : "quiet";
  p.error = s.error;
  return p;
}

void finish(State& s, Phase phase, std::optional<UserError> error) {
  const std::lock_guard lock(s.mutex);
  s.phase = phase;
  s.error = std::move(error);
  s.stop.reset();
  s.cancel.reset();
}

// Sets `stop` twenty seconds after it starts, or at once when the user stopped first.
void enrollment_stop_timer(const std::shared_ptr<State>& s, const SharedFlag& stop) {
  const auto deadline = s->services.now() + std::chrono::milliseconds(voice_sample_target_ms);
  while (s->services.now() < deadline && !stop->load()) s->services.sleep(std::chrono::milliseconds(100));
  stop->store(true);
}

void run_voice_enrollment(const std::shared_ptr<State>& s, const config::Config& config, const SharedFlag& stop,
                          const SharedFlag& cancel) {
  // Under the data directory, not the shared temporary folder: nobody else can see or
  // plant the folder a voice recording goes into.
  auto sample = speakers::voice_sample::reserve_voice_sample(s->services.sample_parent());
  if (!sample) return finish(*s, Phase::failed, voice_error("voice.check_failed", sample.error().text(), "voice sample dir"));

  std::thread timer;
  try {
    timer = std::thread([s, stop] { enrollment_stop_timer(s, stop); });
  } catch (const std::system_error& e) {
    // Without its timer the recording would never end by itself: refuse to start it.
    return finish(*s, Phase::failed, voice_error("voice.check_failed", e.what(), "voice sample start"));
  }
  auto captured = s->services.record(sample->wav(), stop, config);
  stop->store(true);
  timer.join();

  if (cancel->load()) return finish(*s, Phase::idle, std::nullopt);
  if (!captured)
    return finish(*s, Phase::failed, voice_error("voice.no_microphone", captured.error().text(), "voice sample record"));

  {
    const std::lock_guard lock(s->mutex);
    s->phase = Phase::checking;
  }
  auto embedded = s->services.embed(sample->wav(), config);
  { auto gone = std::move(*sample); }  // the recording goes, whatever the verdict
  if (cancel->load()) return finish(*s, Phase::idle, std::nullopt);
  if (!embedded) {
    if (const auto* rejected = std::get_if<voice::VoiceError::ClipRejected>(&embedded.error().value)) {
      if (rejected->kind == voice::ClipRejectionKind::TooQuiet)
        return finish(*s, Phase::too_quiet, std::nullopt);
      if (rejected->kind == voice::ClipRejectionKind::TooNoisy)
        return finish(*s, Phase::too_noisy, std::nullopt);
    }
    return finish(*s, Phase::failed, voice_sample_check_error(embedded.error().text()));
  }
  if (auto saved = s->services.save(config, *embedded); !saved) return finish(*s, Phase::failed, saved.error());
  finish(*s, Phase::saved, std::nullopt);
}

}  // namespace

UserError voice_error(std::string_view code, const std::string& detail, const std::string& step) {
  UserError e = UserError::make(code, std::nullopt, detail);
  e.log(step);
  return e;
}

std::optional<UserError> voice_models_missing(const config::DiarizationConfig& config, bool downloadable) {
  const std::string_view file = speakers::diarize::embedding_model_for_config(config).file_name;
  if (speakers::diarize::model_file_usable(config.model_path / file)) return std::nullopt;
  UserError e = voice_error("voice.models_missing", speakers::diarize::missing_models_summary(config),
                            "voice sample start");
  if (!downloadable)
    e.message = fmt::format(
        "Your voice can’t be checked yet: the speaker model {} isn’t in {}. This build downloads no speaker models "
        "until their files are pinned; copy the file there, then record your sample.",
        file, config.model_path.string());
  return e;
}

UserError voice_sample_check_error(const std::string& text) {
  const bool models = text.find("diarize") != std::string::npos || text.find("model") != std::string::npos;
  return voice_error(models ? "voice.models_missing" : "voice.check_failed", text, "voice sample check");
}

std::expected<storage::sqlite::Connection, UserError> open_voice_store(const std::string& step) {
  auto db = voice::open_db_at(voice::db_path());
  if (!db) return std::unexpected(voice_error("voice.save_failed", db.error().text(), step));
  return std::move(*db);
}

VoiceEnrollmentSession::VoiceEnrollmentSession(VoiceEnrollmentServices services)
    : state_(std::make_shared<State>()) {
  state_->services = std::move(services);
  if (!state_->services.sleep) state_->services.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
}

std::expected<VoiceEnrollmentProgress, UserError> VoiceEnrollmentSession::start() {
  State& s = *state_;
  if (auto running = s.services.capture_running ? s.services.capture_running() : std::nullopt) {
    // Beside a sensitive meeting the sentence every capture says, not "Pellum is recording".
    if (running->capture == base::captures::Capture::SensitiveMeeting)
      return std::unexpected(voice_error("recording.sensitive_meeting",
                                         sensitive_refusal(running->title, "recording a voice sample"),
                                         "voice sample start"));
    return std::unexpected(
        voice_error("voice.busy", fmt::format("a {} is in progress", running->name()), "voice sample start"));
  }
  std::unique_lock lock(s.mutex);
  if (running(s.phase)) return snapshot(s);
  const config::Config config = s.services.load_config();
  // Said before the user reads aloud for twenty seconds, not after.
  if (s.services.models_missing)
    if (auto missing = s.services.models_missing(config)) return std::unexpected(std::move(*missing));
  if (s.services.microphone_missing)
    if (auto missing = s.services.microphone_missing(config)) return std::unexpected(std::move(*missing));
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  s.phase = Phase::recording;
  s.started_at = s.services.now();
  s.stop = stop;
  s.cancel = cancel;
  s.error.reset();
  ++s.workers;
  try {
    std::thread([state = state_, config, stop, cancel] {
      ::pthread_setname_np(::pthread_self(), "voice-enrollment");
      run_voice_enrollment(state, config, stop, cancel);
      const std::lock_guard done(state->mutex);
      --state->workers;
      state->settled.notify_all();
    }).detach();
  } catch (const std::system_error& e) {
    --s.workers;
    s.phase = Phase::failed;
    s.stop.reset();
    s.cancel.reset();
    return std::unexpected(voice_error("voice.check_failed", e.what(), "voice sample start"));
  }
  return snapshot(s);
}

VoiceEnrollmentProgress VoiceEnrollmentSession::stop() {
  State& s = *state_;
  const std::lock_guard lock(s.mutex);
  if (s.phase == Phase::recording) {
    const bool too_short = !s.started_at || s.services.now() - *s.started_at < voice_sample_minimum;
    if (too_short && s.cancel) s.cancel->store(true);
    if (s.stop) s.stop->store(true);
  }
  return snapshot(s);
}

VoiceEnrollmentProgress VoiceEnrollmentSession::cancel() {
  State& s = *state_;
  const std::lock_guard lock(s.mutex);
  if (s.cancel) s.cancel->store(true);
  if (s.stop) s.stop->store(true);
  if (!running(s.phase)) {
    s.phase = Phase::idle;
    s.error.reset();
  }
  return snapshot(s);
}

VoiceEnrollmentProgress VoiceEnrollmentSession::progress() {
  const std::lock_guard lock(state_->mutex);
  return snapshot(*state_);
}

VoiceEnrollmentProgress VoiceEnrollmentSession::forget_reset() {
  State& s = *state_;
  const std::lock_guard lock(s.mutex);
  if (!running(s.phase)) s.phase = Phase::idle;
  return snapshot(s);
}

void VoiceEnrollmentSession::wait_settled() {
  std::unique_lock lock(state_->mutex);
  state_->settled.wait(lock, [this] { return state_->workers == 0; });
}

}  // namespace orvane::desktop_library::commands
