// The polish of a finished dictation by a writing provider: one bounded request to the
// provider the settings name (Ollama on this computer, Anthropic, OpenRouter or OpenAI),
// its system prompt and body, and the reply accepted only when it kept the speaker's
// words. Whatever happens, the caller gets a text back: the accepted polish, or the
// input unchanged. Keys come from the provider's variable, else the user's keyring.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/config/config.hpp"
#include "orvane/dictation/polish_modes.hpp"
#include "orvane/dictation/polish_plan.hpp"

namespace orvane::dictation_polish {

using dictation::dictation_polish::PolishDestination;
using dictation::dictation_polish::PolishMode;
using dictation::dictation_polish::PolishPlan;
using dictation::dictation_polish::TextMode;

inline constexpr std::chrono::milliseconds budget_cap{8'000};
inline constexpr std::chrono::milliseconds desktop_budget{450};    // the desktop hook's
inline constexpr std::chrono::milliseconds dictation_budget{8'000};  // the core dictation path's
inline constexpr std::size_t transcript_limit = 24'000;  // bytes; a longer transcript is never sent
inline constexpr std::size_t answer_limit = 128'000;     // bytes; a larger answer is not read
inline constexpr int output_tokens = 4'096;
inline constexpr int max_vocabulary_terms = 24;

// The local model server's port on 127.0.0.1; tests point ORVANE_DICTATION_OLLAMA_PORT at
// a stub. The host is never configurable: the local provider stays on this computer.
inline constexpr std::uint16_t ollama_port = 11434;

// The system prompt's template, byte for byte, with its "{{MODE}}", "{{MODE_RULES}}" and
// "{{VOCAB}}" places.
std::string_view prompt_template();

// The mode's rule for the prompt.
std::string_view mode_rules(PolishMode mode);

// The budget one request may use: above 8 seconds, 8 seconds.
std::chrono::milliseconds capped_budget(std::chrono::milliseconds budget);

// The system prompt for the plan: its mode and at most 24 of its terms, cleaned again.
std::string build_prompt(const PolishPlan& plan);

// The provider's JSON body for the prompt and the transcript, the transcript's own
// "<transcript>" and "</transcript>" (any letter case) neutralised so it cannot leave its
// wrapper.
nlohmann::ordered_json request_body(std::string_view provider, std::string_view model, std::string_view prompt,
                                    std::string_view transcript);

// The polished transcript, or a copy of it: never an error, never longer than the budget
// in the network (a zero budget sends nothing).
std::string polish_for_budget(std::string_view transcript, const config::Config& config, PolishMode mode,
                              const std::vector<std::string>& vocabulary_terms, std::chrono::milliseconds budget);

// Whether a dictation is polished at all, and how: the mode, and the vocabulary terms
// (none when the provider is "none"; else the user's vocabulary store, nothing when it
// cannot be read). The desktop hook and the core dictation path apply the same gates.
struct PolishPass {
  PolishMode mode = PolishMode::Clean;
  std::vector<std::string> terms;
};
std::optional<PolishPass> polish_gates(TextMode text_mode, const config::Config& config,
                                       PolishDestination destination);

// The desktop hook: a replacement text within 450 ms, or none (no polish, nothing
// accepted, or only white space changed). `destination` is the target application's,
// `Other` when one of the user's target rules matched it.
std::optional<std::string> polish_dictation_text(std::string_view text, TextMode text_mode,
                                                 const config::Config& config, PolishDestination destination);

}  // namespace orvane::dictation_polish
