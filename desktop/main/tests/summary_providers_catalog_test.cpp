// The model catalogue: a page's filter, prices and recommendations as tables, the Ollama
// address rule, and discovery against a loopback server standing in for the providers
// (paging, statuses, budgets and unreadable answers).
#include "orvane/desktop_main/summary_providers_catalog.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "orvane/config/config.hpp"
#include "orvane/keys/keys.hpp"
#include "orvane/platform_test_support/secret_service_fake.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/loopback_server.hpp"

namespace orvane::desktop_main::summary_providers {
namespace {

using test_support::LoopbackServer;
using test_support::ScopedEnv;

// The program's settings file, wherever the test's environment points it.
const desktop_state::Settings& program_settings() {
  static const auto program = desktop_state::Settings::program();
  return *program;
}

CatalogModel named_model(std::string id, std::string name) {
  CatalogModel model;
  model.id = std::move(id);
  model.name = std::move(name);
  return model;
}

std::vector<std::string> ids(const std::vector<CatalogModel>& models) {
  std::vector<std::string> out;
  for (const CatalogModel& m : models) out.push_back(m.id + (m.recommended ? "*" : ""));
  return out;
}

std::vector<std::string> page_ids(std::string_view provider, const nlohmann::json& data) {
  auto entries = catalog_entries(provider, nlohmann::json{{"data", data}});
  if (!entries) return {entries.error().text()};
  return ids(*entries);
}

TEST(CatalogEntries, EachProvidersFilter) {
  const nlohmann::json openai = nlohmann::json::array({
      {{"id", "gpt-4o"}},
      {{"id", "gpt-4o-mini-tts"}},
      {{"id", "GPT-4.1"}},
      {{"id", "o3"}},
      {{"id", "o"}},
      {{"id", "davinci-002"}},
      {{"id", "gpt-4o-realtime-preview"}},
      {{"id", "gpt-5-pro"}},
      {{"id", "gpt-4-retired"}, {"lifecycle", "retired"}},
      {{"id", "gpt-4-old"}, {"deprecated", true}},
      {{"id", "gpt-4-kept"}, {"deprecated", "yes"}},
      {{"id", 7}},
      "gpt-string",
  });
  EXPECT_EQ(page_ids("openai", openai),
            (std::vector<std::string>{"GPT-4.1", "gpt-4-kept", "gpt-4o", "o3"}));

  const nlohmann::json openrouter = nlohmann::json::array({
      {{"id", "a/text"}, {"architecture", {{"input_modalities", {"text"}}, {"output_modalities", {"text"}}}}},
      {{"id", "a/image"}, {"architecture", {{"input_modalities", {"text"}}, {"output_modalities", {"image"}}}}},
      {{"id", "a/embed-1"}, {"architecture", {{"input_modalities", {"text"}}, {"output_modalities", {"text"}}}}},
      {{"id", "a/none"}, {"architecture", {{"input_modalities", nlohmann::json::array()}, {"output_modalities", {"text"}}}}},
      {{"id", "a/mini:free"}, {"architecture", {{"input_modalities", {"text"}}, {"output_modalities", {"text"}}}}},
  });
  EXPECT_EQ(page_ids("openrouter", openrouter), (std::vector<std::string>{"a/mini:free", "a/text"}))
      << "an id with ':' is listed but never recommended";

  const nlohmann::json anthropic = nlohmann::json::array({
      {{"id", "claude-x"}, {"type", "model"}, {"display_name", "Claude X"}},
      {{"id", "claude-y"}, {"type", "Model"}},
      {{"id", std::string(513, 'c')}, {"type", "model"}},
      {{"id", "claude\x01z"}, {"type", "model"}},
  });
  auto entries = catalog_entries("anthropic", nlohmann::json{{"data", anthropic}});
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].name, "Claude X");

  auto ollama = catalog_entries("ollama", nlohmann::json{{"models", {{{"name", "llama3.2:latest"}}}}});
  ASSERT_TRUE(ollama);
  EXPECT_EQ(ids(*ollama), (std::vector<std::string>{"llama3.2:latest"}));

