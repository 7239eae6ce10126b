// `pellum import-repair` through the real binary in a temporary home: the report's JSON
// form (members left out rather than null), a dry run that writes nothing, `--dir` for
// one run, the default backup folder and a second run over it, and a failed backup as
// the command's error with no report.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "program.hpp"
#include "orvane/base/json/nlohmann.hpp"

namespace orvane::cli_app {
namespace import_repair_cli_test {

namespace fs = std::filesystem;
using testing::Home;
using testing::slurp;

const std::map<std::string, std::string> utc = {{"TZ", "UTC"}};

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// An earlier import's note: no duration, a placeholder title, an outdated name.
std::string old_note(const std::string& id) {
  return "---\ntitle: Untitled\ntype: meeting\ndate: 2024-03-01T09:30:00Z\nduration: \"\"\nsource: granola\nsource_id: " +
         id +
         "\n---\n## Imported notes\n\n*Imported from Granola, kept as Granola wrote it.*\n\n"
         "### Budget review\n\n- Cut travel spending by ten percent\n";
}

std::map<std::string, std::string> files_in(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    if (entry.is_regular_file()) files[entry.path().string()] = slurp(entry.path());
  return files;
}

TEST(ImportRepairCommand, AFolderWithoutImportsPrintsAnEmptyReport) {
  Home home;
  const fs::path meetings = home.meetings_folder();
  write(meetings / "2024-03-01-standup.md", "---\ntitle: Standup\ntype: meeting\ndate: 2024-03-01T09:30:00Z\n---\n");
  for (const bool dry : {true, false}) {
    std::vector<std::string> args = {"import-repair"};
    if (dry) args.emplace_back("--dry-run");
    const auto run = home.run(args, utc);
    EXPECT_EQ(run.code(), 0) << run.err;
    EXPECT_EQ(run.out, fmt::format("{{\n  \"dryRun\": {},\n  \"scanned\": 0,\n  \"repaired\": [],\n  \"unchanged\": 0,\n"
                                   "  \"skipped\": []\n}}\n",
                                   dry));
  }
  EXPECT_FALSE(fs::exists(meetings / ".import-repair-backups"));
}

TEST(ImportRepairCommand, ADryRunOfAnotherFolderShowsThePlanAndWritesNothing) {
  Home home;
  home.meetings_folder();
  const fs::path other = home.root() / "elsewhere";
  write(other / "2024-03-01-untitled.md", old_note("g1"));
  const auto before = files_in(other);
  const auto run = home.run({"import-repair", "--dry-run", "--dir", other.string()}, utc);
  ASSERT_EQ(run.code(), 0) << run.err;
  EXPECT_EQ(files_in(other), before);
  const auto report = nlohmann::ordered_json::parse(run.out);
  const std::string expected = R"({"dryRun":true,"scanned":1,"repaired":[{"path":")" +
                               (other / "2024-03-01-untitled.md").string() + R"(","newPath":")" +
                               (other / "2024-03-01-budget-review.md").string() +
                               R"(","title":"Budget review","changes":["duration","title","title review",)"
                               R"("summary sections","file name"]}],"unchanged":0,"skipped":[]})";
  EXPECT_EQ(report.dump(), expected);
}

TEST(ImportRepairCommand, ARunBacksUpRenamesAndASecondRunFindsNothingToDo) {
  Home home;
  const fs::path meetings = home.meetings_folder();
  write(meetings / "2024-03-01-untitled.md", old_note("g1"));
  const auto first = home.run({"import-repair"}, utc);
  ASSERT_EQ(first.code(), 0) << first.err;
  const auto report = nlohmann::ordered_json::parse(first.out);
  ASSERT_TRUE(report.contains("backupDir")) << first.out;
  const fs::path backup = report["backupDir"].get<std::string>();
  EXPECT_EQ(backup.parent_path(), meetings / ".import-repair-backups");
  EXPECT_EQ(slurp(backup / "2024-03-01-untitled.md"), old_note("g1"));
  EXPECT_EQ(report["repaired"][0]["newPath"], (meetings / "2024-03-01-budget-review.md").string());
  EXPECT_FALSE(report["repaired"][0].contains("warnings"));
  EXPECT_FALSE(fs::exists(meetings / "2024-03-01-untitled.md"));

  const auto second = home.run({"import-repair"}, utc);
  ASSERT_EQ(second.code(), 0) << second.err;
  EXPECT_EQ(nlohmann::ordered_json::parse(second.out).dump(),
            R"({"dryRun":false,"scanned":1,"repaired":[],"unchanged":1,"skipped":[]})");
}

TEST(ImportRepairCommand, ABackupThatCannotBeMadeIsTheErrorAndNoNoteChanges) {
  Home home;
  const fs::path meetings = home.meetings_folder();
  write(meetings / "2024-03-01-untitled.md", old_note("g1"));
  const fs::path blocked = home.root() / "a-file";
  write(blocked, "not a folder\n");
  const auto before = files_in(meetings);
  const auto run = home.run({"import-repair", "--backup-dir", (blocked / "copies").string()}, utc);
  EXPECT_EQ(run.code(), 1);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("Could not create the backup folder; nothing was changed."), std::string::npos) << run.err;
  EXPECT_EQ(files_in(meetings), before);
}

}  // namespace import_repair_cli_test
}  // namespace orvane::cli_app
