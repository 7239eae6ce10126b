// A Recall turn from the question to "recall-chat-done": the local servers' streams
// against loopback stubs (their dialects, failures and the buffer budget), fake claude
// and codex agents, the single active turn, cancels, and an agent that ignores SIGTERM.
#include "orvane/desktop_recall/recall_turn.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include <fmt/format.h>

#include "orvane/base/paths.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_dispatch/rows.hpp"
#include "orvane/desktop_main/recall_workspace.hpp"
#include "orvane/desktop_test_support/fake_invoke.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/loopback_server.hpp"

namespace orvane::desktop_recall::commands {
namespace recall_turn_tests {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::write_script;

struct Events {
  std::mutex mutex;
  std::vector<std::pair<std::string, nlohmann::json>> list;

  RecallEmit emit() {
    return [this](std::string_view event, const nlohmann::json& payload) {
      const std::lock_guard lock(mutex);
      list.emplace_back(std::string(event), payload);
    };
  }
  std::vector<std::pair<std::string, nlohmann::json>> all() {
    const std::lock_guard lock(mutex);
    return list;
  }
  std::size_t count(std::string_view event) {
    std::size_t n = 0;
    for (const auto& [e, p] : all()) n += e == event;
    return n;
  }
  std::vector<std::string> errors() {
    std::vector<std::string> out;
    for (const auto& [e, p] : all())
      if (e == recall_error_event) out.push_back(p.get<std::string>());
    return out;
  }
  std::string text() {
    std::string out;
    for (const auto& [e, p] : all())
      if (e == recall_chunk_event && p.value("type", "") == "text") out += p.value("text", "");
    return out;
  }
};

// Whether a chunk is a frame the page's wire contract accepts: a known or ignored type,
// every required field present, every field of its kind.
bool frame_meets_contract(const nlohmann::json& frame) {
  static const nlohmann::json contract =
      nlohmann::json::parse(test_support::read_text(PELLUM_RECALL_CHAT_CONTRACT), nullptr, false);
  if (!frame.is_object() || !frame.contains("type") || !frame["type"].is_string()) return false;
  const std::string type = frame["type"];
  for (const auto& ignored : contract["ignored"])
    if (ignored == type) return true;
  if (!contract["types"].contains(type)) return false;
  for (const auto& [field, kind] : contract["types"][type].items()) {
    const bool optional = field.ends_with('?');
    const std::string name = optional ? field.substr(0, field.size() - 1) : field;
    if (!frame.contains(name)) {
      if (optional) continue;
      return false;
    }
    if ((kind == "string" && !frame[name].is_string()) || (kind == "object" && !frame[name].is_object())) return false;
  }
  return true;
}

void expect_frames_meet_contract(Events& events) {
  for (const auto& [event, payload] : events.all())
    if (event == recall_chunk_event) {
      EXPECT_TRUE(frame_meets_contract(payload)) << payload.dump();
    }
}

class RecallTurnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config_.output_dir = dir_ / "meetings";
    fs::create_directories(config_.output_dir);
    services_.conversation =
        std::make_shared<desktop_state::Guarded<std::vector<desktop_state::commands::RecallTurnRecord>>>();
    services_.slot = std::make_shared<desktop_state::commands::RecallTurnSlot>();
    services_.counter = std::make_shared<std::atomic<std::uint64_t>>(0);
    services_.emit = events_.emit();
  }
  void TearDown() override {
    stub_.reset();
    std::error_code ec;
    fs::remove(desktop_main::commands::recall_workspace_path(), ec);
  }

  void save(const std::string& engine) {
    config_.summarization.engine = engine;
    ASSERT_TRUE(config_.save_to(config::Config::config_path()));
  }
  // A fresh stub serving `body` at the dialect's path with `status`.
  void serve(const std::string& path, std::string body, int status = 200) {
    stub_ = std::make_unique<test_support::LoopbackServer>();
    stub_->server().Post(path, [body = std::move(body), status](const httplib::Request& req, httplib::Response& res) {
      res.status = status;
      if (status == 302) res.set_header("Location", "http://127.0.0.1:9/elsewhere");
      res.set_content(body, "text/plain");
      (void)req;
    });
    stub_->start();
    config_.summarization.ollama_url = stub_->url();
    config_.summarization.openai_compatible_base_url = stub_->url() + "/v1";
  }
  std::size_t conversation_size() { return services_.conversation->get().size(); }

