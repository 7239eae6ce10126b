// `pellum coach start` on the real binary against a loopback model server: the
// refusals before anything is held, setup needed, the lock held by another session,
// and a session that follows the event log, obeys the control files, writes nudges as
// JSON lines or escaped plain lines, and stops on Ctrl-C; with `--live`, its own capture
// on a private sound server.
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "engine_home.hpp"
#include "program.hpp"
#include "commands/coach_start.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/copilot/relay_server.hpp"
#include "orvane/copilot/relay_state.hpp"
#include "orvane/copilot_coach/control.hpp"
#include "orvane/events/log.hpp"
#include "orvane/storage/pid.hpp"
#include "provider_stub.hpp"
#include "orvane/test_support/loopback_server.hpp"
#include "orvane/test_support/pulse_server.hpp"

namespace orvane::cli_app {
namespace coach_start_test {

namespace fs = std::filesystem;
using testing::Home;
using Clock = std::chrono::steady_clock;

// A model server that lists the coach's model, warms it and answers every chat with
// one nudge draft.
class OllamaStub {
 public:
  // A request whose body holds `other_when` is answered with `other_text` instead.
  explicit OllamaStub(std::string nudge_text, std::string other_text = "", std::string other_when = "") {
    server_.Get("/api/tags", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"models":[{"name":"qwen3.5:4b","size":1}]})", "application/json");
    });
    server_.Post("/api/generate", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"done":true,"response":""})", "application/json");
    });
    server_.Post("/api/chat", [this, nudge_text, other_text, other_when](const httplib::Request& req,
                                                                         httplib::Response& res) {
      {
        const std::lock_guard lock(mutex_);
        bodies_.push_back(req.body);
      }
      const bool other = !other_when.empty() && req.body.find(other_when) != std::string::npos;
      const nlohmann::json draft = {{"kind", "Ask"}, {"text", other ? other_text : nudge_text}, {"source_chip", "budget"},
                                    {"opportunity", "next_step"}, {"confidence", 95}};
      const nlohmann::json line = {{"model", "qwen3.5:4b"},
                                   {"message", {{"role", "assistant"}, {"content", draft.dump()}}},
                                   {"done", false}};
      const nlohmann::json done = {{"model", "qwen3.5:4b"},
                                   {"message", {{"role", "assistant"}, {"content", ""}}},
                                   {"done", true}};
      res.set_content(line.dump() + "\n" + done.dump() + "\n", "application/x-ndjson");
    });
    http_.start();
  }
  ~OllamaStub() { http_.stop(); }
  std::string url() const { return http_.url(); }
  std::string bodies() const {
    const std::lock_guard lock(mutex_);
    std::string all;
    for (const std::string& b : bodies_) all += b;
    return all;
  }

 private:
  orvane::test_support::LoopbackServer http_;
  httplib::Server& server_ = http_.server();
  mutable std::mutex mutex_;
  std::vector<std::string> bodies_;
};

