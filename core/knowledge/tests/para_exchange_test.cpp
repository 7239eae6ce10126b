#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "orvane/knowledge/para_slots.hpp"
#include "orvane/storage/policy_fs/seam.hpp"
#include "para_exchange.hpp"
#include "para_generation.hpp"
#include "scratch.hpp"

// Named apart: the folder's test files compile a few to a unit.
namespace orvane::knowledge::para_exchange_tests {
namespace {

namespace fs = std::filesystem;
namespace pfs = storage::policy_fs;
using test::entries;
using test::read;
using test::write;

template <typename T>
std::string failure(const std::expected<T, KnowledgeError>& result) {
  return result ? "ok" : result.error().message;
}

std::uint64_t inode_of(const fs::path& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

QmdObjectIdentity identity_of(const fs::path& path) {
  struct stat st{};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

ParaGenerationProof proof_of(std::string_view items, std::string_view summary) {
  return generation_proof_of({"items.json", "summary.md"}, items, std::string(summary)).value();
}

const std::vector<std::string> both = {"items.json", "summary.md"};

// A public person "ana" beside the private namespace, with its empty fixed slot.
class ParaSlotMoves : public ::testing::Test {
 protected:
  void SetUp() override {
    write(person / "items.json", old_items);
    write(person / "summary.md", old_summary);
    ASSERT_EQ(failure(validate_recyclable_slot(slot)), "ok");
  }

  ParaTransactionManifest record_with_slot_identities() const {
    ParaTransactionManifest record;
    record.schema = 2;
    record.target_name = "ana";
    record.capture_name = slot.filename();
    record.slot_directory_identity = identity_of(slot);
    record.slot_items_identity = identity_of(slot / "items.json");
    record.slot_summary_identity = identity_of(slot / "summary.md");
    return record;
  }

  orvane::test_support::TempDir dir;
  fs::path people = dir.path() / "kb" / "areas" / "people";
  fs::path person = people / "ana";
  fs::path ns = dir.path() / "ns";
  RecyclableSlotPaths names = recyclable_slot_paths(ns, person).value();
  fs::path slot = names.slot;
  std::string old_items = R"([{"fact":"old"}])";
  std::string old_summary = "# Ana\n\nold\n";
  std::vector<SlotMember> successor = {{"items.json", R"([{"fact":"new"}])"}, {"summary.md", "# Ana\n\nnew\n"}};
};

TEST_F(ParaSlotMoves, ReplacementKeepsTheSlotsInodesAndEndsWithAnEmptySlot) {
  const auto directory = inode_of(slot);
  const auto items = inode_of(slot / "items.json");
  const auto summary = inode_of(slot / "summary.md");

  auto refilled = refill_recyclable_slot(slot, successor);
  ASSERT_EQ(failure(refilled), "ok");
  EXPECT_EQ(inode_of(slot), directory);
  EXPECT_EQ(inode_of(slot / "items.json"), items);
  EXPECT_EQ(inode_of(slot / "summary.md"), summary);
  EXPECT_EQ(read(slot / "items.json"), successor[0].second);

  ASSERT_EQ(failure(exchange_target_with_slot(people, person, ns, slot)), "ok");
  EXPECT_EQ(inode_of(person), directory);  // the refilled slot is public now
  EXPECT_EQ(read(person / "summary.md"), successor[1].second);
  EXPECT_EQ(read(slot / "items.json"), old_items);

  ASSERT_EQ(failure(enter_fixed_slot(slot, proof_of(old_items, old_summary))), "ok");
  EXPECT_TRUE(is_zero_tombstone(slot));
  EXPECT_EQ(test::mode_of(slot), 0700u);
}

TEST_F(ParaSlotMoves, RefillRefusesASlotThatHoldsBytes) {
  write(slot / "summary.md", "left by an earlier refill");
  EXPECT_EQ(failure(refill_recyclable_slot(slot, successor)),
            "PARA recyclable slot was not an authenticated zero tombstone");
  EXPECT_EQ(read(slot / "summary.md"), "left by an earlier refill");
  EXPECT_EQ(fs::file_size(slot / "items.json"), 0u);
}

TEST_F(ParaSlotMoves, RecyclingChecksEachMemberAgainstItsProof) {
  const auto old = proof_of(old_items, old_summary);
  auto without_summary = old;
  without_summary.entry_names = {"items.json"};
  without_summary.summary.reset();

  const struct Case {
    const char* name;
    std::string items;  // what the slot's items.json holds
    std::string summary;
    ParaGenerationProof proof;
    std::string want;
    bool emptied;
  } cases[] = {
      {"the old generation", old_items, old_summary, old, "ok", true},
      {"items already emptied by an interrupted run", "", old_summary, old, "ok", true},
      {"a proof without summary", old_items, old_summary, without_summary,
       "legacy PARA generation cannot enter the recyclable fixed slot", false},
      {"one byte changed in items.json", R"([{"fact":"olD"}])", old_summary, old,
       "PARA captured member matched neither manifest bytes nor a zero tombstone", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(slot / "items.json", c.items);
    write(slot / "summary.md", c.summary);
    EXPECT_EQ(failure(enter_fixed_slot(slot, c.proof)), c.want);
    EXPECT_EQ(read(slot / "items.json"), c.emptied ? "" : c.items);
    EXPECT_EQ(read(slot / "summary.md"), c.emptied ? "" : c.summary);
  }
}

TEST_F(ParaSlotMoves, RecyclingRefusesAThirdEntry) {
  write(slot / "items.json", old_items);
  write(slot / "stray", "x");
  EXPECT_EQ(failure(enter_fixed_slot(slot, proof_of(old_items, old_summary))),
            "PARA directory exceeded its bounded entry scan");
  EXPECT_EQ(read(slot / "items.json"), old_items);
}

TEST_F(ParaSlotMoves, ParkingMovesOnlyAnExactTombstoneToAFreeName) {
  // Something at the parked name, even a link to nowhere, stops the move.
  fs::create_directories(ns);
  fs::create_symlink(dir.path() / "nowhere", names.parked);
  fs::remove_all(person);
  ASSERT_EQ(failure(validate_recyclable_slot(person)), "ok");
  EXPECT_EQ(failure(park_public_tombstone(person, names.parked)), "PARA parked tombstone name is already occupied");
  EXPECT_TRUE(is_zero_tombstone(person));

  fs::remove(names.parked);
  write(person / "items.json", "x");
  EXPECT_EQ(failure(park_public_tombstone(person, names.parked)), "PARA recyclable tombstone retained plaintext");
  EXPECT_FALSE(fs::exists(fs::symlink_status(names.parked)));

  write(person / "items.json", "");
  ASSERT_EQ(failure(park_public_tombstone(person, names.parked)), "ok");
  EXPECT_FALSE(fs::exists(fs::symlink_status(person)));
  EXPECT_TRUE(is_zero_tombstone(names.parked));
}

TEST_F(ParaSlotMoves, ScrubFollowsOnlyTheRecordedIdentities) {
  auto record = record_with_slot_identities();
  ASSERT_EQ(failure(refill_recyclable_slot(slot, successor)), "ok");
  EXPECT_EQ(failure(verify_slot_against_journal(slot, record)), "PARA recyclable tombstone retained plaintext");
  ASSERT_EQ(failure(reset_slot_from_journal(slot, record)), "ok");
  EXPECT_TRUE(is_zero_tombstone(slot));
  EXPECT_EQ(failure(verify_slot_against_journal(slot, record)), "ok");

  // Another file of the same name: nothing is truncated.
  write(dir.path() / "other", "someone else's");
  fs::rename(dir.path() / "other", slot / "items.json");
  EXPECT_EQ(failure(reset_slot_from_journal(slot, record)),
            "PARA recyclable slot member changed after its durable intent");
  EXPECT_EQ(failure(verify_slot_against_journal(slot, record)),
            "PARA recyclable slot member changed after its durable intent");
  EXPECT_EQ(read(slot / "items.json"), "someone else's");

  auto missing = record;
  missing.slot_items_identity.reset();
  fs::remove_all(slot);  // checked before the slot is even opened
  EXPECT_EQ(failure(reset_slot_from_journal(slot, missing)), "PARA recyclable journal has no items slot identity");
  EXPECT_EQ(failure(verify_slot_against_journal(slot, missing)), "PARA recyclable journal has no items slot identity");
  record.slot_directory_identity->object += 1;
  EXPECT_EQ(failure(verify_slot_against_journal(slot, record)),
            "PARA recyclable slot directory changed after its durable intent");
}

TEST_F(ParaSlotMoves, CapturedMemberMustBeOneSingleLinkFile) {
  const auto proof = file_proof_of(old_items).value();
  auto matched = verify_captured_member(person / "items.json", proof);
  ASSERT_EQ(failure(matched), "ok");
  EXPECT_FALSE(matched->empty);
  EXPECT_EQ(matched->bytes, old_items);

  fs::create_hard_link(person / "items.json", dir.path() / "second");
  EXPECT_EQ(failure(verify_captured_member(person / "items.json", proof)),
            "PARA captured member is not an exact single-link regular file");
  fs::create_symlink(person / "summary.md", dir.path() / "link");
  EXPECT_EQ(failure(verify_captured_member(dir.path() / "link", proof)),
            "PARA captured member is not an exact single-link regular file");
}

TEST_F(ParaSlotMoves, GenerationProofComparesEntriesAsASet) {
  const auto old = proof_of(old_items, old_summary);
  EXPECT_EQ(failure(verify_generation_proof(person, old)), "ok");
  auto reordered = old;
  std::swap(reordered.entry_names[0], reordered.entry_names[1]);
  EXPECT_EQ(failure(verify_generation_proof(person, reordered)), "ok");
  EXPECT_NE(reordered, old);
  write(person / "notes.txt", "extra");
  EXPECT_NE(failure(verify_generation_proof(person, old)), "ok");
}

// Each rename or exchange comes after the files it publishes are on the device and
// before the directories that hold it are synced.
TEST_F(ParaSlotMoves, RenamesFollowSyncedFilesAndPrecedeDirectorySyncs) {
  std::vector<std::string> log;
  {
    const pfs::seam::ScopedHook hook([&](std::string_view point) {
      if (point.starts_with("after ") || point == "before renameat2") log.emplace_back(point);
    });
    ASSERT_EQ(failure(refill_recyclable_slot(slot, successor)), "ok");
    ASSERT_EQ(failure(exchange_target_with_slot(people, person, ns, slot)), "ok");
  }
  const auto rename = std::find(log.begin(), log.end(), "before renameat2");
  ASSERT_NE(rename, log.end());
  // Both members written, each synced at once; the slot and its parent synced last.
  EXPECT_EQ(std::count(log.begin(), rename, "after write"), 2);
  for (auto point = log.begin(); point != rename; ++point) {
    if (*point != "after write") continue;
    EXPECT_EQ(point[1], "after fsync");
  }
  ASSERT_GE(rename - log.begin(), 2);
  EXPECT_EQ(rename[-1], "after fsync");
  EXPECT_EQ(rename[-2], "after fsync");
  ASSERT_GE(log.end() - rename, 4);
  EXPECT_EQ(rename[1], "after renameat2");
  EXPECT_EQ(rename[2], "after fsync");  // the people directory
  EXPECT_EQ(rename[3], "after fsync");  // the private namespace
}

}  // namespace
}  // namespace orvane::knowledge::para_exchange_tests
