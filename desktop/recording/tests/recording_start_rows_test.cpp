// The start and stop rows called the way the pages call them.
#include "orvane/desktop_recording/recording_start_rows.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "orvane/desktop_dispatch/grants.hpp"
#include "orvane/desktop_test_support/fake_invoke.hpp"
#include "orvane/storage/pid.hpp"
#include "recording_start_fixture.hpp"

namespace orvane::desktop_recording::commands {
namespace {

namespace dd = desktop_dispatch;
using desktop_test_support::FakeInvoke;
using testing_start::RecordingStartTest;

class StartRows : public RecordingStartTest {
 protected:
  StartRows() {
    managed_.manage(state_);
    RecordingStartRowServices services;
    services.start = services_;
    services.stop.desktop_app_owns_pid = [](std::uint32_t) { return false; };
    services.stop.refresh_capture_indicators = [this] { ++refreshed_; };
    services.runtime = [this] { return &invoke_.runtime(); };
    bind_recording_start_rows(rows_, services);
  }

  nlohmann::json call(const char* name, nlohmann::json payload) {
    const dd::Answer a = invoke_.answer(name, payload);
    auto j = nlohmann::json::parse(a.json);
    j["ok"] = a.ok;
    return j;
  }

  dd::Rows rows_;
  dd::Grants grants_ = *dd::Grants::parse(
      R"({"main":{"pages":["pellum.html"],"commands":["cmd_start_recording","cmd_stop_recording"]}})");
  dd::Managed managed_;
  FakeInvoke invoke_{rows_, grants_, managed_, {.workers = 1, .blocking_idle = std::chrono::minutes(5)}};
  int refreshed_ = 0;
};

TEST_F(StartRows, StartReadsItsArguments) {
  auto started = call("cmd_start_recording", nlohmann::json::object());
  EXPECT_EQ(started["status"], "started");
  auto with_event = call("cmd_start_recording", {{"mode", "quick-thought"},
                                                 {"calendarEvent", nullptr},
                                                 {"allowDegraded", nullptr},
                                                 {"title", "Idea"}});
  EXPECT_EQ(with_event["status"], "started");
  ASSERT_EQ(sessions().size(), 2u);
  EXPECT_EQ(sessions()[1].title, "Idea");

  auto bad = invoke_.answer("cmd_start_recording", nlohmann::json{{"calendarEvent", "tomorrow"}});
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.json.find("invalid args `calendarEvent` for command `cmd_start_recording`"), std::string::npos);
  EXPECT_EQ(sessions().size(), 2u);

  auto refused = call("cmd_start_recording", {{"mode", "Meeting"}});
  EXPECT_FALSE(refused["ok"]);
  EXPECT_EQ(refused["code"], "recording.start_failed");
  EXPECT_EQ(refused["detail"], "Unsupported recording mode: Meeting. Use 'meeting' or 'quick-thought'.");
}

TEST_F(StartRows, StopAnswersNotRecordingOrStopsOurOwn) {
  auto nothing = call("cmd_stop_recording", nlohmann::json::object());
  EXPECT_FALSE(nothing["ok"]);
  EXPECT_EQ(nothing["code"], "recording.not_recording");
  EXPECT_EQ(nothing["detail"], "Not recording");
  EXPECT_EQ(refreshed_, 0);

  ASSERT_TRUE(storage::pid::create());
  state_->recording_active->store(true);
  auto stopped = invoke_.answer("cmd_stop_recording", nlohmann::json::object());
  EXPECT_EQ(stopped, dd::success("null"));
  EXPECT_TRUE(state_->recording_stop_requested->load());
  EXPECT_EQ(refreshed_, 1);
  EXPECT_GE(invoke_.runtime().blocking_threads(), 1u);
  ASSERT_TRUE(storage::pid::remove());
}

}  // namespace
}  // namespace orvane::desktop_recording::commands
