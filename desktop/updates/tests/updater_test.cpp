// The updater against a loopback https server: building it from the build settings,
// the feed's rules, the size probe's reading of Content-Length, and the checks that
// use them (background, menu, the pages' own) with their offer held while recording.
#include "orvane/desktop_updates/updater.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_test_support/fake_shell.hpp"
#include "orvane/desktop_updates/update_checks.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/loopback_server.hpp"

namespace orvane::desktop_updates::commands {

using desktop_state::PendingUpdate;

namespace {

namespace fs = std::filesystem;
using desktop_test_support::FakeShell;
using test_support::LoopbackServer;
using test_support::TempDir;
using test_support::TlsIdentity;

const desktop_assets::SemVer running = *desktop_assets::parse_semver("1.4.0");

std::string feed(std::string_view version, std::string_view rest = "") {
  return fmt::format(R"({{"version":"{}"{}}})", version, rest);
}
constexpr std::string_view linux_entry =
    R"(,"platforms":{"darwin-aarch64":{"url":"https://x/mac","signature":"m"},)"
    R"("linux-x86_64":{"url":"https://x/linux.tar.gz","signature":"c2ln"}})";

TEST(Updater, TheFeedIsReadByItsRules) {
  const struct {
    const char* what;
    std::string document;
    std::optional<std::string> offered;  // the version, when one is offered
    std::string error;                   // a prefix of the failure, when it fails
  } cases[] = {
      {"newer, with this platform", feed("1.5.0", linux_entry), "1.5.0", ""},
      {"the running version", feed("1.4.0", linux_entry), std::nullopt, ""},
      {"older", feed("1.3.9", linux_entry), std::nullopt, ""},
      {"the running version's pre-release", feed("1.4.0-rc.1", linux_entry), std::nullopt, ""},
      {"newer without platforms", feed("2.0.0", R"(,"url":"https://x/a.tar.gz","signature":"s")"), "2.0.0", ""},
      {"newer, another platform only", feed("1.5.0", R"(,"platforms":{"darwin-aarch64":{"url":"u","signature":"s"}})"),
       std::nullopt, "the platform `linux-x86_64` was not found in the response `platforms` object"},
      {"not newer, another platform only",
       feed("1.4.0", R"(,"platforms":{"darwin-aarch64":{"url":"u","signature":"s"}})"), std::nullopt, ""},
      {"a date of publication", feed("1.5.0", std::string(R"(,"pub_date":"2026-12-01T10:00:00Z")") + std::string(linux_entry)),
       "1.5.0", ""},
      {"a date that is not one", feed("1.5.0", std::string(R"(,"pub_date":"yesterday")") + std::string(linux_entry)),
       std::nullopt, "invalid value for `pub_date`: "},
      {"a version with a v", feed("v1.5.0", linux_entry), std::nullopt, "invalid value for `version`: v1.5.0"},
      {"no version", R"({"platforms":{}})", std::nullopt, "the update feed could not be read: missing field `version`"},
      {"no address at all", feed("1.5.0"), std::nullopt, "the update feed names no download address"},
      {"not JSON", "<html>", std::nullopt, "the update feed could not be read: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto read = read_update_feed(c.document, running);
    if (!c.error.empty()) {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().text().substr(0, c.error.size()), c.error) << read.error().text();
      continue;
    }
    ASSERT_TRUE(read) << read.error().text();
    ASSERT_EQ(read->has_value(), c.offered.has_value());
    if (c.offered) {
      EXPECT_EQ((*read)->version, *c.offered);
    }
  }
  const auto offer = read_update_feed(feed("1.5.0", std::string(R"(,"notes":"Faster")") + std::string(linux_entry)),
                                      running);
  ASSERT_TRUE(offer && *offer);
  EXPECT_EQ((*offer)->download_url, "https://x/linux.tar.gz");
  EXPECT_EQ((*offer)->signature, "c2ln");
  EXPECT_EQ((*offer)->notes, "Faster");
}

TEST(Updater, IsBuiltOnlyFromAnHttpsFeedAKeyAndASemanticVersion) {
  const struct {
    UpdaterSettings settings;
    std::string error;  // empty: built
  } cases[] = {
      {{{}, "key", "1.4.0"}, "no update endpoint configured"},
      {{{""}, "key", "1.4.0"}, "no update endpoint configured"},
      {{{"http://updates.example/latest.json"}, "key", "1.4.0"},
       "the update endpoint http://updates.example/latest.json is not an https address"},
      {{{"https://updates.example/latest.json"}, " ", "1.4.0"}, "no update public key configured"},
      {{{"https://updates.example/latest.json"}, "key", "1.4"}, "the running version 1.4 is not a semantic version"},
      {{{"https://updates.example/latest.json"}, "key", "1.4.0"}, ""},
  };
  for (const auto& c : cases) {
    const auto built = build_updater(c.settings);
    EXPECT_EQ(built ? std::string() : built.error().text(), c.error);
  }
  // The build's own settings name no feed unless whoever publishes the program does.
  EXPECT_EQ(build_updater(updater_settings(desktop_assets::build_app_context().settings)).error().text(),
            "no update endpoint configured");
}

// An https server whose feed answer and archive answer each case sets.
class UpdateServer : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.server().Get("/latest.json", [this](const httplib::Request&, httplib::Response& res) {
      const std::lock_guard lock(mutex_);
      res.status = feed_status_;
      if (!feed_body_.empty()) res.set_content(feed_body_, "application/json");
    });
    server_.server().Get("/archive.tar.gz", [this](const httplib::Request& req, httplib::Response& res) {
      const std::lock_guard lock(mutex_);
      agent_ = req.get_header_value("User-Agent");
      res.status = archive_status_;
      if (archive_length_) res.set_header("Content-Length", *archive_length_);
    });
    server_.start();
  }

  void answer_feed(int status, std::string body) {
    const std::lock_guard lock(mutex_);
    feed_status_ = status;
    feed_body_ = std::move(body);
  }
  void answer_archive(int status, std::optional<std::string> length) {
    const std::lock_guard lock(mutex_);
    archive_status_ = status;
    archive_length_ = std::move(length);
  }
  std::string archive() const { return server_.url() + "/archive.tar.gz"; }
  std::string offering(std::string_view version, std::string_view notes = "") const {
    return feed(version, fmt::format(R"(,"notes":"{}","platforms":{{"linux-x86_64":{{"url":"{}","signature":"s"}}}})",
                                     notes, archive()));
  }
  UpdaterSettings settings() const { return {{server_.url() + "/latest.json"}, "key", "1.4.0", tls_.cert_path}; }
  Updater updater() const { return *build_updater(settings()); }
  std::string agent() {
    const std::lock_guard lock(mutex_);
    return agent_;
  }

  TempDir certs_;
  TlsIdentity tls_ = TlsIdentity::make(certs_.path());
  LoopbackServer server_{tls_};
  std::mutex mutex_;
  int feed_status_ = 200;
  std::string feed_body_;
  int archive_status_ = 200;
  std::optional<std::string> archive_length_;
  std::string agent_;
};

TEST_F(UpdateServer, AChecksAnswerIsAnOfferNothingOrAFailure) {
  answer_feed(200, offering("1.5.0", "Faster"));
  auto found = updater().check();
  ASSERT_TRUE(found) << found.error().text();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->version, "1.5.0");
  EXPECT_EQ((*found)->current_version, "1.4.0");
  EXPECT_EQ((*found)->download_url, archive());

