// The summary retry pass over a real retry queue on a fixed clock, with the
// regeneration stood in: success, failure, a moved meeting, a busy slot that skips the
// pass, the loop's waits; that stored keys reach the summarizer without touching the
// environment; and the pending-meetings list over a hand-made library.
#include "orvane/desktop_library/summary_retries.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/logging.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/desktop_library/meeting_detail.hpp"
#include "orvane/keys/keys.hpp"
#include "orvane/pipeline/summary_retry_clock.hpp"
#include "orvane/platform_test_support/secret_service_fake.hpp"
#include "orvane/summarize/provider_keys.hpp"
#include "orvane/test_support/env.hpp"

extern char** environ;

namespace orvane::desktop_library::summary_retries {
namespace {

namespace fs = std::filesystem;
namespace sr = pipeline::summary_retry;
using test_support::ScopedEnv;
using test_support::TempDir;

std::vector<std::string> environment() {
  std::vector<std::string> all;
  for (char** e = environ; *e != nullptr; ++e) all.emplace_back(*e);
  std::ranges::sort(all);
  return all;
}

struct Retries : ::testing::Test {
  TempDir dir;
  ScopedEnv home{"HOME", dir.path().string()};
  ScopedEnv orvane_home{"ORVANE_HOME", (dir / "home").string()};
  ScopedEnv data{"ORVANE_DATA_DIR", (dir / "data").string()};
  ScopedEnv isolated{"PELLUM_ISOLATED_STATE", "1"};
  fs::path meetings = dir / "meetings";
  fs::path config = dir / "config.toml";
  std::int64_t now = 1'800'000'000;
  sr::RetryClock::Scoped clock{[this] { return std::chrono::system_clock::time_point(std::chrono::seconds(now)); }};

  std::vector<fs::path> regenerated;
  std::vector<std::string> events;
  std::vector<fs::path> notices;
  std::function<Regeneration(const fs::path&)> answer = [](const fs::path&) { return Regeneration(true); };
  SummaryRetryServices services;

  void SetUp() override {
    fs::create_directories(meetings);
    fs::create_directories(dir / "data");
    std::ofstream(config) << "output_dir = \"" << meetings.string() << "\"\n[summarization]\nengine = \"claude\"\n";
    services.settings = std::make_shared<const desktop_state::Settings>(config);
    services.slot = std::make_shared<desktop_state::commands::ResummarizeSlot>();
    services.regenerate = [this](const fs::path& note, const config::Config&) {
      regenerated.push_back(note);
      return answer(note);
    };
    services.refresh_latest_notice = [this](const fs::path& note) { notices.push_back(note); };
    services.emit = [this](std::string_view event, const std::string& payload) {
      events.push_back(std::string(event) + " " + payload);
    };
    services.errors = {
        [](std::string_view, bool) { return std::optional<desktop_main::summary_providers::KeyFailure>(); },
        [](const config::Config&) { return false; }};
  }

