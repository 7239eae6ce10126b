// The selected-text rewrite: the settings' gate, one request to the writing provider
// through the one HTTP client, the reply's checks, and the replacement's outcome.
#include "orvane/dictation_polish/command_transfer.hpp"

#include "orvane/base/text/utf8.hpp"
#include "orvane/http/client.hpp"
#include "orvane/dictation/selection_replace.hpp"
#include "orvane/dictation/text_rule.hpp"
#include "orvane/summarize/provider_keys.hpp"
#include "provider_table.hpp"

namespace orvane::dictation_polish::command_transfer {
namespace {

using Clock = std::chrono::steady_clock;
using dictation::command_rewrite::validate_text;

const std::string not_bound = "Could not bind an editable selection; nothing changed.";
const std::string no_rewrite = "The provider returned no rewrite; nothing changed.";

bool blank(std::string_view text) { return base::text::is_blank(text); }

nlohmann::json message(std::string_view role, std::string_view content) {
  return {{"content", content}, {"role", role}};
}

std::expected<std::string, PolishError> exchange(const provider_table::ProviderRow& row, const std::string& body,
                                                 Clock::time_point deadline) {
  std::string key;
  if (!row.key_variable.empty()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    summarize::CleanKey clean = summarize::clean_key(summarize::read_key(row.key_variable, left));
    if (!clean.key) return polish_error("The writing provider is not connected; nothing changed.");
    key = std::move(*clean.key);
  }
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  const std::string reach = "Could not reach your writing provider; nothing changed.";
  if (left <= std::chrono::milliseconds::zero()) return polish_error(reach);
  const auto answered = http::post(provider_table::endpoint(row.provider), provider_table::headers_for(row, key), body,
                                   {left, rewrite_answer_limit});
  if (!answered || (answered->status >= 400 && answered->status <= 599)) return polish_error(reach);
  if (answered->status < 200 || answered->status > 299)
    return polish_error("Your writing provider refused the rewrite; nothing changed.");
  if (answered->body_failure) return polish_error("Could not read the rewrite; nothing changed.");
  return std::move(answered->body);
}

}  // namespace

std::expected<void, PolishError> preflight(const config::Config& config) {
  const config::VoiceLiveConfig& live = config.voice_live;
  if (!live.enabled || !live.allow_cloud || !live.text_input || !live.clipboard || !live.command_rewrite_shortcut ||
      blank(*live.command_rewrite_shortcut)) {
    return polish_error("Turn on selected-text commands and text/clipboard sharing before rewriting.");
  }
  const config::DictationPolishConfig& polish = config.dictation.polish;
  const bool known = polish.provider == "anthropic" || polish.provider == "openai" || polish.provider == "ollama" ||
                     polish.provider == "openrouter";
  if (!known || blank(polish.model))
    return polish_error("Choose a dictation writing provider and model before rewriting.");
  return {};
}

bool provider_ready(const config::Config& config, std::chrono::milliseconds limit) {
  const provider_table::ProviderRow* row = provider_table::find_provider(config.dictation.polish.provider);
  if (row == nullptr) return false;
  if (row->key_variable.empty()) return true;
  return summarize::clean_key(summarize::read_key(row->key_variable, limit)).key.has_value();
}

nlohmann::json rewrite_body(std::string_view provider, std::string_view model, std::string_view instruction,
                            std::string_view selected_text) {
  nlohmann::ordered_json user = nlohmann::ordered_json::object();
  user["instruction"] = instruction;
  user["selected_text"] = selected_text;
  const std::string content = user.dump();
  nlohmann::json body = nlohmann::json::object();  // std::map underneath: keys in byte order
  body["model"] = model;
  if (provider == "anthropic") {
    body["max_tokens"] = rewrite_output_tokens;
    body["system"] = system_prompt;
    body["messages"] = nlohmann::json::array({message("user", content)});
    return body;
  }
  body["messages"] = nlohmann::json::array({message("system", system_prompt), message("user", content)});
  if (provider == "openai") body["max_completion_tokens"] = rewrite_output_tokens;
  if (provider == "openrouter") body["max_tokens"] = rewrite_output_tokens;
  if (provider == "ollama") {
    body["stream"] = false;
    body["options"] = {{"num_predict", rewrite_output_tokens}, {"temperature", 0}};
  }
  return body;
}

std::expected<std::string, PolishError> parse_rewrite_reply(std::string_view provider, const nlohmann::json& reply) {
  if (provider_table::cut_off(reply))
    return polish_error("The rewrite was cut short; nothing changed.");
  const provider_table::ProviderRow* row = provider_table::find_provider(provider);
  if (row == nullptr) return polish_error(no_rewrite);
  std::optional<std::string> text = provider_table::reply_text(reply, row->reply);
  if (!text) return polish_error(no_rewrite);
  if (auto ok = validate_text(*text); !ok) return polish_error(ok.error().text());
  if (blank(*text)) return polish_error(no_rewrite);
  if (text->find("<think>") != std::string::npos || text->find("</think>") != std::string::npos)
    return polish_error("The provider returned reasoning instead of a rewrite; nothing changed.");
  return std::move(*text);
}

std::expected<CapturedSelection, PolishError> CapturedSelection::capture(const config::Config& config,
                                                                         selection::SelectionHost& host) {
  if (auto ok = preflight(config); !ok) return std::unexpected(ok.error());
  const std::vector<std::string>& approved = config.voice_live.text_input_apps;
  auto read = selection::read_selected_text(host, approved);
  if (!read) return polish_error(read.error().text());
  if (read->selected_text.empty()) return polish_error(not_bound);
  if (auto ok = validate_text(read->selected_text); !ok) return polish_error(ok.error().text());
  if (read->bundle_id.empty() || read->selection_id.empty()) return polish_error(not_bound);
  return CapturedSelection{read->bundle_id, read->selected_text, read->selection_id, approved};
}

std::expected<std::string, PolishError> CapturedSelection::rewrite(const config::Config& config,
                                                                   std::string_view instruction) const {
  if (auto ok = preflight(config); !ok) return std::unexpected(ok.error());
  if (auto ok = validate_text(instruction); !ok) return polish_error(ok.error().text());
  const Clock::time_point deadline = Clock::now() + rewrite_limit;
  const std::string& provider = config.dictation.polish.provider;
  const provider_table::ProviderRow* row = provider_table::find_provider(provider);
  const std::string body = rewrite_body(provider, config.dictation.polish.model, instruction, selected_text).dump();
  auto answer = exchange(*row, body, deadline);
  if (!answer) return std::unexpected(answer.error());
  const nlohmann::json reply = nlohmann::json::parse(*answer, nullptr, false);
  if (reply.is_discarded()) return polish_error("Could not read the rewrite; nothing changed.");
  return parse_rewrite_reply(provider, reply);
}

ReplaceOutcome CapturedSelection::replace(selection::SelectionHost& host, std::string_view rewrite,
                                          const std::atomic<bool>& cancelled) const {
  const auto report = selection::replace_selection(host, bundle_id, rewrite, selected_text, selection_id, approved,
                                                   cancelled);
  if (!report) {
    return report.error().text() == "The destination changed; nothing inserted. Read the selection again."
               ? ReplaceOutcome::DestinationChanged
               : ReplaceOutcome::Failed;
  }
  if (!report->inserted) return ReplaceOutcome::Unverified;
  if (report->clipboard_restored == false) return ReplaceOutcome::ClipboardNotRestored;
  return ReplaceOutcome::Replaced;
}

Requests& Requests::process() {
  static Requests registry;
  return registry;
}

}  // namespace orvane::dictation_polish::command_transfer
