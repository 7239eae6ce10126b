// One dictation session: the microphone read in 100 ms chunks, every sample written to
// the recovery recording, speech found against an adaptive noise floor, utterances cut
// at pauses or at the longest allowed length and decoded on a worker thread while the
// loop keeps listening, until a stop, a cancel, a silence timeout or a recording that
// wants the microphone. Events and deliveries are called on the session thread, in order.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "orvane/base/errors.hpp"
#include "orvane/config/config.hpp"
#include "orvane/dictation_session/result.hpp"
#include "orvane/dictation_session/startup.hpp"

namespace orvane::dictation_session {

namespace event {
struct Engine { bool warm = false; };
struct Listening {};
struct Accumulating {};
struct Processing {};
struct Partial { std::string text; };
struct Level { std::uint32_t level = 0; };
struct Silence { std::uint64_t total_ms = 0; std::uint64_t remaining_ms = 0; };
struct Success {};
struct ModelMissing { DictationModelMissing missing; };
struct Cancelled {};
struct Yielded {};
}  // namespace event

using DictationEvent = std::variant<event::Engine, event::Listening, event::Accumulating, event::Processing,
                                    event::Partial, event::Level, event::Silence, event::Success,
                                    event::ModelMissing, event::Cancelled, event::Yielded>;

// Called with one event at a time, on the session thread.
using EventSink = std::function<void(const DictationEvent&)>;

struct DictationSessionOptions {
  std::shared_ptr<std::atomic<bool>> cancel;  // set: the user cancelled
  std::shared_ptr<RecoveryPathSlot> recovery_path;  // none: no recovery recording
  DictationTargetKind target_kind = DictationTargetKind::unknown;
  bool end_on_silence = false;
  bool caller_polishes = true;
};

// Where finished text goes. The caller wires the outputs (clipboard, notes) in here.
struct DeliveryTarget {
  // accumulate off: one utterance's outputs written unless cancelled; the result to deliver.
  std::function<std::optional<DictationResult>(DictationResult, const std::atomic<bool>* cancel)> write_outputs;
  // accumulate on, at the end: the utterances joined and finished; nothing when cancelled.
  std::function<std::optional<DictationResult>(const std::vector<DictationResult>&, const std::atomic<bool>* cancel,
                                               bool caller_polishes)>
      finish_session;
  // The text handed to its destination (printed, inserted, collected).
  std::function<void(const DictationResult&)> deliver;
};

// The core's outputs (commands, polish, clipboard, the dictation and daily notes) with
// `deliver` handed each finished text: what the command line runs.
DeliveryTarget core_delivery(const config::Config& config, std::function<void(const DictationResult&)> deliver);

// Test and bench hooks into the loop; the defaults are the real services.
struct SessionHooks {
  // Called on the decode worker with each final pass's samples, before the pass (a test
  // blocks it to show a long decode; the bench keeps the samples for its baseline).
  std::function<void(std::span<const float>)> before_final_decode;
  // Whether a recording wants the microphone; default: `recording.pid` observed.
  std::function<bool()> recording_in_progress;
};

// The per-utterance completion: prepared, then kept (accumulate on; also delivered at
// once for "stdout") or written out and delivered.
void complete_dictation(const config::Config& config, std::string_view raw_text, double duration_secs,
                        const DictationSessionOptions& options, std::vector<DictationResult>& accumulated,
                        const DeliveryTarget& delivery);

// The end of a stop, yield or silence-timeout session with accumulate on.
void finish_accumulated_session(const config::Config& config, const DictationSessionOptions& options,
                                std::vector<DictationResult>& accumulated, const DeliveryTarget& delivery,
                                const EventSink& sink);

// The session loop; success for a session ended by stop, cancel, silence or yield.
std::expected<void, OrvaneError> run_inner(std::atomic<bool>& stop, const config::Config& config,
                                           const DictationSessionOptions& options, const EventSink& sink,
                                           const DeliveryTarget& delivery, const SessionHooks& hooks = {});

// A whole session as the command line runs it: the model checked first (a missing
// model is the ModelMissing event and success), `dictation.pid` claimed, the loop run.
std::expected<void, OrvaneError> run_session(std::atomic<bool>& stop, const config::Config& config,
                                             const DictationSessionOptions& options, const EventSink& sink,
                                             const DeliveryTarget& delivery);

}  // namespace orvane::dictation_session