// Reads `fd` into `seen` until `needle` shows up (true) or 30 s pass.
bool wait_for(int fd, std::string& seen, std::string_view needle) {
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (seen.find(needle) == std::string::npos) {
    if (Clock::now() >= deadline) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return seen.find(needle) != std::string::npos;
    seen.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

std::size_t count(const std::string& text, std::string_view needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// The event a live transcript appends for a finished sentence, written into `home`.
void append_final(const Home& home, const std::string& text) {
  const orvane::test_support::ScopedEnv data("ORVANE_DATA_DIR", home.data().string());
  events::LiveUtteranceFinal final;
  final.source = "recording-sidecar";
  final.transcript_path = (home.data() / "live.jsonl").string();
  final.text = text;
  ASSERT_TRUE(events::append_event_strict(final));
}

TEST(CoachStartRefusals, NothingIsHeldOrOpened) {
  struct Case {
    std::string config;
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"", {"coach", "start", "--goal", "  \t "}, "Tell Coach what you want help with using --goal \"...\""},
      {"[copilot]\nsurface = \"web\"\n", {"coach", "start", "--goal", "close"},
       "Coach does not recognize that display choice. Use tui or stdout in config.toml"},
      {"[copilot]\nmode = \"chess\"\n", {"copilot", "start", "--goal", "close"}, "unsupported copilot mode 'chess'"},
  };
  for (const Case& c : cases) {
    Home home;
    home.write_config(c.config);
    const testing::Outcome run = home.run(c.args, {{"OLLAMA_HOST", "http://127.0.0.1:9"}});
    EXPECT_NE(run.code(), 0) << c.message;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(home.data() / "copilot.pid"));
    EXPECT_FALSE(fs::exists(home.data() / "copilot-status.json"));
  }
}

TEST(CoachStart, SetupNeededExplainsAndHoldsNothing) {
  Home home;
  const testing::Outcome run = home.run({"coach", "start", "--goal", "close the deal"},
                                        {{"OLLAMA_HOST", "http://127.0.0.1:" + std::to_string(orvane::test_support::closed_port())}});
  EXPECT_EQ(run.code(), 0) << run.err;
  EXPECT_NE(run.err.find("Coach needs an on-device AI model to run privately on this computer. Setup picks the one "
                         "that fits this computer's memory and downloads it once (4 to 22 GB), so the first setup can "
                         "take a while.\n\nSet up Coach's private AI:\n  pellum coach setup\n\nThen start "
                         "Coach again.\n"),
            std::string::npos)
      << run.err;
  EXPECT_TRUE(run.out.empty());
  EXPECT_FALSE(fs::exists(home.data() / "copilot.pid"));
  const auto status = orvane::copilot::parse_session_status(testing::slurp(home.data() / "copilot-status.json"));
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->active);
  EXPECT_TRUE(status->setup_needed);
  EXPECT_EQ(status->capture_attachment, "Coach did not open a recording while setup is needed.");
  EXPECT_EQ(status->goal, "close the deal");
}

TEST(CoachStart, AnotherSessionHoldsTheLock) {
  Home home;
  OllamaStub stub("Ask about timing");
  const orvane::test_support::ScopedEnv data("ORVANE_DATA_DIR", home.data().string());
  auto guard = copilot_coach::control::create_session_guard();
  ASSERT_TRUE(guard);
  const std::string before = testing::slurp(home.data() / "copilot.pid");
  const testing::Outcome run = home.run({"coach", "start", "--goal", "close"}, {{"OLLAMA_HOST", stub.url()}});
  EXPECT_NE(run.code(), 0);
  EXPECT_NE(run.err.find("Coach is already running. Stop it before starting another session"), std::string::npos)
      << run.err;
  EXPECT_EQ(testing::slurp(home.data() / "copilot.pid"), before);
}

