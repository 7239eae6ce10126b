// The coach's control files as another process sees them: defaults without files, a
// dead owner read as inactive, markers that may already be gone, a rating taken once.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "orvane/copilot_coach/control.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/forked.hpp"
#include <fmt/core.h>

#include "orvane/test_support/processes.hpp"

namespace orvane::copilot_coach {
namespace control_test {

namespace fs = std::filesystem;

// What a take found: "none", the nudge id, or the error's text.
std::string taken() {
  auto request = control::take_feedback_request();
  if (!request) return "error: " + request.error().text();
  return *request ? (*request)->nudge_id : "none";
}

class ControlFiles : public ::testing::Test {
 protected:
  test_support::TempDir home;
  fs::path data = home / "data";
  test_support::ScopedEnv data_env{"ORVANE_DATA_DIR", data.string()};
};

TEST_F(ControlFiles, WithoutFilesTheSessionReadsAsTheDefault) {
  const auto status = control::read_session_status();
  EXPECT_FALSE(status.active);
  EXPECT_EQ(status.pid, std::nullopt);
  EXPECT_EQ(status.surface, "tui");
  EXPECT_EQ(status.capture_attachment, "not attached");
  EXPECT_EQ(status.evidence_mode, copilot::EvidenceMode::FinalOnly);
  EXPECT_EQ(status.input_mode, copilot::CopilotInputMode::FinalOnly);
  EXPECT_EQ(status.health.state, copilot::CopilotState::Off);
  // Nothing to remove is not a failure.
  EXPECT_TRUE(control::request_resume());
  EXPECT_TRUE(control::clear_session_controls());
  EXPECT_EQ(taken(), "none");
}

TEST_F(ControlFiles, ADeadOwnerReadsInactiveAndItsPidFileGoes) {
  auto status = control::default_session_status();
  status.active = true;
  status.pid = test_support::dead_pid();
  status.goal = "close the pilot";
  status.health.state = copilot::CopilotState::Thinking;
  status.health.in_flight_revision = 4;
  ASSERT_TRUE(control::write_session_status(status));
  test_support::write_text(control::pid_path(), std::to_string(*status.pid) + "\n");

  const auto read = control::read_session_status();
  EXPECT_FALSE(read.active);
  EXPECT_EQ(read.pid, std::nullopt);
  EXPECT_EQ(read.health.state, copilot::CopilotState::Off);
  EXPECT_EQ(read.health.in_flight_revision, std::nullopt);
  EXPECT_EQ(read.goal, "close the pilot");
  EXPECT_FALSE(fs::exists(control::pid_path()));

  // A live owner is shown whatever the file last said.
  auto guard = control::create_session_guard();
  ASSERT_TRUE(guard) << guard.error().text();
  EXPECT_TRUE(control::read_session_status().active);
  EXPECT_EQ(control::read_session_status().pid, test_support::own_pid());
}

// A Coach session is its file's holder's: a file nobody holds is a killed session's,
// whatever running program its pid names, and the claim takes it; a held one refuses it.
TEST_F(ControlFiles, AFileNobodyHoldsIsStaleWhileAHeldOneRefusesTheClaim) {
  test_support::PellumNamedSleep pellum_program;
  test_support::ChildProcess pellum(pellum_program.argv());
  test_support::ChildProcess unrelated(test_support::sleep_argv());
  auto active = control::default_session_status();
  active.active = true;
  for (const auto& [owner, pid] : std::vector<std::pair<std::string, std::uint32_t>>{
           {"a program that took a dead session's pid", unrelated.pid()},
           {"a Pellum program that holds nothing", pellum.pid()},
       }) {
    SCOPED_TRACE(owner);
    active.pid = pid;
    ASSERT_TRUE(control::write_session_status(active));
    test_support::write_text(control::pid_path(), std::to_string(pid) + "\n");
    EXPECT_FALSE(control::read_session_status().active);
    auto guard = control::create_session_guard();
    EXPECT_TRUE(guard.has_value()) << (guard ? "" : guard.error().text());
    EXPECT_EQ(test_support::read_text(control::pid_path()), std::to_string(test_support::own_pid()));
  }
  test_support::LockHolder session(control::pid_path());
  EXPECT_TRUE(control::read_session_status().active);
  EXPECT_EQ(control::read_session_status().pid, session.pid());
  auto refused = control::create_session_guard();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), fmt::format("already recording (PID: {})", session.pid()));
}

