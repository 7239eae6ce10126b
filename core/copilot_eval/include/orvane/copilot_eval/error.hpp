// The evaluation's one error type: a fixture that cannot be read, parsed or accepted,
// and a replay that the runner stalled, refused or degraded. Its texts are the ones
// the `coach eval` command prints.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "orvane/copilot_coach/runner.hpp"

namespace orvane::copilot_eval {

enum class EvalErrorKind : std::uint8_t {
  ReadFixture,
  ParseFixture,
  InvalidFixture,
  RunnerStalled,
  SubmitRejected,
  RunnerDegraded,
  EmptyFixtureDirectory,
};

struct EvalError {
  EvalErrorKind kind = EvalErrorKind::InvalidFixture;
  std::filesystem::path path;  // ReadFixture, ParseFixture, EmptyFixtureDirectory
  std::string fixture;         // InvalidFixture, SubmitRejected: the id as written
  // The I/O or reading failure, the validation message, what was awaited, or why the
  // runner degraded.
  std::string message;
  std::uint64_t revision = 0;                                                   // SubmitRejected
  copilot_coach::SubmitOutcome outcome = copilot_coach::SubmitOutcome::Queued;  // SubmitRejected

  static EvalError read_fixture(std::filesystem::path path, std::string source);
  static EvalError parse_fixture(std::filesystem::path path, std::string source);
  static EvalError invalid_fixture(std::string fixture, std::string message);
  static EvalError runner_stalled(std::string awaited);
  static EvalError submit_rejected(std::string fixture, std::uint64_t revision, copilot_coach::SubmitOutcome outcome);
  static EvalError runner_degraded(std::string text);
  static EvalError empty_fixture_directory(std::filesystem::path path);

  std::string text() const;
  bool operator==(const EvalError&) const = default;
};

// The runner's answer by the names the evaluation reports: "Queued",
// "CancelledOlderRequest", "IgnoredNotMateriallyNewer", "IgnoredWhilePaused",
// "IgnoredAfterStop", "IgnoredStaleSession", "DroppedQueueFull".
std::string_view submit_outcome_name(copilot_coach::SubmitOutcome outcome);

}  // namespace orvane::copilot_eval