  test_support::TempDir dir_;
  config::Config config_;
  Events events_;
  RecallChatServices services_;
  std::unique_ptr<test_support::LoopbackServer> stub_;
};

std::string sse(std::initializer_list<std::string> lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n\n";
  return out;
}
std::string delta(std::string_view key, std::string_view text) {
  return fmt::format(R"(data: {{"choices":[{{"delta":{{"{}":{}}}}}]}})", key, nlohmann::json(text).dump());
}

TEST_F(RecallTurnTest, OllamaStreamsEndAsTheirLastFrameSays) {
  struct Case {
    const char* name;
    std::string body;
    std::string text;
    std::optional<std::string> error;
    bool committed;
  };
  const std::string closed =
      "The local model closed the connection before finishing, so the answer is incomplete. Nothing was saved to this "
      "conversation.";
  const std::string failed =
      "The connection to the local model failed partway through, so the answer is incomplete. Nothing was saved to "
      "this "
      "conversation.";
  for (const Case& c : {
           Case{"answer", "{\"message\":{\"content\":\"Fri\"}}\n\n{\"message\":{\"content\":\"day\"},\"done\":true}\n",
                "Friday", std::nullopt, true},
           Case{"empty and done", "{\"message\":{\"content\":\"\"},\"done\":true}", "", std::nullopt, false},
           Case{"closed early", "{\"message\":{\"content\":\"Fri\"}}\n", "Fri", closed, false},
           Case{"error frame", "{\"message\":{\"content\":\"Fri\"}}\n{\"error\":\"model gone\"}\n", "Fri", failed,
                false},
           Case{"malformed", "{\"message\":\n", "", failed, false},
       }) {
    SCOPED_TRACE(c.name);
    Events events;
    services_.emit = events.emit();
    serve("/api/chat", c.body);
    save("ollama");
    ASSERT_TRUE(recall_chat_send("when is the release?", services_));
    EXPECT_EQ(events.text(), c.text);
    EXPECT_EQ(events.errors(), c.error ? std::vector<std::string>{*c.error} : std::vector<std::string>{});
    EXPECT_EQ(events.count(recall_done_event), 1u);
    expect_frames_meet_contract(events);
    EXPECT_EQ(events.all().back().first, recall_done_event);
    EXPECT_EQ(conversation_size(), c.committed ? 1u : 0u);
    clear_recall_conversation(services_.conversation);
  }
}

TEST_F(RecallTurnTest, AnAnswerStillStreamingAtTheTimeLimitFailsPartwayThrough) {
  stub_ = std::make_unique<test_support::LoopbackServer>();
  stub_->server().Post("/api/chat", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/x-ndjson", [](std::size_t, httplib::DataSink& sink) {
      static const std::string first = "{\"message\":{\"content\":\"Fri\"}}\n";
      if (!sink.write(first.data(), first.size())) return false;
      // Then nothing more until the reader has gone.
      for (int i = 0; i < 200 && sink.is_writable(); ++i) std::this_thread::sleep_for(50ms);
      return false;
    });
  });
  stub_->start();
  config_.summarization.ollama_url = stub_->url();
  save("ollama");
  services_.local_stream_limit = 1s;
  ASSERT_TRUE(recall_chat_send("when is the release?", services_));
  EXPECT_EQ(events_.text(), "Fri");
  EXPECT_EQ(events_.errors(),
            std::vector<std::string>{"The connection to the local model failed partway through, so the answer is "
                                     "incomplete. Nothing was saved to this conversation."});
  EXPECT_EQ(events_.count(recall_done_event), 1u);
  EXPECT_EQ(conversation_size(), 0u);
}

