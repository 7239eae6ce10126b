// Recall's readiness record over stand-in provider checks, the reachability test
// against real loopback sockets, and the terminal preparation that writes nothing
// before the running assistant is verified.
#include "orvane/desktop_recall/recall_readiness.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "orvane/config/config.hpp"
#include "orvane/desktop_dispatch/grants.hpp"
#include "orvane/desktop_test_support/fake_invoke.hpp"
#include "orvane/test_support/data_dir.hpp"
#include "orvane/test_support/env.hpp"
#include "pty_events.hpp"

namespace orvane::desktop_recall::commands {

using desktop_state::pty::SessionTable;

namespace {

using test_support::ScopedEnv;
using test_support::write_text;

// A loopback port with a listener, or (closed) one that had one a moment ago.
struct LoopbackPort {
  int fd = -1;
  std::uint16_t port = 0;
  explicit LoopbackPort(bool listening) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t size = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
    port = ntohs(a.sin_port);
    if (listening)
      EXPECT_EQ(::listen(fd, 4), 0);
    else
      ::close(std::exchange(fd, -1));
  }
  ~LoopbackPort() {
    if (fd >= 0) ::close(fd);
  }
};

TEST(RecallReadiness, DisplayNamesAndProgramKinds) {
  const std::pair<const char*, const char*> names[] = {
      {"", "Your assistant"},   {"  ", "Your assistant"},       {"pi", "Pi"},        {"codex", "Codex"},
      {"agent", "Cursor Agent"}, {"/opt/tools/Claude", "Claude"}, {"gemini", "Gemini"}, {"OpenCode", "OpenCode"},
      {"my-cli_tool", "My Cli Tool"}, {"--x__y-", "X Y"},        {"aider.sh", "Aider"},
  };
  for (const auto& [agent, shown] : names) EXPECT_EQ(assistant_display_name(agent), shown) << agent;
  EXPECT_TRUE(program_is_claude("/usr/local/bin/CLAUDE"));
  EXPECT_TRUE(program_is_codex("/home/u/.npm-global/bin/codex"));
  EXPECT_FALSE(program_is_claude("/usr/bin/claude-code"));
}

TEST(RecallReadiness, OnlyALoopbackAddressIsEverTried) {
  LoopbackPort open(true);
  LoopbackPort closed(false);
  EXPECT_TRUE(local_endpoint_reachable({"127.0.0.1", open.port, {}}));
  EXPECT_TRUE(local_endpoint_reachable({"localhost", open.port, {"::1", "127.0.0.1"}}));
  EXPECT_FALSE(local_endpoint_reachable({"127.0.0.1", closed.port, {}}));
  // A name whose addresses are not loopback is never connected to, though one listens.
  EXPECT_FALSE(local_endpoint_reachable({"models.example", open.port, {"192.0.2.10"}}));
  EXPECT_FALSE(local_endpoint_reachable({"::ffff:127.0.0.1", open.port, {}}));
  for (const auto& [address, loopback] : std::vector<std::pair<std::string, bool>>{
           {"127.1.2.3", true}, {"::1", true}, {"128.0.0.1", false}, {"::ffff:127.0.0.1", false}, {"localhost", false}})
    EXPECT_EQ(is_loopback_address(address), loopback) << address;
}

class ReadinessTest : public test_support::DataDirTest {
 protected:
  ReadinessTest() : home_("HOME", tmp_.path().string()) {
    config_.output_dir = tmp_ / "meetings";
    fs::create_directories(config_.output_dir);
    services_.settings = std::make_shared<const desktop_state::Settings>(tmp_ / "config.toml");
    services_.check_ollama_url = [this](std::string_view url) -> std::optional<CheckedEndpoint> {
      checked_.emplace_back(url);
      if (url.find("remote") != std::string_view::npos) return std::nullopt;
      return CheckedEndpoint{"127.0.0.1", port_, {}};
    };
    services_.check_openai_compatible_url = services_.check_ollama_url;
    services_.claude_logged_in = [this](const fs::path&, const std::optional<fs::path>&) { return signed_in_; };
  }
  void save() { ASSERT_TRUE(config_.save_to(tmp_ / "config.toml")); }

  config::Config config_;
  RecallReadinessServices services_;
  std::vector<std::string> checked_;
  std::uint16_t port_ = 0;
  bool signed_in_ = true;