TEST_F(ControlFiles, TheStatusIsReplacedWholeOwnerOnlyAndReadsBack) {
  auto status = control::default_session_status();
  ASSERT_TRUE(control::write_session_status(status));
  const auto text = test_support::read_text(control::status_path());
  EXPECT_EQ(test_support::mode_of(control::status_path()), 0600u);
  EXPECT_EQ(text.find("relay_cursor"), std::string::npos) << text;
  EXPECT_NE(text.find("\n  \"setup_needed\": null,\n"), std::string::npos) << text;
  EXPECT_EQ(copilot::parse_session_status(text), status);

  status.relay_cursor = copilot::RelayCursor{"s", 3, 1};
  ASSERT_TRUE(control::write_session_status(status));
  EXPECT_EQ(copilot::parse_session_status(test_support::read_text(control::status_path())), status);

  // A torn file reads as the default; no temporary is left beside it.
  test_support::write_text(control::status_path(), "{\"active\": tr");
  EXPECT_EQ(control::read_session_status().surface, "tui");
  for (const auto& entry : fs::directory_iterator(data))
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

TEST_F(ControlFiles, MarkersAndARatingRequest) {
  ASSERT_TRUE(control::write_control_file(control::pause_path(), "paused"));
  ASSERT_TRUE(control::write_control_file(control::stop_path(), "stop"));
  EXPECT_EQ(test_support::mode_of(control::pause_path()), 0600u);
  ASSERT_TRUE(control::request_resume());
  EXPECT_FALSE(fs::exists(control::pause_path()));

  ASSERT_TRUE(control::write_control_file(control::feedback_path(), R"({"nudge_id":"nudge-12-1","feedback":"not_helpful"})"));
  auto request = control::take_feedback_request();
  ASSERT_TRUE(request && *request);
  EXPECT_EQ(**request, (CopilotFeedbackRequest{"nudge-12-1", NudgeFeedback::NotHelpful}));
  EXPECT_EQ(taken(), "none");

  // A malformed request is reported once and is gone.
  ASSERT_TRUE(control::write_control_file(control::feedback_path(), R"({"nudge_id":"nudge-12-1","feedback":"meh"})"));
  auto bad = control::take_feedback_request();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), IoErrorKind::InvalidData);
  EXPECT_EQ(taken(), "none");

  ASSERT_TRUE(control::write_control_file(control::feedback_path(), "{}"));
  ASSERT_TRUE(control::clear_session_controls());
  EXPECT_FALSE(fs::exists(control::stop_path()));
  EXPECT_FALSE(fs::exists(control::feedback_path()));
}

TEST_F(ControlFiles, ARatingRequestIsWrittenWholeAndReadOnce) {
  EXPECT_EQ(taken(), "none");
  EXPECT_FALSE(fs::exists(data)) << "a take with nothing waiting creates nothing";

  // The first request creates the data directory; a second replaces the first.
  ASSERT_TRUE(control::request_feedback({"nudge-1-1", NudgeFeedback::Dismissed}));
  ASSERT_TRUE(control::request_feedback({"nudge-2-1", NudgeFeedback::Helpful}));
  EXPECT_EQ(test_support::mode_of(control::feedback_path()), 0600u);
  std::ifstream in(control::feedback_path());
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), R"({"nudge_id":"nudge-2-1","feedback":"helpful"})");
  EXPECT_EQ(taken(), "nudge-2-1");

  for (const char* text : {R"({"nudge_id":"nudge-3-1"})", R"({"nudge_id":"nudge-3-1","feedback":"HELPFUL"})"}) {
    ASSERT_TRUE(control::write_control_file(control::feedback_path(), text));
    EXPECT_TRUE(taken().starts_with("error: malformed rating request: ")) << text;
    EXPECT_FALSE(fs::exists(control::feedback_path())) << text;
  }
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(data)) left.push_back(entry.path().filename().string());
  EXPECT_TRUE(left.empty()) << "no claim is left behind: " << left.front();
}

TEST_F(ControlFiles, RequestsWrittenWhileTheSessionTakesAreNeverTornOrLost) {
  constexpr int requests = 300;
  test_support::ForkedChild writer([] {
    for (int i = 1; i <= requests; ++i)
      if (!control::request_feedback({fmt::format("nudge-{}-1", i), NudgeFeedback::Helpful})) return 1;
    return 0;
  });
  // Each take sees a whole request, ids only grow, and the last one written is taken:
  // a request written between a read and a removal would vanish unread.
  int last = 0;
  const auto take = [&] {
    auto request = control::take_feedback_request();
    ASSERT_TRUE(request) << request.error().text();
    if (!*request) return;
    const int id = std::stoi((*request)->nudge_id.substr(6));
    EXPECT_GT(id, last);
    last = id;
  };
  for (int spins = 0; spins < 100000 && last < requests; ++spins) take();
  ASSERT_EQ(writer.wait(), 0);
  take();
  EXPECT_EQ(last, requests);
}

TEST(UserModelSummary, SaysWhereTheModelRuns) {
  struct Case {
    bool active;
    std::string provider;
    std::optional<std::string> locality;
    std::optional<std::string_view> summary;
  } cases[] = {
      {true, "ollama", std::nullopt, "Using your local AI model."},
      {true, "cloud", std::nullopt, "Using your online AI model."},
      {true, " cloud", std::nullopt, "Using your local AI model."},
      {true, "  ", std::nullopt, std::nullopt},
      {false, "cloud", "Cloud", std::nullopt},
      // A model server on another computer is not local, whatever it is called.
      {true, "ollama", "Cloud", "Using your online AI model."},
      {true, "ollama", "LocalService", "Using your local AI model."},
      {true, "on-device", "OnDevice", "Using your local AI model."},
  };
  for (const auto& c : cases) {
    copilot::CopilotSessionStatus status;
    status.active = c.active;
    status.health.provider = c.provider;
    status.model_locality = c.locality;
    EXPECT_EQ(control::user_model_summary(status), c.summary) << c.provider << " " << c.locality.value_or("-");
  }
}

TEST_F(ControlFiles, TheModelLocalityIsKeptOnlyWhenKnown) {
  auto status = control::default_session_status();
  EXPECT_EQ(json::write(status).dump().find("model_locality"), std::string::npos);
  status.model_locality = "Cloud";
  ASSERT_TRUE(control::write_session_status(status));
  auto text = json::write(status).dump();
  auto read = copilot::parse_session_status(text);
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(read->model_locality, "Cloud");
}

}  // namespace control_test
}  // namespace orvane::copilot_coach