TEST_F(RecallTurnTest, OpenAiCompatibleStreamsTheirDoneVariantsReasoningAndErrors) {
  struct Case {
    const char* name;
    std::string body;
    std::string text;
    std::optional<std::string> error;
    std::size_t thinking = 0;
  };
  const std::string empty_answer =
      "The local model finished without returning any answer text. Reasoning models can spend their whole budget "
      "thinking; try a shorter question, a larger context or token limit, or a non-reasoning model.";
  const std::string failed =
      "The connection to the local model failed partway through, so the answer is incomplete. Nothing was saved to "
      "this "
      "conversation.";
  for (const Case& c : {
           Case{"reasoning only", sse({delta("reasoning", "hmm"), delta("reasoning_content", "more"), "data: [DONE]"}),
                "", empty_answer, 1},
           Case{"reasoning after text", sse({delta("content", "Hi"), delta("reasoning", "hmm"), "data:[DONE]"}), "Hi",
                std::nullopt, 0},
           Case{"spaced done", sse({": comment", "event: x", "data:", delta("content", "Hi"), "  data:   [DONE]  "}),
                "Hi", std::nullopt, 0},
           Case{"null error is no error",
                sse({R"(data: {"error":null,"choices":[{"delta":{"content":"ok"}}]})", "data: [DONE]"}), "ok",
                std::nullopt, 0},
           Case{"error object", sse({delta("content", "Hi"), R"(data: {"error":{"message":"x"}})"}), "Hi", failed, 0},
           Case{"malformed frame", sse({"data: {nope"}), "", failed, 0},
       }) {
    SCOPED_TRACE(c.name);
    Events events;
    services_.emit = events.emit();
    serve("/v1/chat/completions", c.body);
    save("openai-compatible");
    ASSERT_TRUE(recall_chat_send("hi", services_));
    EXPECT_EQ(events.text(), c.text);
    EXPECT_EQ(events.errors(), c.error ? std::vector<std::string>{*c.error} : std::vector<std::string>{});
    std::size_t thinking = 0;
    for (const auto& [e, p] : events.all()) thinking += e == recall_chunk_event && p.value("type", "") == "thinking";
    EXPECT_EQ(thinking, c.thinking);
    EXPECT_EQ(events.count(recall_done_event), 1u);
    expect_frames_meet_contract(events);
  }
}

// The request a local server gets: the remembered turns as messages, then the question
// with the focused meeting's verified text; an edit of a remembered note then blocks the
// next question and empties the conversation.
TEST_F(RecallTurnTest, TheServerGetsTheConversationAndTheFocusedMeetingAndAnEditBlocksTheNextQuestion) {
  std::mutex mutex;
  std::string received;
  stub_ = std::make_unique<test_support::LoopbackServer>();
  stub_->server().Post("/api/chat", [&](const httplib::Request& req, httplib::Response& res) {
    const std::lock_guard lock(mutex);
    received = req.body;
    res.set_content("{\"message\":{\"content\":\"On Friday.\"},\"done\":true}\n", "application/x-ndjson");
  });
  stub_->start();
  config_.summarization.ollama_url = stub_->url();
  config_.summarization.ollama_model = "llama3.2";
  save("ollama");
  const fs::path note = config_.output_dir / "standup.md";
  test_support::write_text(
      note, "---\ntitle: Standup\ntype: meeting\ndate: 2026-03-17T09:00:00+01:00\n---\n\nRelease on Friday.\n");
  desktop_main::commands::set_recall_workspace_state(desktop_main::commands::recall_workspace_path(),
                                                     {.current_meeting_path = note.string()});

  ASSERT_TRUE(recall_chat_send("When is the release?", services_));
  ASSERT_TRUE(recall_chat_send("Which day again?", services_));
  const auto body = nlohmann::json::parse(received);
  EXPECT_EQ(received.substr(0, 13), R"({"messages":[)");
  EXPECT_EQ(body["model"], "llama3.2");
  EXPECT_EQ(body["stream"], true);
  ASSERT_EQ(body["messages"].size(), 3u);
  EXPECT_EQ(body["messages"][0], (nlohmann::json{{"content", "When is the release?"}, {"role", "user"}}));
  EXPECT_EQ(body["messages"][1], (nlohmann::json{{"content", "On Friday."}, {"role", "assistant"}}));
  EXPECT_EQ(body["messages"][2]["content"],
            "Meeting context:\n\n## Currently focused meeting: Standup\nRelease on Friday.\n\n---\n\nUser question: "
            "Which day again?");
  EXPECT_EQ(conversation_size(), 2u);

  test_support::write_text(
      note, "---\ntitle: Standup\ntype: meeting\ndate: 2026-03-17T09:00:00+01:00\n---\n\nRelease on Monday.\n");
  desktop_main::commands::set_recall_workspace_state(desktop_main::commands::recall_workspace_path(),
                                                     {.current_meeting_path = ""});
  EXPECT_EQ(recall_chat_send("And now?", services_).error().text(),
            "Recall context is no longer available to agents. Recall history was cleared; retry the question.");
  EXPECT_EQ(conversation_size(), 0u);
  EXPECT_TRUE(recall_chat_send("And now?", services_));
  EXPECT_EQ(conversation_size(), 1u);
}

