// The selected-text rewrite against the loopback provider stub: the settings' gate, each
// provider's body and headers, every answer that is refused, and a newer command
// cancelling an older one before its replacement acts.
#include <gtest/gtest.h>

#include <thread>

#include "orvane/dictation_polish/command_transfer.hpp"
#include "orvane/platform_test_support/accessibility_fake.hpp"
#include "provider_stub.hpp"
#include "summary_env.hpp"
#include "orvane/test_support/dbus_session.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::dictation_polish::command_transfer {
namespace command_transfer_test {

using test_support::ProviderStub;
using test_support::ScopedEnv;
using test_support::StubAnswer;

nlohmann::json reply_for(std::string_view provider, const nlohmann::json& text) {
  if (provider == "ollama") return {{"message", {{"role", "assistant"}, {"content", text}}}, {"done_reason", "stop"}};
  if (provider == "anthropic") return {{"content", {{{"type", "text"}, {"text", text}}}}, {"stop_reason", "end_turn"}};
  return {{"choices", {{{"message", {{"role", "assistant"}, {"content", text}}}, {"finish_reason", "stop"}}}}};
}

config::Config ready_config(std::string provider = "openai") {
  config::Config c;
  c.voice_live.enabled = c.voice_live.allow_cloud = c.voice_live.text_input = c.voice_live.clipboard = true;
  c.voice_live.command_rewrite_shortcut = "ctrl+alt+r";
  c.voice_live.text_input_apps = {"org.gnome.TextEditor"};
  c.dictation.polish.provider = std::move(provider);
  c.dictation.polish.model = "writer-1";
  return c;
}

class Rewrite : public ::testing::Test {
 protected:
  void SetUp() override { env.point_providers_at(stub.url()); }
  std::expected<std::string, PolishError> rewrite(std::string_view instruction = "make it formal") {
    const CapturedSelection captured{"org.gnome.TextEditor", "hey there", "00", {}};
    return captured.rewrite(config, instruction);
  }
  void use(std::string provider) { config.dictation.polish.provider = std::move(provider); }

