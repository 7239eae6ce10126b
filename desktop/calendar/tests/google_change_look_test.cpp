// The change look against a Google stand-in: which calendars it watches, when it reads
// Google in full and the reason it logs, an unchanged look that only renews the check
// time, and a settings change during a look that leaves the state alone.
#include "orvane/desktop_calendar/google_change_look.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "google_account_fixture.hpp"
#include "orvane/base/logging.hpp"
#include "orvane/desktop_calendar/google_backoff.hpp"

namespace orvane::desktop_calendar::google_calendar {
namespace change_look_tests {

using namespace std::chrono_literals;
using calendar_changes::WatchedCalendar;
using test::change_check;
using test::GoogleAnswer;
using test::GoogleRequest;
using Stub = desktop_test_support::GoogleStub;

json::Json summary(std::string_view id) { return json::Json{{"id", id}, {"title", "T"}}; }

TEST(WatchedCalendars, TheSelectionAndTheConnectedAccountsDecide) {
  config::CalendarConfig settings;
  settings.set_sources({config::CalendarSource::Google});
  settings.google_accounts = {{"a", "a@example.com"}, {"b", "b@example.com"}};
  const std::vector<json::Json> summaries = {summary("a::work"), summary("a::home"), summary("gone::x"),
                                             summary("nokey"),   json::Json{{"id", 7}}, summary("b::team::x")};
  const auto keys = [&](const config::CalendarConfig& s) {
    std::vector<std::string> out;
    for (const auto& w : watched_calendars(s, summaries)) out.push_back(w.account_id + "|" + w.google_calendar_id);
    return out;
  };
  EXPECT_EQ(keys(settings), (std::vector<std::string>{"a|work", "a|home", "b|team::x"}));

  config::CalendarConfig chosen = settings;
  chosen.selected_calendar_ids = std::vector<std::string>{"a::work", "b::team::x"};
  chosen.selection_sources = {"google"};
  EXPECT_EQ(keys(chosen), (std::vector<std::string>{"a|work", "b|team::x"}));
  // A selection made for the system calendar only does not narrow Google's.
  chosen.selection_sources = {"macos"};
  EXPECT_EQ(keys(chosen), (std::vector<std::string>{"a|work", "a|home", "b|team::x"}));
}

TEST(FullReadNeeded, ForcedFailedStaleOrOld) {
  const Monotonic::time_point now = Monotonic::now();
  const auto state = [&](std::optional<Monotonic::time_point> succeeded, std::optional<std::string> error = {},
                         bool stale = false) {
    GoogleCalendarState s;
    s.succeeded_at = succeeded;
    s.error = std::move(error);
    s.stale = stale;
    return s;
  };
  const struct {
    const char* what;
    GoogleCalendarState state;
    bool force, needed;
  } cases[] = {
      {"a good read 10 s ago", state(now - 10s), false, false},
      {"forced", state(now - 10s), true, true},
      {"never a good read", state(std::nullopt), false, true},
      {"the last read failed", state(now - 10s, "Could not update Google Calendar."), false, true},
      {"the saved feed only", state(now - 10s, std::nullopt, true), false, true},
      {"899 s ago", state(now - 899s), false, false},
      {"900 s ago", state(now - 900s), false, true},
      {"a clock that reads earlier", state(now + 5s), false, false},
  };
  for (const auto& c : cases) EXPECT_EQ(full_read_needed(c.state, c.force, now), c.needed) << c.what;
}

// The change look's fixture: the state holds the calendar "work" of account "a".
class ChangeLook : public test::GoogleAccountFixture {
 protected:
  void SetUp() override {
    test::GoogleAccountFixture::SetUp();
    generation_ = settings_generation();
  }

  // A good read `ago` before now (none: never), with `sync` stored for "a::work".
  void prepare(std::optional<std::chrono::seconds> ago, std::optional<std::string> sync) {
    auto locked = lock_feed_state();
    locked.state = GoogleCalendarState{};
    locked.state.calendars = {summary("a::work"), summary("a::home"), summary("gone::x")};
    if (ago) {
      locked.state.succeeded_at = locked.state.attempted_at = Monotonic::now() - *ago;
      locked.state.last_updated = "2026-01-01T00:00:00Z";
    }
    locked.lock.unlock();
    std::map<std::string, std::string> tokens;
    if (sync) tokens.emplace("a::work", *sync);
    generation_map_put(generation_, tokens);
  }

