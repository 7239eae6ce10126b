// `pellum consistency` and `pellum export` through the real binary: the report and its
// JSON, the CSV's quoting, restricted notes under the deny policy, and an output file
// that is replaced whole (keeping its mode) or left as it was.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "program.hpp"
#include "commands/consistency.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::cli_app {
namespace consistency_test {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::Home;

TEST(CsvField, QuotesOnlyWhatNeedsIt) {
  const std::pair<const char*, const char*> cases[] = {
      {"Standup", "Standup"},          {"", ""},
      {"Plan, ship", "\"Plan, ship\""}, {"The \"big\" one", "\"The \"\"big\"\" one\""},
      {"two\nlines", "\"two\nlines\""}, {"cr\rhere", "\"cr\rhere\""},
      {"semi;colon 'single'", "semi;colon 'single'"},
      // Cells a spreadsheet would run as formulas stay text.
      {"=HYPERLINK(\"http://x\",\"y\")", "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""},
      {"=1+1", "'=1+1"},          {"+1", "'+1"},
      {"-2+3", "'-2+3"},          {"@SUM(A1)", "'@SUM(A1)"},
      {"\tcmd", "'\tcmd"},        {"\rcmd", "\"'\rcmd\""},
      {"a=1", "a=1"},             {"2026-03-17T09:00:00+00:00", "2026-03-17T09:00:00+00:00"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(csv_field(in), want) << in;
}

class LibraryReports : public ::testing::Test {
 protected:
  Home home;
  fs::path meetings = home.meetings_folder();
  fs::path note(const std::string& name, const std::string& front) {
    const fs::path path = meetings / name;
    std::ofstream(path) << "---\n" << front << "---\n\nBody\n";
    return fs::canonical(path);
  }
};

TEST_F(LibraryReports, ConsistencyWithNothingToReport) {
  note("a.md", "title: Standup\ntype: meeting\ndate: 2026-03-17T09:00:00+00:00\n");
  const auto run = home.run({"consistency"});
  ASSERT_EQ(run.code(), 0) << run.err;
  EXPECT_EQ(run.err, "No consistency issues found.\n");
  EXPECT_EQ(json::parse(run.out), json::parse(R"({"decision_conflicts": [], "stale_commitments": []})"));
}

TEST_F(LibraryReports, ConsistencyStaleItemAloneAndEscaped) {
  note("a.md", "title: \"Plan\\e]0;x\\a\"\ntype: meeting\ndate: 2020-03-09T09:00:00+00:00\n"
               "intents:\n- {kind: action-item, what: Send deck, status: open}\n");
  const fs::path other = home.root() / "other";
  fs::create_directories(other);
  const auto run = home.run({"consistency", "--dir", other.string()});
  ASSERT_EQ(run.code(), 0) << run.err;
  EXPECT_EQ(run.err, "No consistency issues found.\n");  // --dir reads that corpus instead

  const auto stale = home.run({"consistency"});
  ASSERT_EQ(stale.code(), 0) << stale.err;
  EXPECT_EQ(stale.err.rfind("\nStale commitments (1):\n  ActionItem: Send deck (no due date, ", 0), 0u)
      << stale.err;
  EXPECT_EQ(stale.err.find("Decision conflicts"), std::string::npos);
  EXPECT_EQ(stale.err.find('\x1b'), std::string::npos) << stale.err;
  EXPECT_NE(stale.err.find("Plan\\x1B]0;x\\x07"), std::string::npos) << stale.err;
  const json out = json::parse(stale.out);
  ASSERT_EQ(out["stale_commitments"].size(), 1u);
  EXPECT_TRUE(out["stale_commitments"][0]["latest_follow_up"].is_null());
}

TEST_F(LibraryReports, ExportRowsQuotingAndThePolicy) {
  EXPECT_EQ(home.run({"export"}).out, "date,title,type,duration,path\n");
  const fs::path a = note("a.md", "title: \"Plan, \\\"v2\\\"\"\ntype: meeting\ndate: 2026-03-17T09:00:00Z\nduration: 15m\n");
  const fs::path b = note("b.md", "title: Board\ntype: memo\ndate: 2026-03-18T09:30:00.5+01:00\nsensitivity: restricted\n");
  const auto all = home.run({"export"});
  ASSERT_EQ(all.code(), 0) << all.err;
  const std::string standup_date =
      base::timefmt::format_rfc3339(base::timefmt::to_local(base::timefmt::DateTime{2026, 3, 17, 9, 0, 0, 0, 0}));
  EXPECT_NE(all.out.find(standup_date + ",\"Plan, \"\"v2\"\"\",meeting,15m," + a.string() + "\n"),
            std::string::npos)
      << all.out;
  // The instant in local time, as the note's date reads.
  const std::string board_date =
      base::timefmt::format_rfc3339(base::timefmt::to_local(base::timefmt::DateTime{2026, 3, 18, 8, 30, 0, 500'000'000, 0}));
  EXPECT_NE(all.out.find(board_date + ",Board,memo,0s," + b.string() + "\n"), std::string::npos)
      << all.out;
  EXPECT_EQ(all.err, "Exported 2 meetings\n");
  const auto denied = home.run({"export"}, {{"ORVANE_CLI_RESTRICTED_POLICY", "deny"}});
  ASSERT_EQ(denied.code(), 0) << denied.err;
  EXPECT_EQ(denied.out.find("Board"), std::string::npos) << denied.out;
  EXPECT_EQ(denied.err, "Exported 1 meetings\n");
}

TEST_F(LibraryReports, ExportWritesAFormulaTitleAsText) {
  note("a.md", "title: \"=HYPERLINK(\\\"http://x\\\")\"\ntype: meeting\ndate: 2026-03-17T09:00:00Z\n");
  const auto run = home.run({"export"});
  ASSERT_EQ(run.code(), 0) << run.err;
  EXPECT_NE(run.out.find(",\"'=HYPERLINK(\"\"http://x\"\")\",meeting,"), std::string::npos) << run.out;
}

TEST_F(LibraryReports, ExportFileIsReplacedWholeOrLeftAlone) {
  note("a.md", "title: Standup\ntype: meeting\ndate: 2026-03-17T09:00:00Z\n");
  const fs::path target = home.root() / "out.csv";
  std::ofstream(target) << "old contents\n";
  ::chmod(target.c_str(), 0644);
  const auto run = home.run({"export", "--output", target.string()});
  ASSERT_EQ(run.code(), 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "Exported 1 meetings to " + target.string() + "\n");
  EXPECT_EQ(testing::slurp(target).rfind("date,title,type,duration,path\n", 0), 0u);
  EXPECT_NE(testing::slurp(target).find(",Standup,meeting,0s,"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // A destination that cannot be made fails before anything is written.
  const auto missing = home.run({"export", "--output", (home.root() / "no" / "such" / "x.csv").string()});
  EXPECT_EQ(missing.code(), 1);
  EXPECT_FALSE(fs::exists(home.root() / "no"));
  for (const auto& entry : fs::directory_iterator(home.root()))
    EXPECT_EQ(entry.path().filename().string().rfind(".tmp", 0), std::string::npos) << entry.path();
}

// Another program rewrites a note while the export runs: no file, or the old one intact.
TEST_F(LibraryReports, ExportOfAChangingMeetingWritesNothing) {
  orvane::test_support::ScopedEnv data{"ORVANE_DATA_DIR", home.data().string()};
  orvane::test_support::ScopedEnv policy{"ORVANE_CLI_RESTRICTED_POLICY", std::nullopt};
  const fs::path a = note("a.md", "title: Standup\ntype: meeting\ndate: 2026-03-17T09:00:00Z\n");
  note("b.md", "title: Review\ntype: meeting\ndate: 2026-03-18T09:00:00Z\n");
  config::Config config;
  config.output_dir = meetings;
  export_before_recheck() = [&] { std::ofstream(a, std::ios::app) << "edited\n"; };
  const fs::path fresh = home.root() / "fresh.csv";
  const fs::path existing = home.root() / "existing.csv";
  std::ofstream(existing) << "old contents\n";
  for (const fs::path& target : {fresh, existing}) {
    cli_tree::Export options;
    options.output = target;
    auto done = cmd_export(options, config);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message(), "meeting changed or was removed while the command ran");
  }
  export_before_recheck() = nullptr;
  EXPECT_FALSE(fs::exists(fresh));
  EXPECT_EQ(testing::slurp(existing), "old contents\n");
  for (const auto& entry : fs::directory_iterator(home.root()))
    EXPECT_EQ(entry.path().filename().string().rfind(".tmp", 0), std::string::npos) << entry.path();
}

}  // namespace consistency_test
}  // namespace orvane::cli_app
