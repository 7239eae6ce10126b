// The coach's control commands: the status block and record as tables over the state,
// and the real binary beside a session this test holds (a live owner of `copilot.pid`)
// or one that died, with the agent trust gate blocked by a `qmd` that keeps a
// registration.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "program.hpp"
#include "commands/coach_control.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/copilot_coach/control.hpp"
#include "orvane/knowledge/agent_readiness.hpp"

namespace orvane::cli_app {
namespace coach_control_test {

namespace fs = std::filesystem;
namespace cp = ::orvane::copilot;
namespace coach = ::orvane::copilot_coach;
using testing::Home;

cp::CopilotSessionStatus active_status(cp::CopilotState state) {
  cp::CopilotSessionStatus status = coach::control::default_session_status();
  status.active = true;
  status.pid = 4242;
  status.goal = "close the deal";
  status.surface = "stdout";
  status.cursor = 17;
  status.input_mode = cp::CopilotInputMode::Realtime;
  status.health.state = state;
  status.health.provider = "ollama";
  status.model_locality = "LocalService";
  return status;
}

TEST(CoachStatusText, LabelsAndLinesFollowTheSession) {
  struct Case {
    cp::CopilotState state;
    std::string label;
  };
  const std::vector<Case> cases = {
      {cp::CopilotState::Off, "Off"},
      {cp::CopilotState::Arming, "Getting ready"},
      {cp::CopilotState::Listening, "Listening and ready to help"},
      {cp::CopilotState::Thinking, "Preparing a suggestion"},
      {cp::CopilotState::Nudge, "A suggestion is ready"},
      {cp::CopilotState::Paused, "Paused"},
      {cp::CopilotState::Degraded,
       "Having trouble making suggestions. Coach will keep trying, and your recording is safe"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(coach_status_text(active_status(c.state), "Coach is waiting for a recording to start."),
              "Coach status: " + c.label +
                  ".\nMeeting goal: close the deal\nUsing your local AI model.\nCoach is waiting for a recording to "
                  "start.\n");

  // A blank goal and no provider leave their lines out; final-only input says it is slower.
  cp::CopilotSessionStatus quiet = active_status(cp::CopilotState::Listening);
  quiet.goal = " \t";
  quiet.health.provider.clear();
  quiet.input_mode = cp::CopilotInputMode::FinalOnly;
  EXPECT_EQ(coach_status_text(quiet, "Coach is listening to the live meeting."),
            "Coach status: Listening and ready to help.\nCoaching on completed sentences (a bit slower).\nCoach is "
            "listening to the live meeting.\n");

  // A model server on another computer is online, whatever the provider is called.
  cp::CopilotSessionStatus remote = active_status(cp::CopilotState::Listening);
  remote.model_locality = "Cloud";
  EXPECT_NE(coach_status_text(remote, "").find("\nUsing your online AI model.\n"), std::string::npos);

  // An inactive session shows the one line, even with a goal and a state in the file.
  cp::CopilotSessionStatus off = active_status(cp::CopilotState::Nudge);
  off.active = false;
  EXPECT_EQ(coach_status_text(off, "unused"), "Coach status: Off.\n");
}

TEST(CoachStatusText, SetupNeededReplacesEverythingElse) {
  for (bool active : {true, false}) {
    cp::CopilotSessionStatus status = active_status(cp::CopilotState::Listening);
    status.active = active;
    status.setup_needed = cp::CopilotSetupNeeded{};
    status.setup_needed->message = "Coach needs a model.";
    status.setup_needed->action.label = "Set it up";
    status.setup_needed->action.command = "pellum coach setup";
    EXPECT_EQ(coach_status_text(status, "Coach is listening to the current recording."),
              "Coach status: Setup needed.\n\nCoach needs a model.\n\nSet it up:\n  pellum coach setup\n\nThen start "
              "Coach again.\n");
  }
}

TEST(CoachStatusJson, ContentFreeAndInOrder) {
  EXPECT_EQ(coach_status_json(active_status(cp::CopilotState::Off)),
            "{\"schema_version\":1,\"active\":true,\"state\":\"Arming\",\"pid\":4242,\"surface\":\"stdout\","
            "\"evidence_cursor\":17,\"input_mode\":\"realtime\",\"setup_needed\":false}\n");
  EXPECT_EQ(nlohmann::json::parse(coach_status_json(active_status(cp::CopilotState::Degraded)))["state"], "Degraded");

  cp::CopilotSessionStatus odd = active_status(cp::CopilotState::Paused);
  odd.surface = "web";
  odd.setup_needed = cp::CopilotSetupNeeded::private_ai();
  const auto record = nlohmann::json::parse(coach_status_json(odd));
  EXPECT_TRUE(record["surface"].is_null());
  EXPECT_EQ(record["setup_needed"], true);
  EXPECT_EQ(record["state"], "Paused");

  cp::CopilotSessionStatus off = active_status(cp::CopilotState::Nudge);
  off.active = false;
  off.input_mode = cp::CopilotInputMode::FinalOnly;
  EXPECT_EQ(coach_status_json(off),
            "{\"schema_version\":1,\"active\":false,\"state\":\"Off\",\"pid\":null,\"surface\":null,"
            "\"evidence_cursor\":17,\"input_mode\":\"final_only\",\"setup_needed\":false}\n");
}

// A home whose session is held by this test process, or left by one that died.
class CoachControl : public ::testing::Test {
 protected:
  CoachControl() : data_env("ORVANE_DATA_DIR", home.data().string()) { fs::create_directories(bin); }

  void hold_session() {
    guard.emplace(coach::control::create_session_guard());
    ASSERT_TRUE(*guard);
    cp::CopilotSessionStatus status = active_status(cp::CopilotState::Listening);
    status.pid = static_cast<std::uint32_t>(::getpid());
    ASSERT_TRUE(coach::control::write_session_status(status));
  }
  // A child claims the session and exits without letting go, leaving its status active.
  void leave_dead_session() {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto held = coach::control::create_session_guard();
      cp::CopilotSessionStatus status = active_status(cp::CopilotState::Listening);
      status.pid = static_cast<std::uint32_t>(::getpid());
      const bool written = held && coach::control::write_session_status(status).has_value();
      ::_exit(written ? 0 : 1);
    }
    int wait_status = 0;
    ASSERT_EQ(::waitpid(child, &wait_status, 0), child);
    ASSERT_TRUE(WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0);
  }
  testing::Outcome run(const std::vector<std::string>& args) const {
    return home.run(args, {{"PATH", bin.string()}, {"OLLAMA_HOST", "http://127.0.0.1:9"}});
  }
  // A `qmd` that lists a registration over the meetings folder and never lets it go.
  void block_agent_memory() const {
    const fs::path meetings = home.meetings_folder();
    const std::string script = "case \"$1 $2\" in\n"
                               "  'collection list') printf 'Collections (1):\\n\\norvane (qmd://orvane/)\\n' ;;\n"
                               "  'collection show') printf 'Path: " +
                               meetings.string() + "\\n' ;;\nesac\nexit 0";
    orvane::test_support::write_script(bin / "qmd", script);
  }

  Home home;
  orvane::test_support::ScopedEnv data_env;
  fs::path bin = home.root() / "bin";
  std::optional<std::expected<storage::PidGuard, PidError>> guard;
};

TEST_F(CoachControl, StatusOfALiveAndADeadOwner) {
  hold_session();
  const auto text = run({"coach", "status"});
  EXPECT_EQ(text.code(), 0) << text.err;
  EXPECT_EQ(text.out,
            "Coach status: Listening and ready to help.\nMeeting goal: close the deal\nUsing your local AI "
            "model.\nCoach is waiting for a recording to start.\n");
  const auto json = run({"copilot", "status", "--json"});
  EXPECT_EQ(json.code(), 0) << json.err;
  EXPECT_EQ(json.out, fmt::format("{{\"schema_version\":1,\"active\":true,\"state\":\"Listening\",\"pid\":{},"
                                  "\"surface\":\"stdout\",\"evidence_cursor\":17,\"input_mode\":\"realtime\","
                                  "\"setup_needed\":false}}\n",
                                  ::getpid()));
  EXPECT_EQ(json.out.find("close the deal"), std::string::npos);
  guard.reset();

  leave_dead_session();
  EXPECT_EQ(run({"coach", "status"}).out, "Coach status: Off.\n");
  const auto dead = nlohmann::json::parse(run({"coach", "status", "--json"}).out);
  EXPECT_EQ(dead["active"], false);
  EXPECT_EQ(dead["state"], "Off");
  EXPECT_TRUE(dead["pid"].is_null());
}

TEST_F(CoachControl, StatusWithNoFileIsOff) {
  const auto text = run({"coach", "status"});
  EXPECT_EQ(text.code(), 0) << text.err;
  EXPECT_EQ(text.out, "Coach status: Off.\n");
}

TEST_F(CoachControl, WithoutASessionNothingIsWrittenButTheStop) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"coach", "pause"}, "Coach is not running"},
      {{"coach", "resume"}, "Coach is not running"},
      {{"coach", "feedback", "--nudge-id", "n-1", "--rating", "helpful"}, "no active copilot session to rate"},
  };
  for (const Case& c : cases) {
    const auto refused = run(c.args);
    EXPECT_NE(refused.code(), 0) << c.message;
    EXPECT_NE(refused.err.find(c.message), std::string::npos) << refused.err;
  }
  EXPECT_FALSE(fs::exists(coach::control::pause_path()));
  EXPECT_FALSE(fs::exists(coach::control::feedback_path()));

  const auto stop = run({"coach", "stop"});
  EXPECT_EQ(stop.code(), 0) << stop.err;
  EXPECT_EQ(stop.err, "Coach is already off.\n");
  EXPECT_EQ(testing::slurp(coach::control::stop_path()), "stop");
}

