#include <gtest/gtest.h>

#include "orvane/calendar/meeting_spaces.hpp"
#include "orvane/cloud/notes_ledger.hpp"
#include "orvane/summarize/notes_route.hpp"
#include "provider_stub.hpp"
#include "summary_env.hpp"

namespace orvane::summarize::cloud_notes {
namespace {

using test_support::ScopedEnv;
using Kind = GatewayError::Kind;

TEST(GatewayClassify, AnswersAndFailures) {
  struct Case {
    const char* name;
    std::uint16_t status;
    nlohmann::json answer;
    std::string expect;  // notes|title|model, or code and detail
  };
  const Case cases[] = {
      {"notes trimmed, no title", 200, {{"notes", "  the notes \n"}}, "the notes||"},
      {"title and model", 200, {{"notes", "n"}, {"title", " T "}, {"usage", {{"model", "m"}}}}, "n|T|m"},
      {"blank notes", 200, {{"notes", "   "}}, "cloud.notes_failed: cloud.notes_failed"},
      {"401 whatever", 401, {{"error", "quota.rate_limited"}}, "cloud.notes_signed_out: cloud.notes_signed_out"},
      {"auth text", 400, {{"error", "auth.required"}}, "cloud.notes_signed_out: cloud.notes_signed_out"},
      {"blocked", 403, {{"error", "user.blocked"}}, "cloud.notes_unavailable: cloud.notes_unavailable"},
      {"busy with wait", 429, {{"retry_after_s", 12.2}}, "cloud.notes_busy: cloud.notes_busy; retry after 13 s"},
      {"busy by text", 400, {{"error", "quota.in_flight"}, {"retry_after_s", -4}},
       "cloud.notes_busy: cloud.notes_busy; retry after 0 s"},
      {"too large", 413, nullptr, "cloud.notes_too_long: cloud.notes_too_long"},
      {"503", 503, nullptr, "cloud.notes_unavailable: cloud.notes_unavailable"},
      {"500 long text", 500, {{"error", std::string(60, 'e')}},
       "cloud.notes_failed (HTTP 500): status 500: " + std::string(40, 'e')},
      {"418 without error", 418, nullptr, "cloud.notes_failed (HTTP 418): status 418: unrecognized answer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = classify(c.status, c.answer);
    const std::string shown = got ? got->notes + "|" + got->title.value_or("") + "|" + got->model.value_or("")
                                  : got.error().failure().display();
    EXPECT_EQ(shown, c.expect);
  }
}

class Routing : public ::testing::Test {
 protected:
  Routing() : url_("PELLUM_CLOUD_URL", "https://cloud.test/"), key_("PELLUM_CLOUD_PUBLISHABLE_KEY", "pk") {
    config.output_dir = env.home() / "meetings";
    std::filesystem::create_directories(config.output_dir);
    config.summarization.engine = "ollama";
  }
  void opt_in(std::optional<std::uint32_t> consent, std::vector<std::string> excluded = {}) {
    cloud::cloud_sync::CloudSettings settings;
    settings.ai_notes = true;
    settings.ai_notes_consent = consent;
    settings.excluded_spaces = std::move(excluded);
    ASSERT_TRUE(cloud::cloud_sync::save_settings(env.home() / "data" / "cloud", settings));
  }
  static GatewaySession session(bool signed_in) {
    return {[signed_in] { return signed_in; },
            []() -> std::expected<std::string, GatewayError> { return std::string("tok"); }};
  }

  test_support::SummaryEnv env;
  ScopedEnv url_, key_;
  config::Config config;
};

TEST_F(Routing, ReasonsInOrder) {
  {
    const ScopedGatewaySessionForTests none(std::nullopt);
    opt_in(2);
    EXPECT_EQ(resolve(config, NotesAudience::Meeting).reason, RouteReason::Unavailable);
  }
  const ScopedGatewaySessionForTests signed_in(session(true));
  opt_in(1);
  EXPECT_EQ(resolve(config, NotesAudience::Meeting).reason, RouteReason::NotOptedIn);
  opt_in(2);
  const NotesRoute route = resolve(config, NotesAudience::Meeting);
  ASSERT_EQ(route.reason, RouteReason::Gateway);
  EXPECT_EQ(route.gateway->timeout, std::chrono::seconds(360));
  EXPECT_EQ(route.gateway->endpoint.base_url, "https://cloud.test");
  EXPECT_EQ(route.gateway->ledger_dir, env.home() / "data" / "cloud");

  config.summarization.engine = "claude";
  EXPECT_EQ(resolve(config, NotesAudience::Meeting).reason, RouteReason::OwnKey);
  config.summarization.engine = "openai-compatible";
  config.summarization.openai_compatible_base_url = "http://localhost:1234/v1";
  EXPECT_EQ(resolve(config, NotesAudience::Meeting).reason, RouteReason::Gateway);
  EXPECT_EQ(resolve(config, NotesAudience::Restricted).reason, RouteReason::Restricted);
  EXPECT_EQ(resolve_new(config, note::markdown::ContentType::Memo).reason, RouteReason::NotMeeting);
  {
    const ScopedEnv no_url("PELLUM_CLOUD_URL", std::nullopt);
    EXPECT_EQ(resolve(config, NotesAudience::Meeting).reason, RouteReason::Unavailable);
  }
  const ScopedGatewaySessionForTests signed_out(session(false));
  EXPECT_EQ(resolve(config, NotesAudience::Meeting).reason, RouteReason::SignedOut);
}

TEST_F(Routing, AudienceOfANote) {
  const std::filesystem::path note = config.output_dir / "2026-01-01 Standup.md";
  test_support::write_text(note, "---\ntitle: x\n---\n");
  calendar::meeting_spaces::SpacesStore store;
  // The store keys a meeting by its path inside the meetings folder.
  EXPECT_EQ(calendar::meeting_spaces::meeting_key(config.output_dir, note).value(), "2026-01-01 Standup.md");
  store.assignments["2026-01-01 Standup.md"] = {"space-1", {}, ""};
  ASSERT_TRUE(calendar::meeting_spaces::save(config.output_dir, store));
  note::markdown::Frontmatter fm;
  cloud::cloud_sync::CloudSettings settings;
  settings.excluded_spaces = {"space-1"};
  EXPECT_EQ(audience_of_file(config, note, fm, settings), NotesAudience::ExcludedSpace);
  fm.sensitivity = note::markdown::Sensitivity::Restricted;
  EXPECT_EQ(audience_of_file(config, note, fm, settings), NotesAudience::Restricted);
  fm.type = note::markdown::ContentType::Memo;
  EXPECT_EQ(audience_of_file(config, note, fm, settings), NotesAudience::NotMeeting);
  settings.excluded_spaces.clear();
  fm = note::markdown::Frontmatter();
  EXPECT_EQ(audience_of_file(config, note, fm, settings), NotesAudience::Meeting);

  // An unreadable spaces file with anything excluded keeps every note local.
  test_support::write_text(calendar::meeting_spaces::store_path(config.output_dir), "{not json");
  test_support::write_text(calendar::meeting_spaces::backup_path(config.output_dir), "{not json");
  settings.excluded_spaces = {"other"};
  fm.type = note::markdown::ContentType::Memo;
  EXPECT_EQ(audience_of_file(config, note, fm, settings), NotesAudience::ExcludedSpace);

  EXPECT_FALSE(calendar::meeting_spaces::meeting_key(config.output_dir, env.home() / "elsewhere.md"));
}

TEST_F(Routing, CallsAreLedgeredAndConsentIsCheckedAgain) {
  test_support::ProviderStub stub;
  opt_in(2);
  PellumAi client{{stub.url(), "pk"}, env.home() / "data" / "cloud", std::chrono::seconds(5),
                  []() -> std::expected<std::string, GatewayError> { return std::string("tok"); }};
  stub.answer(test_support::StubAnswer::json({{"error", "quota.rate_limited"}, {"retry_after_s", 99999999}}, 429));
  const auto answer = client.write({"t", "auto", ""});
  ASSERT_FALSE(answer);
  client.record(answer.error());
  const cloud::cloud_notes::Ledger ledger = cloud::cloud_notes::load_ledger(env.home() / "data" / "cloud");
  EXPECT_EQ(ledger.fell_back, 1u);
  ASSERT_TRUE(ledger.last);
  EXPECT_EQ(ledger.last->code, "cloud.notes_busy");
  const auto at = base::timefmt::parse_rfc3339(ledger.last->at);
  const auto retry = base::timefmt::parse_rfc3339(*ledger.last->retry_at);
  EXPECT_EQ(base::timefmt::unix_seconds(*retry) - base::timefmt::unix_seconds(*at), 2'678'400);

  opt_in(1);
  const auto refused = client.write({"t", "auto", ""});
  EXPECT_EQ(refused.error().kind, Kind::NotConfigured);
  client.record(refused.error());
  EXPECT_EQ(cloud::cloud_notes::load_ledger(env.home() / "data" / "cloud").fell_back, 1u);  // not recorded
  EXPECT_EQ(stub.requests().size(), 1u);                                   // nothing sent

  PellumAi offline{{"http://127.0.0.1:" + std::to_string(test_support::closed_port()), "pk"}, std::nullopt,
                   std::chrono::seconds(5), client.access_token};
  EXPECT_EQ(offline.write({"t", "auto", ""}).error().kind, Kind::Offline);
}

}  // namespace
}  // namespace orvane::summarize::cloud_notes
