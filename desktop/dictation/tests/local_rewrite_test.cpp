// The local edit of dictated text against a loopback stub of the model server: only an
// address on this computer is used (and only the loopback address checked is connected
// to), the request's shape, and each way the answer can fail.
#include "orvane/desktop_dictation/local_rewrite.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/loopback_server.hpp"

namespace orvane::desktop_dictation::commands {
namespace {

const std::string not_local(local_rewrite_not_local);
const std::string no_url = "Configure a local Ollama URL in AI settings.";

TEST(LocalChatAddress, OnlyThisComputerWithThePathReplaced) {
  const std::tuple<std::string, std::string, std::vector<std::string>> accepted[] = {
      {"http://127.0.0.1:11434/v1/other?x=1#top", "http://127.0.0.1:11434/api/chat", {}},
      {"http://localhost:11434", "http://localhost:11434/api/chat", {"127.0.0.1", "::1"}},
      {"http://LocalHost", "http://localhost/api/chat", {"127.0.0.1", "::1"}},
      {"https://[::1]:8443/", "https://[::1]:8443/api/chat", {}},
  };
  for (const auto& [setting, url, pinned] : accepted) {
    const auto address = local_chat_address(setting);
    ASSERT_TRUE(address) << setting << ": " << address.error().text();
    EXPECT_EQ(address->url, url);
    EXPECT_EQ(address->addresses, pinned) << setting;
  }
  EXPECT_EQ(local_chat_address("http://localhost")->port, 80);
  EXPECT_EQ(local_chat_address("https://localhost")->port, 443);

  const std::pair<std::string, std::string> refused[] = {
      {"http://192.168.1.20:11434", not_local},
      {"http://user:secret@localhost:11434", not_local},
      {"http://user@127.0.0.1:11434", not_local},
      {"http://localhost.example.com:11434", not_local},
      {"http://127.0.0.2:11434", not_local},
      {"http://ollama.lan", not_local},
      {"ftp://127.0.0.1/", not_local},
      {"localhost:11434", no_url},
      {"", no_url},
      {"not a url at all", no_url},
  };
  for (const auto& [setting, text] : refused) EXPECT_EQ(local_chat_address(setting).error().text(), text) << setting;
}

class LocalRewriteStub : public ::testing::Test {
 protected:
  void SetUp() override {
    stub.server().Post(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      {
        const std::lock_guard lock(mutex);
        paths.push_back(req.path);
        bodies.push_back(req.body);
      }
      res.status = status;
      res.set_content(answer, "application/json");
      if (status == 302) res.set_header("Location", "/api/chat");
    });
    stub.start();
    port = stub.url().substr(stub.url().rfind(':') + 1);
    configure("http://127.0.0.1:" + port + "/v1/chat/completions?key=1");
  }
  void TearDown() override { stub.stop(); }

  void configure(const std::string& url) {
    test_support::write_text(path, "[summarization]\nollama_url = \"" + url + "\"\nollama_model = \"qwen3:4b\"\n");
  }
  static std::string reply(const nlohmann::json& content) {
    return nlohmann::json{{"model", "qwen3:4b"}, {"message", {{"role", "assistant"}, {"content", content}}},
                          {"done", true}}
        .dump();
  }
  std::expected<LocalRewrite, DictationCommandError> edit(std::string_view text = "we meet tomorow",
                                                          std::string_view instruction = "fix the spelling") {
    return local_rewrite({std::make_shared<const desktop_state::Settings>(path), [this] { return capturing; }}, text, instruction);
  }