  answer_feed(204, "");
  found = updater().check();
  ASSERT_TRUE(found) << found.error().text();
  EXPECT_FALSE(found->has_value());

  answer_feed(503, "busy");
  found = updater().check();
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().text(), "the update feed answered with status 503");

  answer_feed(200, feed("1.5.0", R"(,"notes":")" + std::string(update_feed_size_limit, 'n') + "\"" +
                                     std::string(linux_entry)));
  found = updater().check();
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().text(), "the answer is larger than the size limit");

  // A certificate the updater does not trust is no feed.
  UpdaterSettings untrusted = settings();
  untrusted.ca_file.reset();
  answer_feed(200, offering("1.5.0"));
  EXPECT_FALSE(build_updater(untrusted)->check());
}

TEST_F(UpdateServer, TheProbeReadsOnlyADecimalLengthOfASuccessfulHead) {
  const struct {
    int status;
    std::optional<std::string> length;
    std::optional<std::uint64_t> size;
  } cases[] = {
      {200, "1024", 1024},
      {200, "+1024", 1024},
      {206, "7", 7},
      {200, "18446744073709551615", 18446744073709551615ull},
      {200, "18446744073709551616", std::nullopt},
      {200, "-1", std::nullopt},
      {200, "+", std::nullopt},
      {200, "12a", std::nullopt},
      {405, "1024", std::nullopt},
      {404, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    answer_archive(c.status, c.length);
    EXPECT_EQ(probe_update_size(archive(), tls_.cert_path), c.size)
        << c.status << " " << c.length.value_or("(none)");
  }
  EXPECT_EQ(agent(), "pellum-updater");
  EXPECT_EQ(probe_update_size("http://127.0.0.1:1/archive.tar.gz"), std::nullopt);
}

// ---- The checks ---------------------------------------------------------------------------

class UpdateChecks : public UpdateServer {
 protected:
  UpdateCheckServices services() {
    UpdateCheckServices s;
    s.state = state_;
    s.shell = [this] { return &shell_; };
    s.build_updater = [this] { return build_updater(settings()); };
    s.record_check_result = [this](std::optional<std::string> version) {
      recorded_.push_back(version.value_or("(none)"));
    };
    s.show_main_window = [this] { ++shown_; };
    s.log = [this](std::string_view line) { log_ += line; };
    return s;
  }
  std::vector<FakeShell::Emitted> emitted(std::string_view event) const {
    std::vector<FakeShell::Emitted> out;
    for (auto& e : shell_.emitted())
      if (e.event == event) out.push_back(e);
    return out;
  }
  std::optional<PendingUpdate> pending() const { return state_->pending_update->get(); }

  std::shared_ptr<desktop_state::AppState> state_ =
      std::make_shared<desktop_state::AppState>(desktop_state::make_app_state({}, {}, {}));
  FakeShell shell_;
  std::vector<std::string> recorded_;
  int shown_ = 0;
  std::string log_;
};

TEST_F(UpdateChecks, AFindWhileIdleIsAnnouncedAtOnceWithoutNotes) {
  answer_feed(200, offering("1.5.0", "Faster"));
  answer_archive(200, "52428800");
  check_for_updates(services(), false);
  EXPECT_EQ(log_, "[updater] 1.5.0 available\n");
  EXPECT_EQ(recorded_, std::vector<std::string>{"1.5.0"});
  const auto ready = emitted("update-ready");
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(ready[0].payload),
            nlohmann::json::parse(R"({"version":"1.5.0","body":"","notes":null,"downloadBytes":52428800})"));
  EXPECT_FALSE(pending());
}

