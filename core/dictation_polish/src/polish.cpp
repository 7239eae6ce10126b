// One polish request within its budget: the gates, the provider table, the key, the
// exchange through the one HTTP client, the usage ledger and the reply check. Every
// way out but an accepted reply is a copy of the transcript.
#include "orvane/dictation_polish/polish.hpp"

#include <spdlog/spdlog.h>

#include <cstdlib>

#include "orvane/base/text/utf8.hpp"
#include "orvane/http/client.hpp"
#include "orvane/dictation/polish_accept.hpp"
#include "provider_table.hpp"
#include "orvane/summarize/provider_keys.hpp"
#include "orvane/summarize/usage_ledger.hpp"
#include "orvane/transcribe/vocabulary.hpp"

namespace orvane::dictation_polish {
namespace {

namespace rules = dictation::dictation_polish;
using namespace provider_table;
using Clock = std::chrono::steady_clock;

// The key from the variable, else the keyring within what is left of the budget;
// trimmed (a pasted line feed would end the header), none when missing or holding a
// control character.
std::optional<std::string> provider_key(std::string_view variable, Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left <= std::chrono::milliseconds::zero()) return std::nullopt;
  summarize::CleanKey key = summarize::clean_key(summarize::read_key(variable, left));
  return std::move(key.key);
}

std::optional<std::string> polish_once(std::string_view transcript, const config::Config& config, PolishMode mode,
                                       const std::vector<std::string>& vocabulary_terms,
                                       std::chrono::milliseconds budget) {
  const Clock::time_point deadline = Clock::now() + capped_budget(budget);
  if (budget <= std::chrono::milliseconds::zero()) return std::nullopt;
  const config::DictationPolishConfig& settings = config.dictation.polish;
  if (settings.provider == "none" || transcript.size() > transcript_limit || settings.model.empty())
    return std::nullopt;

  const std::vector<rules::DictionaryPair> dictionary(config.dictation.experience.dictionary.begin(),
                                                      config.dictation.experience.dictionary.end());
  const std::optional<PolishPlan> plan = rules::plan_with_dictionary(transcript, mode, vocabulary_terms, dictionary);
  if (!plan) return std::nullopt;
  const ProviderRow* row = find_provider(settings.provider);
  if (row == nullptr) return std::nullopt;

  std::string key;
  if (!row->key_variable.empty()) {
    std::optional<std::string> found = provider_key(row->key_variable, deadline);
    if (!found) return std::nullopt;
    key = std::move(*found);
  }
  const std::string url = endpoint(row->provider);
  const nlohmann::ordered_json body = request_body(row->provider, settings.model, build_prompt(*plan), transcript);
  const std::string sent = body.dump();

  // Reading the key took part of the budget; the exchange gets what is left.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left <= std::chrono::milliseconds::zero()) return std::nullopt;
  const auto answered = http::post(url, headers_for(*row, key), sent, http::Limits{left, answer_limit});
  if (!answered || answered->body_failure || answered->status < 200 || answered->status > 299) return std::nullopt;
  const nlohmann::json answer = nlohmann::json::parse(answered->body, nullptr, false);
  if (answer.is_discarded()) return std::nullopt;

  summarize::summary_usage::record_dictation_usage(url, nlohmann::json::parse(sent), answer);

  if (cut_off(answer)) return std::nullopt;
  const std::optional<std::string> reply = reply_text(answer, row->reply);
  if (!reply) return std::nullopt;
  return rules::accept_reply_with_context(transcript, *reply, *plan);
}

}  // namespace

std::chrono::milliseconds capped_budget(std::chrono::milliseconds budget) { return std::min(budget, budget_cap); }

std::string polish_for_budget(std::string_view transcript, const config::Config& config, PolishMode mode,
                              const std::vector<std::string>& vocabulary_terms, std::chrono::milliseconds budget) {
  if (std::optional<std::string> polished = polish_once(transcript, config, mode, vocabulary_terms, budget))
    return std::move(*polished);
  return std::string(transcript);
}

std::optional<PolishPass> polish_gates(TextMode text_mode, const config::Config& config,
                                       PolishDestination destination) {
  const config::DictationConfig& dictation = config.dictation;
  const std::string& style = dictation.experience.writing_style;
  if (style == "literal") return std::nullopt;
  const std::optional<PolishMode> mode =
      rules::mode_for_target(text_mode, style, destination, dictation.polish.modes);
  if (!mode) return std::nullopt;
  // Without the rule cleanup only terminal commands are worth a model pass.
  if (dictation.cleanup_engine == "none" && !(text_mode == TextMode::terminal_code && *mode == PolishMode::Code))
    return std::nullopt;
  PolishPass pass{*mode, {}};
  if (dictation.polish.provider == "none") return pass;
  std::vector<std::string> forms;
  if (auto store = transcribe::vocabulary::load()) {
    for (const auto& entry : store->entries) forms.push_back(entry.canonical);
  } else {
    spdlog::debug("dictation polish: vocabulary unreadable, polishing without it");
  }
  pass.terms = rules::vocabulary_terms(forms);
  return pass;
}

std::optional<std::string> polish_dictation_text(std::string_view text, TextMode text_mode,
                                                 const config::Config& config, PolishDestination destination) {
  const std::optional<PolishPass> pass = polish_gates(text_mode, config, destination);
  if (!pass) return std::nullopt;
  std::string polished = polish_for_budget(text, config, pass->mode, pass->terms, desktop_budget);
  const std::string_view trimmed = base::text::trim_white_space(polished);
  if (trimmed.empty() || trimmed == base::text::trim_white_space(text)) return std::nullopt;
  return polished;
}

}  // namespace orvane::dictation_polish
