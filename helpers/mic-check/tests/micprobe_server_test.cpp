// pellum-micprobe against a private PulseAudio server the fixture starts, with libpulse
// test clients that record, record corked, record a monitor and play: the line
// server's protocol, the real pids of the clients, and a missing server.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "orvane/test_support/env.hpp"
#include "orvane/test_support/line_program.hpp"
#include "orvane/test_support/pulse_server.hpp"

namespace micprobe_server_test {

using namespace std::chrono_literals;
using nlohmann::json;
using orvane::test_support::LineProgram;

constexpr std::string_view idle_snapshot =
    R"({"active_input_pids":[],"active_output_pids":null,"device_active":false,"mic_live":false})";

struct Answer {
  int status = -1;
  std::vector<std::string> lines;
};

Answer micprobe(std::vector<std::string> arguments, const std::string& input = "") {
  arguments.insert(arguments.begin(), MICPROBE_PATH);
  LineProgram program(arguments);
  program.write(input);
  auto ending = program.finish();
  return {ending.status, ending.lines};
}

// A test client holding its streams open until it is dropped.
class Client {
 public:
  explicit Client(std::vector<std::string> streams)
      : program_([&] {
          streams.insert(streams.begin(), PULSE_TEST_CLIENT);
          return streams;
        }()) {
    if (program_.next_line() != "ready") throw std::runtime_error("the test client did not get its streams");
  }
  std::int32_t pid() const { return program_.pid(); }

 private:
  LineProgram program_;
};

class MicprobeServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new orvane::test_support::PulseServer();
    server_->load_module({"module-null-source", "source_name=nullmic"});
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override { ORVANE_SKIP_PULSE_UNDER_TSAN(); }

  // The snapshot once the server shows what `done` waits for; the streams of a client
  // that said "ready" reach the server's lists a moment later.
  static json snapshot_when(const std::function<bool(const json&)>& done) {
    json snapshot;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    do {
      const auto run = micprobe({"--call-input-state"});
      if (run.status == 0 && run.lines.size() == 1) snapshot = json::parse(run.lines[0]);
      if (!snapshot.is_null() && done(snapshot)) break;
      std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return snapshot;
  }

  static orvane::test_support::PulseServer* server_;
};

orvane::test_support::PulseServer* MicprobeServer::server_ = nullptr;

TEST_F(MicprobeServer, LineServerTable) {
  struct Case {
    std::string input;
    std::vector<std::string> lines;
    int status;
  };
  const std::vector<Case> cases = {
      {"device\nfull\n", {"0", std::string(idle_snapshot)}, 0},
      {"device\r\nfull", {"0", std::string(idle_snapshot)}, 0},
      {"", {}, 0},
      {"Full\n", {}, 2},
      {"full \n", {}, 2},
      {"\n", {}, 2},
      {"device\nfull\r\r\ndevice\n", {"0"}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(json(c.input).dump());
    const auto run = micprobe({"--serve-call-input"}, c.input);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.lines, c.lines);
  }
}

TEST_F(MicprobeServer, RecorderAndPlayerAreNamedByTheirPids) {
  LineProgram server({MICPROBE_PATH, "--serve-call-input"});
  ASSERT_TRUE(server.write("full\n"));
  EXPECT_EQ(server.next_line(), idle_snapshot);

  const Client recorder({"record:nullmic"});
  const Client player({"play:speakers"});
  const auto snapshot = snapshot_when([](const json& s) { return s["mic_live"] == true; });
  EXPECT_EQ(snapshot["active_input_pids"], json::array({recorder.pid()}));
  EXPECT_EQ(snapshot["active_output_pids"], json::array({player.pid()}));
  EXPECT_EQ(snapshot["device_active"], true);

  // The server that started before the streams sees them on its next poll.
  ASSERT_TRUE(server.write("full\ndevice\n"));
  EXPECT_EQ(json::parse(server.next_line().value_or("null")), snapshot);
  EXPECT_EQ(server.next_line(), "1");
  EXPECT_EQ(server.finish().status, 0);

  EXPECT_EQ(micprobe({"--active-input-pids"}).lines, (std::vector<std::string>{std::to_string(recorder.pid())}));
  EXPECT_EQ(micprobe({"--device-input-active"}).lines, (std::vector<std::string>{"1"}));
  EXPECT_EQ(micprobe({}).lines, (std::vector<std::string>{"1"}));
  // The first flag in the fixed order decides, wherever it stands.
  EXPECT_EQ(micprobe({"--active-input-pids", "--device-input-active"}).lines, (std::vector<std::string>{"1"}));
}

TEST_F(MicprobeServer, ACallApplicationCapturesAndPlays) {
  const Client call({"record:nullmic", "play:speakers"});
  const auto snapshot = snapshot_when([](const json& s) { return s["mic_live"] == true; });
  EXPECT_EQ(snapshot["active_input_pids"], json::array({call.pid()}));
  EXPECT_EQ(snapshot["active_output_pids"], json::array({call.pid()}));
}

TEST_F(MicprobeServer, CorkedAndMonitorRecordersCaptureNoInput) {
  const Client corked({"record-corked:nullmic"});
  const Client monitor({"record:speakers.monitor"});
  const Client player({"play:speakers"});
  // The monitor is running, and the player too: neither is input.
  const auto snapshot = snapshot_when([](const json&) { return true; });
  EXPECT_EQ(snapshot.dump(), idle_snapshot);
  EXPECT_EQ(micprobe({"--serve-call-input"}, "device\n").lines, (std::vector<std::string>{"0"}));
  const auto pids = micprobe({"--active-input-pids"});
  EXPECT_EQ(pids.status, 0);
  EXPECT_TRUE(pids.lines.empty());
  EXPECT_EQ(micprobe({}).lines, (std::vector<std::string>{"0"}));
}

TEST(MicprobeNoServer, EveryAnswerIsUndetermined) {
  orvane::test_support::TempDir dir;
  orvane::test_support::ScopedEnv server("PULSE_SERVER", "unix:" + (dir.path() / "none.sock").string());
  const std::vector<std::pair<std::vector<std::string>, Answer>> cases = {
      {{"--device-input-active"}, {2, {}}},
      {{"--active-input-pids"}, {2, {}}},
      {{"--call-input-state"},
       {0, {R"({"active_input_pids":null,"active_output_pids":null,"device_active":null,"mic_live":false})"}}},
      {{}, {0, {"0"}}},
  };
  for (const auto& [arguments, expected] : cases) {
    const auto run = micprobe(arguments);
    EXPECT_EQ(run.status, expected.status);
    EXPECT_EQ(run.lines, expected.lines);
  }
  EXPECT_EQ(
      micprobe({"--serve-call-input"}, "device\nfull\n").lines,
      (std::vector<std::string>{
          "unknown", R"({"active_input_pids":null,"active_output_pids":null,"device_active":null,"mic_live":false})"}));
}

}  // namespace micprobe_server_test