TEST_F(UpdateChecks, AFindWhileRecordingWaitsForTheFirstIdleRound) {
  answer_feed(200, offering("1.5.0"));
  answer_archive(405, std::nullopt);
  UpdateCheckServices s = services();
  int sleeps = 0;
  s.sleep = [&](std::chrono::seconds interval) {
    EXPECT_EQ(interval, std::chrono::seconds(30));
    ++sleeps;
    if (sleeps == 3) state_->processing_active->store(false);  // the notes are written
    if (sleeps == 2) {
      EXPECT_TRUE(emitted("update-ready").empty()) << "announced while recording";
      state_->recording_active->store(false);
    }
  };
  state_->recording_active->store(true);
  state_->processing_active->store(true);
  update_check_round(s);
  EXPECT_EQ(sleeps, 720);
  EXPECT_EQ(recorded_, std::vector<std::string>{"1.5.0"});  // the tray shows it at once
  const auto ready = emitted("update-ready");
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(ready[0].payload)["downloadBytes"], nullptr);
  EXPECT_FALSE(pending());
}

TEST_F(UpdateChecks, NothingNewOrAFailureAnnouncesNothing) {
  const PendingUpdate earlier{1, "1.4.5", ""};
  state_->pending_update->set(earlier);
  state_->recording_active->store(true);

  answer_feed(204, "");
  check_for_updates(services(), false);
  EXPECT_EQ(recorded_, std::vector<std::string>{"(none)"});
  EXPECT_EQ(pending(), earlier) << "the background check leaves the pending offer alone";

  answer_feed(500, "");
  check_for_updates(services(), false);
  EXPECT_EQ(log_, "[updater] background check failed: the update feed answered with status 500\n");
  EXPECT_EQ(recorded_.size(), 1u) << "a failed check changes the tray's state";
  EXPECT_TRUE(emitted("update-ready").empty());

  log_.clear();
  UpdateCheckServices unconfigured = services();
  unconfigured.build_updater = [] { return build_updater({}); };
  check_for_updates(unconfigured, false);
  EXPECT_EQ(log_, "[updater] unavailable: no update endpoint configured\n");
}

