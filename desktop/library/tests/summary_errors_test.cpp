// The summary failure rules as tables: the code and provider name a failure is shown
// with, a regeneration error's code, a meeting's summary status from its warnings, its
// retry record and the hosted fallback, the retry record's page form and the merge notes.
#include "orvane/desktop_library/summary_errors.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::desktop_library::summary_errors {
namespace {

using desktop_main::summary_providers::KeyFailure;
namespace fs = std::filesystem;
namespace sr = pipeline::summary_retry;

config::Config with_engine(std::string_view engine, std::string_view base_url = "") {
  config::Config config;
  config.summarization.engine = std::string(engine);
  if (!base_url.empty()) config.summarization.openai_compatible_base_url = std::string(base_url);
  return config;
}

const config::Config none = with_engine("none");
const config::Config openai = with_engine("openai-compatible", "https://api.openai.com/v1");
const config::Config claude = with_engine("claude");
const config::Config ollama = with_engine("ollama");
const config::Config custom = with_engine("openai-compatible", "http://10.0.0.5:8080/v1");
const config::Config mistral = with_engine("mistral");

SummaryErrorServices fixed(bool hosted,
                           std::optional<desktop_main::summary_providers::KeyFailure> failure = std::nullopt) {
  return {[failure](std::string_view, bool) { return failure; }, [hosted](const config::Config&) { return hosted; }};
}

TEST(ProviderUserError, CodeAndProviderByTheSettings) {
  struct Case {
    const char* name;
    std::string_view code;
    const config::Config& config;
    bool hosted;
    std::optional<desktop_main::summary_providers::KeyFailure> failure;
    std::string_view want_code;
    std::string_view want_in_message;
  };
  const Case cases[] = {
      {"no provider: any code reads not configured", "summary.rate_limited", none, false, {}, "summary.not_configured",
       "hasn’t written notes yet"},
      {"a stored not-configured once a provider is chosen", "summary.not_configured", claude, false, {},
       "summary.failed", "couldn’t write notes"},
      {"a hosted code while hosted notes are ready", "cloud.notes_offline", none, true, {}, "cloud.notes_offline",
       "Pellum AI notes"},
      {"a hosted code otherwise", "cloud.notes_offline", claude, false, {}, "summary.failed", "couldn’t write notes"},
      {"other codes pass through with the provider's name", "summary.rate_limited", claude, false, {},
       "summary.rate_limited", "Anthropic is getting"},
      {"a missing key the keyring refused", "summary.key_missing", openai, false, KeyFailure::Denied,
       "summary.key_denied", "your OpenAI key"},
      {"a missing key the keyring could not be asked for", "summary.key_missing", openai, false,
       KeyFailure::Unavailable, "summary.key_unavailable", "your OpenAI key"},
      {"a missing key whose data is damaged", "summary.key_missing", claude, false, KeyFailure::Corrupt,
       "summary.key_corrupt", "your saved Anthropic key"},
      {"a missing key found missing", "summary.key_missing", claude, false, KeyFailure::Missing,
       "summary.key_missing", "Your Anthropic key"},
      {"a missing key with no failure known", "summary.key_missing", openai, false, {}, "summary.key_missing",
       "Your OpenAI key"},
      {"Ollama has no key to diagnose", "summary.key_missing", ollama, false, KeyFailure::Denied,
       "summary.key_missing", "Your Ollama key"},
      {"a custom endpoint names no provider", "summary.key_missing", custom, false, KeyFailure::Denied,
       "summary.key_missing", "Your summary provider key"},
      {"a direct engine by its raw name", "summary.rate_limited", mistral, false, {}, "summary.rate_limited",
       "Mistral is getting"},
  };
  for (const Case& c : cases) {
    const UserError e = provider_user_error(c.code, "why", c.config, false, fixed(c.hosted, c.failure));
    EXPECT_EQ(e.code, c.want_code) << c.name;
    EXPECT_NE(e.message.find(c.want_in_message), std::string::npos) << c.name << ": " << e.message;
    EXPECT_EQ(e.detail, "why") << c.name;
  }
}

TEST(ProviderUserError, TheKeyringIsReadOnlyWhenAsked) {
  std::vector<std::pair<std::string, bool>> asked;
  SummaryErrorServices services = fixed(false);
  services.key_failure = [&](std::string_view provider, bool read) {
    asked.emplace_back(provider, read);
    return std::optional<desktop_main::summary_providers::KeyFailure>();
  };
  (void)provider_user_error("summary.key_missing", "", openai, false, services);
  (void)provider_user_error("summary.failed", "", openai, true, services);
  (void)summary_error_code(ResummarizeError(ResummarizeError::ProviderFailed{"openai", "summary.key_missing: none"}),
                           openai, services);
  EXPECT_EQ(asked, (std::vector<std::pair<std::string, bool>>{{"openai", false}, {"openai", true}}));
}

TEST(SummaryErrorCode, ARegenerationErrorsCode) {
  using E = ResummarizeError;
  const std::pair<ResummarizeError, std::string_view> cases[] = {
      {E(E::ConcurrentEdit{}), "summary.changed_while_writing"},
      {E(E::ProviderFailed{"claude", "summary.rate_limited (HTTP 429): slow down"}), "summary.rate_limited"},
      {E(E::ProviderFailed{"claude", "network.offline: no route"}), "network.offline"},
      {E(E::ProviderFailed{"claude", "something broke"}), "summary.failed"},
      {E(E::SummarizeFailed{"claude", "disabled"}), "summary.failed"},  // a provider is chosen now
      {E(E::SummarizeFailed{"claude", "empty_summary"}), "summary.empty"},
      {E(E::SummarizeFailed{"claude", "unstructured_output"}), "summary.empty"},
      {E(E::SummarizeFailed{"claude", "provider_error"}), "summary.failed"},
      {E(E::Unsupported{"no transcript"}), "summary.failed"},
  };
  for (const auto& [error, want] : cases) {
    const UserError e = summary_error_code(error, claude, fixed(false));
    EXPECT_EQ(e.code, want) << error.text();
    EXPECT_EQ(e.detail, base::error::safe_detail(error.text()));
  }
  EXPECT_EQ(summary_error_code(E(E::SummarizeFailed{"none", "disabled"}), none, fixed(false)).code,
            "summary.not_configured");
}

note::markdown::ProcessingWarning warn(std::string step, std::string reason) {
  note::markdown::ProcessingWarning w;
  w.step = std::move(step);
  w.reason = std::move(reason);
  return w;
}

note::markdown::Frontmatter with_warnings(std::vector<note::markdown::ProcessingWarning> warnings,
                                          std::optional<std::string> hosted_reason = std::nullopt) {
  note::markdown::Frontmatter fm;
  fm.processing_warnings = std::move(warnings);
  if (hosted_reason) {
    fm.summarization.emplace();
    fm.summarization->reason = hosted_reason;
  }
  return fm;
}

sr::RetryEntry record(sr::RetryState state, std::uint32_t attempts, std::string code) {
  return {"/m/a.md", std::move(code), attempts, 1'700'000'000, state, 1'699'999'000};
}

TEST(SummaryHealth, WhatAMeetingReports) {
  struct Case {
    const char* name;
    note::markdown::Frontmatter fm;
    std::optional<sr::RetryEntry> retry;
    const config::Config& config;
    std::string want;  // the status's error code, retry state and hosted reason, or "none"
  };
  const Case cases[] = {
      {"a coverage warning alone is no error", with_warnings({warn("summarize", "summary_coverage_incomplete")}), {},
       claude, "none"},
      {"a reason without a full stop", with_warnings({warn("summarize", "timeout")}), {}, claude, "summary.failed - -"},
      {"a coded reason is the code", with_warnings({warn("summarize", "summary.rate_limited")}), {}, claude,
       "summary.rate_limited - -"},
      {"the first summarize warning past coverage",
       with_warnings({warn("transcribe", "slow"), warn("summarize", "summary_coverage_incomplete"),
                      warn("summarize", "summary.provider_down")}),
       {}, claude, "summary.provider_down - -"},
      {"a tried retry's code replaces the note's", with_warnings({warn("summarize", "summary.rate_limited")}),
       record(sr::RetryState::Scheduled, 1, "network.offline"), claude, "network.offline scheduled -"},
      {"an untried retry keeps the note's", with_warnings({warn("summarize", "summary.rate_limited")}),
       record(sr::RetryState::Scheduled, 0, "network.offline"), claude, "summary.rate_limited scheduled -"},
      {"no warning, a provider, a scheduled retry", with_warnings({}), record(sr::RetryState::Scheduled, 1, "x.y"),
       claude, "none"},
      {"no warning, a resolved retry", with_warnings({}), record(sr::RetryState::Resolved, 2, ""), claude,
       "- resolved -"},
      {"no warning and no provider", with_warnings({}), {}, none, "summary.not_configured - -"},
      {"written here after the hosted notes timed out", with_warnings({}, "cloud.notes_timeout"), {}, claude,
       "- - cloud.notes_timeout"},
      {"a local reason is no hosted fallback", with_warnings({}, "local"), {}, claude, "none"},
  };
  for (const Case& c : cases) {
    const auto got = summary_health(c.fm, c.retry, c.config, fixed(false));
    std::string seen = "none";
    if (got) {
      const json::Json& s = *got;
      seen = (s["error"].is_null() ? std::string("-") : s["error"]["code"].get<std::string>()) + " " +
             (s["retry"].is_null() ? std::string("-") : s["retry"]["state"].get<std::string>()) + " " +
             (s["wroteOnMac"].is_null() ? std::string("-") : s["wroteOnMac"].get<std::string>());
    }
    EXPECT_EQ(seen, c.want) << c.name;
  }
}

TEST(SummaryHealth, TheWarningsReasonIsTheDetailAndTheWireFormIsTheUserErrors) {
  const auto got = summary_health(with_warnings({warn("summarize", "timeout")}), std::nullopt, claude, fixed(false));
  ASSERT_TRUE(got);
  const json::Json& error = (*got)["error"];
  EXPECT_EQ(error["detail"], "timeout");
  std::vector<std::string> keys;
  for (const auto& [key, value] : error.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"code", "area", "message", "action", "detail", "id", "transient"}));
}

