// The summary failure rules: which code and provider name a failure is shown with, and
// the small status a meeting's view carries about its summary.
#include "orvane/desktop_library/summary_errors.hpp"

#include <variant>

#include "orvane/desktop_main/summary_providers_rows.hpp"
#include "orvane/summarize/notes_route.hpp"

namespace orvane::desktop_library::summary_errors {

namespace fs = std::filesystem;
namespace sr = pipeline::summary_retry;
using desktop_main::summary_providers::KeyFailure;

namespace {

std::optional<desktop_main::summary_providers::KeyFailure> store_key_failure(std::string_view provider,
                                                                             bool read_keychain) {
  if (!read_keychain) return desktop_main::summary_providers::cached_key_failure(provider);
  const desktop_main::summary_providers::ProviderKeyLookup lookup =
      desktop_main::summary_providers::resolve_provider_key(provider);
  if (lookup.kind != desktop_main::summary_providers::ProviderKeyLookup::Kind::Failed) return std::nullopt;
  return lookup.failure;
}

bool hosted_route_ready(const config::Config& config) {
  namespace cn = summarize::cloud_notes;
  return cn::resolve(config, cn::NotesAudience::Meeting).reason == cn::RouteReason::Gateway;
}

bool ai_notes_ready(const config::Config& config, const SummaryErrorServices& services) {
  return services.ai_notes_ready ? services.ai_notes_ready(config) : hosted_route_ready(config);
}

bool keyed_provider(std::string_view id) { return id == "openrouter" || id == "anthropic" || id == "openai"; }

// A provider's failure is shown as "<code> (HTTP n): detail"; its code is the leading
// dotted word.
std::string provider_failure_code(std::string_view failure) {
  const std::size_t end = failure.find_first_of(" :");
  const std::string_view word = failure.substr(0, end);
  if (word.find('.') == std::string_view::npos || word.front() == '.' || word.back() == '.') return "summary.failed";
  return std::string(word);
}

std::string_view state_form(sr::RetryState state) { return json::enum_form(state); }

}  // namespace

std::expected<config::Config, UserError> config_unreadable(const fs::path& config_path) {
  return config_unreadable(desktop_state::Settings(config_path));
}

std::expected<config::Config, UserError> config_unreadable(const desktop_state::Settings& settings) {
  auto config = settings.load_strict();
  if (config) return std::move(*config);
  const bool unreadable = std::holds_alternative<config::ConfigLoadError::Unreadable>(config.error().reason);
  return std::unexpected(
      UserError::make("summary.config_unreadable", std::nullopt, unreadable ? "configuration_read" : "configuration_parse"));
}

std::optional<std::string_view> provider_display_name(const config::Config& config) {
  const std::string id = desktop_main::summary_providers::summary_provider_id(config.summarization);
  if (id == "openai") return "OpenAI";
  if (id == "ollama") return "Ollama";
  if (id == "anthropic") return "Anthropic";
  if (id == "openrouter") return "OpenRouter";
  if (id != "legacy") return std::nullopt;
  if (config.summarization.engine == "openai") return "OpenAI";
  if (config.summarization.engine == "mistral") return "Mistral";
  return std::nullopt;
}

UserError provider_user_error(std::string_view code, std::string_view detail, const config::Config& config,
                              bool read_keychain, const SummaryErrorServices& services) {
  const std::string provider = desktop_main::summary_providers::summary_provider_id(config.summarization);
  std::string rewritten(code);
  if (code == "summary.key_missing" && keyed_provider(provider)) {
    const std::optional<desktop_main::summary_providers::KeyFailure> failure =
        services.key_failure ? services.key_failure(provider, read_keychain)
                             : store_key_failure(provider, read_keychain);
    if (failure) rewritten = desktop_main::summary_providers::key_failure_code(*failure);
  }
  const bool hosted = ai_notes_ready(config, services);
  if (hosted && rewritten.starts_with("cloud.")) return UserError::make(rewritten, hosted_notes_name, detail);
  if (provider == "none" && !hosted)
    rewritten = "summary.not_configured";
  else if (rewritten.starts_with("cloud."))
    rewritten = "summary.failed";
  else if (rewritten == "summary.not_configured")
    rewritten = "summary.failed";
  return UserError::make(rewritten, provider_display_name(config), detail);
}

std::string regeneration_code(const ResummarizeError& error) {
  using E = ResummarizeError;
  if (std::holds_alternative<E::ConcurrentEdit>(error.value)) return "summary.changed_while_writing";
  if (const auto* provider = std::get_if<E::ProviderFailed>(&error.value)) return provider_failure_code(provider->failure);
  if (const auto* nothing = std::get_if<E::SummarizeFailed>(&error.value)) {
    if (nothing->reason == "disabled") return "summary.not_configured";
    if (nothing->reason == "empty_summary" || nothing->reason == "unstructured_output") return "summary.empty";
  }
  return "summary.failed";
}

UserError summary_error_code(const ResummarizeError& error, const config::Config& config,
                             const SummaryErrorServices& services) {
  return provider_user_error(regeneration_code(error), error.text(), config, true, services);
}

json::Json retry_json(const sr::RetryEntry& entry) {
  json::Json out = json::Json::object();
  out["state"] = std::string(state_form(entry.state));
  out["attempts"] = entry.attempts;
  out["nextAt"] = entry.next_at;
  out["code"] = entry.code;
  return out;
}

std::optional<json::Json> summary_health(const note::markdown::Frontmatter& fm, const std::optional<sr::RetryEntry>& retry,
                                         const config::Config& config, const SummaryErrorServices& services) {
  std::optional<UserError> error;
  const auto warning = std::ranges::find_if(fm.processing_warnings, [](const note::markdown::ProcessingWarning& w) {
    return w.step == "summarize" && w.reason != "summary_coverage_incomplete";
  });
  if (warning != fm.processing_warnings.end()) {
    std::string code = warning->reason.find('.') != std::string::npos ? warning->reason : "summary.failed";
    // A retry since the note was written knows the latest failure better than the note does.
    if (retry && retry->attempts >= 1 && retry->state != sr::RetryState::Resolved && !retry->code.empty())
      code = retry->code;
    error = provider_user_error(code, warning->reason, config, false, services);
  } else if (desktop_main::summary_providers::summary_provider_id(config.summarization) == "none" &&
             !ai_notes_ready(config, services)) {
    error = UserError::make("summary.not_configured", std::nullopt, "no summary provider is saved");
  }
  std::optional<std::string> wrote_here;
  if (fm.summarization && fm.summarization->reason && fm.summarization->reason->starts_with("cloud."))
    wrote_here = fm.summarization->reason;
  if (!wrote_here && !error && !(retry && retry->state == sr::RetryState::Resolved)) return std::nullopt;

  json::Json out = json::Json::object();
  if (error) {
    json::Json wire;
    to_json(wire, *error);
    out["error"] = std::move(wire);
  } else {
    out["error"] = nullptr;
  }
  out["retry"] = retry ? retry_json(*retry) : json::Json(nullptr);
  out["wroteOnMac"] = wrote_here ? json::Json(*wrote_here) : json::Json(nullptr);
  return out;
}

std::optional<json::Json> summary_health(const note::markdown::Frontmatter& fm, const fs::path& path,
                                         const config::Config& config) {
  return summary_health(fm, sr::status(path), config);
}

json::Json merge_notes_json(const std::vector<jobs::resummarize::MergeNote>& notes) {
  using O = jobs::resummarize::MergeOutcome;
  json::Json out = json::Json::array();
  for (const jobs::resummarize::MergeNote& n : notes) {
    if (std::holds_alternative<O::Carried>(n.outcome.value)) continue;
    json::Json row = json::Json::object();
    row["kind"] = n.kind;
    row["previous"] = n.subject;
    const auto& outcome = n.outcome.value;
    if (const auto* conflict = std::get_if<O::CarriedWithConflict>(&outcome)) {
      row["disposition"] = "carried-with-conflict";
      row["detail"] = conflict->conflicts;
    } else {
      row["disposition"] = std::holds_alternative<O::Kept>(outcome)      ? "kept-unmatched"
                           : std::holds_alternative<O::Dropped>(outcome) ? "dropped"
                                                                         : "ambiguous";
    }
    if (!row.contains("detail")) row["detail"] = nullptr;
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace orvane::desktop_library::summary_errors
