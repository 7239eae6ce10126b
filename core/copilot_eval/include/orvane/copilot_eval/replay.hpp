// One fixture replayed through a fresh coach runner on a logical clock: its
// utterances become a timeline of partial and final updates, each submitted when it
// is due, the scripted model's delays are reached in turn, and the nudges the runner
// publishes are recorded. Every wait on the runner or the model is bounded by two
// seconds of real time and fails naming what it awaited.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "orvane/copilot/records.hpp"
#include "orvane/copilot_coach/runner.hpp"
#include "orvane/copilot_eval/clock.hpp"
#include "orvane/copilot_eval/error.hpp"
#include "orvane/copilot_eval/fixture.hpp"
#include "orvane/copilot_eval/report.hpp"

namespace orvane::copilot_eval {

// The longest real time the replay waits for the runner or the model at one step.
inline constexpr std::chrono::seconds replay_wait{2};

struct FixtureUpdate {
  std::string source;
  std::string text;
  std::uint64_t utterance_sequence = 0;
  std::uint64_t revision = 0;  // partials 1, 2, ...; the final one more than them
  copilot::UpdateKind update_kind = copilot::UpdateKind::Final;
  std::uint64_t offset_ms = 0;
  std::uint64_t elapsed_ms = 0;
  std::uint64_t audio_ms = 0;
  std::uint64_t partial_ms = 0;
  std::uint64_t delivered_ms = 0;  // when the coach receives it
  std::uint64_t sequence = 0;      // 1-based on the timeline: the evidence revision
};

// The partials made up for an utterance without scripted ones (none for fewer than
// four words or under 600 ms), seeded by the fixture id.
std::vector<FixturePartial> synthesize_partials(const EvalFixture& fixture, const FixtureUtterance& utterance);

// Every update of the fixture in delivery order, numbered.
std::vector<FixtureUpdate> build_timeline(const EvalFixture& fixture);

// The request built for one update, and that update's audio time.
struct LoggedRequest {
  copilot::CopilotRequest request;
  std::uint64_t audio_ms = 0;
};

// What a replay saw, for the scoring.
struct ReplayRecord {
  std::vector<FixtureUpdate> updates;
  std::map<std::uint64_t, LoggedRequest> requests;  // by evidence revision
  std::vector<NudgeOutcome> nudges;                 // in delivery order
  copilot::PolicySnapshot policy;
  copilot_coach::DepthSnapshot depth;
  std::vector<copilot_coach::LatencyRecord> latency;
};

class ScriptedCopilotModel;
class SignalChannel;

// How a replay may be changed from outside: tests put a model of their own in front
// of the scripted one (one that never answers, say) and shorten the waits.
struct ReplayOptions {
  std::chrono::nanoseconds wait = replay_wait;
  std::function<std::shared_ptr<const copilot_coach::CopilotModel>(std::shared_ptr<const ScriptedCopilotModel>,
                                                                   std::shared_ptr<SignalChannel>)>
      wrap_model;
};

// The runner's side of a replay, without the scoring.
std::expected<ReplayRecord, EvalError> replay_fixture(const EvalFixture& fixture, EvalMode mode,
                                                      const ReplayOptions& options = {});

struct FixtureRun {
  FixtureReport report;
  std::vector<copilot_coach::LatencyRecord> latency;
};

// A validated fixture replayed and scored.
std::expected<FixtureRun, EvalError> run_fixture(const EvalFixture& fixture, EvalMode mode);

}  // namespace orvane::copilot_eval