TEST_F(UpdateChecks, TheMenusCheckOnlyOpensTheMainWindowAndAsksThePages) {
  UpdateCheckServices s = services();
  s.build_updater = [] () -> std::expected<Updater, UpdateError> {
    ADD_FAILURE() << "the menu's check asked the feed";
    return std::unexpected(UpdateError::NoUpdater{});
  };
  check_for_updates(s, true);
  EXPECT_EQ(shown_, 1);
  const auto asked = emitted("pellum://check-for-updates");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].payload, "null");
}

TEST_F(UpdateChecks, ThePagesCheckAnswersAndKeepsTheOfferWithItsNotes) {
  UpdateCheckServices s = services();
  s.release_highlights = [](std::string_view notes) { return nlohmann::json{{"highlights", {notes}}}; };
  answer_feed(200, offering("1.5.0", "Faster"));
  answer_archive(200, "+1024");
  auto answer = cmd_check_for_updates(s);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, nlohmann::json::parse(R"({"current":"1.4.0","available":{"version":"1.5.0",
                                              "downloadBytes":1024,"notes":{"highlights":["Faster"]}}})"));
  EXPECT_EQ(pending(), (PendingUpdate{1024, "1.5.0", "Faster"}));
  EXPECT_TRUE(emitted("update-ready").empty());

  answer_feed(200, offering("1.4.0"));
  answer = cmd_check_for_updates(s);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, nlohmann::json::parse(R"({"current":"1.4.0","available":null})"));
  EXPECT_FALSE(pending());
  EXPECT_EQ(recorded_, (std::vector<std::string>{"1.5.0", "(none)"}));
}

TEST_F(UpdateChecks, APagesCheckThatFailsIsAUserError) {
  answer_feed(503, "");
  auto answer = cmd_check_for_updates(services());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code, "update.check_failed");
  EXPECT_TRUE(answer.error().transient);
  EXPECT_EQ(log_, "[updater] check failed: the update feed answered with status 503\n");

  // The failure-code map: the code while checking, then while downloading or installing.
  const struct {
    const char* text;
    const char* checking;
    const char* installing;
  } cases[] = {
      {"Stop the Recording first", "update.recording_active", "update.recording_active"},
      {"Recording lost the network", "update.recording_active", "update.recording_active"},
      {"dictating now", "update.recording_active", "update.recording_active"},
      {"DICTATION is on", "update.recording_active", "update.recording_active"},
      {"An update is already in progress.", "update.recording_active", "update.recording_active"},
      {"Update download stalled. Check your connection and try again.", "update.check_failed",
       "update.download_failed"},
      {"the network is unreachable", "update.check_failed", "update.download_failed"},
      {"Operation timed out after 30000 ms", "update.check_failed", "update.download_failed"},
      {"could not resolve host (DNS)", "update.check_failed", "update.download_failed"},
      {"The download did not match Pellum's signature. It was not installed.", "update.check_failed",
       "update.signature_mismatch"},
      {"Signature verification failed: the signature does not match the file", "update.check_failed",
       "update.signature_mismatch"},
      {"No update available.", "update.check_failed", "update.install_failed"},
      {"Update install failed: disk full", "update.check_failed", "update.install_failed"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(update_user_error(c.text, false).code, c.checking) << c.text;
    EXPECT_EQ(update_user_error(c.text, true).code, c.installing) << c.text;
  }

  UpdateCheckServices unconfigured = services();
  unconfigured.build_updater = [] { return build_updater({}); };
  answer = cmd_check_for_updates(unconfigured);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code, "update.check_failed");
  // Nothing to connect to: the sentence says why, and there is nothing to retry.
  EXPECT_EQ(answer.error().message,
            "This copy of Pellum has no update address, so it doesn’t check for updates itself. Update it the way "
            "it was installed: through your system’s package manager, or with a newer build.");
  EXPECT_EQ(answer.error().action, std::nullopt);
  EXPECT_FALSE(answer.error().transient);
  EXPECT_EQ(recorded_, std::vector<std::string>{}) << "a failed check changes the tray's state";
}

}  // namespace
}  // namespace orvane::desktop_updates::commands
