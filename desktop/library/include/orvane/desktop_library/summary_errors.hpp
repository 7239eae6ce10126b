// A failed or missing summary as the desktop shows it: the user error with the right
// code and the provider's name, the meeting's summary status (its stored warning, its
// retry record, whether the notes were written here after the hosted notes failed),
// the retry record's page form, a regeneration's merge notes, and the strict settings
// read the meeting view and a regeneration start with.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "orvane/base/error.hpp"
#include "orvane/base/errors.hpp"
#include "orvane/base/json/record.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_main/summary_providers.hpp"
#include "orvane/desktop_state/settings.hpp"
#include "orvane/jobs/resummarize_text.hpp"
#include "orvane/note/frontmatter.hpp"
#include "orvane/pipeline/summary_retry.hpp"

namespace orvane::desktop_library::summary_errors {

inline constexpr std::string_view hosted_notes_name = "Pellum AI notes";

// What the rules ask of the key store and the hosted notes; an unset member is the
// program's own (the provider key store, the hosted notes route).
struct SummaryErrorServices {
  // The failure that keeps the provider's key from the summarizer, if any: resolving
  // the key (the keyring may be read) or only the remembered failure.
  std::function<std::optional<desktop_main::summary_providers::KeyFailure>(std::string_view provider,
                                                                           bool read_keychain)>
      key_failure;
  // Whether the hosted notes would write a meeting's notes now.
  std::function<bool(const config::Config&)> ai_notes_ready;
};

// The settings read strictly from `config_path`, or "summary.config_unreadable" with
// the detail "configuration_read" (cannot be read) or "configuration_parse".
std::expected<config::Config, UserError> config_unreadable(const std::filesystem::path& config_path);
std::expected<config::Config, UserError> config_unreadable(const desktop_state::Settings& settings);

// The provider's display name: "OpenAI", "Ollama", "Anthropic", "OpenRouter"; for any
// other engine "OpenAI" or "Mistral" by the raw engine, else none.
std::optional<std::string_view> provider_display_name(const config::Config& config);

// The user error of a summary failure `code`, rewritten by the provider in force: a
// missing key told apart by the key store, "summary.not_configured" while no provider
// is saved, hosted failures under "Pellum AI notes" only while the hosted notes are ready.
UserError provider_user_error(std::string_view code, std::string_view detail, const config::Config& config,
                              bool read_keychain, const SummaryErrorServices& services = {});

// The failure code a regeneration error stands for (before the provider's rewrite).
std::string regeneration_code(const ResummarizeError& error);
// The user error of a failed regeneration; a missing key is diagnosed from the keyring.
UserError summary_error_code(const ResummarizeError& error, const config::Config& config,
                             const SummaryErrorServices& services = {});

// {state, attempts, nextAt, code}.
json::Json retry_json(const pipeline::summary_retry::RetryEntry& entry);

// {error, retry, wroteOnMac} of one meeting, or none when it has nothing to report.
// `retry` is its record in the retry queue, if any.
std::optional<json::Json> summary_health(const note::markdown::Frontmatter& frontmatter,
                                         const std::optional<pipeline::summary_retry::RetryEntry>& retry,
                                         const config::Config& config, const SummaryErrorServices& services = {});
// The same with the meeting's record read from the retry queue.
std::optional<json::Json> summary_health(const note::markdown::Frontmatter& frontmatter,
                                         const std::filesystem::path& path, const config::Config& config);

// [{kind, previous, disposition, detail}] of every merge note that was not carried as it was.
json::Json merge_notes_json(const std::vector<jobs::resummarize::MergeNote>& notes);

}  // namespace orvane::desktop_library::summary_errors
