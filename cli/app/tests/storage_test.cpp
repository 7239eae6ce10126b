// `pellum storage` and `pellum cleanup`: sizes as people read them, the `--older-than`
// forms, the restricted refusals, and a cleanup whose deletions partly fail.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "program.hpp"
#include "commands/storage.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/timefmt.hpp"

namespace orvane::cli_app {
namespace {

namespace fs = std::filesystem;
using testing::Home;
using testing::Outcome;

TEST(StorageSizes, ReadAsPeopleDo) {
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {
      {0, "0 B"},          {1023, "1023 B"},          {1024, "1.0 KB"},
      {1536, "1.5 KB"},    {5 * 1024 * 1024, "5.0 MB"}, {1610612736, "1.5 GB"},
      {1ULL << 40, "1.0 TB"}, {1ULL << 50, "1024.0 TB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(human_size(bytes), text) << bytes;
}

TEST(StorageOlderThan, AcceptsDayFormsAndRefusesOthers) {
  for (const std::string accepted : {"14", "14d", "14days", "14 day", "14DAYS", "+14", " 14 D", "14Day"}) {
    auto days = parse_older_than(accepted);
    ASSERT_TRUE(days) << accepted;
    EXPECT_EQ(*days, 14u) << accepted;
  }
  for (const std::string refused : {"14w", "", "d", "-14", "++14", "14dd", "1.5d", "4294967296", "fourteen"}) {
    auto days = parse_older_than(refused);
    ASSERT_FALSE(days) << refused;
    EXPECT_EQ(days.error().message(), "invalid duration '" + refused + "'; use values like 14d or 30d");
  }
}

class StorageCommands : public ::testing::Test {
 protected:
  Home home;
  fs::path meetings = home.meetings_folder();

  // A meeting note `days_old` days old with a WAV of `bytes` beside it.
  fs::path meeting(const std::string& relative, int days_old, std::size_t bytes) {
    const fs::path note = meetings / relative;
    fs::create_directories(note.parent_path());
    const auto when = base::timefmt::Clock::now() - std::chrono::hours(24 * days_old);
    std::ofstream(note) << "---\ntitle: Sync\ntype: meeting\ndate: " << base::timefmt::rfc3339_local(when)
                        << "\n---\n\n## Transcript\n\n[00:00:01] hello\n";
    const fs::path audio = fs::path(note).replace_extension(".wav");
    std::ofstream(audio, std::ios::binary) << std::string(bytes, 'a');
    return audio;
  }

  // As root a read-only folder does not stop an unlink, so then the program runs as
  // "nobody" over a home it owns.
  Outcome run_unprivileged(const std::vector<std::string>& args) {
    if (::geteuid() != 0) return home.run(args);
    for (const auto& entry : fs::recursive_directory_iterator(home.root()))
      if (::lchown(entry.path().c_str(), 65534, 65534) != 0) ADD_FAILURE() << entry.path();
    if (::chown(home.root().c_str(), 65534, 65534) != 0) ADD_FAILURE() << home.root();
    home.run_as(65534);
    Outcome result = home.run(args);
    home.run_as(std::nullopt);
    return result;
  }
};

TEST_F(StorageCommands, StorageShowsSizesAcrossTheUnitBoundary) {
  for (const auto& [bytes, shown] : {std::pair{1023, "1023 B"}, std::pair{1024, "1.0 KB"}}) {
    SCOPED_TRACE(shown);
    fs::remove_all(meetings);
    meeting("2026/old.md", 60, bytes);
    const Outcome r = home.run({"storage"});
    ASSERT_EQ(r.code(), 0) << r.err;
    EXPECT_EQ(r.out, "Pellum storage\n  output_dir: " + meetings.string() + "\n  raw audio: " + shown +
                         " across 1 file(s)\n  cleanup candidates: " + shown +
                         " across 1 file(s)\n  policy: successful audio 30d, failed/needs-review audio 90d, "
                         "restricted audio 7d, pinned audio kept\n");
  }
  const Outcome json = home.run({"storage", "--json"});
  ASSERT_EQ(json.code(), 0) << json.err;
  const auto envelope = nlohmann::ordered_json::parse(json.out);
  EXPECT_EQ(envelope["command"], "pellum storage");
  EXPECT_EQ(envelope["data"]["totals"]["raw_audio_bytes"], 1024);
}

TEST_F(StorageCommands, RestrictedPolicyRefusesBeforeReading) {
  meeting("old.md", 60, 10);
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"storage"}, "storage inventory is unavailable under the active assistant policy"},
      {{"storage", "--json"}, "storage inventory is unavailable under the active assistant policy"},
      {{"cleanup", "--apply"}, "storage cleanup is unavailable under the active assistant policy"},
  };
  for (const auto& [args, message] : cases) {
    const Outcome r = home.run(args, {{"ORVANE_CLI_RESTRICTED_POLICY", "DENY\n"}});
    EXPECT_EQ(r.code(), 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Error: " + message + "\n"), std::string::npos) << r.err;
  }
  EXPECT_TRUE(fs::exists(meetings / "old.wav"));
}

TEST_F(StorageCommands, CleanupPreviewsUnlessAppliedAndTakesTheOverride) {
  const fs::path recent = meeting("recent.md", 20, 100);
  const Outcome preview = home.run({"cleanup"});
  ASSERT_EQ(preview.code(), 0) << preview.err;
  EXPECT_EQ(preview.out,
            "Pellum cleanup preview\n  no files deleted; pass --apply to remove candidates\n  candidates: 0 B across 0 "
            "file(s)\n  policy: successful audio 30d, failed/needs-review audio 90d, restricted audio 7d\n");

  const Outcome shorter = home.run({"cleanup", "--older-than", "14 DAYS"});
  ASSERT_EQ(shorter.code(), 0) << shorter.err;
  EXPECT_NE(shorter.out.find("  candidates: 100 B across 1 file(s)\n  policy: successful audio 14d,"),
            std::string::npos)
      << shorter.out;
  EXPECT_TRUE(fs::exists(recent));

  const Outcome applied = home.run({"cleanup", "--apply", "--older-than", "+14"});
  ASSERT_EQ(applied.code(), 0) << applied.err;
  EXPECT_EQ(applied.out.rfind("Pellum cleanup applied\n  removed: 1 file(s)\n  candidates:", 0), 0u) << applied.out;
  EXPECT_EQ(applied.out.find("errors:"), std::string::npos);
  EXPECT_FALSE(fs::exists(recent));
  EXPECT_NE(home.config().string(), "");
  EXPECT_EQ(testing::slurp(home.config()), "output_dir = \"" + meetings.string() + "\"\n");

  const Outcome bad = home.run({"cleanup", "--older-than", "14w"});
  EXPECT_EQ(bad.code(), 2);  // a value that cannot be read is a usage error
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err,
            "error: invalid duration '14w'; use values like 14d or 30d\n\nUsage: pellum cleanup [OPTIONS]\n\nFor more "
            "information, try '--help'.\n");
}

TEST_F(StorageCommands, ApplyCountsTheFilesItCouldNotDelete) {
  const fs::path removable = meeting("open/a.md", 60, 10);
  const fs::path stuck = meeting("locked/b.md", 60, 10);
  ::chmod((meetings / "locked").c_str(), 0555);
  const Outcome text = run_unprivileged({"cleanup", "--apply"});
  ASSERT_EQ(text.code(), 0) << text.err;
  EXPECT_EQ(text.out.rfind("Pellum cleanup applied\n  removed: 1 file(s)\n  errors: 1 file(s)\n", 0), 0u) << text.out;
  EXPECT_FALSE(fs::exists(removable));
  EXPECT_TRUE(fs::exists(stuck));

  const Outcome json = run_unprivileged({"cleanup", "--apply", "--json"});
  ASSERT_EQ(json.code(), 0) << json.err;
  const auto envelope = nlohmann::ordered_json::parse(json.out);
  EXPECT_EQ(envelope["command"], "pellum cleanup");
  const auto& data = envelope["data"];
  std::vector<std::string> keys;
  for (const auto& [key, value] : data.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"plan", "applied", "removed", "errors"}));
  EXPECT_EQ(data["applied"], true);
  EXPECT_EQ(data["removed"].size(), 0u);
  ASSERT_EQ(data["errors"].size(), 1u);
  EXPECT_EQ(data["errors"][0]["path"], stuck.string());
  ::chmod((meetings / "locked").c_str(), 0755);
}

}  // namespace
}  // namespace orvane::cli_app