  for (const nlohmann::json& body : {nlohmann::json::array(), nlohmann::json{{"data", "x"}}, nlohmann::json{{"models", {}}}})
    EXPECT_EQ(catalog_entries("openai", body).error().text(), "Provider returned an invalid model catalog.") << body.dump();
}

TEST(CatalogEntries, PricesPerMillion) {
  struct Case {
    nlohmann::json price;
    std::optional<double> per_million;
  };
  const Case cases[] = {
      {"0.000003", 3.0}, {"0", 0.0}, {"-0.000003", std::nullopt}, {"abc", std::nullopt},
      {0.000003, std::nullopt}, {"1e400", std::nullopt}, {"1e303", std::nullopt}, {"", std::nullopt},
  };
  for (const Case& c : cases) {
    const nlohmann::json element = {{"id", "m"}, {"pricing", {{"prompt", c.price}, {"completion", c.price}}}};
    auto entries = catalog_entries("ollama", nlohmann::json{{"models", {{{"name", "m"}, {"pricing", element["pricing"]}}}}});
    ASSERT_TRUE(entries);
    const auto& got = (*entries)[0].input_price_per_million;
    EXPECT_EQ(got.has_value(), c.per_million.has_value()) << c.price.dump();
    if (got && c.per_million) {
      EXPECT_NEAR(*got, *c.per_million, 1e-9) << c.price.dump();
    }
    EXPECT_EQ((*entries)[0].output_price_per_million.has_value(), c.per_million.has_value());
  }
  EXPECT_EQ(catalog_model_json(named_model("m", "M")).dump(),
            R"({"id":"m","name":"M","recommended":false,"recommendation":null,"inputPricePerMillion":null,)"
            R"("outputPricePerMillion":null})");
}

TEST(RecommendModels, OneWinnerPerFamilyListedFirst) {
  const auto ranked = [](std::vector<std::string> names) {
    std::vector<CatalogModel> models;
    for (const std::string& n : names) models.push_back(named_model(n, n));
    recommend_models(models);
    return ids(models);
  };
  EXPECT_EQ(ranked({"gpt-4-mini", "gpt-4.1-mini-2025-04-14"}),
            (std::vector<std::string>{"gpt-4.1-mini-2025-04-14*", "gpt-4-mini"}))
      << "version numbers first, then whether undated";
  EXPECT_EQ(ranked({"claude-sonnet-4-20250514", "claude-sonnet-4"}),
            (std::vector<std::string>{"claude-sonnet-4*", "claude-sonnet-4-20250514"}));
  EXPECT_EQ(ranked({"gemini-flash-beta", "gemini-2-flash-preview", "gemini-1-flash"}),
            (std::vector<std::string>{"gemini-1-flash*", "gemini-2-flash-preview", "gemini-flash-beta"}));
  EXPECT_EQ(ranked({"b", "a", "b"}), (std::vector<std::string>{"a", "b"})) << "a repeated id once";
  EXPECT_EQ(ranked({"haiku-99999999999-3", "haiku-2"}), (std::vector<std::string>{"haiku-99999999999-3*", "haiku-2"}))
      << "a run past 32 bits is left out";

  std::vector<CatalogModel> named = {named_model("z-1", "Alpha"), named_model("a-1", "Beta")};
  recommend_models(named);
  EXPECT_EQ(ids(named), (std::vector<std::string>{"z-1", "a-1"})) << "the rest by name";
  EXPECT_EQ(named[0].recommendation, std::nullopt);
}