// A server name is looked up by the loopback check alone: the request goes to the
// addresses that check found, and a name that answers otherwise the second time is
// refused before anything is sent.
TEST_F(RecallTurnTest, AServerNameIsReachedOnlyAtTheAddressesItWasCheckedAt) {
  serve("/api/chat", "{\"message\":{\"content\":\"ok\"},\"done\":true}\n");
  const std::string port = stub_->url().substr(stub_->url().rfind(':') + 1);
  config_.summarization.ollama_url = "http://recall-model.invalid:" + port;  // no system lookup finds it
  save("ollama");
  services_.resolve = [](const std::string&, std::uint16_t) {
    return std::optional(std::vector<std::string>{"127.0.0.1"});
  };
  ASSERT_TRUE(recall_chat_send("q", services_));
  EXPECT_EQ(events_.text(), "ok");
  EXPECT_TRUE(events_.errors().empty());

  Events fickle_events;
  services_.emit = fickle_events.emit();
  int lookups = 0;
  services_.resolve = [&](const std::string&, std::uint16_t) {
    return std::optional(std::vector<std::string>{++lookups == 1 ? "127.0.0.1" : "192.0.2.7"});
  };
  ASSERT_TRUE(recall_chat_send("q", services_));
  EXPECT_EQ(fickle_events.errors(),
            std::vector<std::string>{
                "Recall context or local provider changed before use. The request was blocked locally."});
  EXPECT_EQ(fickle_events.count(recall_chunk_event), 0u);
  EXPECT_EQ(conversation_size(), 0u);  // cleared with the refusal
}

TEST_F(RecallTurnTest, StatusesRedirectsAndTheBufferBudgetEndTheTurn) {
  struct Case {
    int status;
    std::string body;
    std::string error;
  };
  std::string huge = "{\"message\":{\"content\":\"" + std::string(8'388'609, 'x') + "\"}}\n{\"done\":true}\n";
  for (const Case& c : {
           Case{404, "missing", "The local Recall provider returned HTTP 404."},
           Case{302, "", "The local Recall provider returned HTTP 302."},
           Case{200, huge,
                "The local model sent more than Recall will buffer, so the answer was cut off. Nothing was saved to "
                "this "
                "conversation."},
       }) {
    SCOPED_TRACE(c.status);
    Events events;
    services_.emit = events.emit();
    serve("/api/chat", c.body, c.status);
    save("ollama");
    ASSERT_TRUE(recall_chat_send("q", services_));
    EXPECT_EQ(events.errors(), std::vector<std::string>{c.error});
    EXPECT_EQ(events.count(recall_done_event), 1u);
    expect_frames_meet_contract(events);
    EXPECT_EQ(conversation_size(), 0u);
  }
}

TEST_F(RecallTurnTest, RefusalsBeforeTheTurnSendNoEvent) {
  save("ollama");
  EXPECT_EQ(recall_chat_send("  /help", services_).error().text(),
            "Slash commands are interactive agent commands and do not run in native chat. Switch to Terminal mode with "
            "the keyboard button, then run the command there.");
  config_.summarization.ollama_url = "http://10.0.0.5:11434";
  save("ollama");
  EXPECT_EQ(recall_chat_send("what about /tmp?", services_).error().text(),
            "Recall Ollama is local-only; remote destinations are refused.");
  const auto claim = begin_recall_turn(services_.slot, services_.counter);
  ASSERT_TRUE(claim);
  EXPECT_EQ(begin_recall_turn(services_.slot, services_.counter).error().text(), "A Recall chat turn is already in progress.");
  EXPECT_TRUE(release_recall_turn(services_.slot, claim->token));
  EXPECT_FALSE(release_recall_turn(services_.slot, claim->token));
  recall_chat_cancel(services_);  // nothing active: nothing emitted
  EXPECT_TRUE(events_.all().empty());
  const auto next = begin_recall_turn(services_.slot, services_.counter);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->token, claim->token + 1);
  recall_chat_cancel(services_);
  EXPECT_EQ(events_.count(recall_done_event), 1u);
}