  fs::path note(std::string_view name) {
    const fs::path path = meetings / name;
    std::ofstream(path) << "---\ntitle: \"N\"\ntype: meeting\ndate: 2026-03-02T10:00:00Z\n---\n\n## Transcript\n\nHi.\n";
    return path;
  }
  // A transient failure scheduled, then due.
  void schedule(const fs::path& path) {
    sr::note_pipeline_failure(path, "summary.rate_limited");
    now += 61;
  }
  std::string stored(const fs::path& path) {
    const auto entry = sr::status(path);
    if (!entry) return "none";
    return json::dump(summary_errors::retry_json(*entry));
  }
};

TEST_F(Retries, ASuccessfulRetryResolvesTellsThePagesAndFreesTheSlot) {
  const fs::path a = note("a.md");
  schedule(a);
  summary_retry_pass(services);
  EXPECT_EQ(regenerated, std::vector<fs::path>{a});
  EXPECT_EQ(notices, std::vector<fs::path>{a});
  const std::string retry = R"({"state":"resolved","attempts":1,"nextAt":1800000060,"code":"summary.rate_limited"})";
  EXPECT_EQ(stored(a), retry);
  EXPECT_EQ(events, std::vector<std::string>{R"(summary-retry {"path":")" + a.string() + R"(","retry":)" + retry + "}"});
  EXPECT_FALSE(services.slot->path);
  // Resolved is not due again.
  now += 3600;
  summary_retry_pass(services);
  EXPECT_EQ(regenerated.size(), 1u);
}

TEST_F(Retries, AFailedRetryIsRecordedLoggedAndToldOnce) {
  const fs::path a = note("a.md");
  schedule(a);
  answer = [](const fs::path&) {
    return Regeneration(std::unexpected(ResummarizeError(
        ResummarizeError::ProviderFailed{"claude", "summary.rate_limited (HTTP 429): slow down"})));
  };
  summary_retry_pass(services);
  EXPECT_EQ(stored(a), R"({"state":"scheduled","attempts":1,"nextAt":1800000361,"code":"summary.rate_limited"})");
  EXPECT_TRUE(notices.empty());
  EXPECT_EQ(events.size(), 1u);
  const auto log = base::util::read_file(base::logging::log_path());
  ASSERT_TRUE(log);
  EXPECT_NE(log->find(R"("step":"summary_retry")"), std::string::npos) << *log;
  EXPECT_NE(log->find(R"("code":"summary.rate_limited")"), std::string::npos) << *log;

  // Any other error is kept as a plain failure, which gives up.
  now += 301;
  answer = [](const fs::path&) { return Regeneration(std::unexpected(ResummarizeError(ResummarizeError::ConcurrentEdit{}))); };
  summary_retry_pass(services);
  EXPECT_EQ(stored(a), R"({"state":"gave_up","attempts":2,"nextAt":1800000361,"code":"summary.failed"})");
  EXPECT_FALSE(services.slot->path);
}

TEST_F(Retries, AMeetingThatLeftTheFolderIsAFailedAttemptWithoutAnEvent) {
  const fs::path a = note("a.md");
  schedule(a);
  fs::create_directories(dir / "elsewhere");
  fs::rename(a, dir / "elsewhere" / "a.md");
  summary_retry_pass(services);
  EXPECT_TRUE(regenerated.empty());
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(stored(a), R"({"state":"gave_up","attempts":1,"nextAt":1800000060,"code":"summary.failed"})");
}

TEST_F(Retries, ABusySlotSkipsThePassAndTheRecordStaysDue) {
  const fs::path a = note("a.md");
  const fs::path b = note("b.md");
  schedule(a);
  schedule(b);
  const std::string before = stored(a);
  int waits = 0;
  std::vector<std::chrono::seconds> asked;
  summary_retry_loop(services, [&](std::chrono::seconds interval) {
    asked.push_back(interval);
    ++waits;
    if (waits == 1) {
      // The re-summarize command holds the slot for the whole first pass.
      services.slot->path = meetings / "other.md";
    } else if (waits == 2) {
      EXPECT_TRUE(regenerated.empty());
      EXPECT_TRUE(events.empty());
      EXPECT_EQ(stored(a), before);
      services.slot->path.reset();
      now += 30;
    }
    return waits <= 2;
  });
  EXPECT_EQ(asked, std::vector<std::chrono::seconds>(3, std::chrono::seconds(30)));
  EXPECT_EQ(regenerated, (std::vector<fs::path>{a, b}));
  EXPECT_EQ(events.size(), 2u);
}

TEST_F(Retries, StoredKeysReachTheSummarizerAndNothingIsExported) {
  platform::secret_service::FakeSecretStore keyring;
  keys::ScopedSecretStore scoped{keyring};
  ScopedEnv variable{"ANTHROPIC_API_KEY", std::nullopt};
  ASSERT_TRUE(desktop_main::summary_providers::save_provider_key("anthropic", "sk-ant-stored"));
  summarize::clear_stored_key("ANTHROPIC_API_KEY");

  const fs::path a = note("a.md");
  schedule(a);
  const std::vector<std::string> before = environment();
  std::optional<std::string> seen;
  answer = [&](const fs::path&) {
    seen = summarize::read_key("ANTHROPIC_API_KEY");
    EXPECT_EQ(std::getenv("ANTHROPIC_API_KEY"), nullptr);
    return Regeneration(false);
  };
  summary_retry_pass(services);
  EXPECT_EQ(seen, "sk-ant-stored");
  EXPECT_EQ(environment(), before);
  EXPECT_TRUE(notices.empty());  // nothing was applied
  summarize::clear_stored_key("ANTHROPIC_API_KEY");
  desktop_main::summary_providers::forget_key_failure("anthropic");
}

TEST_F(Retries, TheMeetingViewCarriesTheSummaryStatus) {
  const fs::path a = meetings / "a.md";
  std::ofstream(a) << "---\ntitle: \"N\"\ntype: meeting\ndate: 2026-03-02T10:00:00Z\nprocessing_warnings:\n"
                      "  - step: summarize\n    reason: summary.rate_limited\n---\n\nHi.\n";
  schedule(a);
  answer = [](const fs::path&) {
    return Regeneration(std::unexpected(ResummarizeError(ResummarizeError::ProviderFailed{"claude", "network.offline"})));
  };
  summary_retry_pass(services);
  const auto detail = commands::meeting_detail(a, config::Config::load_from(config));
  ASSERT_TRUE(detail) << detail.error().text();
  EXPECT_EQ(detail->summary_issue["error"]["code"], "network.offline");
  EXPECT_EQ(detail->summary_issue["retry"]["attempts"], 1);
  EXPECT_EQ(detail->summary_issue["wroteOnMac"], nullptr);

  const auto clean = commands::meeting_detail(note("b.md"), config::Config::load_from(config));
  ASSERT_TRUE(clean) << clean.error().text();
  EXPECT_EQ(clean->summary_issue, nullptr);
}

struct Pending : Retries {
  std::string meeting(std::string_view date, std::string_view extra, std::string_view type = "meeting") {
    return "---\ntitle: \"N\"\ntype: " + std::string(type) + "\ndate: " + std::string(date) + "\n" +
           std::string(extra) + "---\n\nHi.\n";
  }
  void write(std::string_view name, const std::string& text) { std::ofstream(meetings / name) << text; }
};

TEST_F(Pending, RecentMeetingsKeptWithoutNotes) {
  // 2026-03-10 12:00 UTC; the cut-off is 14 days before.
  const auto at = std::chrono::system_clock::time_point(std::chrono::seconds(1'773'144'000));
  const std::string not_configured = "processing_warnings:\n  - step: summarize\n    reason: summary.not_configured\n";
  write("a-not-configured.md", meeting("2026-03-09T10:00:00Z", not_configured));
  write("b-disabled.md", meeting("2026-03-08T10:00:00Z", "processing_warnings:\n  - step: summarize\n    reason: disabled\n"));
  write("c-transcript-only.md", meeting("2026-03-07T10:00:00Z", "status: transcript-only\n"));
  write("d-on-the-cutoff.md", meeting("2026-02-24T12:00:00Z", not_configured));
  write("e-too-old.md", meeting("2026-02-24T11:59:00Z", not_configured));
  write("f-imported.md", meeting("2026-03-06T10:00:00Z", not_configured + "imported_at: 2026-03-06T11:00:00Z\n"));
  write("g-with-source.md", meeting("2026-03-06T10:00:00Z", not_configured + "source: granola\n"));
  write("h-memo.md", meeting("2026-03-06T10:00:00Z", not_configured, "memo"));
  write("i-other-failure.md",
        meeting("2026-03-06T10:00:00Z", "processing_warnings:\n  - step: summarize\n    reason: summary.failed\n"));
  write("j-broken.md", "---\ntitle: [\n---\n");
  std::vector<std::string> got = pending_meetings(config::Config::load_from(config), at);
  std::ranges::sort(got);
  std::vector<std::string> want;
  for (const char* name : {"a-not-configured.md", "b-disabled.md", "c-transcript-only.md", "d-on-the-cutoff.md"})
    want.push_back((meetings / name).string());
  EXPECT_EQ(got, want);
}

TEST_F(Pending, AtMostTwentyFive) {
  const auto at = std::chrono::system_clock::time_point(std::chrono::seconds(1'773'144'000));
  for (int i = 0; i < 27; ++i) write(fmt::format("m{:02}.md", i), meeting("2026-03-09T10:00:00Z", "status: transcript-only\n"));
  EXPECT_EQ(pending_meetings(config::Config::load_from(config), at).size(), 25u);
}

}  // namespace
}  // namespace orvane::desktop_library::summary_retries