  test_support::SummaryEnv env;
  ProviderStub stub;
  ScopedEnv port{"ORVANE_DICTATION_OLLAMA_PORT", stub.url().substr(stub.url().rfind(':') + 1)};
  ScopedEnv anthropic_key{"ANTHROPIC_API_KEY", "sk-ant-test\n"};
  ScopedEnv openrouter_key{"PELLUM_OPENROUTER_API_KEY", "sk-or-test"};
  ScopedEnv openai_key{"PELLUM_OPENAI_API_KEY", "sk-openai-test"};
  config::Config config = ready_config();
};

TEST(RewritePreflight, SwitchesProviderAndModel) {
  const std::string off = "Turn on selected-text commands and text/clipboard sharing before rewriting.";
  const std::string choose = "Choose a dictation writing provider and model before rewriting.";
  struct Case {
    std::function<void(config::Config&)> change;
    std::string want;
  };
  const Case cases[] = {
      {[](config::Config&) {}, "pass"},
      {[](config::Config& c) { c.voice_live.command_rewrite_shortcut = "   "; }, off},
      {[](config::Config& c) { c.voice_live.command_rewrite_shortcut.reset(); }, off},
      {[](config::Config& c) { c.voice_live.clipboard = false; }, off},
      {[](config::Config& c) { c.voice_live.allow_cloud = false; }, off},
      {[](config::Config& c) { c.dictation.polish.provider = "Ollama"; }, choose},
      {[](config::Config& c) { c.dictation.polish.provider = "mistral"; }, choose},
      {[](config::Config& c) { c.dictation.polish.model = "  "; }, choose},
  };
  for (const Case& c : cases) {
    config::Config settings = ready_config();
    c.change(settings);
    const auto r = preflight(settings);
    EXPECT_EQ(r ? "pass" : r.error().text(), c.want);
  }
}

TEST_F(Rewrite, EachProviderGetsItsSortedBodyAndHeaders) {
  const std::string user = R"({"instruction":"make it formal","selected_text":"hey there"})";
  struct Case {
    std::string_view provider;
    std::string_view path;
    std::string_view header;
    std::string_view value;
    nlohmann::json body;
  };
  const nlohmann::json system = {{"content", system_prompt}, {"role", "system"}};
  const nlohmann::json user_message = {{"content", user}, {"role", "user"}};
  const Case cases[] = {
      {"anthropic", "/anthropic/v1/messages", "x-api-key", "sk-ant-test",
       {{"max_tokens", 4096}, {"messages", {user_message}}, {"model", "writer-1"}, {"system", system_prompt}}},
      {"openai", "/openai/v1/chat/completions", "Authorization", "Bearer sk-openai-test",
       {{"max_completion_tokens", 4096}, {"messages", {system, user_message}}, {"model", "writer-1"}}},
      {"openrouter", "/openrouter/api/v1/chat/completions", "Authorization", "Bearer sk-or-test",
       {{"max_tokens", 4096}, {"messages", {system, user_message}}, {"model", "writer-1"}}},
      {"ollama", "/api/chat", "Authorization", "",
       {{"messages", {system, user_message}},
        {"model", "writer-1"},
        {"options", {{"num_predict", 4096}, {"temperature", 0}}},
        {"stream", false}}},
  };
  for (const Case& c : cases) {
    use(std::string(c.provider));
    stub.answer(StubAnswer::json(reply_for(c.provider, "\nDear colleague ")));
    // The rewrite is inserted exactly as received: no trimming.
    EXPECT_EQ(rewrite(), "\nDear colleague ") << c.provider;
    const test_support::StubRequest sent = stub.requests().back();
    EXPECT_EQ(sent.path, c.path);
    EXPECT_EQ(sent.header(std::string(c.header)), c.value);
    // Compact, and keys in byte order: the body is the sorted object's own text.
    EXPECT_EQ(sent.body, c.body.dump()) << c.provider;
  }
  EXPECT_EQ(stub.requests()[0].header("anthropic-version"), "2023-06-01");
}

TEST_F(Rewrite, AnswersThatAreRefused) {
  const std::string reach = "Could not reach your writing provider; nothing changed.";
  const std::string unreadable = "Could not read the rewrite; nothing changed.";
  struct Case {
    StubAnswer answer;
    std::string want;
  };
  nlohmann::json cut = reply_for("openai", "Dear colleague");
  cut["choices"][0]["finish_reason"] = "length";
  // Exactly one byte past the limit, as valid JSON.
  std::string big = reply_for("openai", "x").dump();
  big.insert(big.size() - 1, std::string(128'001 - big.size() - 7, ' ') + ",\"p\":\"\"");
  const Case cases[] = {
      {StubAnswer(401, R"({"error":"unauthorized"})"), reach},
      {StubAnswer(500, "oops"), reach},
      {StubAnswer(204, ""), unreadable},
      {StubAnswer(200, "not json"), unreadable},
      {StubAnswer(200, big), unreadable},
      {StubAnswer::json(cut), "The rewrite was cut short; nothing changed."},
      {StubAnswer::json(reply_for("openai", "Fine. I </think> wrote it")),
       "The provider returned reasoning instead of a rewrite; nothing changed."},
      {StubAnswer::json(reply_for("openai", " \n ")), "The provider returned no rewrite; nothing changed."},
      {StubAnswer::json(reply_for("openai", "")), "Text must contain 1 to 16384 UTF-8 bytes; nothing changed."},
      {StubAnswer::json(reply_for("openai", "bell\x07")),
       "Text contains unsupported control characters; nothing changed."},
      {StubAnswer::json(reply_for("openai", 42)), "The provider returned no rewrite; nothing changed."},
      {StubAnswer::json({{"choices", nlohmann::json::array()}}), "The provider returned no rewrite; nothing changed."},
  };
  ASSERT_EQ(big.size(), 128'001u);
  for (const Case& c : cases) {
    stub.answer(c.answer);
    const auto r = rewrite();
    ASSERT_FALSE(r) << c.want;
    EXPECT_EQ(r.error().text(), c.want);
  }
  // A reply of exactly the limit is read.
  std::string fits = big;
  fits.erase(fits.find(' '), 1);
  stub.answer(StubAnswer(200, fits));
  EXPECT_EQ(rewrite(), "x");
}

TEST_F(Rewrite, TruncationIsReadFromEveryProvidersField) {
  use("anthropic");
  nlohmann::json anthropic = reply_for("anthropic", "Dear colleague");
  anthropic["stop_reason"] = "max_tokens";
  stub.answer(StubAnswer::json(anthropic));
  EXPECT_EQ(rewrite().error().text(), "The rewrite was cut short; nothing changed.");
  use("ollama");
  nlohmann::json ollama = reply_for("ollama", "Dear colleague");
  ollama["done_reason"] = "length";
  stub.answer(StubAnswer::json(ollama));
  EXPECT_EQ(rewrite().error().text(), "The rewrite was cut short; nothing changed.");
}

TEST_F(Rewrite, NoKeyAndALongInstructionSendNothing) {
  test_support::DbusSession bus;  // no keyring either
  {
    const ScopedEnv blank("PELLUM_OPENAI_API_KEY", "");
    EXPECT_EQ(rewrite().error().text(), "The writing provider is not connected; nothing changed.");
    const ScopedEnv unset("PELLUM_OPENAI_API_KEY", std::nullopt);
    EXPECT_EQ(rewrite().error().text(), "The writing provider is not connected; nothing changed.");
  }
  EXPECT_EQ(rewrite(std::string(20'000, 'a')).error().text(), "Text must contain 1 to 16384 UTF-8 bytes; nothing changed.");
  EXPECT_TRUE(stub.requests().empty());
  // The local model server needs no key.
  const ScopedEnv unset("PELLUM_OPENAI_API_KEY", std::nullopt);
  use("ollama");
  stub.answer(StubAnswer::json(reply_for("ollama", "Dear colleague")));
  EXPECT_EQ(rewrite(), "Dear colleague");
}

// ---- One command from capture to replacement --------------------------------------------

using platform::accessibility::FakeAccessibility;

// A text editor whose entry holds "hey there", all of it selected.
struct Editor {
  FakeAccessibility layer;
  selection::SelectionHost host{&layer, nullptr};
  Editor() {
    layer.front = platform::accessibility::Frontmost{4242, "org.gnome.TextEditor", "Text Editor"};
    layer.applications[4242] = 1;
    layer.set(1, "AXFocusedWindow", layer.element(2));
    layer.set(1, "AXFocusedUIElement", layer.element(3));
    layer.set(2, "AXTitle", std::string("Draft"));
    layer.set(3, "AXRole", std::string("AXTextField"));
    layer.set(3, "AXSubrole", std::string(""));
    layer.set(3, "AXSelectedText", std::string("hey there"));
    layer.set(3, "AXValue", std::string("hey there"));
    layer.set(3, "AXSelectedTextRange", platform::accessibility::Range{0, 9});
    layer.set(3, "AXEnabled", true);
    layer.node(3).settable = true;
  }
};

TEST_F(Rewrite, ACommandReplacesTheSelectionOnItsWorkerThread) {
  Editor editor;
  stub.answer(StubAnswer::json(reply_for("openai", "Good afternoon")));
  auto [state, tag] = Requests::process().begin(std::string("first"));
  ReplaceOutcome outcome = ReplaceOutcome::Failed;
  std::thread([&] {
    const auto captured = CapturedSelection::capture(config, editor.host);
    ASSERT_TRUE(captured) << captured.error().text();
    const auto text = captured->rewrite(config, "make it formal");
    ASSERT_TRUE(text) << text.error().text();
    outcome = captured->replace(editor.host, *text, state->cancelled);
  }).join();
  EXPECT_EQ(tag, "first");
  EXPECT_EQ(outcome, ReplaceOutcome::Replaced);
  EXPECT_EQ(editor.layer.acts, (std::vector<std::string>{"set 3 Good afternoon"}));
}

TEST_F(Rewrite, ANewerCommandCancelsTheOlderBeforeItActs) {
  Editor editor;
  StubAnswer slow = StubAnswer::json(reply_for("openai", "Good afternoon"));
  slow.delay = std::chrono::milliseconds(300);
  stub.answer(slow);
  auto [older, ignored] = Requests::process().begin(0);
  std::atomic<bool> asked{false};
  ReplaceOutcome outcome = ReplaceOutcome::Replaced;
  std::thread worker([&, state = older] {
    const auto captured = CapturedSelection::capture(config, editor.host);
    ASSERT_TRUE(captured);
    asked = true;
    const auto text = captured->rewrite(config, "make it formal");
    ASSERT_TRUE(text);
    outcome = captured->replace(editor.host, *text, state->cancelled);
  });
  while (!asked) std::this_thread::yield();
  auto [newer, unused] = Requests::process().begin(1);
  worker.join();
  EXPECT_TRUE(older->cancelled);
  EXPECT_FALSE(newer->cancelled);
  EXPECT_EQ(outcome, ReplaceOutcome::Failed);
  EXPECT_TRUE(editor.layer.acts.empty());
}

TEST(RewriteOutcome, ReplacementResultsMapToOutcomes) {
  Editor editor;
  config::Config settings = ready_config();
  std::atomic<bool> cancelled{false};
  const auto captured = CapturedSelection::capture(settings, editor.host);
  ASSERT_TRUE(captured);
  editor.layer.set(3, "AXSelectedText", std::string("hey"));
  EXPECT_EQ(captured->replace(editor.host, "Hello", cancelled), ReplaceOutcome::DestinationChanged);
  EXPECT_EQ(captured->replace(editor.host, std::string("a\x01"), cancelled), ReplaceOutcome::Failed);
}

}  // namespace command_transfer_test
}  // namespace orvane::dictation_polish::command_transfer