// The main road without a recording: older events are never replayed, a later final
// is coached and printed as one JSON line, pause and resume act once each, a rating is
// taken, and the stop file ends the session with every control file gone.
TEST(CoachStart, FollowsTheEventLogAndObeysTheControlFiles) {
  Home home;
  OllamaStub stub("Ask what budget they have set aside.");
  append_final(home, "An old sentence from yesterday.");
  testing::Running coach =
      home.start({"coach", "start", "--goal", "close the deal", "--surface", "stdout"}, {{"OLLAMA_HOST", stub.url()}});
  std::string err, out;
  ASSERT_TRUE(wait_for(coach.err, err, "Press Ctrl-C or run `pellum coach stop` to stop.\n")) << err;
  EXPECT_NE(err.find("Coach is waiting for a recording to start.\n"), std::string::npos) << err;
  EXPECT_NE(err.find("Coaching on completed sentences (a bit slower).\n"), std::string::npos);
  EXPECT_NE(err.find("Coach is on for this meeting only.\n"), std::string::npos);
  EXPECT_TRUE(fs::exists(home.data() / "copilot.pid"));

  append_final(home, "What would the pilot cost us?");
  ASSERT_TRUE(wait_for(coach.out, out, "\n")) << err;
  const std::string line = out.substr(0, out.find('\n'));
  const auto nudge = nlohmann::json::parse(line);
  EXPECT_EQ(nudge["text"], "Ask what budget they have set aside.");
  EXPECT_EQ(nudge["kind"], "Ask");
  EXPECT_NE(stub.bodies().find("What would the pilot cost us?"), std::string::npos);
  EXPECT_EQ(stub.bodies().find("An old sentence from yesterday."), std::string::npos);

  {
    const orvane::test_support::ScopedEnv data("ORVANE_DATA_DIR", home.data().string());
    ASSERT_TRUE(copilot_coach::control::request_feedback({nudge["id"].get<std::string>(),
                                                          copilot_coach::NudgeFeedback::Helpful}));
  }
  std::ofstream(home.data() / "copilot.pause").put('\n');
  ASSERT_TRUE(wait_for(coach.err, err, "Coach is paused. Your recording continues.\n")) << err;
  EXPECT_FALSE(fs::exists(home.data() / "copilot.feedback.json"));
  fs::remove(home.data() / "copilot.pause");
  ASSERT_TRUE(wait_for(coach.err, err, "Coach is listening again.\n")) << err;

  std::ofstream(home.data() / "copilot.stop").put('\n');
  std::ofstream(home.data() / "copilot.pause").put('\n');
  const testing::Outcome rest = coach.finish();
  err += rest.err;
  EXPECT_EQ(rest.code(), 0) << err;
  EXPECT_EQ(count(err, "Coach is paused."), 1u) << err;
  EXPECT_EQ(count(err, "Coach is listening again."), 1u);
  EXPECT_TRUE(err.ends_with("Coach stopped. Your recording was not changed.\n")) << err;
  for (const char* name : {"copilot.pid", "copilot.pause", "copilot.stop", "copilot.feedback.json"})
    EXPECT_FALSE(fs::exists(home.data() / name)) << name;
  const auto status = orvane::copilot::parse_session_status(testing::slurp(home.data() / "copilot-status.json"));
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->active);
  EXPECT_EQ(status->health.state, orvane::copilot::CopilotState::Off);
}