TEST_F(CoachControl, EachCommandWritesItsFileForALiveSession) {
  hold_session();
  for (int round = 0; round < 2; ++round) {
    const auto pause = run({"coach", "pause"});
    EXPECT_EQ(pause.code(), 0) << pause.err;
    EXPECT_EQ(pause.err, "Coach will pause. Your recording continues.\n");
    EXPECT_EQ(testing::slurp(coach::control::pause_path()), "paused");
  }
  for (int round = 0; round < 2; ++round) {  // the second finds no pause file
    const auto resume = run({"coach", "resume"});
    EXPECT_EQ(resume.code(), 0) << resume.err;
    EXPECT_EQ(resume.err, "Coach will start listening again.\n");
    EXPECT_FALSE(fs::exists(coach::control::pause_path()));
  }

  struct Rating {
    std::string flag;
    coach::NudgeFeedback feedback;
  };
  for (const Rating& r : std::vector<Rating>{{"helpful", coach::NudgeFeedback::Helpful},
                                             {"not-helpful", coach::NudgeFeedback::NotHelpful},
                                             {"dismissed", coach::NudgeFeedback::Dismissed}}) {
    const auto rated = run({"coach", "feedback", "--nudge-id", "  n-7 ", "--rating", r.flag});
    EXPECT_EQ(rated.code(), 0) << rated.err;
    EXPECT_EQ(rated.err, "Feedback queued for this copilot session.\n");
    auto taken = coach::control::take_feedback_request();
    ASSERT_TRUE(taken && *taken) << r.flag;
    EXPECT_EQ(**taken, (coach::CopilotFeedbackRequest{"n-7", r.feedback}));
  }
  // An unknown rating is refused by the parser; a blank id could never be applied.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"coach", "feedback", "--nudge-id", "n-7", "--rating", "great"},
           {"coach", "feedback", "--nudge-id", " \t", "--rating", "helpful"}}) {
    const auto refused = run(args);
    EXPECT_NE(refused.code(), 0) << args[3];
    EXPECT_FALSE(fs::exists(coach::control::feedback_path())) << args[3];
  }

  const auto stop = run({"coach", "stop"});
  EXPECT_EQ(stop.code(), 0) << stop.err;
  EXPECT_EQ(stop.err, "Coach will stop. Your recording continues.\n");
  EXPECT_EQ(testing::slurp(coach::control::stop_path()), "stop");

  // A Coach that runs its own capture has no recording to continue.
  cp::CopilotSessionStatus own = active_status(cp::CopilotState::Listening);
  own.pid = static_cast<std::uint32_t>(::getpid());
  own.capture_attachment = "Coach is listening in real time. Its live capture will be finalized when Coach stops.";
  ASSERT_TRUE(coach::control::write_session_status(own));
  const auto own_stop = run({"coach", "stop"});
  EXPECT_EQ(own_stop.code(), 0) << own_stop.err;
  EXPECT_EQ(own_stop.err, "Coach will stop. Its live capture will be finalized.\n");
}

