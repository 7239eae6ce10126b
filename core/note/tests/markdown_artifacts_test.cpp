#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "orvane/note/artifacts.hpp"
#include "orvane/note/layout.hpp"
#include "orvane/storage/policy_fs/seam.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::note::markdown {
namespace {

namespace fs = std::filesystem;
using orvane::test_support::TempDir;

const bool utc = [] {
  setenv("TZ", "UTC", 1);
  tzset();
  return true;
}();

LocalDateTime may_second() { return *parse_frontmatter_local_datetime("2024-05-02T09:30:00Z"); }

Frontmatter record(std::string title) {
  Frontmatter fm;
  fm.title = std::move(title);
  fm.date = may_second();
  return fm;
}

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

constexpr std::string_view note_text =
    "---\ntitle: Weekly sync\ntype: meeting\ndate: 2025-03-04T09:30:00Z\nduration: 0s\n---\n\nbody\n";

void put(const fs::path& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

std::vector<std::string> staging_files(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().native().starts_with(".orvane-artifact-")) out.push_back(e.path().filename());
  return out;
}

config::Config config_in(const fs::path& dir) {
  config::Config config;
  config.output_dir = dir;
  return config;
}

TEST(ArtifactNaming, FileNames) {
  const std::string eighty_short = "alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu nu xi omicron";
  const std::string eighty_letters(80, 'x');
  struct Case {
    std::string title;
    std::optional<std::string> author;
    std::string want;
  };
  const Case cases[] = {
      {"Q3 Planning: Budget & Hiring!", "Host", "2024-05-02-q3-planning-budget-hiring-host.md"},
      {"???", std::nullopt, "2024-05-02-untitled.md"},
      {"", "Ana", "2024-05-02-untitled-ana.md"},
      {eighty_short, std::nullopt, "2024-05-02-alpha-beta-gamma-delta-epsilon-zeta-eta-theta-iota-kappa.md"},
      {eighty_letters, std::nullopt, "2024-05-02-" + std::string(60, 'x') + ".md"},
      {"Sync", "   Maria Lopez", "2024-05-02-sync-maria.md"},
      {"Sync", "!!! ???", "2024-05-02-sync.md"},
      {"Sync", "Abcdefghijklmno", "2024-05-02-sync-abcdefghij.md"},
      {"Sync", "王小明", "2024-05-02-sync-王小明.md"},
      {"ÉTÉ -- Café", std::nullopt, "2024-05-02-été-café.md"},
  };
  for (const auto& c : cases) {
    const std::string got =
        artifact_file_name(c.title, may_second(), c.author ? std::optional<std::string_view>(*c.author) : std::nullopt);
    EXPECT_EQ(got, c.want) << c.title;
    EXPECT_EQ(got.find("--"), std::string::npos) << got;
  }
  // A slug cut at the limit ends at a word boundary and never in "-".
  const std::string cut = artifact_file_name(eighty_short, may_second(), std::nullopt);
  EXPECT_LE(cut.size() - std::string("2024-05-02-.md").size(), 60u);
}

TEST(ArtifactNaming, CollisionNames) {
  EXPECT_EQ(collision_file_name("2024-05-02-standup.md", 0), "2024-05-02-standup.md");
  EXPECT_EQ(collision_file_name("2024-05-02-standup.md", 1), "2024-05-02-standup-2.md");
  EXPECT_EQ(collision_file_name("2024-05-02-standup.md", 999), "2024-05-02-standup-1000.md");
  EXPECT_EQ(collision_file_name("a.md.md", 2), "a-3.md");
}

TEST(StagedWrites, TakenNamesGetTheNextNumberAndAreNeverOverwritten) {
  TempDir dir;
  const config::Config config = config_in(dir.path());
  put(dir / "2024-05-02-standup.md", "someone else's note");
  auto second = write_new_artifact(record("Standup"), "body two\n", config);
  ASSERT_TRUE(second) << second.error().text();
  auto third = write_new_artifact(record("Standup"), "body three\n", config);
  ASSERT_TRUE(third) << third.error().text();
  EXPECT_EQ(second->filename(), "2024-05-02-standup-2.md");
  EXPECT_EQ(third->filename(), "2024-05-02-standup-3.md");
  EXPECT_EQ(read(dir / "2024-05-02-standup.md"), "someone else's note");
  EXPECT_THAT(read(*third), ::testing::EndsWith("---\n\nbody three\n"));
  EXPECT_TRUE(validate_artifact_content(read(*third)));
  struct stat st {};
  ASSERT_EQ(::stat(third->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_TRUE(staging_files(dir.path()).empty());
}

// A file name names one note in the whole library: a name the meetings folder, its
// memos or its dictations already hold is passed over, whichever folder the note
// goes to.
TEST(StagedWrites, NamesAreUniqueAcrossTheLibrarysFolders) {
  TempDir dir;
  const config::Config config = config_in(dir.path());
  auto meeting = write_new_artifact(record("Standup"), "meeting\n", config);
  ASSERT_TRUE(meeting) << meeting.error().text();
  Frontmatter memo = record("Standup");
  memo.type = ContentType::Memo;
  auto first_memo = write_new_artifact(memo, "memo\n", config);
  ASSERT_TRUE(first_memo) << first_memo.error().text();
  fs::create_directories(dir / "dictations");
  put(dir / "dictations" / "2024-05-02-standup-3.md", "dictated");
  auto second_meeting = write_new_artifact(record("Standup"), "again\n", config);
  ASSERT_TRUE(second_meeting) << second_meeting.error().text();
  EXPECT_EQ(*meeting, dir / "2024-05-02-standup.md");
  EXPECT_EQ(*first_memo, dir / "memos" / "2024-05-02-standup-2.md");
  EXPECT_EQ(*second_meeting, dir / "2024-05-02-standup-4.md");
  EXPECT_EQ(read(dir / "dictations" / "2024-05-02-standup-3.md"), "dictated");
}

TEST(StagedWrites, FoldersModesAndResult) {
  TempDir dir;
  const config::Config config = config_in(dir / "out");
  Frontmatter memo = record("Idea");
  memo.type = ContentType::Memo;
  memo.visibility = Visibility::Team;
  auto result = write_meeting_artifact(RenderInput{.frontmatter = memo, .transcript = "one two\u2003three",
                                                   .summary = {}, .user_notes = {}, .retry_audio = {},
                                                   .suppress_retry = false},
                                       config);
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(result->path, dir / "out" / "memos" / "2024-05-02-idea.md");
  EXPECT_EQ(result->words, 3u);
  EXPECT_EQ(result->title, "Idea");
  EXPECT_EQ(result->content_type, ContentType::Memo);
  struct stat st {};
  ASSERT_EQ(::stat(result->path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  put(dir / "file", "x");
  auto blocked = write_new_artifact(record("Idea"), "", config_in(dir / "file" / "below"));
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(std::holds_alternative<MarkdownError::OutputDirError>(blocked.error().value)) << blocked.error().text();
}

TEST(StagedWrites, CollisionLimitTouchesNothingAndLeavesNoStagingFile) {
  TempDir dir;
  const std::string base = "2024-05-02-standup.md";
  for (std::size_t i = 0; i < collision_attempts; ++i) put(dir / collision_file_name(base, i), "kept");
  auto r = write_new_artifact(record("Standup"), "new\n", config_in(dir.path()));
  ASSERT_FALSE(r);
  ASSERT_NE(r.error().cause(), nullptr);
  EXPECT_EQ(r.error().cause()->kind(), IoErrorKind::AlreadyExists);
  EXPECT_EQ(r.error().cause()->text(), "artifact filename collision limit reached; no existing file was overwritten");
  EXPECT_EQ(read(dir / base), "kept");
  EXPECT_EQ(read(dir / "2024-05-02-standup-1000.md"), "kept");
  EXPECT_TRUE(staging_files(dir.path()).empty());
}

TEST(StagedWrites, LinkAtTheCandidateNameIsRefused) {
  for (const bool hard : {false, true}) {
    TempDir dir;
    put(dir / "elsewhere.md", "victim");
    const fs::path target = dir / "2024-05-02-standup.md";
    if (hard)
      fs::create_hard_link(dir / "elsewhere.md", target);
    else
      fs::create_symlink(dir / "elsewhere.md", target);
    auto r = write_new_artifact(record("Standup"), "new\n", config_in(dir.path()));
    EXPECT_FALSE(r) << (hard ? "hard link" : "symlink");
    EXPECT_EQ(read(dir / "elsewhere.md"), "victim");
    EXPECT_FALSE(fs::exists(dir / "2024-05-02-standup-2.md"));
    EXPECT_TRUE(staging_files(dir.path()).empty());
  }
}

TEST(StagedWrites, StagingFileChangedBeforePublishingIsRefusedAndRemoved) {
  TempDir dir;
  storage::policy_fs::seam::ScopedHook hook([&](std::string_view point) {
    if (point != "artifact.before_publish") return;
    for (const auto& name : staging_files(dir.path())) std::ofstream(dir / name, std::ios::app) << "tampered";
  });
  auto r = write_new_artifact(record("Standup"), "new\n", config_in(dir.path()));
  ASSERT_FALSE(r);
  EXPECT_TRUE(std::holds_alternative<MarkdownError::ConcurrentModification>(r.error().value)) << r.error().text();
  EXPECT_FALSE(fs::exists(dir / "2024-05-02-standup.md"));
  EXPECT_TRUE(staging_files(dir.path()).empty());
}

TEST(StagedWrites, StagingNameTakenByAnotherFileIsLeftAlone) {
  TempDir dir;
  fs::path path;
  {
  auto staged = StagedMarkdown::create(dir.path(), 0600);
  ASSERT_TRUE(staged) << staged.error().text();
  EXPECT_THAT(staged->name(), ::testing::MatchesRegex("\\.orvane-artifact-[0-9a-f]{32}\\.tmp"));
  path = dir / staged->name();
  ASSERT_TRUE(staged->write(note_text));
  put(dir / "other", "not ours");
  fs::rename(dir / "other", path);
  auto bound = staged->bind();
  ASSERT_FALSE(bound);
  EXPECT_TRUE(std::holds_alternative<MarkdownError::ConcurrentModification>(bound.error().value));
  EXPECT_FALSE(staged->write("---\ntitle: a\n---\n"));
  }
  EXPECT_EQ(read(path), "not ours");
}

TEST(StagedWrites, WriteRefusesAFrontMatterThatDoesNotReadBack) {
  TempDir dir;
  auto staged = StagedMarkdown::create(dir.path(), 0600);
  ASSERT_TRUE(staged);
  auto r = staged->write("---\ntitle: [unclosed\n---\n");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "failed to serialize frontmatter: artifact frontmatter validation failed");
}

}  // namespace
}  // namespace orvane::note::markdown
