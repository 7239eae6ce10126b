// The update record as it is published: what the tray's update entry says for each
// state and age, the second line of a failure, the events the pages get, and the
// cancel request's answers.
#include "orvane/desktop_state/update_progress.hpp"

#include <gtest/gtest.h>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_state/app_state.hpp"
#include "orvane/desktop_test_support/fake_shell.hpp"

namespace orvane::desktop_state::commands {
namespace {

using desktop_test_support::FakeShell;
using Clock = std::chrono::steady_clock;

TEST(UpdateItem, TheTextFollowsTheStateAndTheAgeOfTheLastCheck) {
  const struct {
    TrayUpdateState state;
    std::uint64_t age;
    const char* text;
  } cases[] = {
      {{TrayUpdateKind::Idle, "", {}}, 0, "Check for Updates"},
      {{TrayUpdateKind::Checking, "", {}}, 0, "Checking…"},
      {{TrayUpdateKind::UpToDate, "", {}}, 0, "Latest version (just checked)"},
      {{TrayUpdateKind::UpToDate, "", {}}, 119, "Latest version (just checked)"},
      {{TrayUpdateKind::UpToDate, "", {}}, 120, "Latest version (checked 2 min ago)"},
      {{TrayUpdateKind::UpToDate, "", {}}, 3599, "Latest version (checked 59 min ago)"},
      {{TrayUpdateKind::UpToDate, "", {}}, 3600, "Latest version (checked 1 h ago)"},
      {{TrayUpdateKind::UpToDate, "", {}}, 7199, "Latest version (checked 1 h ago)"},
      {{TrayUpdateKind::CheckFailed, "", {}}, 0, "Couldn’t check for updates · Try again"},
      {{TrayUpdateKind::Available, "1.5.0", {}}, 0, "Pellum 1.5.0 is available · Install and Relaunch"},
      {{TrayUpdateKind::Downloading, "1.5.0", 75}, 0, "Downloading Pellum 1.5.0 · 75%"},
      {{TrayUpdateKind::Downloading, "1.5.0", {}}, 0, "Downloading Pellum 1.5.0…"},
      {{TrayUpdateKind::Verifying, "1.5.0", {}}, 0, "Checking Pellum 1.5.0 is signed…"},
      {{TrayUpdateKind::Installing, "", {}}, 0, "Installing Pellum …"},
      {{TrayUpdateKind::Failed, "anything", {}}, 0, "Update failed · Try again"},
  };
  for (const auto& c : cases) EXPECT_EQ(update_item_text(c.state, c.age), c.text) << c.age;
  EXPECT_EQ(update_item_text({}, 0, [](std::string_view) { return std::string("Nach Updates suchen"); }),
            "Nach Updates suchen");
}

TEST(UpdateItem, AFailureMessageIsCutAfter72Characters) {
  const std::string seventy_two(72, 'x');
  const std::string seventy_one_and_space = std::string(71, 'x') + " y";
  std::string umlauts;
  for (int i = 0; i < 73; ++i) umlauts += "ü";
  const struct {
    std::string message;
    std::optional<std::string> detail;
  } cases[] = {
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"  Disk full  ", "Disk full"},
      {seventy_two, seventy_two},
      {seventy_two + "z", seventy_two + "…"},
      {seventy_one_and_space, std::string(71, 'x') + "…"},
      {umlauts, umlauts.substr(0, 72 * 2) + "…"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(update_item_detail({TrayUpdateKind::Failed, c.message, {}}), c.detail) << c.message;
  EXPECT_EQ(update_item_detail({TrayUpdateKind::Available, "x", {}}), std::nullopt);
}

TEST(UpdateItem, APhaseMovesTheTrayAsItsTableSays) {
  const auto progress = [](UpdatePhase phase, std::optional<std::uint64_t> total, std::uint64_t downloaded) {
    UpdateProgress p;
    p.phase = phase;
    p.version = "1.5.0";
    p.total_bytes = total;
    p.downloaded_bytes = downloaded;
    return p;
  };
  const struct {
    UpdateProgress progress;
    std::optional<TrayUpdateState> tray;
  } cases[] = {
      {progress(UpdatePhase::available, {}, 0), std::nullopt},
      {progress(UpdatePhase::checking, {}, 0), TrayUpdateState{TrayUpdateKind::Downloading, "1.5.0", {}}},
      {progress(UpdatePhase::downloading, 40, 30), TrayUpdateState{TrayUpdateKind::Downloading, "1.5.0", 75}},
      {progress(UpdatePhase::downloading, 40, 90), TrayUpdateState{TrayUpdateKind::Downloading, "1.5.0", 100}},
      {progress(UpdatePhase::downloading, 0, 90), TrayUpdateState{TrayUpdateKind::Downloading, "1.5.0", {}}},
      {progress(UpdatePhase::downloading, {}, 90), TrayUpdateState{TrayUpdateKind::Downloading, "1.5.0", {}}},
      {progress(UpdatePhase::downloading, 1, UINT64_MAX), TrayUpdateState{TrayUpdateKind::Downloading, "1.5.0", 100}},
      {progress(UpdatePhase::verifying, 40, 40), TrayUpdateState{TrayUpdateKind::Verifying, "1.5.0", {}}},
      {progress(UpdatePhase::installing, 40, 40), TrayUpdateState{TrayUpdateKind::Installing, "1.5.0", {}}},
      {progress(UpdatePhase::ready, 40, 40), TrayUpdateState{TrayUpdateKind::Installing, "1.5.0", {}}},
      {progress(UpdatePhase::error, 40, 0), TrayUpdateState{TrayUpdateKind::Failed, "", {}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tray_state_of(c.progress), c.tray) << update_phase_name(c.progress.phase);
}

class Publishing : public ::testing::Test {
 protected:
  UpdateStateServices services() {
    UpdateStateServices s;
    s.shell = [this] { return &shell_; };
    s.state = state_;
    s.record = &record_;
    s.set_tray_item = [this](std::string_view text, bool enabled) {
      item_ = std::string(text);
      enabled_ = enabled;
    };
    s.notify = [this](std::string_view body) { notices_.emplace_back(body); };
    s.refresh_tray = [this] { ++refreshes_; };
    s.now = [this] { return now_; };
    return s;
  }
  std::vector<std::string> events() const {
    std::vector<std::string> out;
    for (const auto& e : shell_.emitted()) out.push_back(e.event);
    return out;
  }
  nlohmann::json last(std::string_view event) const {
    const auto emitted = shell_.emitted();
    for (auto e = emitted.rbegin(); e != emitted.rend(); ++e)
      if (e->event == event) return nlohmann::json::parse(e->payload);
    return nullptr;
  }

  std::shared_ptr<AppState> state_ = std::make_shared<AppState>(make_app_state({}, {}, {}));
  Guarded<TrayUpdateRecord> record_;
  FakeShell shell_;
  std::string item_ = "(untouched)";
  bool enabled_ = true;
  std::vector<std::string> notices_;
  int refreshes_ = 0;
  Clock::time_point now_ = Clock::now();
};

TEST_F(Publishing, EachPhaseStoresMovesTheTrayAndTellsThePages) {
  UpdateProgress checking;
  checking.phase = UpdatePhase::checking;
  checking.version = "1.5.0";
  checking.can_cancel = true;
  publish_update_progress(services(), checking);
  EXPECT_EQ(item_, "Downloading Pellum 1.5.0…") << "checking shows as a download, not as Checking…";
  EXPECT_FALSE(enabled_);
  EXPECT_EQ(events(), std::vector<std::string>{"update://phase"});
  EXPECT_EQ(last("update://phase"),
            nlohmann::json::parse(
                R"({"phase":"checking","version":"1.5.0","totalBytes":null,"downloadedBytes":0,"canCancel":true})"));
  EXPECT_EQ(state_->update_progress->get().phase, UpdatePhase::checking);

  UpdateProgress downloading = checking;
  downloading.phase = UpdatePhase::downloading;
  downloading.total_bytes = 40;
  downloading.downloaded_bytes = 30;
  downloading.bytes_per_sec = std::numeric_limits<double>::infinity();
  publish_update_progress(services(), downloading);
  EXPECT_EQ(item_, "Downloading Pellum 1.5.0 · 75%");
  EXPECT_EQ(last("update://progress"),
            nlohmann::json::parse(R"({"downloadedBytes":30,"totalBytes":40,"bytesPerSec":null,"etaSeconds":null})"));

  // "available" leaves the tray alone and says only the phase.
  item_ = "(untouched)";
  const std::size_t before = shell_.emitted().size();
  publish_update_progress(services(), UpdateProgress{});
  EXPECT_EQ(item_, "(untouched)");
  EXPECT_EQ(shell_.emitted().size(), before + 1);
  EXPECT_EQ(events().back(), "update://phase");
  EXPECT_TRUE(notices_.empty());
}

TEST_F(Publishing, AFailureNotifiesShowsItsMessageAsASecondLineAndSaysSo) {
  UpdateProgress failed;
  failed.phase = UpdatePhase::error;
  failed.error_message = "Pellum couldn’t install the update. Your current Pellum was not changed. Retry.";
  failed.recoverable = true;
  publish_update_progress(services(), failed);
  EXPECT_EQ(notices_, std::vector<std::string>{*failed.error_message});
  EXPECT_EQ(item_, "Update failed · Try again\nPellum couldn’t install the update. Your current Pellum was not changed.…");
  EXPECT_TRUE(enabled_);
  EXPECT_EQ(last("update://error")["recoverable"], true);
  EXPECT_TRUE(tray_menu_state(record_)) << "a failure wants the badge";

  // Without a message: no notification, no second line, and a null message.
  notices_.clear();
  UpdateProgress bare;
  bare.phase = UpdatePhase::error;
  publish_update_progress(services(), bare);
  EXPECT_TRUE(notices_.empty());
  EXPECT_EQ(item_, "Update failed · Try again");
  EXPECT_EQ(last("update://error")["message"], nullptr);

  // Only spaces: a notification, still no second line.
  failed.error_message = "   ";
  publish_update_progress(services(), failed);
  EXPECT_EQ(notices_.size(), 1u);
  EXPECT_EQ(item_, "Update failed · Try again");
}

TEST_F(Publishing, ACheckResultIsRecordedOnlyWhileNothingRunsAndItsAgeGrows) {
  record_check_result(services(), "1.5.0");
  EXPECT_EQ(item_, "Pellum 1.5.0 is available · Install and Relaunch");
  EXPECT_EQ(refreshes_, 1) << "a remembered version redraws the badge";
  EXPECT_TRUE(tray_menu_state(record_));

  record_check_result(services(), std::nullopt);
  EXPECT_EQ(item_, "Latest version (just checked)");
  EXPECT_EQ(refreshes_, 2) << "and so does forgetting it";
  EXPECT_FALSE(tray_menu_state(record_));

  now_ += std::chrono::seconds(600);
  refresh_update_item_age(services());
  EXPECT_EQ(item_, "Latest version (checked 10 min ago)");

  UpdateProgress downloading;
  downloading.phase = UpdatePhase::downloading;
  downloading.version = "1.5.0";
  publish_update_progress(services(), downloading);
  record_check_result(services(), std::nullopt);
  EXPECT_EQ(item_, "Downloading Pellum 1.5.0…") << "a check result does not cut into a download";
  item_ = "(untouched)";
  refresh_update_item_age(services());
  EXPECT_EQ(item_, "(untouched)");
}

TEST_F(Publishing, ACancelIsTakenOnlyWhileTheInstallMayStillStop) {
  EXPECT_EQ(cmd_cancel_update_install(*state_).error().text(), "No update is currently in progress.");
  state_->update_installing->store(true);
  UpdateProgress p;
  p.phase = UpdatePhase::downloading;
  p.can_cancel = true;
  publish_update_progress(services(), p);
  EXPECT_TRUE(cmd_cancel_update_install(*state_));
  EXPECT_TRUE(state_->update_cancel_requested->load());

  state_->update_cancel_requested->store(false);
  p.phase = UpdatePhase::verifying;
  p.can_cancel = false;
  publish_update_progress(services(), p);
  EXPECT_EQ(cmd_cancel_update_install(*state_).error().text(), "Update can no longer be canceled.");
  EXPECT_FALSE(state_->update_cancel_requested->load());
}

TEST(UpdateProgressJson, HasAllTenKeysWithNullsForWhatIsUnknown) {
  UpdateProgress p;
  p.error = UserError::make("update.download_failed", std::nullopt, "stalled");
  const auto json = nlohmann::json::parse(update_progress_json(p).dump());
  EXPECT_EQ(json.size(), 10u);
  for (const char* key : {"version", "totalBytes", "bytesPerSec", "etaSeconds", "errorMessage"})
    EXPECT_TRUE(json[key].is_null()) << key;
  EXPECT_EQ(json["phase"], "available");
  EXPECT_EQ(json["error"]["code"], "update.download_failed");
}

}  // namespace
}  // namespace orvane::desktop_state::commands