// The rows as the program binds them: a call's events reach the window that made it (the
// chat lives in the console, not the main window), and a cancel from another window
// still ends the turn in the page that waits for it.
TEST_F(RecallTurnTest, TheRowsAnswerTheWindowThatAsked) {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> seen;  // window, event
  const auto sent_to = [&] {
    const std::lock_guard lock(mutex);
    return seen;
  };
  stub_ = std::make_unique<test_support::LoopbackServer>();
  std::atomic<bool> hold{false};
  stub_->server().Post("/api/chat", [&hold](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/x-ndjson", [&hold](std::size_t, httplib::DataSink& sink) {
      const std::string first = hold ? "{\"message\":{\"content\":\"Fri\"}}\n"
                                     : "{\"message\":{\"content\":\"Friday\"},\"done\":true}\n";
      if (!sink.write(first.data(), first.size())) return false;
      for (int i = 0; i < 200 && hold && sink.is_writable(); ++i) std::this_thread::sleep_for(25ms);
      sink.done();
      return true;
    });
  });
  stub_->start();
  config_.summarization.ollama_url = stub_->url();
  save("ollama");
  services_.local_stream_limit = 3s;
  desktop_dispatch::Rows rows;
  bind_recall_chat_rows(rows, services_,
                        [&](std::string_view window, std::string_view event, const nlohmann::json&) {
                          const std::lock_guard lock(mutex);
                          seen.emplace_back(window, event);
                        });
  const desktop_dispatch::Managed managed;
  desktop_test_support::FakeInvoke invoke(rows, desktop_dispatch::Grants::built_in(), managed);

  EXPECT_EQ(invoke.answer("cmd_recall_chat_send", nlohmann::json{{"message", "when?"}}, "console"),
            desktop_dispatch::success("null"));
  using Seen = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(sent_to(), (Seen{{"console", std::string(recall_chunk_event)}, {"console", std::string(recall_done_event)}}));

  // Asked from the console, cancelled from the main window.
  {
    const std::lock_guard lock(mutex);
    seen.clear();
  }
  hold = true;
  auto pending = invoke.start("cmd_recall_chat_send", nlohmann::json{{"message", "and then?"}}, "console");
  // The stream's events come from its worker, not through the main loop.
  for (int i = 0; i < 400 && sent_to().empty(); ++i) std::this_thread::sleep_for(25ms);
  ASSERT_FALSE(sent_to().empty());
  EXPECT_EQ(invoke.answer("cmd_recall_chat_cancel", nlohmann::json::object(), "main"),
            desktop_dispatch::success("null"));
  hold = false;
  ASSERT_TRUE(invoke.loop().run_until([&] { return !desktop_test_support::FakeInvoke::snapshot(pending).empty(); }));
  EXPECT_EQ(sent_to(), (Seen{{"console", std::string(recall_chunk_event)}, {"console", std::string(recall_done_event)}}));
}

TEST_F(RecallTurnTest, TheChildIsReapedOnceAndOnlyByItsOwnTurn) {
  const auto claim = begin_recall_turn(services_.slot, services_.counter);
  ASSERT_TRUE(claim);
  auto pipes = spawn_recall_agent(services_.slot, {"/bin/sh", {"-c", "exit 3"}, dir_.path()}, claim->token);
  ASSERT_TRUE(pipes) << pipes.error().text();
  // Another turn's token takes nothing.
  EXPECT_FALSE(reap_recall_child(services_.slot, claim->token + 1).reaped);
  const RecallReap first = reap_recall_child(services_.slot, claim->token);
  ASSERT_TRUE(first.reaped);
  ASSERT_TRUE(WIFEXITED(first.status));
  EXPECT_EQ(WEXITSTATUS(first.status), 3);
  EXPECT_FALSE(reap_recall_child(services_.slot, claim->token).reaped);
  EXPECT_TRUE(release_recall_turn(services_.slot, claim->token));
}

// A fake claude that passes the probe and answers with `answer`'s shell lines.
fs::path fake_claude(const fs::path& dir, const std::string& answer) {
  return write_script(
      dir / "claude",
      "case \"$1\" in\n"
      "  --help) echo '--safe-mode --setting-sources --tools hooks, mcp servers disabled; auth'; exit 0 ;;\n"
      "  auth) echo '{\"loggedIn\":true}'; exit 0 ;;\n"
      "esac\n"
      "cat > /dev/null\n" +
          answer);
}