 private:
  ScopedEnv home_;
};

TEST_F(ReadinessTest, ThePrivateChatRouteByEngine) {
  LoopbackPort open(true);
  LoopbackPort closed(false);
  config_.assistant.agent = "gemini";
  struct Case {
    const char* engine;
    std::string url;
    std::uint16_t port;
    std::optional<std::string> mode;
    const char* provider;
    bool native;
  };
  const Case cases[] = {
      {"ollama", "http://127.0.0.1:1/", open.port, {}, "ollama", true},
      {"ollama", "http://127.0.0.1:1/", closed.port, {}, "local-unavailable", false},
      {"ollama", "http://remote.example:11434/", open.port, {}, "local-unavailable", false},
      {"openai_compatible", "http://127.0.0.1:1/v1", open.port, {}, "openai-compatible", true},
      {"openai-compatible", "http://127.0.0.1:1/v1", closed.port, {}, "local-unavailable", false},
      {"claude", "", 0, "claude_bare", "claude-api-key", true},
      {"claude", "", 0, "claude_safe_mode", "claude-subscription", true},
      {"codex", "", 0, "codex_exec", "codex-subscription", true},
      {"claude", "", 0, std::nullopt, "terminal-only", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.engine) + " " + c.provider);
    config_.summarization.engine = c.engine;
    config_.summarization.ollama_url = c.url;
    config_.summarization.openai_compatible_base_url = c.url;
    save();
    port_ = c.port;
    services_.private_chat_mode = [&c](const config::Config&) { return c.mode; };
    const auto r = assess_recall_readiness(services_);
    EXPECT_EQ(r.provider, c.provider);
    EXPECT_EQ(r.native_available, c.native);
    EXPECT_EQ(r.recommended_mode, c.native ? "native" : "terminal");
    EXPECT_EQ(r.assistant_name, "Gemini");
    if (std::string_view(c.provider) == "terminal-only") {
      EXPECT_EQ(r.message, "Gemini is available in Terminal. Private Chat is not available for this assistant yet.");
    }
  }
}

TEST_F(ReadinessTest, TheTerminalRouteAndAMalformedConfiguration) {
  config_.summarization.engine = "none";
  config_.assistant.agent = "pellum-no-such-agent";
  save();
  auto r = assess_recall_readiness(services_);
  EXPECT_FALSE(r.terminal_available);
  EXPECT_FALSE(r.terminal_authenticated);
  EXPECT_EQ(r.provider, "terminal-only");

  fs::create_directories(tmp_ / "bin");
  const fs::path tool = tmp_ / "bin/my-cli_tool";
  write_text(tool, "#!/bin/sh\n");
  fs::permissions(tool, fs::perms::owner_all);
  const fs::path claude = tmp_ / "bin/claude";
  write_text(claude, "#!/bin/sh\n");
  fs::permissions(claude, fs::perms::owner_all);
  for (const auto& [agent, signed_in, authenticated] :
       std::vector<std::tuple<fs::path, bool, bool>>{{tool, false, true}, {claude, false, false}, {claude, true, true}}) {
    config_.assistant.agent = agent.string();
    save();
    signed_in_ = signed_in;
    r = assess_recall_readiness(services_);
    EXPECT_TRUE(r.terminal_available) << agent;
    EXPECT_EQ(r.terminal_authenticated, authenticated) << agent;
  }

  write_text(tmp_ / "config.toml", "[summarization\nengine = \"ollama\"\n");
  r = assess_recall_readiness(services_);
  RecallChatReadiness expected;
  expected.message = "Pellum could not verify its provider configuration. No meeting context was read.";
  EXPECT_EQ(r, expected);
  EXPECT_EQ(json::dump(json::write(r)),
            R"({"nativeAvailable":false,"terminalAvailable":false,"terminalAuthenticated":false,)"
            R"("recommendedMode":"terminal","provider":"unavailable","assistantName":"Your assistant",)"
            R"("message":"Pellum could not verify its provider configuration. No meeting context was read."})");
}