TEST_F(CoachControl, BlockedAgentMemoryRefusesWhatStartsAModel) {
  block_agent_memory();
  hold_session();
  const std::string refusal = "Agent memory is unavailable until legacy QMD retirement is confirmed. " +
                              std::string(knowledge::agent_readiness_remediation);
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"coach", "start", "--goal", "close"},
           {"coach", "resume"},
           {"coach", "setup"},
           {"coach", "eval", "--model", "llama3.2:3b"}}) {
    ASSERT_TRUE(coach::control::write_control_file(coach::control::pause_path(), "paused"));
    const auto refused = run(args);
    EXPECT_NE(refused.code(), 0) << args[1];
    EXPECT_NE(refused.err.find(refusal), std::string::npos) << refused.err;
    EXPECT_TRUE(fs::exists(coach::control::pause_path())) << args[1];
  }
  // Steering and watching a session hands nothing to a model.
  EXPECT_EQ(run({"coach", "status", "--json"}).code(), 0);
  EXPECT_EQ(run({"coach", "pause"}).code(), 0);
  EXPECT_EQ(run({"coach", "feedback", "--nudge-id", "n-1", "--rating", "dismissed"}).code(), 0);
  EXPECT_EQ(run({"coach", "stop"}).code(), 0);
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"coach", "eval", "--accelerated"}, {"coach", "eval", "--accelerated", "--model", " \t"}})
    EXPECT_EQ(run(args).err.find("Agent memory is unavailable"), std::string::npos);
}

TEST(CoachTrustGate, NoReadinessRecordIsRefused) {
  const cli_tree::CopilotCommand start = cli_tree::copilot::Start{"close", std::nullopt, std::nullopt, false};
  const auto refused = copilot_trust_gate(start, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "agent trust readiness was not established");
  EXPECT_TRUE(copilot_trust_gate(start, knowledge::ready_clean_readiness()));
  EXPECT_TRUE(copilot_trust_gate(cli_tree::CopilotCommand{cli_tree::copilot::Stop{}}, std::nullopt));
}

}  // namespace coach_control_test
}  // namespace orvane::cli_app
