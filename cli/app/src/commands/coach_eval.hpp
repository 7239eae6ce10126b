// `pellum coach eval`: the coaching corpus replayed against the scripted model with its
// quality baselines, or sent request by request to a real local model to measure it.
// Reports go to standard output.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/error.hpp"
#include "commands/coach_eval_records.hpp"
#include "orvane/copilot_coach/model.hpp"
#include "orvane/copilot_eval/fixture.hpp"

namespace orvane::cli_app {

// The scripted suite unless `--model` names a tag (after trimming); the suite fails
// with "copilot eval baseline failed" once its report is printed.
struct CoachEvalOptions {
  std::optional<std::filesystem::path> fixtures;
  std::optional<std::string> model;
  bool accelerated = false;
  bool json = false;
};

CliResult<> cmd_copilot_eval(const CoachEvalOptions& options);

// How the model replay waits between entries outside accelerated mode, a seam for tests.
using EvalSleep = std::function<void(std::chrono::milliseconds)>;

// Every transcript entry of every fixture sent to `model` as the coaching request it
// would be in a session, the answers put through the mode's nudge policy and scored
// against the labels. A failed request is kept in its sample and the replay goes on.
ModelEvalReport replay_model(const std::vector<copilot_eval::EvalFixture>& fixtures,
                             const copilot_coach::CopilotModel& model, std::string_view tag, bool accelerated,
                             const EvalSleep& sleep);

// The four lines `coach eval --model` prints without `--json`.
std::string render_model_eval_table(const ModelEvalReport& report);

}  // namespace orvane::cli_app
