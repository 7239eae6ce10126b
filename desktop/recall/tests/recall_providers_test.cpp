// Recall's provider choice and loopback checks: the URL tables of both dialects, the
// loopback rules with a resolver seam, a request that connects only to the addresses
// checked, and the before-use comparison with a changed configuration.
#include "orvane/desktop_recall/recall_providers.hpp"

#include <gtest/gtest.h>

#include "orvane/config/config.hpp"
#include "orvane/desktop_state/web_url.hpp"
#include "orvane/http/client.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/loopback_server.hpp"

namespace orvane::desktop_recall::commands {
namespace recall_providers_tests {

using Addresses = std::optional<std::vector<std::string>>;

HostResolver answering(Addresses addresses) {
  return [addresses](const std::string&, std::uint16_t) { return addresses; };
}

TEST(RecallProviders, EngineTextPicksTheProviderExactly) {
  EXPECT_EQ(recall_provider_kind("ollama"), RecallProviderKind::ollama);
  EXPECT_EQ(recall_provider_kind("openai-compatible"), RecallProviderKind::openai_compatible);
  EXPECT_EQ(recall_provider_kind("openai_compatible"), RecallProviderKind::openai_compatible);
  for (const char* other : {"Ollama", " ollama", "", "claude", "none"})
    EXPECT_EQ(recall_provider_kind(other), RecallProviderKind::agent) << other;
}

TEST(RecallProviders, WebUrlsSerializeAsABrowserWould) {
  struct Case {
    const char* text;
    std::optional<std::string> want;
  };
  for (const Case& c : {
           Case{"HTTP://LocalHost:11434", "http://localhost:11434/"},
           Case{"http://127.0.0.1:80/", "http://127.0.0.1/"},
           Case{"  http://0x7f.1:8080/a/./b/../c ", "http://127.0.0.1:8080/a/c"},
           Case{"http://[0:0::1]:8080/v1", "http://[::1]:8080/v1"},
           Case{"http:\\\\127.0.0.1\\v1\\", "http://127.0.0.1/v1/"},
           Case{"http://u:p@127.0.0.1/?q=1#f", "http://u:p@127.0.0.1/?q=1#f"},
           Case{"http://127.0.0.1:65536", std::nullopt},
           Case{"http://256.0.0.1", std::nullopt},
           Case{"http://:80", std::nullopt},
           Case{"127.0.0.1:11434", std::nullopt},       // a scheme starts with a letter
           Case{"localhost:11434", "localhost:11434"},  // the scheme "localhost"
           Case{"no url", std::nullopt},
       }) {
    const auto url = desktop_state::commands::parse_web_url(c.text);
    ASSERT_EQ(url.has_value(), c.want.has_value()) << c.text;
    if (url && url->special) {
      EXPECT_EQ(url->serialize(), *c.want) << c.text;
    }
  }
}

TEST(RecallProviders, OllamaUrlsAreLoopbackOriginsOnly) {
  struct Case {
    const char* text;
    std::string want;  // the endpoint, or the refusal
  };
  const auto loopback_name = answering(std::vector<std::string>{"127.0.0.1", "::1"});
  for (const Case& c : {
           Case{"http://127.0.0.1:11434", "http://127.0.0.1:11434/api/chat"},
           Case{"http://127.0.0.1:11434/", "http://127.0.0.1:11434/api/chat"},
           Case{"HTTP://127.0.0.1:11434", "http://127.0.0.1:11434/api/chat"},
           Case{"http://localhost:11434", "http://localhost:11434/api/chat"},
           Case{"http://127.1.2.3", "http://127.1.2.3/api/chat"},
           Case{"http://[::1]:11434", "http://[::1]:11434/api/chat"},
           Case{"http://localhost:11434/api",
                "Recall Ollama URL must be a plain loopback HTTP origin with no path or credentials."},
           Case{"https://127.0.0.1:11434",
                "Recall Ollama URL must be a plain loopback HTTP origin with no path or credentials."},
           Case{"http://me:pw@127.0.0.1:11434",
                "Recall Ollama URL must be a plain loopback HTTP origin with no path or credentials."},
           Case{"http://127.0.0.1:11434/?q=1",
                "Recall Ollama URL must be a plain loopback HTTP origin with no path or credentials."},
           Case{" http:// ", "Recall Ollama URL must be a valid loopback HTTP URL."},
           Case{"http://10.0.0.5:11434", "Recall Ollama is local-only; remote destinations are refused."},
           Case{"http://[::ffff:127.0.0.1]:11434", "Recall Ollama is local-only; remote destinations are refused."},
       }) {
    const auto endpoint = validate_recall_ollama_url(c.text, loopback_name);
    EXPECT_EQ(endpoint ? endpoint->url : endpoint.error().text(), c.want) << c.text;
  }
}

TEST(RecallProviders, OpenAiCompatibleUrlsKeepTheirPathAndEndInChatCompletions) {
  struct Case {
    const char* text;
    std::string want;
  };
  const auto loopback_name = answering(std::vector<std::string>{"127.0.0.1"});
  for (const Case& c : {
           Case{"http://[::1]:8080/v1", "http://[::1]:8080/v1/chat/completions"},
           Case{"http://127.0.0.1:8080/v1/chat/completions/", "http://127.0.0.1:8080/v1/chat/completions"},
           Case{"  http://127.0.0.1:8080  ", "http://127.0.0.1:8080/chat/completions"},
           Case{"http://127.0.0.1:8080/v1//", "http://127.0.0.1:8080/v1/chat/completions"},
           Case{"http://u@127.0.0.1:8080/v1",
                "Recall OpenAI-compatible URL must be a plain loopback HTTP origin with no credentials."},
           Case{"http://127.0.0.1:8080/v1#x",
                "Recall OpenAI-compatible URL must be a plain loopback HTTP origin with no credentials."},
           Case{"", "Recall OpenAI-compatible URL must be a valid loopback HTTP URL."},
           Case{"http://192.168.1.4/v1",
                "Recall OpenAI-compatible chat is local-only; remote destinations are refused."},
       }) {
    const auto endpoint = validate_recall_openai_compatible_url(c.text, loopback_name);
    EXPECT_EQ(endpoint ? endpoint->url : endpoint.error().text(), c.want) << c.text;
  }
}

TEST(RecallProviders, ANameIsLoopbackOnlyWhenEveryAddressIs) {
  struct Case {
    const char* name;
    Addresses answer;
    bool loopback;
  };
  for (const Case& c : {
           Case{"all loopback", std::vector<std::string>{"127.0.0.1", "::1", "127.0.1.1"}, true},
           Case{"one remote among them", std::vector<std::string>{"127.0.0.1", "93.184.215.14"}, false},
           Case{"mapped loopback", std::vector<std::string>{"::ffff:127.0.0.1"}, false},
           Case{"no addresses", std::vector<std::string>{}, false},
           Case{"does not resolve", std::nullopt, false},
       })
    EXPECT_EQ(is_loopback_host("model.test", 11434, answering(c.answer)), c.loopback) << c.name;
  // Literals are judged without any lookup.
  const HostResolver never = [](const std::string&, std::uint16_t) -> Addresses {
    ADD_FAILURE() << "a literal was looked up";
    return std::nullopt;
  };
  EXPECT_TRUE(is_loopback_host("[::1]", 80, never));
  EXPECT_TRUE(is_loopback_host("127.255.0.9", 80, never));
  EXPECT_FALSE(is_loopback_host("[::2]", 80, never));
  EXPECT_TRUE(is_loopback_host("localhost", 80));
}

// A name that answered loopback when checked must not be looked up again by the request:
// the second answer could lead off this computer.
TEST(RecallProviders, TheRequestConnectsOnlyToTheAddressesThatWereChecked) {
  test_support::LoopbackServer stub;
  stub.server().Post(
      "/api/chat", [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
  stub.start();
  const std::string port = stub.url().substr(stub.url().rfind(':') + 1);
  int lookups = 0;
  const HostResolver fickle = [&](const std::string&, std::uint16_t) -> Addresses {
    return ++lookups == 1 ? std::vector<std::string>{"127.0.0.1"} : std::vector<std::string>{"192.0.2.7"};
  };
  // ".invalid" never resolves through the system, so only the pin can reach the stub.
  const auto endpoint = validate_recall_ollama_url("http://recall-model.invalid:" + port, fickle);
  ASSERT_TRUE(endpoint) << endpoint.error().text();
  EXPECT_EQ(endpoint->addresses, std::vector<std::string>{"127.0.0.1"});
  http::Request request(endpoint->url);
  request.body = "{}";
  pin_to_checked_addresses(request, *endpoint);
  const auto answer = http::send(request, http::Limits(std::chrono::seconds(10)));
  ASSERT_TRUE(answer) << answer.error().text();
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(lookups, 1);
}

class RecallRecheckTest : public ::testing::Test {
 protected:
  config::Config config_ = [] {
    config::Config c;
    c.summarization.engine = "ollama";
    c.summarization.ollama_url = "http://127.0.0.1:11434";
    c.summarization.ollama_model = "llama3.2";
    c.summarization.openai_compatible_base_url = "http://127.0.0.1:8080/v1";
    c.summarization.openai_compatible_model = "qwen";
    return c;
  }();
};

TEST_F(RecallRecheckTest, AnyChangeOfEngineEndpointOrModelBlocksTheLocalRequest) {
  const auto ollama = validate_recall_ollama_url(config_.summarization.ollama_url);
  ASSERT_TRUE(ollama);
  EXPECT_TRUE(recheck_recall_ollama(config_, *ollama, "llama3.2", {}));
  const std::string changed = "Recall context or local provider changed before use.";
  struct Case {
    const char* name;
    void (*edit)(config::Config&);
  };
  for (const Case& c : {
           Case{"engine", [](config::Config& x) { x.summarization.engine = "openai-compatible"; }},
           Case{"model", [](config::Config& x) { x.summarization.ollama_model = "mistral"; }},
           Case{"port", [](config::Config& x) { x.summarization.ollama_url = "http://127.0.0.1:11435"; }},
       }) {
    config::Config edited = config_;
    c.edit(edited);
    const auto checked = recheck_recall_ollama(edited, *ollama, "llama3.2", {});
    ASSERT_FALSE(checked) << c.name;
    EXPECT_EQ(checked.error().text(), changed) << c.name;
  }
  config::Config remote = config_;
  remote.summarization.ollama_url = "http://10.0.0.5:11434";
  EXPECT_EQ(recheck_recall_ollama(remote, *ollama, "llama3.2", {}).error().text(),
            "Recall Ollama is local-only; remote destinations are refused.");

  config::Config openai = config_;
  openai.summarization.engine = "openai_compatible";
  const auto endpoint = validate_recall_openai_compatible_url(openai.summarization.openai_compatible_base_url);
  ASSERT_TRUE(endpoint);
  EXPECT_TRUE(recheck_recall_openai_compatible(openai, *endpoint, "qwen", {}));
  EXPECT_EQ(recheck_recall_openai_compatible(openai, *endpoint, "other", {}).error().text(), changed);
  EXPECT_EQ(recheck_recall_openai_compatible(config_, *endpoint, "qwen", {}).error().text(), changed);
}

TEST_F(RecallRecheckTest, AnAgentMovedOrAnEngineChangedBlocksTheAgent) {
  test_support::TempDir dir;
  const auto agent = test_support::write_script(
      dir / "bin" / "claude",
      "case \"$*\" in '--help') echo '--safe-mode --setting-sources --tools hooks, mcp servers disabled; auth' ;;"
      " 'auth status --json') echo '{\"loggedIn\":true}' ;; esac");
  test_support::ScopedEnv key("ANTHROPIC_API_KEY", std::nullopt);
  config::Config config = config_;
  config.summarization.engine = "claude";
  config.assistant.agent = agent.string();
  const auto profile = probe_private_chat_agent(config, dir.path());
  ASSERT_TRUE(profile);
  EXPECT_TRUE(recheck_recall_agent("claude", *profile, {}, config, dir.path()));
  EXPECT_EQ(recheck_recall_agent("codex", *profile, {}, config, dir.path()).error().text(),
            "Recall provider changed before use.");
  std::filesystem::create_directories(dir / "moved");
  std::filesystem::rename(agent, dir / "moved" / "claude");
  config.assistant.agent = (dir / "moved" / "claude").string();
  EXPECT_EQ(recheck_recall_agent("claude", *profile, {}, config, dir.path()).error().text(),
            "Recall provider changed before use.");
}

}  // namespace recall_providers_tests
}  // namespace orvane::desktop_recall::commands
