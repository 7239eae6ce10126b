#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "orvane/knowledge/para_slots.hpp"
#include "para_exchange.hpp"
#include "para_generation.hpp"
#include "para_journal_file.hpp"
#include "para_lifecycle.hpp"
#include "scratch.hpp"

// Named apart: the folder's test files compile a few to a unit.
namespace orvane::knowledge::para_lifecycle_tests {
namespace {

namespace fs = std::filesystem;
using Kind = RecyclableJournalRead::Kind;
using test::read;
using test::write;

template <typename T>
std::string failure(const std::expected<T, KnowledgeError>& result) {
  return result ? "ok" : result.error().message;
}

QmdObjectIdentity identity_of(const fs::path& path) {
  struct stat st{};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

ParaGenerationProof proof_of(std::string_view items, std::string_view summary) {
  return generation_proof_of({"items.json", "summary.md"}, items, std::string(summary)).value();
}

// One person, "ana", whose public generation the tests arrange by hand, with the empty
// fixed slot every transaction starts from.
class ParaLifecycle : public ::testing::Test {
 protected:
  void SetUp() override {
    publish("v1");
    ASSERT_EQ(failure(validate_recyclable_slot(names.slot)), "ok");
  }

  void publish(std::string_view version) {
    write(person / "items.json", fmt::format("[\"{}\"]", version));
    write(person / "summary.md", fmt::format("# Ana\n\n{}\n", version));
  }
  ParaGenerationProof proof(std::string_view version) const {
    return proof_of(fmt::format("[\"{}\"]", version), fmt::format("# Ana\n\n{}\n", version));
  }

  ParaTransactionManifest described(std::string_view old_version, std::string_view new_version) const {
    ParaTransactionManifest record;
    record.schema = 2;
    record.target_name = "ana";
    record.capture_name = names.slot.filename();
    record.stage_name = record.capture_name;
    record.old = proof(old_version);
    record.intended = proof(new_version);
    record.slot_directory_identity = identity_of(names.slot);
    record.slot_items_identity = identity_of(names.slot / "items.json");
    record.slot_summary_identity = identity_of(names.slot / "summary.md");
    return record;
  }

  // The pair as (state, sequence) per file: "-" for an empty or missing file.
  std::string file_state(const fs::path& journal) const {
    auto read = read_recyclable_journal(journal);
    if (!read) return read.error().message;
    if (read->kind == Kind::Absent) return "-";
    if (read->kind == Kind::Malformed) return "malformed";
    const auto& r = *read->record;
    const char* state = r.journal_state == JournalState::Baseline   ? "baseline"
                        : r.journal_state == JournalState::Active ? "active"
                                                                    : "completed";
    return fmt::format("{} {}", state, r.sequence);
  }
  std::string pair() const {
    return fmt::format("{} | {}", file_state(journals.journal_a), file_state(journals.journal_b));
  }

  orvane::test_support::TempDir dir;
  fs::path people = dir.path() / "kb" / "areas" / "people";
  fs::path person = people / "ana";
  fs::path ns = dir.path() / "ns";
  RecyclableSlotPaths names = recyclable_slot_paths(ns, person).value();
  RecyclableNames journals = recyclable_names(ns, "ana").value();
};

TEST_F(ParaLifecycle, ZeroOneTwoThree) {
  auto opened = open_recyclable_transaction(people, ns, described("v1", "v2"));
  ASSERT_EQ(failure(opened), "ok");
  EXPECT_EQ(pair(), "baseline 0 | active 1");
  EXPECT_EQ(opened->record.prior_sequence, 0u);
  EXPECT_EQ(opened->path, journals.journal_b);

  // Completion needs the finished layout on disk first.
  EXPECT_EQ(failure(complete_recyclable_transaction(*opened, people, ns, false)),
            "PARA generation did not match its durable transaction proof");
  EXPECT_EQ(pair(), "baseline 0 | active 1");
  publish("v2");
  ASSERT_EQ(failure(complete_recyclable_transaction(*opened, people, ns, false)), "ok");
  EXPECT_EQ(pair(), "completed 2 | -");

  auto next = open_recyclable_transaction(people, ns, described("v2", "v3"));
  ASSERT_EQ(failure(next), "ok");
  EXPECT_EQ(pair(), "completed 2 | active 3");
  EXPECT_EQ(next->record.prior_sequence, 2u);
}

TEST_F(ParaLifecycle, RetiringLeavesThePriorReceipt) {
  auto opened = open_recyclable_transaction(people, ns, described("v1", "v2"));
  ASSERT_EQ(failure(opened), "ok");
  ASSERT_EQ(failure(retire_active_journal(*opened, ns)), "ok");
  EXPECT_EQ(pair(), "baseline 0 | -");
}

TEST_F(ParaLifecycle, StaleReceiptIsRebaselinedIntoTheOtherFile) {
  auto opened = open_recyclable_transaction(people, ns, described("v1", "v2"));
  ASSERT_TRUE(opened);
  publish("v2");
  ASSERT_EQ(failure(complete_recyclable_transaction(*opened, people, ns, false)), "ok");
  publish("edited by hand");  // the receipt promises v2
  auto again = open_recyclable_transaction(people, ns, described("edited by hand", "v3"));
  ASSERT_EQ(failure(again), "ok");
  EXPECT_EQ(pair(), "active 5 | baseline 4");
  EXPECT_EQ(again->path, journals.journal_a);
}

// A person quarantined or deleted by the user after its last publication: the receipt
// can never match again, and a recreation must still be possible.
TEST_F(ParaLifecycle, DeletedPersonIsRebaselinedAsDeleted) {
  for (const bool parked : {false, true}) {
    SCOPED_TRACE(parked ? "with a parked tombstone" : "without one");
    fs::remove_all(ns);
    publish("v1");
    ASSERT_EQ(failure(validate_recyclable_slot(names.slot)), "ok");
    auto opened = open_recyclable_transaction(people, ns, described("v1", "v2"));
    ASSERT_TRUE(opened);
    publish("v2");
    ASSERT_EQ(failure(complete_recyclable_transaction(*opened, people, ns, false)), "ok");
    fs::remove_all(person);
    if (parked) {
      ASSERT_EQ(failure(validate_recyclable_slot(names.parked)), "ok");
    }

    auto recreation = described("v3", "v3");
    recreation.baseline_deleted = true;
    recreation.baseline_parked = parked;
    auto again = open_recyclable_transaction(people, ns, recreation);
    ASSERT_EQ(failure(again), "ok");
    EXPECT_EQ(pair(), "active 5 | baseline 4");
    auto baseline = read_recyclable_journal(journals.journal_b);
    ASSERT_TRUE(baseline && baseline->record);
    EXPECT_TRUE(baseline->record->baseline_deleted);
    EXPECT_EQ(baseline->record->baseline_parked, parked);
  }
}

TEST_F(ParaLifecycle, DeletedRebaselineNeedsTheRecordedSlot) {
  auto opened = open_recyclable_transaction(people, ns, described("v1", "v2"));
  ASSERT_TRUE(opened);
  publish("v2");
  ASSERT_EQ(failure(complete_recyclable_transaction(*opened, people, ns, false)), "ok");
  fs::remove_all(person);
  auto recreation = described("v3", "v3");
  recreation.baseline_deleted = true;
  recreation.slot_items_identity->object += 1;
  // The receipt's own check is what fails then.
  EXPECT_NE(failure(open_recyclable_transaction(people, ns, recreation)), "ok");
  EXPECT_EQ(pair(), "completed 2 | -");
}

TEST_F(ParaLifecycle, RefusalsWriteNothing) {
  // A pair holding another target's record.
  auto foreign = described("v1", "v2");
  foreign.target_name = "bo";
  foreign.journal_state = JournalState::Baseline;
  ASSERT_TRUE(publish_recyclable_journal(journals.journal_b, foreign, false));
  EXPECT_EQ(failure(open_recyclable_transaction(people, ns, described("v1", "v2"))),
            "PARA recyclable journal belongs to another target");
  EXPECT_EQ(read(journals.journal_a), "");

  // A record naming another slot than the target's.
  fs::remove(journals.journal_b);
  auto wrong_slot = described("v1", "v2");
  wrong_slot.capture_name = ".orvane-person-slot-v2-other";
  EXPECT_EQ(failure(open_recyclable_transaction(people, ns, wrong_slot)),
            "PARA recyclable journal selected another target's slot");

  // A malformed first file with nothing beside it.
  write(journals.journal_a, "{ not json");
  EXPECT_EQ(failure(open_recyclable_transaction(people, ns, described("v1", "v2"))),
            "inactive PARA recyclable journal was not empty");
  EXPECT_EQ(read(journals.journal_a), "{ not json");
  EXPECT_FALSE(fs::exists(journals.journal_b));
}

TEST_F(ParaLifecycle, CompletionAsDeletionRequiresTheDeletedLayout) {
  auto opened = open_recyclable_transaction(people, ns, described("v1", "v2"));
  ASSERT_TRUE(opened);
  publish("v2");
  EXPECT_EQ(failure(complete_recyclable_transaction(*opened, people, ns, true)),
            "knowledge deletion destination was repopulated before final attestation");
  fs::remove_all(person);
  ASSERT_EQ(failure(validate_recyclable_slot(names.parked)), "ok");
  ASSERT_EQ(failure(complete_recyclable_transaction(*opened, people, ns, true)), "ok");
  auto receipt = read_recyclable_journal(journals.journal_a);
  ASSERT_TRUE(receipt && receipt->record);
  EXPECT_EQ(receipt->record->journal_state, JournalState::Completed);
  EXPECT_FALSE(receipt->record->intended);
}

}  // namespace
}  // namespace orvane::knowledge::para_lifecycle_tests