// A model that answers each new sentence the same way: the policy admits every answer
// (generic mode keeps no spacing), the person sees the hint once while it lasts.
TEST(CoachStart, TheSameNudgeIsShownOnceWhileItLasts) {
  Home home;
  OllamaStub stub("Ask what budget they have set aside.", "Ask who signs the contract.", "Who signs it?");
  testing::Running coach = home.start({"coach", "start", "--goal", "close the deal", "--surface", "stdout", "--mode",
                                       "generic"},
                                      {{"OLLAMA_HOST", stub.url()}});
  std::string err, out;
  ASSERT_TRUE(wait_for(coach.err, err, "to stop.\n")) << err;
  append_final(home, "What would the pilot cost us?");
  ASSERT_TRUE(wait_for(coach.out, out, "\n")) << err;
  append_final(home, "And what about the rollout date?");
  // The second answer was admitted by the policy before the third sentence comes.
  const auto accepted = [&] {
    const auto status = orvane::copilot::parse_session_status(testing::slurp(home.data() / "copilot-status.json"));
    return status ? status->health.policy.accepted : 0u;
  };
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (accepted() < 2 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(accepted(), 2u) << err;
  append_final(home, "Who signs it?");
  ASSERT_TRUE(wait_for(coach.out, out, "Ask who signs the contract.")) << out;
  std::ofstream(home.data() / "copilot.stop").put('\n');
  const testing::Outcome rest = coach.finish();
  out += rest.out;
  EXPECT_EQ(rest.code(), 0) << err + rest.err;
  EXPECT_EQ(count(out, "Ask what budget they have set aside."), 1u) << out;
  EXPECT_EQ(count(out, "Ask who signs the contract."), 1u) << out;
}

// A nudge from the model that carries terminal controls is shown with them escaped on
// the plain surface (standard output is a file here), and Ctrl-C ends the session.
TEST(CoachStart, EscapesControlsInShownNudgesAndStopsOnCtrlC) {
  Home home;
  OllamaStub stub("Ask \x1b]0;owned\x07now\xc2\x9b");
  const fs::path shown = home.root() / "shown.txt";
  testing::Running coach =
      home.start({"coach", "start", "--goal", "close", "--surface", "tui"}, {{"OLLAMA_HOST", stub.url()}}, shown.string());
  std::string err;
  ASSERT_TRUE(wait_for(coach.err, err, "to stop.\n")) << err;
  append_final(home, "Can we talk about the price?");
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (testing::slurp(shown).find('\n') == std::string::npos && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(testing::slurp(shown), "Ask: Ask \\x1B]0;owned\\x07now\\u{9B} — Based on: budget\n");
  ::kill(coach.pid, SIGINT);
  const testing::Outcome rest = coach.finish();
  EXPECT_EQ(rest.code(), 0) << err << rest.err;
  EXPECT_NE(rest.err.find("Coach stopped. Your recording was not changed.\n"), std::string::npos) << rest.err;
  EXPECT_FALSE(fs::exists(home.data() / "copilot.pid"));
}

// A recording runs (this test process owns `recording.pid` and its relay): Coach
// attaches without a microphone, hands the relay's partials to the model, and stops
// when the owner says it stopped, though no stop file was written.
TEST(CoachStart, AttachesToTheRecordingsRelayAndStopsWithItsOwner) {
  Home home;
  OllamaStub stub("Ask about the rollout.");
  const orvane::test_support::ScopedEnv data("ORVANE_DATA_DIR", home.data().string());
  auto recording = storage::pid::create_pid_guard(home.data() / "recording.pid");
  ASSERT_TRUE(recording);
  auto server = orvane::copilot::CaptureRelayServer::start(orvane::copilot::EvidenceMode::CaptureRelayPartials);
  ASSERT_TRUE(server) << server.error().text();

  testing::Running coach =
      home.start({"coach", "start", "--goal", "plan", "--surface", "stdout", "--live"}, {{"OLLAMA_HOST", stub.url()}});
  std::string err;
  ASSERT_TRUE(wait_for(coach.err, err, "to stop.\n")) << err;
  EXPECT_NE(err.find("Coach is listening to the current recording. Your recording remains in control of the "
                     "microphone.\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("Coach attached to the active recording without opening another microphone.\n"),
            std::string::npos);
  EXPECT_EQ(err.find("completed sentences"), std::string::npos) << "the relay streams partials";
  EXPECT_FALSE(fs::exists(home.data() / "live-transcript.pid")) << "no second microphone";

  orvane::copilot::CopilotUtterance partial{3, 1, orvane::copilot::UpdateKind::Partial, "mic",
                                            "When could the rollout start?", std::nullopt, false, 0, 0};
  orvane::copilot::append_transcript(
      *(*server)->state(), orvane::copilot::RelayTranscriptUpdate{orvane::copilot::RelayUtterance{
                               1, partial, 5, 40, base::timefmt::to_utc(base::timefmt::Clock::now())}});
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (stub.bodies().find("When could the rollout start?") == std::string::npos && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_NE(stub.bodies().find("When could the rollout start?"), std::string::npos);

  (*server)->shutdown_in_place("recording stopped");
  const testing::Outcome rest = coach.finish();
  EXPECT_EQ(rest.code(), 0) << rest.err;
  EXPECT_NE(rest.err.find("Capture owner stopped: recording stopped. Copilot is stopping too.\n"), std::string::npos)
      << rest.err;
  EXPECT_TRUE(rest.out.empty()) << "a nudge on a relay partial is never shown without its own capture";
  EXPECT_FALSE(fs::exists(home.data() / "copilot.pid"));
}

// The names of `pid`'s threads.
std::string thread_names(pid_t pid) {
  std::string names;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator(fmt::format("/proc/{}/task", pid), ec))
    names += testing::slurp(task.path() / "comm");
  return names;
}

// With nothing capturing, `--live` runs Coach's own capture on a private sound server:
// its thread owns the live transcript, speech reaches the model, and the stop file,
// Ctrl-C, the termination signal or a hang-up (a closed terminal) ends the capture and
// the session together, the capture finalized.
class CoachLive : public ::testing::TestWithParam<int> {};

TEST_P(CoachLive, RunsItsOwnCaptureUntilStopped) {
  const int ending = GetParam();
  orvane::test_support::PulseServer sound;
  Home home;
  const std::string made = testing::set_up_engine_home(home);
  ASSERT_EQ(made, "") << made;
  std::ofstream(home.config(), std::ios::app) << "[live_transcript]\nmodel = \"test\"\npromote_on_stop = \"preserve\"\n";
  OllamaStub stub("Ask when the export fix ships.");
  testing::Running coach = home.start({"coach", "start", "--goal", "plan", "--surface", "stdout", "--live"},
                                      {{"OLLAMA_HOST", stub.url()}, {"PULSE_SERVER", sound.server()}});
  std::string err;
  ASSERT_TRUE(wait_for(coach.err, err, "to stop.\n")) << err;
  EXPECT_NE(err.find("Coach is listening in real time. Its live capture will be finalized when Coach stops.\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find("completed sentences"), std::string::npos) << "its own capture gives partials";
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (!fs::exists(home.data() / "live-transcript.pid") && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(fs::exists(home.data() / "live-transcript.pid")) << err;
  EXPECT_NE(testing::slurp(home.data() / "live-transcript.pid").find(std::to_string(coach.pid)), std::string::npos);
  EXPECT_NE(thread_names(coach.pid).find("copilot-live-ca\n"), std::string::npos) << thread_names(coach.pid);

  auto player = sound.play(sound.speech_file(
      "We will ship the export fix on Friday, and after that we can plan the pricing review with the whole team "
      "before the end of the month.",
      "speech"), "micsink");
  player->wait();
  // The random-weight model's words are noise, but they reach the model: as partials
  // through the in-process channel, or, on a machine too busy for partials, as the
  // final sentence the capture appended.
  const auto heard_speech = [&] {
    const std::string bodies = stub.bodies();
    return bodies.find("in-process-live") != std::string::npos || bodies.find("standalone") != std::string::npos;
  };
  const auto heard = Clock::now() + std::chrono::seconds(30);
  while (!heard_speech() && Clock::now() < heard) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(heard_speech()) << stub.bodies();

  if (ending != 0) {
    ::kill(coach.pid, ending);
  } else {
    std::ofstream(home.data() / "copilot.stop").put('\n');
  }
  const testing::Outcome rest = coach.finish();
  err += rest.err;
  EXPECT_EQ(rest.code(), 0) << err;
  EXPECT_TRUE(err.ends_with("Coach stopped. Its live capture was finalized safely.\n")) << err;
  EXPECT_EQ(err.find("failed to publish nudge"), std::string::npos) << "its own capture runs no relay";
  for (const char* name : {"copilot.pid", "live-transcript.pid", "copilot.stop"})
    EXPECT_FALSE(fs::exists(home.data() / name)) << name;
  // Every line on standard output is a nudge in JSON.
  std::istringstream lines(rest.out);
  for (std::string line; std::getline(lines, line);) EXPECT_TRUE(nlohmann::json::accept(line)) << line;
}

INSTANTIATE_TEST_SUITE_P(Endings, CoachLive, ::testing::Values(0, SIGINT, SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                           switch (info.param) {
                             case SIGINT: return std::string("CtrlC");
                             case SIGTERM: return std::string("Terminate");
                             case SIGHUP: return std::string("HangUp");
                             default: return std::string("StopFile");
                           }
                         });

// With promote_on_stop = "process", Coach's own capture ends as a meeting note, as
// `pellum live` does, not only as files kept in live-sessions/.
TEST(CoachStart, LiveWithProcessWritesANote) {
  orvane::test_support::PulseServer sound;
  Home home;
  // A short text context: the random weights decode every window to its end otherwise.
  const std::string made = testing::set_up_engine_home(home, "", {.text_ctx = 64});
  ASSERT_EQ(made, "") << made;
  std::ofstream(home.config(), std::ios::app) << "[live_transcript]\nmodel = \"test\"\npromote_on_stop = \"process\"\n";
  OllamaStub stub("Ask when the export fix ships.");
  testing::Running coach = home.start({"coach", "start", "--goal", "plan", "--surface", "stdout", "--live"},
                                      {{"OLLAMA_HOST", stub.url()}, {"PULSE_SERVER", sound.server()}});
  std::string err;
  ASSERT_TRUE(wait_for(coach.err, err, "to stop.\n")) << err;
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (!fs::exists(home.data() / "live-transcript.pid") && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(fs::exists(home.data() / "live-transcript.pid")) << err;
  auto player = sound.play(sound.speech_file("We will ship the export fix on Friday.", "speech"), "micsink");
  player->wait();
  std::ofstream(home.data() / "copilot.stop").put('\n');
  const testing::Outcome rest = coach.finish();
  err += rest.err;
  EXPECT_EQ(rest.code(), 0) << err;
  std::vector<fs::path> notes;
  if (fs::exists(home.root() / "notes"))
    for (const auto& entry : fs::directory_iterator(home.root() / "notes"))
      if (entry.path().extension() == ".md") notes.push_back(entry.path());
  EXPECT_EQ(notes.size(), 1u) << err;
}

// Coach's own capture records where a live session records: one that was killed is
// first filed, its audio whole in live-sessions/, and said, never written over.
TEST(CoachStart, LiveFilesAKilledLiveSessionBeforeItRecordsOverIt) {
  orvane::test_support::PulseServer sound;
  Home home;
  const std::string made = testing::set_up_engine_home(home, "", {.text_ctx = 64});
  ASSERT_EQ(made, "") << made;
  std::ofstream(home.config(), std::ios::app)
      << "[live_transcript]\nmodel = \"test\"\nsave_wav = true\npromote_on_stop = \"preserve\"\n";
  const fs::path wav = home.data() / "live-transcript.wav";
  const auto size_of = [](const fs::path& file) {
    std::error_code ec;
    const auto bytes = fs::file_size(file, ec);
    return ec ? std::uintmax_t{0} : bytes;
  };
  const auto wait_until = [](const auto& done) {
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (!done() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return done();
  };
  testing::Running live = home.start({"live"}, {{"PULSE_SERVER", sound.server()}});
  const bool recorded = wait_until([&] { return size_of(wav) > 100'000; });
  ::kill(live.pid, SIGKILL);
  (void)live.finish();
  ASSERT_TRUE(recorded) << "the live session never recorded";
  const std::uintmax_t killed_bytes = size_of(wav);

  OllamaStub stub("Ask when the export fix ships.");
  testing::Running coach = home.start({"coach", "start", "--goal", "plan", "--surface", "stdout", "--live"},
                                      {{"OLLAMA_HOST", stub.url()}, {"PULSE_SERVER", sound.server()}});
  std::string err;
  const bool told = wait_for(coach.err, err, "An earlier live session ended");
  const bool listening = wait_for(coach.err, err, "to stop.\n");
  std::ofstream(home.data() / "copilot.stop").put('\n');
  err += coach.finish().err;
  ASSERT_TRUE(told) << err;
  EXPECT_TRUE(listening) << err;
  std::vector<std::uintmax_t> kept;
  for (const auto& entry : fs::directory_iterator(home.data() / "live-sessions"))
    if (entry.path().extension() == ".wav") kept.push_back(size_of(entry.path()));
  EXPECT_NE(std::ranges::find(kept, killed_bytes), kept.end())
      << "the killed session's audio was not kept whole: " << ::testing::PrintToString(kept) << "\n" << err;
}

// A relay owner in a child process of its own: it starts the relay, says so on the
// pipe and waits to be killed.
pid_t start_relay_owner() {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    auto server = orvane::copilot::CaptureRelayServer::start(orvane::copilot::EvidenceMode::CaptureRelayPartials);
    if (!server || ::write(ready[1], "r", 1) != 1) ::_exit(1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char byte = 0;
  const bool started = ::read(ready[0], &byte, 1) == 1;
  ::close(ready[0]);
  return started ? pid : -1;
}

// The owner dies without a word and a new one takes its place: Coach says it was
// interrupted, keeps trying, and reattaches to the new owner without being restarted.
TEST(CoachStart, ReattachesAfterTheRelayOwnerRestarts) {
  Home home;
  OllamaStub stub("unused");
  const orvane::test_support::ScopedEnv data("ORVANE_DATA_DIR", home.data().string());
  auto recording = storage::pid::create_pid_guard(home.data() / "recording.pid");
  ASSERT_TRUE(recording);
  const pid_t first = start_relay_owner();
  ASSERT_GT(first, 0);

  testing::Running coach = home.start({"coach", "start", "--goal", "plan"}, {{"OLLAMA_HOST", stub.url()}});
  std::string err;
  ASSERT_TRUE(wait_for(coach.err, err, "to stop.\n")) << err;
  ::kill(first, SIGKILL);
  ::waitpid(first, nullptr, 0);
  ASSERT_TRUE(wait_for(coach.err, err, "Reconnecting without opening another microphone...\n")) << err;

  const pid_t second = start_relay_owner();
  ASSERT_GT(second, 0);
  EXPECT_TRUE(wait_for(coach.err, err, fmt::format("Reattached to capture owner PID {} at transcript cursor ", second)))
      << err;
  std::ofstream(home.data() / "copilot.stop").put('\n');
  const testing::Outcome rest = coach.finish();
  EXPECT_EQ(rest.code(), 0) << err << rest.err;
  ::kill(second, SIGKILL);
  ::waitpid(second, nullptr, 0);
}

TEST(CoachStart, RecordingWithoutARelayIsRefusedAfterTwoSeconds) {
  Home home;
  OllamaStub stub("unused");
  const orvane::test_support::ScopedEnv data("ORVANE_DATA_DIR", home.data().string());
  auto recording = storage::pid::create_pid_guard(home.data() / "recording.pid");
  ASSERT_TRUE(recording);
  const testing::Outcome run = home.run({"coach", "start", "--goal", "plan"}, {{"OLLAMA_HOST", stub.url()}});
  EXPECT_NE(run.code(), 0);
  EXPECT_NE(run.err.find("A recording is already using the microphone, but its secure attachment relay is "
                         "unavailable. Copilot did not open a second microphone. Update or restart the process that "
                         "owns the recording, then try again. Attachment detail: "),
            std::string::npos)
      << run.err;
  EXPECT_FALSE(fs::exists(home.data() / "copilot.pid"));
}

TEST(CoachStartForms, TerminalNudgeIsStyledAndEscaped) {
  orvane::copilot::Nudge nudge;
  nudge.kind = orvane::copilot::NudgeKind::Hold;
  nudge.text = "Wait\x1b[2J";
  nudge.source_chip = "pause";
  EXPECT_EQ(tui_nudge_text(nudge, true), "\n┌ \x1b[1;36mGive it a moment\x1b[0m  \x1b[2mpause\x1b[0m\n"
                                         "│ \x1b[1mWait\\x1B[2J\x1b[0m\n\x1b[2m└ Based on what was just said\x1b[0m\n");
  EXPECT_EQ(tui_nudge_text(nudge, false), "Give it a moment: Wait\\x1B[2J — Based on: pause\n");
}

}  // namespace coach_start_test
}  // namespace orvane::cli_app
