// The background threads' bodies: the desktop-control poller's heartbeat every 2 s and
// its requests answered pass by pass, the preloads' failure lines, and the start-up
// clean-up's line.
#include "orvane/desktop_recording/background_threads.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "orvane/config/config.hpp"
#include "orvane/test_support/data_dir.hpp"

namespace orvane::desktop_recording::main {
namespace {

namespace fs = std::filesystem;
namespace control = dictation::desktop_control;
using namespace std::chrono_literals;

class Background : public test_support::DataDirTest {};

void drop_request(const std::string& id) {
  control::DesktopControlRequest request;
  request.id = id;
  request.created_at = base::timefmt::to_local(base::timefmt::Clock::now());
  request.action.intent = "phone";  // refused at once: nothing records
  fs::create_directories(control::requests_dir());
  std::ofstream(control::requests_dir() / (id + ".json")) << control::request_text(request);
}

TEST_F(Background, ThePollerBeatsEveryTwoSecondsAndAnswersWhatArrivedMeanwhile) {
  desktop_state::AppState state = desktop_state::make_app_state({}, {}, {});
  std::vector<std::chrono::milliseconds> waits;
  std::vector<bool> beat_before_wait;
  DesktopControlPoll poll;
  poll.sleep = [&](std::chrono::milliseconds wait) {
    waits.push_back(wait);
    // Each pass leaves a fresh heartbeat naming this process; the next must write its own.
    const auto status = control::read_desktop_app_status();
    beat_before_wait.push_back(status && status->pid == static_cast<std::uint32_t>(::getpid()) &&
                               status->platform == "linux");
    fs::remove(control::desktop_app_status_path());
    if (waits.size() == 1) drop_request("cli-2");
  };
  poll.stop = [&] { return waits.size() == 3; };
  drop_request("cli-1");

  poll_desktop_control(state, poll);

  EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>(3, 2000ms)));
  EXPECT_EQ(beat_before_wait, (std::vector<bool>{true, true, true}));
  for (const std::string id : {"cli-1", "cli-2"}) {
    std::ifstream in(*control::response_path(id));
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(text.empty()) << id << " answered";
    EXPECT_NE(text.find("Unsupported recording intent: phone"), std::string::npos) << text;
  }
  EXPECT_TRUE(fs::is_empty(control::requests_dir())) << "claimed requests are removed";
}

TEST_F(Background, PreloadFailuresSayWhichPreloadAndTheQuietOneSaysNothing) {
  const OrvaneError missing = IoError(IoErrorKind::NotFound, "no dictation model");
  const Preload fails = [&](const config::Config&) -> std::expected<void, OrvaneError> {
    return std::unexpected(missing);
  };
  const Preload works = [](const config::Config&) -> std::expected<void, OrvaneError> { return {}; };
  struct Case {
    void (*run)(const config::Config&, const Preload&);
    std::string failure_line;
  };
  const Case cases[] = {
      {preload_dictation_model, "[dictation] model preload failed (non-fatal): " + missing.text() + "\n"},
      {commands::repreload_dictation_model, "[dictation] model re-preload failed: " + missing.text() + "\n"},
      {commands::preload_dictation_model_quietly, ""},
  };
  const config::Config config;
  for (const Case& c : cases) {
    ::testing::internal::CaptureStderr();
    c.run(config, fails);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.failure_line);
    ::testing::internal::CaptureStderr();
    c.run(config, works);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  }
}

TEST_F(Background, TheStartupCleanupAlwaysSaysWhatItRemoved) {
  config::Config config;
  config.output_dir = tmp_ / "meetings";
  fs::create_directories(config.output_dir);
  ::testing::internal::CaptureStderr();
  audio_retention_once(config);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[retention] startup cleanup removed 0 file(s), 0 error(s)\n");
}

}  // namespace
}  // namespace orvane::desktop_recording::main
