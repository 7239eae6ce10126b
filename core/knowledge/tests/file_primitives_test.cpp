#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include <nlohmann/json.hpp>

#include "orvane/knowledge/attestation.hpp"
#include "orvane/knowledge/file_primitives.hpp"
#include "knowledge_clock.hpp"
#include "scratch.hpp"

namespace orvane::knowledge {
namespace {

namespace fs = std::filesystem;
using test::write;

std::string failure(const std::expected<void, IoError>& result) { return result ? "ok" : result.error().text(); }

Handle open_rw(const fs::path& path) { return Handle(::open(path.c_str(), O_RDWR | O_CLOEXEC)); }

class Attestation : public ::testing::Test {
 protected:
  orvane::test_support::TempDir dir;
  fs::path file = dir.path() / "items.json";
};

TEST_F(Attestation, PublishedFileIsProvenAgainstItsExactBytes) {
  write(file, "[1,2]");
  const Handle held = open_rw(file);
  EXPECT_EQ(failure(attest_publication(file, held.get(), "[1,2]")), "ok");
  EXPECT_EQ(failure(attest_publication(file, held.get(), "[1,3]")),
            "knowledge publication content changed before final attestation");
  EXPECT_EQ(failure(attest_publication(file, held.get(), "[1,2] ")),
            "knowledge publication content changed before final attestation");
}

TEST_F(Attestation, HardLinkElsewhereOrSameBytesUnderTheNameAreRefused) {
  write(file, "[1,2]");
  const Handle held = open_rw(file);
  ASSERT_EQ(::link(file.c_str(), (dir.path() / "other").c_str()), 0);
  EXPECT_EQ(failure(attest_publication(file, held.get(), "[1,2]")),
            "knowledge publication name or links changed before final attestation");
  ASSERT_EQ(::unlink((dir.path() / "other").c_str()), 0);

  // A byte-identical copy renamed over the name is another file.
  write(dir.path() / "copy", "[1,2]");
  fs::rename(dir.path() / "copy", file);
  EXPECT_EQ(failure(attest_publication(file, held.get(), "[1,2]")),
            "knowledge publication name or links changed before final attestation");
}

TEST_F(Attestation, AbsenceOrHeldMember) {
  EXPECT_EQ(failure(attest_member_or_absence(file, std::nullopt, "")), "ok");
  ASSERT_EQ(::symlink("missing", file.c_str()), 0);  // a dangling link is something
  EXPECT_EQ(failure(attest_member_or_absence(file, std::nullopt, "")),
            "knowledge deletion destination was repopulated before final attestation");
}

TEST_F(Attestation, SuccessorDirectoryMustHoldExactlyItsMembers) {
  const fs::path stage = dir.path() / "stage";
  write(stage / "items.json", "[]");
  write(stage / "summary.md", "# Ana\n");
  const Handle handle(::open(stage.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const std::vector<SuccessorMember> members = {{"items.json", "[]"}, {"summary.md", "# Ana\n"}};
  EXPECT_EQ(failure(attest_successor_directory(stage, handle.get(), members)), "ok");

  write(stage / "extra", "");
  EXPECT_EQ(failure(attest_successor_directory(stage, handle.get(), members)),
            "PARA directory exceeded its bounded entry scan");
  fs::remove(stage / "extra");
  fs::rename(stage / "summary.md", stage / "summary.txt");
  EXPECT_EQ(failure(attest_successor_directory(stage, handle.get(), members)),
            "PARA successor directory entries changed");
  fs::rename(stage / "summary.txt", stage / "summary.md");
  write(stage / "summary.md", "# Bo\n\n");
  EXPECT_EQ(failure(attest_successor_directory(stage, handle.get(), members)),
            "knowledge publication content changed before final attestation");
}

TEST(FileMatchesBytes, ComparesExactlyAndNeverAboveTheBound) {
  orvane::test_support::TempDir dir;
  const fs::path file = dir.path() / "f";
  write(file, "");
  Handle fd = open_rw(file);
  EXPECT_EQ(file_matches_bytes(fd.get(), ""), true);
  EXPECT_EQ(file_matches_bytes(fd.get(), "x"), false);

  // 64 MiB and one byte more: the file holds exactly that, still never equal.
  const std::string big(knowledge_object_bound + 1, '\0');
  ASSERT_EQ(::ftruncate(fd.get(), static_cast<off_t>(big.size())), 0);
  EXPECT_EQ(file_matches_bytes(fd.get(), big), false);
  ASSERT_EQ(::ftruncate(fd.get(), static_cast<off_t>(knowledge_object_bound)), 0);
  EXPECT_EQ(file_matches_bytes(fd.get(), std::string_view(big).substr(0, knowledge_object_bound)), true);
}

TEST(BoundedScan, ExactlyTheBoundPassesOneMoreFails) {
  orvane::test_support::TempDir dir;
  for (int i = 0; i < 4096; ++i) write(dir.path() / ("e" + std::to_string(i)), "");
  auto names = scan_directory_bounded(dir.path(), 4096);
  ASSERT_TRUE(names) << names.error().text();
  EXPECT_EQ(names->size(), 4096u);
  EXPECT_EQ(*names->begin(), "e0");  // byte order
  write(dir.path() / "one-more", "");
  auto over = scan_directory_bounded(dir.path(), 4096);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().text(), "PARA directory exceeded its bounded entry scan");
}

TEST(Opens, NoLinkNoFifoAndTheRightKind) {
  orvane::test_support::TempDir dir;
  write(dir.path() / "file", "x");
  ASSERT_EQ(::symlink("file", (dir.path() / "link").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  EXPECT_TRUE(open_regular_file(dir.path() / "file"));
  EXPECT_EQ(open_regular_file(dir.path() / "link").error().os_code(), ELOOP);
  // A FIFO planted at the name is refused at once instead of blocking the open.
  EXPECT_EQ(open_regular_file(dir.path() / "fifo").error().text(), "not a regular file");
  EXPECT_EQ(open_regular_file_rw(dir.path()).error().text(), "not a regular file");
  EXPECT_EQ(open_directory(dir.path() / "file").error().text(), "PARA path is not a directory");
  auto directory = open_directory(dir.path());
  ASSERT_TRUE(directory);
  EXPECT_TRUE(path_matches_fd(directory->get(), dir.path()));
  EXPECT_FALSE(path_matches_fd(directory->get(), dir.path() / "file"));
  EXPECT_TRUE(full_sync_path(dir.path()));
  EXPECT_TRUE(full_sync_fd(directory->get()));
}

TEST(JsonDepth, ThirtyTwoLevelsFromDepthOne) {
  nlohmann::json value = 1;
  for (int i = 0; i < 31; ++i) value = nlohmann::json::array({value});
  EXPECT_TRUE(json_depth(value, 1));  // 32 levels
  EXPECT_FALSE(json_depth(nlohmann::json::object({{"k", value}}), 1));
}

TEST(UniqueName, SameNanosecondDiffersOnlyThroughTheCounter) {
  const knowledge_clock::Scoped fixed([] { return knowledge_clock::TimePoint(std::chrono::seconds(1'700'000'000)); });
  const fs::path a = unique_private_name("/ns", ".orvane-person-publish-", "/kb/areas/people/ana", 0);
  const fs::path b = unique_private_name("/ns", ".orvane-person-publish-", "/kb/areas/people/ana", 0);
  const fs::path c = unique_private_name("/ns", ".orvane-person-publish-", "/kb/areas/people/ana", 1);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  EXPECT_EQ(a.parent_path(), "/ns");
  EXPECT_TRUE(a.filename().native().starts_with(".orvane-person-publish-"));
  EXPECT_EQ(a.filename().native().size(), std::string_view(".orvane-person-publish-").size() + 16);
}

}  // namespace
}  // namespace orvane::knowledge
