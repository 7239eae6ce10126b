// `pellum knowledge-status` through the real binary, in a temporary home whose PATH
// holds no `qmd` unless a test puts a fake one there.
#include <gtest/gtest.h>

#include "program.hpp"

namespace orvane::cli_app {
namespace knowledge_status_cli_test {

namespace fs = std::filesystem;
using testing::Home;
using testing::Outcome;

constexpr std::string_view unreadable = "Error: Persistent meeting derivatives could not be safely read.\n";

class KnowledgeStatusCommand : public ::testing::Test {
 protected:
  KnowledgeStatusCommand() {
    fs::create_directories(bin);
    meetings = home.meetings_folder();
  }
  void settings(const std::string& knowledge) const {
    home.write_config("output_dir = \"" + meetings.string() + "\"\n[knowledge]\n" + knowledge);
  }
  Outcome run(bool json) const {
    std::vector<std::string> args = {"knowledge-status"};
    if (json) args.emplace_back("--json");
    return home.run(args, {{"PATH", bin.string()}});
  }

  Home home;
  fs::path bin = home.root() / "bin";
  fs::path meetings;
  fs::path kb = home.root() / "kb";
};

TEST_F(KnowledgeStatusCommand, OffOrWithoutAFolderSaysSo) {
  for (const std::string knowledge : {"", "enabled = true\n", "enabled = false\npath = \"/somewhere\"\n"}) {
    SCOPED_TRACE(knowledge);
    settings(knowledge);
    const auto text = run(false);
    EXPECT_EQ(text.code(), 0) << text.err;
    EXPECT_EQ(text.out, "Knowledge base not configured or disabled.\n");
    const auto json = run(true);
    EXPECT_EQ(json.code(), 0) << json.err;
    EXPECT_NE(json.out.find("\"adapter\":null,\"engine\":null,\"people_count\":0,\"log_entries\":0}\n"),
              std::string::npos)
        << json.out;
  }
}

// Pages and log entries no ingest of ours recorded cannot be vouched for: they are
// retracted before the count, never counted.
TEST_F(KnowledgeStatusCommand, AnEnabledFolderIsCountedAfterItIsReconciled) {
  settings("enabled = true\npath = \"" + kb.string() + "\"\nengine = \"claude\"\n");
  fs::create_directories(kb / "people");
  orvane::test_support::write_text(kb / "people" / "ana.md", "# Ana\n\n- Decision: ship *(explicit; 2026-03-17 — v2:x)*\n");
  orvane::test_support::write_text(kb / "log.md", "# Knowledge Log\n\n## [2026-03-17 09:00] ingest | One\n\n- Source: `v2:x`\n");
  const auto text = run(false);
  EXPECT_EQ(text.code(), 0) << text.err;
  EXPECT_EQ(text.out, "Knowledge base enabled (0 profiles, 0 log entries).\n");
  EXPECT_FALSE(fs::exists(kb / "people" / "ana.md"));
  const auto json = run(true);
  EXPECT_EQ(json.out,
            "{\"enabled\":true,\"configured\":true,\"adapter\":\"wiki\",\"engine\":\"claude\",\"people_count\":0,"
            "\"log_entries\":0}\n");
}

TEST_F(KnowledgeStatusCommand, AnythingUnconfirmedGivesTheFixedErrorAndNoNumbers) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
  };
  const Case cases[] = {
      {"people store replaced by a file",
       [&] {
         settings("enabled = true\npath = \"" + kb.string() + "\"\n");
         fs::create_directories(kb);
         orvane::test_support::write_text(kb / "people", "not a folder\n");
       }},
      {"a registration of ours that qmd will not let go (knowledge off)",
       [&] {
         settings("");
         orvane::test_support::write_script(
             bin / "qmd", "case \"$1 $2\" in\n"
                          "  'collection list') printf 'Collections (1):\\n\\norvane (qmd://orvane/)\\n' ;;\n"
                          "  'collection show') printf 'Path: " + meetings.string() + "\\n' ;;\n"
                          "esac\nexit 0");
       }},
      {"an old policy mirror left behind and no qmd to ask",
       [&] {
         settings("");
         fs::create_directories(home.data() / "qmd-policy-mirror");
         orvane::test_support::write_text(home.data() / "qmd-policy-mirror" / "note.md", "plaintext\n");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(bin);
    fs::create_directories(bin);
    c.arrange();
    for (bool json : {false, true}) {
      const auto ran = run(json);
      EXPECT_EQ(ran.code(), 1);
      EXPECT_EQ(ran.out, "");
      EXPECT_NE(ran.err.find(unreadable), std::string::npos) << ran.err;
    }
  }
}

TEST_F(KnowledgeStatusCommand, UnreadableSettingsAreReportedAsTheyAre) {
  home.write_config("output_dir = [\n");
  const auto ran = run(false);
  EXPECT_EQ(ran.code(), 1);
  EXPECT_EQ(ran.out, "");
  EXPECT_EQ(ran.err.find(unreadable), std::string::npos) << ran.err;
  EXPECT_NE(ran.err.find("Error: "), std::string::npos) << ran.err;
}

}  // namespace knowledge_status_cli_test
}  // namespace orvane::cli_app
