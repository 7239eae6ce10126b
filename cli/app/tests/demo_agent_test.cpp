// `setup --demo`'s agent files and the MCP entry it prints: the entry starts this very
// program with the two private files, never a package fetched from a registry; the
// files are written once, owner-only, and a file that cannot be read is set aside.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "program.hpp"
#include "commands/demo_agent.hpp"
#include "orvane/agents/mcp_selection.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/config/config.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::cli_app {
namespace {

namespace fs = std::filesystem;
using testing::Home;
using testing::Outcome;
using testing::slurp;

// The printed entry: the indented object between the lead line and the suggestions.
nlohmann::json printed_demo_entry(const std::string& err) {
  const auto open = err.find("\n  {\n");
  const auto close = err.find("\n  }\n");
  if (open == std::string::npos || close == std::string::npos) return {};
  return nlohmann::json::parse(err.substr(open + 1, close + 4 - open - 1));
}

TEST(DemoAgent, TheEntryRunsThisProgramOnPrivateFilesThatNameTheCorpus) {
  Home home;
  // A data folder whose name needs escaping in JSON and in TOML.
  const fs::path data = home.root() / "da\"ta\\x";
  const Outcome first = home.run({"setup", "--demo"}, {{"ORVANE_DATA_DIR", data.string()}});
  ASSERT_EQ(first.code(), 0) << first.err;
  EXPECT_EQ(first.out, "");
  const auto entry = printed_demo_entry(first.err);
  ASSERT_TRUE(entry.is_object()) << first.err;
  const auto& server = entry.at("mcpServers").at("pellum-demo");
  EXPECT_EQ(server.at("command"), fs::canonical(PELLUM_BINARY).string());
  EXPECT_EQ(server.at("args"), nlohmann::json::array({"mcp"}));
  const fs::path agent = data / "demo-agent";
  EXPECT_EQ(server.at("env"), (nlohmann::json{{"ORVANE_CONFIG_PATH", (agent / "config.toml").string()},
                                              {"PELLUM_MCP_SELECTION", (agent / "mcp-selection.json").string()}}));
  EXPECT_EQ(first.err.find("npx"), std::string::npos);
  EXPECT_EQ(first.err.find("MEETINGS_DIR"), std::string::npos);
  EXPECT_NE(first.err.find("\nTry asking your agent:\n  - List the meetings in this corpus.\n"), std::string::npos);
  EXPECT_EQ(std::count(first.err.begin(), first.err.end(), '\n'), 1 + 1 + 1 + 9 + 1 + 1 + 5);

  EXPECT_EQ(orvane::test_support::mode_of(agent), 0700u);
  EXPECT_EQ(orvane::test_support::mode_of(agent / "config.toml"), 0600u);
  EXPECT_EQ(orvane::test_support::mode_of(agent / "mcp-selection.json"), 0600u);

  // The settings load strictly and point at the corpus.
  auto settings = config::Config::load_strict_from(agent / "config.toml");
  ASSERT_TRUE(settings) << settings.error().message();
  EXPECT_EQ(settings->output_dir, data / "demo");

  // Every corpus note is shared, with an id the server will offer it under.
  auto selection = agents::pellum_mcp::read_selection(agent / "mcp-selection.json");
  ASSERT_TRUE(selection);
  ASSERT_EQ(selection->meetings.size(), demo_corpus_files().size());
  for (std::size_t i = 0; i < selection->meetings.size(); ++i) {
    EXPECT_EQ(selection->meetings[i], (data / "demo" / demo_corpus_files()[i].name).string());
    EXPECT_EQ(selection->ids.at(selection->meetings[i]).size(), 16u);
  }

  // A second run writes neither file again and prints the same entry.
  const ino_t config_inode = orvane::test_support::inode_of(agent / "config.toml");
  const ino_t selection_inode = orvane::test_support::inode_of(agent / "mcp-selection.json");
  const Outcome second = home.run({"setup", "--demo"}, {{"ORVANE_DATA_DIR", data.string()}});
  ASSERT_EQ(second.code(), 0) << second.err;
  EXPECT_EQ(printed_demo_entry(second.err), entry);
  EXPECT_EQ(orvane::test_support::inode_of(agent / "config.toml"), config_inode);
  EXPECT_EQ(orvane::test_support::inode_of(agent / "mcp-selection.json"), selection_inode);
}

TEST(DemoAgent, AFileThatCannotBeReadIsSetAsideAndAnEditedOneRestored) {
  orvane::test_support::TempDir home;
  const fs::path corpus = home / "demo";
  ASSERT_TRUE(install_demo_corpus(corpus));
  const fs::path agent = home / "demo-agent";
  auto first = install_demo_agent_files(agent, corpus, demo_corpus_files());
  ASSERT_TRUE(first) << first.error().report();
  EXPECT_EQ(first->written, 2u);
  const std::string selection_text = slurp(first->selection);

  // The selection cannot be read (a folder in its place), the settings were edited.
  fs::remove(first->selection);
  fs::create_directories(first->selection);
  std::ofstream(first->selection / "mine.txt") << "keep\n";
  std::ofstream(first->config, std::ios::app) << "# my own line\n";
  auto again = install_demo_agent_files(agent, corpus, demo_corpus_files());
  ASSERT_TRUE(again) << again.error().report();
  EXPECT_EQ(again->written, 2u);
  EXPECT_EQ(slurp(first->selection), selection_text);
  EXPECT_EQ(slurp(first->config).find("# my own line"), std::string::npos);
  std::size_t kept = 0;
  for (const auto& entry : fs::directory_iterator(agent))
    if (entry.path().filename().string().starts_with("mcp-selection.json.unreadable-"))
      kept += slurp(entry.path() / "mine.txt") == "keep\n";
  EXPECT_EQ(kept, 1u);

  // A linked folder is not written through.
  const fs::path elsewhere = home / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directory_symlink(elsewhere, home / "linked-agent");
  EXPECT_FALSE(install_demo_agent_files(home / "linked-agent", corpus, demo_corpus_files()));
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

}  // namespace
}  // namespace orvane::cli_app