TEST(OllamaTagsUrl, OnlyThisComputer) {
  const std::string refused = "Model discovery requires an Ollama URL on localhost.";
  struct Case {
    std::string address;
    std::string expected;
  };
  const Case cases[] = {
      {"http://localhost:11434/", "http://localhost:11434/api/tags"},
      {"http://localhost:11434", "http://localhost:11434/api/tags"},
      {"https://127.0.0.1:9/ollama//", "https://127.0.0.1:9/ollama/api/tags"},
      {"http://[::1]:11434", "http://[::1]:11434/api/tags"},
      {"http://example.com:11434", refused},
      {"http://user@localhost:11434", refused},
      {"http://localhost:11434/?x=1", refused},
      {"http://localhost:11434/#top", refused},
      {"ftp://localhost:11434", refused},
      {"not a url", "Invalid Ollama URL."},
  };
  for (const Case& c : cases) {
    const auto url = ollama_tags_url(c.address);
    EXPECT_EQ(url ? *url : url.error().text(), c.expected) << c.address;
  }
}

// A provider's list on a loopback server, reached through the API base variables.
struct Discovery : ::testing::Test {
  void SetUp() override { server.start(); }
  void TearDown() override { server.stop(); }
  LoopbackServer server;
  platform::secret_service::FakeSecretStore keyring;
  keys::ScopedSecretStore scoped{keyring};
  ScopedEnv anthropic_base{"ORVANE_ANTHROPIC_API_BASE", std::nullopt};
  ScopedEnv openai_base{"ORVANE_OPENAI_API_BASE", std::nullopt};
  ScopedEnv openrouter_base{"ORVANE_OPENROUTER_API_BASE", std::nullopt};
  ScopedEnv anthropic_key{"ANTHROPIC_API_KEY", "sk-ant-loop"};
  ScopedEnv openai_key{"PELLUM_OPENAI_API_KEY", "sk-openai-loop"};
};

nlohmann::json model(const std::string& id) { return {{"id", id}, {"type", "model"}}; }

TEST_F(Discovery, AnthropicPagesAreFollowedAndJoined) {
  const ScopedEnv base("ORVANE_ANTHROPIC_API_BASE", server.url());
  std::vector<std::string> cursors;
  std::string key;
  server.server().Get("/v1/models", [&](const httplib::Request& req, httplib::Response& res) {
    key = req.get_header_value("x-api-key");
    EXPECT_EQ(req.get_param_value("limit"), "1000");
    EXPECT_EQ(req.get_header_value("anthropic-version"), "2023-06-01");
    const std::string after = req.get_param_value("after_id");
    cursors.push_back(after);
    nlohmann::json page;
    if (after.empty())
      page = {{"data", {model("claude-haiku-3"), model("claude-a b")}}, {"has_more", true}, {"last_id", "claude a/b"}};
    else
      page = {{"data", {model("claude-haiku-3"), model("claude-haiku-4")}}, {"has_more", false}};
    res.set_content(page.dump(), "application/json");
  });
  auto models = discover_models(program_settings(), "anthropic");
  ASSERT_TRUE(models) << models.error().text();
  EXPECT_EQ(ids(*models), (std::vector<std::string>{"claude-haiku-4*", "claude-a b", "claude-haiku-3"}));
  EXPECT_EQ(cursors, (std::vector<std::string>{"", "claude a/b"}));
  EXPECT_EQ(key, "sk-ant-loop");
}

TEST_F(Discovery, PagingFailures) {
  const ScopedEnv base("ORVANE_ANTHROPIC_API_BASE", server.url());
  std::atomic<int> requests{0};
  nlohmann::json page;
  server.server().Get("/v1/models", [&](const httplib::Request& req, httplib::Response& res) {
    ++requests;
    nlohmann::json answer = page;
    if (answer.contains("last_id") && answer["last_id"] == "next")
      answer["last_id"] = "p" + std::to_string(requests.load());
    res.set_content(answer.dump(), "application/json");
    (void)req;
  });
  struct Case {
    nlohmann::json page;
    std::string error;
    int requests;
  };
  const Case cases[] = {
      {{{"data", nlohmann::json::array()}, {"has_more", true}}, "Incomplete provider pagination.", 1},
      {{{"data", nlohmann::json::array()}, {"has_more", true}, {"last_id", ""}}, "Incomplete provider pagination.", 1},
      {{{"data", nlohmann::json::array()}, {"has_more", true}, {"last_id", "same"}},
       "Provider repeated a model catalog page.", 2},
      {{{"data", nlohmann::json::array()}, {"has_more", true}, {"last_id", "next"}},
       "Provider catalog exceeded pagination limit.", 20},
  };
  for (const Case& c : cases) {
    page = c.page;
    requests = 0;
    EXPECT_EQ(discover_models(program_settings(), "anthropic").error().text(), c.error);
    EXPECT_EQ(requests.load(), c.requests) << c.error;
  }
}