TEST_F(RecallTurnTest, ClaudeFramesAreRelayedAndAWarningAddsOneError) {
  test_support::ScopedEnv key("ANTHROPIC_API_KEY", std::nullopt);
  config_.assistant.agent =
      fake_claude(
          dir_ / "bin",
          "echo 'warning: slow' >&2\n"
          "echo '{\"type\":\"system\"}'\n"
          "echo "
          "'{\"type\":\"assistant\",\"message\":{\"content\":[{\"text\":\"Fri\"},{\"x\":1},{\"text\":\"day\"}]}}'\n"
          "echo '{\"type\":\"result\",\"result\":\"Friday\"}'\n")
          .string();
  save("claude");
  fs::create_directories(base::data_dir() / "chat");
  test_support::write_text(base::data_dir() / "chat" / "CLAUDE.md", "stale");
  ASSERT_TRUE(recall_chat_send("when?", services_));
  EXPECT_FALSE(fs::exists(base::data_dir() / "chat" / "CLAUDE.md"));
  EXPECT_EQ(events_.count(recall_chunk_event), 3u);
  EXPECT_EQ(events_.errors(), std::vector<std::string>{"The Recall provider reported an error while answering."});
  EXPECT_EQ(events_.count(recall_done_event), 1u);
  expect_frames_meet_contract(events_);
  const auto turns = services_.conversation->get();
  ASSERT_EQ(turns.size(), 1u);
  EXPECT_EQ(turns[0].answer, "Friday");
}

TEST_F(RecallTurnTest, ClaudeEndingsTable) {
  test_support::ScopedEnv key("ANTHROPIC_API_KEY", std::nullopt);
  struct Case {
    const char* name;
    std::string script;
    std::optional<std::string> error;
  };
  for (const Case& c : {
           Case{"auth failure even on a clean exit",
                "echo '{\"type\":\"result\",\"is_error\":true,\"result\":\"Invalid API key\"}'\n",
                "Claude rejected Native chat API-key authentication. Check or remove ANTHROPIC_API_KEY. After removing "
                "it, "
                "a signed-in Claude subscription can use private Chat. No answer was saved."},
           Case{"non-zero exit",
                "echo '{\"type\":\"assistant\",\"message\":{\"content\":[{\"text\":\"x\"}]}}'\nexit 3\n",
                "The provider exited before finishing, so the answer is incomplete. Nothing was saved to this "
                "conversation."},
           Case{"malformed frame", "echo 'not json'\nsleep 30\n",
                "The provider's output ended unexpectedly, so the answer is incomplete. Nothing was saved to this "
                "conversation."},
           Case{"endless output", "yes ''\n",
                "The provider sent more than Recall will buffer, so the answer was cut off. Nothing was saved to this "
                "conversation."},
           Case{"clean exit without text", "echo '{\"type\":\"system\"}'\n", std::nullopt},
       }) {
    SCOPED_TRACE(c.name);
    Events events;
    services_.emit = events.emit();
    config_.assistant.agent = fake_claude(dir_ / c.name, c.script).string();
    save("claude");
    ASSERT_TRUE(recall_chat_send("q", services_));
    EXPECT_EQ(events.errors(), c.error ? std::vector<std::string>{*c.error} : std::vector<std::string>{});
    EXPECT_EQ(events.count(recall_done_event), 1u);
    expect_frames_meet_contract(events);
    EXPECT_EQ(conversation_size(), 0u);
  }
}