TEST_F(ReadinessTest, PreparationVerifiesTheSessionBeforeWritingTheMeeting) {
  save();
  const fs::path ws = data_ / "assistant";
  fs::create_directories(ws);
  auto sessions = std::make_shared<desktop_state::Guarded<SessionTable>>();
  const fs::path note = config_.output_dir / "2025-03-14-weekly-sync.md";
  write_text(note, "---\ntitle: Weekly sync\ntype: meeting\ndate: 2025-03-14T10:00:00Z\nduration: 30m\n---\n\nWe met.\n");

  auto prepared = prepare_recall_terminal_meeting(services_, sessions, note.string());
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error().text(), "Recall has not started an assistant yet. No meeting context was read.");

  // A signed-out claude: nothing written.
  sessions->with([&](SessionTable& t) {
    desktop_state::pty::Session session;
    session.program = "/usr/local/bin/claude";
    session.cwd = ws;
    t.emplace("assistant", std::move(session));
  });
  signed_in_ = false;
  prepared = prepare_recall_terminal_meeting(services_, sessions, note.string());
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error().text(), "Sign in with /login in Terminal chat, then submit your question again. Pellum has not "
                              "read or shared the selected meeting.");
  EXPECT_FALSE(fs::exists(ws / "CURRENT_MEETING.md"));

  signed_in_ = true;
  ASSERT_TRUE(prepare_recall_terminal_meeting(services_, sessions, note.string()));
  EXPECT_TRUE(fs::exists(ws / "CURRENT_MEETING.md"));

  // A note outside the meetings folder: refused, the general context left as it was.
  write_text(ws / "ASSISTANT_CONTEXT.md", "kept");
  const fs::path outside = tmp_ / "outside.md";
  write_text(outside, "x");
  EXPECT_FALSE(prepare_recall_terminal_meeting(services_, sessions, outside.string()));
  EXPECT_EQ(test_support::read_text(ws / "ASSISTANT_CONTEXT.md"), "kept");

  ASSERT_TRUE(prepare_recall_terminal_meeting(services_, sessions, std::nullopt));
  EXPECT_FALSE(fs::exists(ws / "CURRENT_MEETING.md"));
  EXPECT_TRUE(fs::exists(ws / "ASSISTANT_CONTEXT.md"));
  EXPECT_NE(test_support::read_text(ws / "ASSISTANT_CONTEXT.md"), "kept");
}

TEST_F(ReadinessTest, TheRowsAnswerTheRecordAndAFailedWorkersText) {
  namespace dd = desktop_dispatch;
  save();
  dd::Rows rows;
  const auto grants = *dd::Grants::parse(
      R"({"main":{"pages":["pellum.html"],"commands":["cmd_recall_chat_readiness","cmd_prepare_recall_terminal_meeting"]}})");
  dd::Managed managed;
  desktop_test_support::FakeInvoke invoke{rows, grants, managed, {.workers = 1}};
  services_.runtime = [&invoke] { return &invoke.runtime(); };
  auto sessions = std::make_shared<desktop_state::Guarded<SessionTable>>();
  bind_recall_readiness_rows(rows, services_, sessions);

  const auto answer = nlohmann::json::parse(invoke.answer("cmd_recall_chat_readiness", nlohmann::json::object()).json);
  EXPECT_EQ(answer["provider"], "terminal-only");
  EXPECT_EQ(invoke.answer("cmd_prepare_recall_terminal_meeting", nlohmann::json::object()).json,
            R"("Recall has not started an assistant yet. No meeting context was read.")");

  // Work that throws: the fixed record and the fixed text.
  services_.private_chat_mode = [](const config::Config&) -> std::optional<std::string> { throw std::runtime_error("x"); };
  services_.claude_logged_in = [](const fs::path&, const std::optional<fs::path>&) -> bool {
    throw std::runtime_error("x");
  };
  dd::Rows failing;
  desktop_test_support::FakeInvoke failing_invoke{failing, grants, managed, {.workers = 1}};
  bind_recall_readiness_rows(failing, services_, sessions);
  EXPECT_EQ(failing_invoke.answer("cmd_recall_chat_readiness", nlohmann::json::object()).json,
            json::dump(json::write(readiness_failed())));
  sessions->with([](SessionTable& t) {
    desktop_state::pty::Session session;
    session.program = "claude";
    t.emplace("assistant", std::move(session));
  });
  EXPECT_EQ(failing_invoke.answer("cmd_prepare_recall_terminal_meeting", nlohmann::json::object()).json,
            R"("Recall provider verification stopped unexpectedly.")");
}

}  // namespace
}  // namespace orvane::desktop_recall::commands