TEST_F(Discovery, StatusesBodiesAndBudgets) {
  const ScopedEnv base("ORVANE_OPENAI_API_BASE", server.url());
  int status = 200;
  std::string body;
  std::string authorization;
  server.server().Get("/v1/models", [&](const httplib::Request& req, httplib::Response& res) {
    authorization = req.get_header_value("Authorization");
    res.status = status;
    res.set_content(body, "application/json");
  });
  const std::string big = nlohmann::json{{"data", {{{"id", "gpt-" + std::string(300, 'x')}}}}}.dump();
  struct Case {
    int status;
    std::string body;
    std::size_t bytes;
    std::string error;
  };
  const Case cases[] = {
      {401, "{}", 4096, "Provider rejected this API key or model-list permission."},
      {403, "{}", 4096, "Provider rejected this API key or model-list permission."},
      {429, "{}", 4096, "Provider rate limit reached. Try again shortly."},
      {500, "{}", 4096, "Provider model catalog is unavailable."},
      {200, "not json", 4096, "Provider returned an unreadable model catalog."},
      {200, "[1,2]", 4096, "Provider returned an invalid model catalog."},
      {200, big, 100, "Provider model catalog exceeded the size limit."},
      {200, big, big.size(), ""},
  };
  for (const Case& c : cases) {
    status = c.status;
    body = c.body;
    DiscoveryBudget budget;
    budget.bytes = c.bytes;
    auto models = discover_models(program_settings(), "openai", budget);
    EXPECT_EQ(models ? "" : models.error().text(), c.error) << c.status << " " << c.bytes;
  }
  EXPECT_EQ(authorization, "Bearer sk-openai-loop");

  DiscoveryBudget spent;
  spent.deadline = std::chrono::milliseconds(0);
  EXPECT_EQ(discover_models(program_settings(), "openai", spent).error().text(),
            "Model discovery timed out. Try again.");
  server.stop();
  EXPECT_EQ(discover_models(program_settings(), "openai").error().text(),
            "Could not reach provider model catalog. Check your connection.");
}

TEST_F(Discovery, KeysProvidersAndOllamasAddress) {
  {
    const ScopedEnv no_key("PELLUM_OPENROUTER_API_KEY", std::nullopt);
    EXPECT_EQ(discover_models(program_settings(), "openrouter").error().text(),
              "Connect this provider with an API key first.");
  }
  EXPECT_EQ(discover_models(program_settings(), "mistral").error().text(), "Choose a supported provider.");

  server.server().Get("/api/tags", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"models":[{"name":"llama3.2:latest"},{"name":"qwen3:8b"}]})", "application/json");
  });
  const std::filesystem::path settings = config::Config::config_path();
  std::filesystem::create_directories(settings.parent_path());
  std::ofstream(settings) << "[summarization]\nollama_url = \"" << server.url() << "/\"\n";
  auto models = discover_models(program_settings(), "ollama");
  ASSERT_TRUE(models) << models.error().text();
  EXPECT_EQ(ids(*models), (std::vector<std::string>{"llama3.2:latest", "qwen3:8b"}));

  std::ofstream(settings) << "[summarization\n";
  EXPECT_EQ(discover_models(program_settings(), "ollama").error().text(), "Could not read settings.");
  std::filesystem::remove(settings);
}

}  // namespace
}  // namespace orvane::desktop_main::summary_providers