  std::vector<nlohmann::json> calendar_reads() {
    std::vector<nlohmann::json> lines;
    std::ifstream in(base::logging::log_path());
    for (std::string line; std::getline(in, line);) {
      auto entry = nlohmann::json::parse(line, nullptr, false);
      if (entry.is_object() && entry.value("step", "") == "calendar_read") lines.push_back(entry);
    }
    return lines;
  }

  std::size_t calendar_lists() { return stub_.count(Stub::calendar_list_path); }

  std::uint64_t generation_ = 0;
};

TEST_F(ChangeLook, NothingToLookAtWithoutGoogleOrAnAccount) {
  prepare(std::nullopt, std::nullopt);
  test_support::write_text(config_, "[calendar]\nenabled = true\nsources = [\"google\"]\n");
  EXPECT_EQ(look_for_changes(settings_, true), std::nullopt);
  write_settings(R"(sources = ["macos"])");
  EXPECT_EQ(look_for_changes(settings_, true), std::nullopt);
  EXPECT_TRUE(stub_.requests().empty());
  EXPECT_TRUE(calendar_reads().empty());
}

TEST_F(ChangeLook, AnUnchangedLookAsksOnlyForChangesAndRenewsTheCheckTime) {
  write_settings("sources = [\"google\"]\nselection_sources = [\"google\"]\nselected_calendar_ids = [\"a::work\"]");
  prepare(10s, "s1");
  EXPECT_EQ(look_for_changes(settings_, false), std::nullopt);
  // One request: the selected calendar of the connected account, with its token.
  const auto requests = stub_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/calendar/v3/calendars/work/events");
  EXPECT_EQ(requests[0].query.at("syncToken"), "s1");
  EXPECT_EQ(requests[0].query.at("fields"), "nextPageToken,nextSyncToken,items(id)");
  EXPECT_EQ(requests[0].authorization, "Bearer token-a");
  EXPECT_EQ(generation_map_get(generation_), (std::map<std::string, std::string>{{"a::work", "sync-1"}}));
  const GoogleCalendarState state = state_copy();
  ASSERT_TRUE(state.checked_at);
  EXPECT_TRUE(base::timefmt::parse_rfc3339(*state.checked_at)) << *state.checked_at;
  EXPECT_TRUE(calendar_reads().empty());
}

TEST_F(ChangeLook, ASettingsChangeDuringTheLookRecordsNothing) {
  prepare(10s, "s1");
  lock_feed_state().state.calendars = {summary("a::work")};
  stub_.intercept([moved = false](const GoogleRequest&) mutable -> std::optional<GoogleAnswer> {
    if (!std::exchange(moved, true)) bump_settings_generation();
    return std::nullopt;
  });
  EXPECT_EQ(look_for_changes(settings_, false), std::nullopt);
  const GoogleCalendarState state = state_copy();
  EXPECT_EQ(state.checked_at, std::nullopt);
  EXPECT_EQ(state.attempted_at, std::nullopt);
  EXPECT_TRUE(generation_map_get(settings_generation()).empty());
}

TEST_F(ChangeLook, EachFullReadIsLoggedWithItsReason) {
  using Handler = Stub::Handler;
  const Handler as_google = [](const GoogleRequest&) { return std::optional<GoogleAnswer>(); };
  const Handler failing_check = [](const GoogleRequest& request) -> std::optional<GoogleAnswer> {
    if (change_check(request)) return GoogleAnswer{500, "{}"};
    return std::nullopt;
  };
  const Handler gone_token = [](const GoogleRequest& request) -> std::optional<GoogleAnswer> {
    if (change_check(request) && request.query.contains("syncToken")) return GoogleAnswer{410, "{}"};
    return std::nullopt;
  };
  const Handler new_item = [](const GoogleRequest& request) -> std::optional<GoogleAnswer> {
    if (change_check(request) && request.query.contains("syncToken"))
      return GoogleAnswer{200, R"({"items":[{"id":"e9"}],"nextSyncToken":"s3"})"};
    return std::nullopt;
  };
  const struct {
    const char* what;
    std::optional<std::chrono::seconds> succeeded_ago;
    std::optional<std::string> sync;
    bool force;
    Handler answer;
    std::string_view reason;
  } cases[] = {
      {"the first pass", std::nullopt, std::nullopt, false, as_google, "start_error_or_15_min"},
      {"fifteen minutes on", 900s, "sync-1", false, as_google, "start_error_or_15_min"},
      {"a forced pass", 10s, "sync-1", true, as_google, "refresh"},
      {"a new item", 10s, "s1", false, new_item, "changed"},
      {"a sync token Google forgot", 10s, "s1", false, gone_token, "changed"},
      {"a failed look", 10s, "s1", false, failing_check, "look_failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    bump_settings_generation();
    generation_ = settings_generation();
    prepare(c.succeeded_ago, c.sync);
    stub_.intercept(c.answer);
    stub_.clear_requests();
    const std::size_t logged = calendar_reads().size();
    EXPECT_EQ(look_for_changes(settings_, c.force), std::nullopt);
    EXPECT_EQ(calendar_lists(), 1u);
    const auto reads = calendar_reads();
    ASSERT_EQ(reads.size(), logged + 1);
    EXPECT_EQ(reads.back()["extra"]["reason"], c.reason);
    // The calendars watched: "work" and "home" of "a"; "gone" is no account of these settings.
    EXPECT_EQ(reads.back()["extra"]["calendars"], 2);
    EXPECT_EQ(reads.back()["extra"]["ok"], true);
  }
}

TEST_F(ChangeLook, ARefreshAlreadyRunningIsWaitedOutAndANewOneRead) {
  prepare(10s, std::nullopt);
  // Nothing to check: the forced pass goes straight to its full read.
  lock_feed_state().state.calendars.clear();
  stub_.hold();
  const SharedRefresh running = shared_refresh(settings_, true);
  ASSERT_TRUE(running.started);
  ASSERT_TRUE(stub_.wait_held(1));
  Outcome outcome = "not yet";
  std::thread pass([&] { outcome = look_for_changes(settings_, true); });
  // The pass finds the refresh still held, joins it, then reads once more. Should it
  // come late, it finds none running and reads once: Google sees two reads either way.
  std::this_thread::sleep_for(200ms);
  stub_.release();
  pass.join();
  EXPECT_EQ(outcome, std::nullopt);
  EXPECT_EQ(running.outcome.get(), std::nullopt);
  EXPECT_EQ(calendar_lists(), 2u);
  EXPECT_EQ(calendar_reads().back()["extra"]["reason"], "refresh");
}

TEST_F(ChangeLook, GoogleAskingToSlowDownDuringTheLookStopsThePass) {
  prepare(10s, "s1");
  lock_feed_state().state.error = "Could not read that calendar.";
  stub_.intercept([](const GoogleRequest& request) -> std::optional<GoogleAnswer> {
    if (change_check(request)) return GoogleAnswer{429, "{}"};
    return std::nullopt;
  });
  // No full read while Google's pause runs: the state's error is the answer.
  EXPECT_EQ(look_for_changes(settings_, false), "Could not read that calendar.");
  EXPECT_EQ(calendar_lists(), 0u);
  EXPECT_TRUE(calendar_reads().empty());
  EXPECT_TRUE(api_backoff_active());
  // The pause is the process's: the next test starts without it.
  while (api_backoff_active()) std::this_thread::sleep_for(100ms);
}

TEST_F(ChangeLook, AFreshFailureIsAnsweredAgainUnlessForced) {
  prepare(10s, "s1");
  {
    auto locked = lock_feed_state();
    locked.state.error = "Could not update Google Calendar. Check your connection.";
    locked.state.failures = 1;
    locked.state.attempted_at = Monotonic::now();
  }
  EXPECT_EQ(look_for_changes(settings_, false), "Could not update Google Calendar. Check your connection.");
  EXPECT_TRUE(stub_.requests().empty());
  EXPECT_EQ(look_for_changes(settings_, true), std::nullopt);
  EXPECT_EQ(calendar_reads().back()["extra"]["reason"], "refresh");
}

}  // namespace change_look_tests
}  // namespace orvane::desktop_calendar::google_calendar