// claude's API-key mode signs in with ANTHROPIC_API_KEY and is given that key alone; the
// signed-in mode is given none. Every other provider key stays with Pellum.
TEST_F(RecallTurnTest, OnlyTheApiKeyModeGetsAKeyAndOnlyItsOwn) {
  test_support::ScopedEnv openai("OPENAI_API_KEY", "sk-openai");
  test_support::ScopedEnv mark("PELLUM_TEST_MARK", "kept");
  const struct {
    const char* name;
    std::optional<std::string> anthropic;
    std::string help;
  } cases[] = {
      {"API-key mode", "sk-ant", "--bare --setting-sources --tools"},
      {"signed-in mode", std::nullopt, "--safe-mode --setting-sources --tools hooks, mcp servers disabled; auth"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::ScopedEnv key("ANTHROPIC_API_KEY", c.anthropic);
    const fs::path report = dir_ / (std::string(c.name) + ".env");
    config_.assistant.agent = write_script(dir_ / c.name / "claude",
                                           "case \"$1\" in\n"
                                           "  --help) echo '" + c.help + "'; exit 0 ;;\n"
                                           "  auth) echo '{\"loggedIn\":true}'; exit 0 ;;\n"
                                           "esac\n"
                                           "env > '" + report.string() + "'\ncat > /dev/null\n"
                                           "echo '{\"type\":\"result\",\"result\":\"Friday\"}'\n")
                                  .string();
    save("claude");
    ASSERT_TRUE(recall_chat_send("when?", services_));
    const std::string env = test_support::read_text(report);
    EXPECT_NE(env.find("PELLUM_TEST_MARK=kept\n"), std::string::npos) << env;
    EXPECT_EQ(env.find("OPENAI_API_KEY="), std::string::npos) << env;
    EXPECT_EQ(env.find("ANTHROPIC_API_KEY=sk-ant\n") != std::string::npos, c.anthropic.has_value()) << env;
    clear_recall_conversation(services_.conversation);
  }
}

TEST_F(RecallTurnTest, CodexCommitsItsLastAgentMessageAfterTheCompletedEvent) {
  const fs::path codex = write_script(
      dir_ / "codex" / "codex",
      "case \"$*\" in\n"
      "  --version) echo 'codex-cli 0.149.0'; exit 0 ;;\n"
      "  'exec --help') echo '--strict-config --ignore-user-config --ignore-rules --ephemeral --json'; exit 0 ;;\n"
      "  'login status') echo 'Logged in using ChatGPT'; exit 0 ;;\n"
      "esac\n"
      "cat > /dev/null\necho 'warning' >&2\n"
      "echo '{\"type\":\"item.completed\",\"item\":{\"type\":\"agent_message\",\"text\":\"first\"}}'\n"
      "echo '{\"type\":\"item.completed\",\"item\":{\"type\":\"agent_message\",\"text\":\"second\"}}'\n"
      "echo '{\"type\":\"turn.completed\"}'\n");
  config_.assistant.agent = codex.string();
  save("codex");
  ASSERT_TRUE(recall_chat_send("q", services_));
  EXPECT_EQ(events_.text(), "second");
  EXPECT_EQ(events_.count(recall_chunk_event), 1u);
  EXPECT_TRUE(events_.errors().empty());  // codex's stderr is not an error
  ASSERT_EQ(conversation_size(), 1u);
  EXPECT_EQ(services_.conversation->get()[0].answer, "second");
}

bool gone(pid_t pid) {
  std::ifstream stat(fmt::format("/proc/{}/stat", pid));
  std::string line;
  if (!std::getline(stat, line)) return true;
  const auto close = line.rfind(')');
  return close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z';
}

TEST_F(RecallTurnTest, CancelEndsAnAgentThatIgnoresSigtermTogetherWithWhatItStarted) {
  test_support::ScopedEnv key("ANTHROPIC_API_KEY", std::nullopt);
  const fs::path pid_file = dir_ / "grandchild.pid";
  config_.assistant.agent = fake_claude(dir_ / "stubborn",
                                        "trap '' TERM\n"
                                        "sh -c 'trap \"\" TERM; sleep 60' &\n"
                                        "echo $! > '" +
                                            pid_file.string() +
                                            "'\n"
                                            "echo '{\"type\":\"system\"}'\n"
                                            "sleep 60\n")
                                .string();
  save("claude");
  auto sent = std::async(std::launch::async, [&] { return recall_chat_send("q", services_); });
  for (int i = 0; i < 400 && events_.count(recall_chunk_event) == 0; ++i) std::this_thread::sleep_for(25ms);
  ASSERT_EQ(events_.count(recall_chunk_event), 1u);
  const pid_t grandchild = std::stoi(test_support::read_text(pid_file));
  recall_chat_cancel(services_);
  ASSERT_EQ(sent.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(sent.get());
  EXPECT_TRUE(events_.errors().empty());
  EXPECT_EQ(events_.count(recall_done_event), 1u);
  EXPECT_EQ(conversation_size(), 0u);
  for (int i = 0; i < 200 && !gone(grandchild); ++i) std::this_thread::sleep_for(25ms);
  EXPECT_TRUE(gone(grandchild));
}

}  // namespace recall_turn_tests
}  // namespace orvane::desktop_recall::commands