  test_support::TempDir home;
  std::filesystem::path path = home.path() / "config.toml";
  test_support::LoopbackServer stub;
  std::string port;
  std::mutex mutex;
  std::vector<std::string> paths;
  std::vector<std::string> bodies;
  int status = 200;
  std::string answer = reply("We meet tomorrow.\n");
  bool capturing = false;
};

TEST_F(LocalRewriteStub, OneChatRequestAndTheEditBesideTheOriginal) {
  const auto edited = edit();
  ASSERT_TRUE(edited) << edited.error().text();
  EXPECT_EQ(edited->original, "we meet tomorow");
  EXPECT_EQ(edited->text, "We meet tomorrow.\n");  // exactly as returned
  EXPECT_TRUE(edited->local);
  ASSERT_EQ(paths, std::vector<std::string>{"/api/chat"});
  const nlohmann::json body = nlohmann::json::parse(bodies[0]);
  EXPECT_EQ(body["model"], "qwen3:4b");
  EXPECT_EQ(body["stream"], false);
  EXPECT_EQ(body["options"], (nlohmann::json{{"temperature", 0}}));
  ASSERT_EQ(body["messages"].size(), 2u);
  EXPECT_EQ(body["messages"][0], (nlohmann::json{{"role", "system"}, {"content", local_rewrite_system_prompt}}));
  EXPECT_EQ(body["messages"][1],
            (nlohmann::json{{"role", "user"}, {"content", "Instruction: fix the spelling\n\nText:\nwe meet tomorow"}}));
  EXPECT_EQ(local_rewrite_system_prompt.size(), 244u);
}

TEST_F(LocalRewriteStub, LocalhostReachesOnlyTheLoopbackServer) {
  configure("http://localhost:" + port);
  ASSERT_TRUE(edit());
  configure("http://user:pw@localhost:" + port);
  EXPECT_EQ(edit().error().text(), not_local);
  EXPECT_EQ(paths.size(), 1u);
}

TEST_F(LocalRewriteStub, ArgumentsAndACaptureAreRefusedBeforeAnyRequest) {
  const std::string limits = "Choose text up to 8,192 characters and a short editing instruction.";
  EXPECT_TRUE(edit(std::string(8'192, 'a')));
  const std::pair<std::string, std::string> refused[] = {
      {std::string(8'193, 'a'), "shorter"}, {" \n", "shorter"},     {"text", ""},
      {"text", " \t "},                    {"text", std::string(501, 'i')},
  };
  for (const auto& [text, instruction] : refused) EXPECT_EQ(edit(text, instruction).error().text(), limits);
  EXPECT_TRUE(edit("text", std::string(500, 'i')));
  capturing = true;
  EXPECT_EQ(edit().error().text(), "Finish the active capture before starting a local edit.");
  EXPECT_EQ(paths.size(), 2u);
}

TEST_F(LocalRewriteStub, EachFaultOfTheAnswerHasItsText) {
  const std::string could_not_edit =
      "The local model could not edit this text. Check the installed model in AI settings.";
  const std::string unreadable = "The local model returned an unreadable response.";
  const std::string no_edit = "The local model returned no usable edit. Your original text is unchanged.";
  const std::tuple<int, std::string, std::string> cases[] = {
      {500, reply("x"), could_not_edit},
      {404, "{}", could_not_edit},
      // Not followed: a redirect is no success.
      {302, reply("x"), could_not_edit},
      {200, "not json", unreadable},
      {200, reply(" \n\t"), no_edit},
      {200, reply(""), no_edit},
      {200, reply(42), no_edit},
      {200, R"({"message":"done"})", no_edit},
      {200, "[1,2]", no_edit},
      {200, reply(std::string(16'385, 'e')), no_edit},
  };
  for (const auto& [code, body, text] : cases) {
    status = code;
    answer = body;
    EXPECT_EQ(edit().error().text(), text) << code << " " << body.substr(0, 40);
  }
  status = 200;
  answer = reply(std::string(16'384, 'e'));
  EXPECT_TRUE(edit());
}

TEST_F(LocalRewriteStub, AServerThatIsNotRunningCannotBeReached) {
  stub.stop();
  EXPECT_EQ(edit().error().text(), 
                        "Local editing could not connect. Start Ollama and choose an installed model in AI settings.");
}

}  // namespace
}  // namespace orvane::desktop_dictation::commands
