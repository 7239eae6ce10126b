// Why an agent program's command line could not be built or its run gave no answer.
// Each text is the sentence the summary, the title or the Recall chat reports.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "orvane/base/errors.hpp"
#include "orvane/storage/bounded_child.hpp"

namespace orvane::summarize {

struct AgentError {
  // Claude's lean mode has no Read tool, which screenshots need.
  struct LeanWithScreens {};
  // The prompt file could not be written; the private folder's own words.
  struct PromptFile { std::string reason; };
  // A Recall chat isolation contract asked of an agent of another kind (`agent`: the
  // command's file stem).
  struct NotClaude { std::string agent; };
  struct NotCodex { std::string agent; };
  struct NoReadRoot {};
  struct ReadRootNotUtf8 {};
  // The chunked summary's budgets: runs per job, then its wall clock.
  struct CallBudgetExhausted {};
  struct JobTimedOut {};
  struct NotStarted { std::string agent; IoError error; };
  // The output was over the budget the reduction can take.
  struct OutputOverBudget {};
  // The agent closed its input before it had read the prompt.
  struct InputRefused {};
  struct Child { storage::bounded_child::ChildError error; };
  struct TimedOut { std::string agent; std::int64_t seconds = 0; };
  // A status other than 0; the summary quotes the agent's standard error, a title does
  // not.
  struct Exited { std::string agent; std::optional<std::string> stderr_text; };
  struct EmptyOutput { std::string agent; };
  using Variant = std::variant<LeanWithScreens, PromptFile, NotClaude, NotCodex, NoReadRoot, ReadRootNotUtf8,
                               CallBudgetExhausted, JobTimedOut, NotStarted, OutputOverBudget, InputRefused, Child,
                               TimedOut, Exited, EmptyOutput>;

  template <orvane::detail::AlternativeOf<Variant> A>
  AgentError(A alt) : value(std::move(alt)) {}
  std::string text() const;

  Variant value;
};

}  // namespace orvane::summarize