TEST(RetryJson, KeysInOrder) {
  EXPECT_EQ(json::dump(retry_json(record(sr::RetryState::GaveUp, 3, "summary.rate_limited"))),
            R"({"state":"gave_up","attempts":3,"nextAt":1700000000,"code":"summary.rate_limited"})");
}

TEST(MergeNotesJson, CarriedNotesAreLeftOut) {
  using O = jobs::resummarize::MergeOutcome;
  using N = jobs::resummarize::MergeNote;
  EXPECT_EQ(json::dump(merge_notes_json({N{"a", O{O::Carried{}}, "decision"}, N{"b", O{O::Carried{}}, "action_item"}})),
            "[]");
  const std::vector<N> notes = {
      N{"Ship it", O{O::CarriedWithConflict{"due kept as 2026-01-02 (regenerated pass said 2026-01-09)"}}, "action_item"},
      N{"Old", O{O::Carried{}}, "decision"},
      N{"Keep", O{O::Kept{}}, "decision"},
      N{"Gone", O{O::Dropped{}}, "action_item"},
      N{"Two", O{O::Ambiguous{}}, "action_item"},
  };
  EXPECT_EQ(json::dump(merge_notes_json(notes)),
            R"([{"kind":"action_item","previous":"Ship it","disposition":"carried-with-conflict",)"
            R"x("detail":"due kept as 2026-01-02 (regenerated pass said 2026-01-09)"},)x"
            R"({"kind":"decision","previous":"Keep","disposition":"kept-unmatched","detail":null},)"
            R"({"kind":"action_item","previous":"Gone","disposition":"dropped","detail":null},)"
            R"({"kind":"action_item","previous":"Two","disposition":"ambiguous","detail":null}])");
}

TEST(ConfigUnreadable, ReadAndParseFailuresAreToldApart) {
  test_support::TempDir dir;
  const auto missing = config_unreadable(dir / "none" / "config.toml");
  std::ofstream(dir / "bad.toml") << "output_dir = [\n";
  const auto malformed = config_unreadable(dir / "bad.toml");
  ASSERT_FALSE(malformed);
  EXPECT_EQ(malformed.error().code, "summary.config_unreadable");
  EXPECT_EQ(malformed.error().detail, "configuration_parse");
  if (!missing) {
    EXPECT_EQ(missing.error().detail, "configuration_read");
  }
  fs::create_directories(dir / "dir.toml");
  const auto unreadable = config_unreadable(dir / "dir.toml");
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().detail, "configuration_read");
}

}  // namespace
}  // namespace orvane::desktop_library::summary_errors
