#include "orvane/copilot_eval/error.hpp"

#include <fmt/format.h>

namespace orvane::copilot_eval {

namespace {

EvalError make(EvalErrorKind kind) {
  EvalError e;
  e.kind = kind;
  return e;
}

}  // namespace

EvalError EvalError::read_fixture(std::filesystem::path path, std::string source) {
  EvalError e = make(EvalErrorKind::ReadFixture);
  e.path = std::move(path);
  e.message = std::move(source);
  return e;
}
EvalError EvalError::parse_fixture(std::filesystem::path path, std::string source) {
  EvalError e = make(EvalErrorKind::ParseFixture);
  e.path = std::move(path);
  e.message = std::move(source);
  return e;
}
EvalError EvalError::invalid_fixture(std::string fixture, std::string message) {
  EvalError e = make(EvalErrorKind::InvalidFixture);
  e.fixture = std::move(fixture);
  e.message = std::move(message);
  return e;
}
EvalError EvalError::runner_stalled(std::string awaited) {
  EvalError e = make(EvalErrorKind::RunnerStalled);
  e.message = std::move(awaited);
  return e;
}
EvalError EvalError::submit_rejected(std::string fixture, std::uint64_t revision,
                                     copilot_coach::SubmitOutcome outcome) {
  EvalError e = make(EvalErrorKind::SubmitRejected);
  e.fixture = std::move(fixture);
  e.revision = revision;
  e.outcome = outcome;
  return e;
}
EvalError EvalError::runner_degraded(std::string text) {
  EvalError e = make(EvalErrorKind::RunnerDegraded);
  e.message = std::move(text);
  return e;
}
EvalError EvalError::empty_fixture_directory(std::filesystem::path path) {
  EvalError e = make(EvalErrorKind::EmptyFixtureDirectory);
  e.path = std::move(path);
  return e;
}

std::string EvalError::text() const {
  switch (kind) {
    case EvalErrorKind::ReadFixture:
      return fmt::format("failed to read copilot eval fixture {}: {}", path.native(), message);
    case EvalErrorKind::ParseFixture:
      return fmt::format("invalid copilot eval fixture {}: {}", path.native(), message);
    case EvalErrorKind::InvalidFixture:
      return fmt::format("invalid copilot eval fixture '{}': {}", fixture, message);
    case EvalErrorKind::RunnerStalled:
      return fmt::format("copilot eval runner stalled while waiting for {}", message);
    case EvalErrorKind::SubmitRejected:
      return fmt::format("copilot eval runner rejected fixture '{}' revision {}: {}", fixture, revision,
                         submit_outcome_name(outcome));
    case EvalErrorKind::RunnerDegraded:
      return fmt::format("copilot eval runner degraded: {}", message);
    case EvalErrorKind::EmptyFixtureDirectory:
      return fmt::format("copilot eval fixture directory contains no JSON fixtures: {}", path.native());
  }
  return message;
}

std::string_view submit_outcome_name(copilot_coach::SubmitOutcome outcome) {
  using copilot_coach::SubmitOutcome;
  switch (outcome) {
    case SubmitOutcome::Queued: return "Queued";
    case SubmitOutcome::QueuedSuperseding: return "CancelledOlderRequest";
    case SubmitOutcome::NotNewer: return "IgnoredNotMateriallyNewer";
    case SubmitOutcome::Paused: return "IgnoredWhilePaused";
    case SubmitOutcome::Stopped: return "IgnoredAfterStop";
    case SubmitOutcome::StaleEpoch: return "IgnoredStaleSession";
    case SubmitOutcome::QueueFull: return "DroppedQueueFull";
  }
  return "Queued";
}

}  // namespace orvane::copilot_eval
