#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/text/fnv1a.hpp"
#include "orvane/knowledge/file_primitives.hpp"
#include "orvane/storage/policy_fs/seam.hpp"
#include "golden.hpp"
#include "knowledge_clock.hpp"
#include "para_journal.hpp"
#include "para_journal_file.hpp"
#include "para_journal_pair.hpp"
#include "scratch.hpp"
#include "orvane/test_support/forked.hpp"

namespace orvane::knowledge {
namespace {

namespace fs = std::filesystem;
namespace pfs = storage::policy_fs;
using Kind = RecyclableJournalRead::Kind;

constexpr std::uint64_t top = std::numeric_limits<std::uint64_t>::max();

ParaGenerationProof proof_with(std::uint64_t items_len, bool summary) {
  ParaGenerationProof proof;
  proof.entry_names = {"items.json"};
  proof.items.len = items_len;
  for (std::size_t i = 0; i < 32; ++i) proof.items.sha256[i] = static_cast<std::uint8_t>(i * 8);
  if (summary) {
    proof.entry_names.push_back("summary.md");
    proof.summary = ParaFileProof{0, {}};
    proof.summary->sha256[0] = 0xe3;
  }
  return proof;
}

ParaTransactionManifest record_for(std::string_view target, JournalState state, std::uint64_t sequence) {
  ParaTransactionManifest r;
  r.schema = 2;
  r.target_name = target;
  r.capture_name = recyclable_names("/ns", target).value().slot.filename();
  r.old = proof_with(17, true);
  r.sequence = sequence;
  r.journal_state = state;
  if (state == JournalState::Active) {
    r.prior_sequence = sequence - 1;
    r.intended = proof_with(42, true);
  }
  return r;
}

std::string bytes_of(const ParaTransactionManifest& record) { return encode_para_journal(record).value(); }

// ---- Canonical bytes --------------------------------------------------------------

TEST(ParaJournalBytes, CanonicalFormIsPrettyAndComplete) {
  ParaTransactionManifest full = record_for("ann", JournalState::Active, 3);
  full.stage_name = full.capture_name;
  full.slot_directory_identity = QmdObjectIdentity{top, 2};
  full.slot_items_identity = QmdObjectIdentity{66306, 11};
  full.slot_summary_identity = QmdObjectIdentity{66306, 12};
  full.baseline_deleted = true;
  full.baseline_parked = true;
  expect_golden("para_journal_active.json", bytes_of(full));

  // Every optional absent: all fourteen keys still written, an empty list as "[]".
  ParaTransactionManifest minimal;
  minimal.schema = 1;
  minimal.target_name = "b\"o\\b\n";
  minimal.capture_name = ".orvane-person-capture-0";
  expect_golden("para_journal_minimal.json", bytes_of(minimal));

  for (const auto* record : {&full, &minimal}) {
    const std::string bytes = bytes_of(*record);
    EXPECT_FALSE(bytes.ends_with("\n"));
    auto back = read_para_journal(bytes);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, *record);
    EXPECT_EQ(bytes_of(*back), bytes);
  }
}

TEST(ParaJournalBytes, ReindentedTextReadsButIsNotCanonical) {
  const auto record = record_for("ann", JournalState::Baseline, 0);
  const std::string compact = json::dump(json::write(record));
  auto back = read_para_journal(compact + " \t\r\n");
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, record);
  EXPECT_NE(bytes_of(*back), compact);
}

TEST(ParaJournalBytes, EncodingRefusals) {
  auto big = record_for("ann", JournalState::Baseline, 0);
  big.old.entry_names.assign(2, std::string(1'100'000, 'x'));
  auto encoded = encode_para_journal(big);
  ASSERT_FALSE(encoded);
  EXPECT_EQ(encoded.error().message, "knowledge reconciliation JSON exceeded its byte bound");

  auto invalid = record_for("ann", JournalState::Baseline, 0);
  invalid.old.entry_names.push_back("\xff.md");
  encoded = encode_para_journal(invalid);
  ASSERT_FALSE(encoded);
  EXPECT_EQ(encoded.error().message, "PARA transaction cannot encode a non-UTF-8 entry");
}

// ---- Names and sequences --------------------------------------------------------

TEST(ParaJournalNames, KeyedByTheExactTargetBytes) {
  const auto ann = recyclable_names("/ns", "ann").value();
  // SHA-256("ann")
  const std::string hex = "49915e0d7d4b402e3017d010bc1c0e83cac6c797d6c16e66340fe3268693a6a1";
  EXPECT_EQ(ann.journal_a, "/ns/.orvane-person-transaction-v2-" + hex + ".a");
  EXPECT_EQ(ann.journal_b, "/ns/.orvane-person-transaction-v2-" + hex + ".b");
  EXPECT_EQ(ann.slot, "/ns/.orvane-person-slot-v2-" + hex);
  EXPECT_EQ(ann.parked, "/ns/.orvane-person-parked-v2-" + hex);

  const auto upper = recyclable_names("/ns", "Ann").value();
  EXPECT_NE(upper.journal_a, ann.journal_a);
  EXPECT_NE(upper.slot, ann.slot);
  EXPECT_NE(upper.parked, ann.parked);
  EXPECT_EQ(recyclable_names("/ns", "ann").value().journal_b, ann.journal_b);

  for (const char* bad : {"", ".", "..", "a/b"}) {
    auto names = recyclable_names("/ns", bad);
    ASSERT_FALSE(names) << bad;
    EXPECT_EQ(names.error().message, "PARA recyclable target name is invalid");
  }
  EXPECT_EQ(legacy_journal_path("/ns", "ann"),
            "/ns/.orvane-person-transaction-" + hex16(base::text::fnv1a_64("ann")));
}

TEST(ParaJournalSequence, StepsStopAtTheTopOfTheRange) {
  using Step = std::expected<std::uint64_t, KnowledgeError> (*)(std::uint64_t);
  const struct Case {
    Step step;
    std::uint64_t from;
    std::optional<std::uint64_t> want;  // none: overflow
  } cases[] = {
      {active_sequence_after, 0, 1},          {active_sequence_after, top - 1, top},
      {active_sequence_after, top, {}},       {completed_sequence_after, 1, 2},
      {completed_sequence_after, top, {}},    {rebaseline_sequence_after, 0, 2},
      {rebaseline_sequence_after, top - 3, top - 1}, {rebaseline_sequence_after, top - 2, top},
      {rebaseline_sequence_after, top - 1, {}},
      {rebaseline_sequence_after, top, {}},
  };
  for (const auto& c : cases) {
    auto next = c.step(c.from);
    if (c.want) {
      ASSERT_TRUE(next) << c.from;
      EXPECT_EQ(*next, *c.want);
    } else {
      ASSERT_FALSE(next) << c.from;
      EXPECT_EQ(next.error().message, "PARA recyclable journal sequence overflowed");
    }
  }
}

TEST(ParaJournalSequence, DirectPredecessors) {
  const auto completed = record_for("ann", JournalState::Completed, 4);
  EXPECT_TRUE(is_direct_predecessor(completed, record_for("ann", JournalState::Active, 3)));
  EXPECT_TRUE(is_direct_predecessor(completed, record_for("ann", JournalState::Baseline, 2)));
  EXPECT_FALSE(is_direct_predecessor(completed, record_for("ann", JournalState::Baseline, 0)));
  EXPECT_FALSE(is_direct_predecessor(completed, record_for("ann", JournalState::Active, 1)));
  // An active record at the very top is no predecessor of a wrapped-round 0.
  EXPECT_FALSE(is_direct_predecessor(record_for("ann", JournalState::Baseline, 0),
                                     record_for("ann", JournalState::Active, top)));
}

// ---- Journal files ----------------------------------------------------------------

class JournalFiles : public ::testing::Test {
 protected:
  fs::path space() const { return dir.path() / "ns"; }
  RecyclableNames names(std::string_view target = "ann") const { return recyclable_names(space(), target).value(); }
  RecyclableJournalRead read_file(const fs::path& path) {
    auto r = read_recyclable_journal(path);
    EXPECT_TRUE(r) << r.error().message;
    return r ? std::move(*r) : RecyclableJournalRead{};
  }
  std::expected<std::optional<PairSide>, KnowledgeError> resolve(const RecyclableNames& n) {
    auto pair = read_journal_pair(n);
    if (!pair) return std::unexpected(pair.error());
    return resolve_journal_pair(space(), *pair);
  }
  orvane::test_support::TempDir dir;
};

TEST_F(JournalFiles, PublishWritesExactlyTheEncodingPrivately) {
  const auto record = record_for("ann", JournalState::Baseline, 0);
  auto handle = publish_recyclable_journal(names().journal_a, record, false);
  ASSERT_TRUE(handle) << handle.error().message;
  EXPECT_EQ(test::read(names().journal_a), bytes_of(record));
  EXPECT_EQ(test::mode_of(names().journal_a), 0600u);
  EXPECT_EQ(test::mode_of(space()), 0700u);

  auto got = read_file(names().journal_a);
  EXPECT_EQ(got.kind, Kind::Record);
  ASSERT_TRUE(got.record);
  EXPECT_EQ(*got.record, record);
  EXPECT_TRUE(same_open_file(got.handle.get(), handle->get()));
}

TEST_F(JournalFiles, InactiveFileMustBeEmptyUnlessReused) {
  const auto baseline = record_for("ann", JournalState::Baseline, 0);
  ASSERT_TRUE(publish_recyclable_journal(names().journal_a, baseline, false));
  const auto active = record_for("ann", JournalState::Active, 1);
  auto refused = publish_recyclable_journal(names().journal_a, active, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "inactive PARA recyclable journal was not empty");
  EXPECT_EQ(test::read(names().journal_a), bytes_of(baseline));

  // An empty file is used as it is; with reuse, a record is overwritten whole.
  test::write(names().journal_b, "");
  ASSERT_TRUE(publish_recyclable_journal(names().journal_b, active, false));
  EXPECT_EQ(test::read(names().journal_b), bytes_of(active));
  const auto completed = record_for("ann", JournalState::Completed, 2);
  ASSERT_TRUE(publish_recyclable_journal(names().journal_a, completed, true));
  EXPECT_EQ(test::read(names().journal_a), bytes_of(completed));
}

TEST_F(JournalFiles, UnusablePathsAreRefused) {
  const auto record = record_for("ann", JournalState::Baseline, 0);
  auto no_parent = publish_recyclable_journal("journal.a", record, false);
  ASSERT_FALSE(no_parent);
  EXPECT_EQ(no_parent.error().message, "PARA recyclable journal has no parent");
  auto no_name = publish_recyclable_journal(space() / "..", record, false);
  ASSERT_FALSE(no_name);
  EXPECT_EQ(no_name.error().message, "PARA recyclable journal has no name");
  auto reset = reset_recyclable_journal("journal.a", -1);
  ASSERT_FALSE(reset);
  EXPECT_EQ(reset.error().message, "PARA journal has no parent");
  EXPECT_FALSE(fs::exists(space()));
}

TEST_F(JournalFiles, ReadKinds) {
  const fs::path path = names().journal_a;
  EXPECT_EQ(read_file(path).kind, Kind::Absent);
  test::write(path, "");
  EXPECT_EQ(read_file(path).kind, Kind::Absent);
  test::write(path, "{not json");
  auto malformed = read_file(path);
  EXPECT_EQ(malformed.kind, Kind::Malformed);
  EXPECT_TRUE(malformed.handle);
  test::write(path, bytes_of(record_for("ann", JournalState::Baseline, 0)) + "x");
  EXPECT_EQ(read_file(path).kind, Kind::Malformed);

  // A file past the bound, and a link in the file's place, are errors, not absent.
  test::write(path, std::string(para_journal_byte_bound + 1, ' '));
  auto big = read_recyclable_journal(path);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().message, "knowledge object exceeds the bounded preservation size");
  fs::remove(path);
  fs::create_symlink(dir.path() / "elsewhere", path);
  EXPECT_FALSE(read_recyclable_journal(path));
}

TEST_F(JournalFiles, ResetEmptiesTheHeldFileOnly) {
  const fs::path path = names().journal_b;
  auto handle = publish_recyclable_journal(path, record_for("ann", JournalState::Active, 1), false);
  ASSERT_TRUE(handle);
  ASSERT_TRUE(reset_recyclable_journal(path, handle->get()));
  EXPECT_EQ(test::read(path), "");
  EXPECT_EQ(read_file(path).kind, Kind::Absent);

  // The name now gives another file: refused, and that file is left alone.
  test::write(path, "");
  auto held = publish_recyclable_journal(path, record_for("ann", JournalState::Active, 1), false);
  ASSERT_TRUE(held);
  fs::rename(path, dir.path() / "moved");
  test::write(path, "other");
  auto reset = reset_recyclable_journal(path, held->get());
  ASSERT_FALSE(reset);
  EXPECT_EQ(reset.error().message, "PARA recyclable journal changed during exact reset");
  EXPECT_EQ(test::read(path), "other");
}

TEST_F(JournalFiles, NameMovedDuringPublicationIsReported) {
  const fs::path path = names().journal_a;
  const pfs::seam::ScopedHook hook([&](std::string_view point) {
    if (point == "knowledge.journal_synced") {
      fs::rename(path, dir.path() / "moved");
      test::write(path, "");
    }
  });
  auto handle = publish_recyclable_journal(path, record_for("ann", JournalState::Baseline, 0), false);
  ASSERT_FALSE(handle);
  EXPECT_EQ(handle.error().message, "PARA recyclable journal pathname changed during publication");
}

// ---- The pair ---------------------------------------------------------------------

TEST_F(JournalFiles, PairSequenceZeroToThree) {
  const auto n = names();
  auto a = publish_recyclable_journal(n.journal_a, record_for("ann", JournalState::Baseline, 0), false);
  ASSERT_TRUE(a);
  EXPECT_EQ(resolve(n).value(), PairSide::A);

  auto b = publish_recyclable_journal(n.journal_b, record_for("ann", JournalState::Active, 1), false);
  ASSERT_TRUE(b);
  EXPECT_EQ(resolve(n).value(), PairSide::B);

  // Completion overwrites the terminal file, then empties the active one.
  ASSERT_TRUE(publish_recyclable_journal(n.journal_a, record_for("ann", JournalState::Completed, 2), true));
  EXPECT_EQ(resolve(n).value(), PairSide::A);
  ASSERT_TRUE(reset_recyclable_journal(n.journal_b, b->get()));
  EXPECT_EQ(resolve(n).value(), PairSide::A);

  ASSERT_TRUE(publish_recyclable_journal(n.journal_b, record_for("ann", JournalState::Active, 3), false));
  EXPECT_EQ(resolve(n).value(), PairSide::B);
}

TEST_F(JournalFiles, PairPredicates) {
  const auto n = names();
  ASSERT_TRUE(publish_recyclable_journal(n.journal_a, record_for("ann", JournalState::Baseline, 0), false));
  auto active = publish_recyclable_journal(n.journal_b, record_for("ann", JournalState::Active, 1), false);
  ASSERT_TRUE(active);
  auto pair = read_journal_pair(n).value();
  EXPECT_FALSE(pair_file_absent(pair, n.journal_a));
  EXPECT_FALSE(other_pair_file_absent(pair, n.journal_a));

  ASSERT_TRUE(reset_recyclable_journal(n.journal_b, active->get()));
  pair = read_journal_pair(n).value();
  EXPECT_TRUE(pair_file_absent(pair, n.journal_b));
  EXPECT_TRUE(other_pair_file_absent(pair, n.journal_a));
  EXPECT_FALSE(pair_file_absent(pair, n.slot));  // not a file of the pair
  EXPECT_FALSE(other_pair_file_absent(pair, n.slot));

  auto held = pair_record_handle(pair, n.journal_a, 0).value();
  ASSERT_TRUE(held);
  EXPECT_GE(held->get(), 3);
  EXPECT_TRUE(same_open_file(held->get(), pair.a.handle.get()));
  EXPECT_FALSE(pair_record_handle(pair, n.journal_a, 2).value());
  EXPECT_FALSE(pair_record_handle(pair, n.journal_b, 0).value());
}

TEST_F(JournalFiles, StaleReceiptIsTheCurrentOnesPredecessor) {
  const auto n = names();
  test::write(n.journal_a, bytes_of(record_for("ann", JournalState::Completed, 4)));
  test::write(n.journal_b, bytes_of(record_for("ann", JournalState::Baseline, 2)));
  ASSERT_EQ(resolve(n).value(), PairSide::A);
  const auto current = read_file(n.journal_a);
  const auto stale = read_file(n.journal_b);
  EXPECT_TRUE(is_direct_predecessor(*current.record, *stale.record));
}

TEST_F(JournalFiles, PairResolutionRefusals) {
  const auto n = names();
  const struct Case {
    const char* name;
    std::string a, b;
    std::string want;  // "A", "B", "none" or the error
  } cases[] = {
      {"both absent", "", "", "none"},
      {"malformed alone", "{", "", "PARA recyclable journals are malformed without an independent terminal receipt"},
      {"malformed beside a record", "{", bytes_of(record_for("ann", JournalState::Baseline, 0)), "B"},
      {"equal sequences take b", bytes_of(record_for("ann", JournalState::Baseline, 2)),
       bytes_of(record_for("ann", JournalState::Completed, 2)), "B"},
      {"another target's pair", bytes_of(record_for("bob", JournalState::Baseline, 0)), "",
       "PARA recyclable journal pathname does not match its target"},
      {"no state",
       [] {
         auto r = record_for("ann", JournalState::Baseline, 0);
         r.journal_state.reset();
         return bytes_of(r);
       }(),
       "", "schema-2 PARA journal has no state"},
      {"odd terminal", bytes_of(record_for("ann", JournalState::Completed, 3)), "",
       "PARA terminal journal sequence is not monotonic"},
      {"even active", bytes_of(record_for("ann", JournalState::Active, 2)), "",
       "PARA active journal sequence is not monotonic"},
      {"active without prior",
       [] {
         auto r = record_for("ann", JournalState::Active, 1);
         r.prior_sequence.reset();
         return bytes_of(r);
       }(),
       "", "PARA active journal sequence is not monotonic"},
      {"active skips a step",
       [] {
         auto r = record_for("ann", JournalState::Active, 5);
         r.prior_sequence = 2;
         return bytes_of(r);
       }(),
       "", "PARA active journal sequence is not monotonic"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::write(n.journal_a, c.a);
    test::write(n.journal_b, c.b);
    auto side = resolve(n);
    const std::string got =
        !side ? side.error().message : !*side ? "none" : (**side == PairSide::A ? "A" : "B");
    EXPECT_EQ(got, c.want);
  }
}

// A kill at each step of a journal write: the other file of the pair still holds its
// record, and the written file is empty, whole, or refused as malformed.
TEST_F(JournalFiles, KillAtEachStepLeavesThePairReadable) {
  const auto n = names();
  const auto baseline = record_for("ann", JournalState::Baseline, 0);
  const auto active = record_for("ann", JournalState::Active, 1);
  const auto completed = record_for("ann", JournalState::Completed, 2);
  const struct Case {
    const char* point;
    bool completing;  // else the active record is being published
  } cases[] = {
      {"knowledge.journal_bound", false},     {"knowledge.journal_truncated", false},
      {"knowledge.journal_written", false},   {"knowledge.journal_synced", false},
      {"knowledge.journal_published", false}, {"knowledge.journal_truncated", true},
      {"knowledge.journal_written", true},    {"knowledge.journal_reset_truncated", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.point, c.completing ? "completing" : "starting"));
    fs::remove_all(space());
    ASSERT_TRUE(publish_recyclable_journal(n.journal_a, baseline, false));
    if (c.completing) {
      ASSERT_TRUE(publish_recyclable_journal(n.journal_b, active, false));
    }

    orvane::test_support::ForkedChild child([&] {
      const pfs::seam::ScopedHook hook([&](std::string_view point) {
        if (point == c.point) ::raise(SIGKILL);
      });
      if (!c.completing) return publish_recyclable_journal(n.journal_b, active, false) ? 0 : 1;
      auto active_file = open_regular_file_rw(n.journal_b);
      if (!active_file || !publish_recyclable_journal(n.journal_a, completed, true)) return 1;
      return reset_recyclable_journal(n.journal_b, active_file->get()) ? 0 : 1;
    });
    ASSERT_TRUE(child.started());
    EXPECT_EQ(child.wait(), -1);

    const auto a = read_file(n.journal_a);
    const auto b = read_file(n.journal_b);
    auto side = resolve_journal_pair(space(), n.journal_a, a, n.journal_b, b);
    ASSERT_TRUE(side) << side.error().message;
    ASSERT_TRUE(*side);
    if (!c.completing) {
      ASSERT_EQ(a.kind, Kind::Record);
      EXPECT_EQ(*a.record, baseline);
      EXPECT_TRUE(b.kind == Kind::Absent || (b.kind == Kind::Record && *b.record == active));
    } else {
      // The terminal file is being rewritten: the active record beside it is intact
      // until the completed record is whole.
      const bool a_complete = a.kind == Kind::Record && *a.record == completed;
      EXPECT_TRUE(a_complete || a.kind == Kind::Absent);
      if (!a_complete) {
        ASSERT_EQ(b.kind, Kind::Record);
        EXPECT_EQ(*b.record, active);
      }
      EXPECT_TRUE(b.kind == Kind::Absent || (b.kind == Kind::Record && *b.record == active));
    }
  }
}

// ---- Terminal receipts ------------------------------------------------------------

TEST_F(JournalFiles, TerminalReceiptTable) {
  const fs::path people = dir.path() / "kb" / "areas" / "people";
  fs::create_directories(people);
  fs::create_directories(space());
  const auto n = names();
  std::vector<std::string> checked;
  const TerminalLayoutChecks checks{
      [&](const fs::path& path, const ParaGenerationProof& proof) -> std::expected<void, KnowledgeError> {
        checked.push_back(fmt::format("{} matches {}", path.filename().string(), proof.items.len));
        if (!fs::exists(path)) return knowledge_error("PARA generation did not match its durable transaction proof");
        return {};
      },
      [&](const fs::path& path) -> std::expected<void, KnowledgeError> {
        checked.push_back(path == n.slot ? "slot tombstone" : path == n.parked ? "parked tombstone" : "other");
        if (!fs::exists(path)) return knowledge_error("PARA recyclable tombstone has an unexpected shape");
        return {};
      }};
  auto with = [](JournalState state, bool deleted, bool parked, bool intended) {
    auto r = record_for("ann", state, 2);
    r.baseline_deleted = deleted;
    r.baseline_parked = parked;
    if (intended) r.intended = proof_with(42, true);
    return r;
  };
  const struct Case {
    const char* name;
    ParaTransactionManifest record;
    bool person, parked;  // what stands on disk besides the slot
    std::vector<std::string> want_checked;
  } cases[] = {
      {"baseline deleted and parked", with(JournalState::Baseline, true, true, false), false, true,
       {"slot tombstone", "parked tombstone"}},
      {"baseline deleted", with(JournalState::Baseline, true, false, false), false, false, {"slot tombstone"}},
      {"baseline", with(JournalState::Baseline, false, false, false), true, false,
       {"ann matches 17", "slot tombstone"}},
      {"baseline parked but not deleted", with(JournalState::Baseline, false, true, false), true, false,
       {"ann matches 17", "slot tombstone"}},
      {"completed deletion", with(JournalState::Completed, false, false, false), false, true,
       {"slot tombstone", "parked tombstone"}},
      {"completed", with(JournalState::Completed, false, false, true), true, false,
       {"ann matches 42", "slot tombstone"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(people / "ann");
    fs::remove_all(n.parked);
    fs::create_directories(n.slot);
    if (c.person) fs::create_directories(people / "ann");
    if (c.parked) fs::create_directories(n.parked);
    checked.clear();
    auto ok = check_terminal_receipt(people, space(), c.record, checks);
    EXPECT_TRUE(ok) << ok.error().message;
    EXPECT_EQ(checked, c.want_checked);

    // The layout the other way round fails at its first difference.
    fs::remove_all(people / "ann");
    fs::remove_all(n.parked);
    if (!c.person) fs::create_directories(people / "ann");
    if (!c.parked) fs::create_directories(n.parked);
    EXPECT_FALSE(check_terminal_receipt(people, space(), c.record, checks));
  }

  for (auto state : {std::optional(JournalState::Active), std::optional<JournalState>()}) {
    auto r = record_for("ann", JournalState::Active, 3);
    r.journal_state = state;
    auto refused = check_terminal_receipt(people, space(), r, checks);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "PARA journal record is not a terminal layout receipt");
  }
  auto elsewhere = with(JournalState::Completed, false, false, true);
  elsewhere.capture_name = names("bob").slot.filename();
  auto refused = check_terminal_receipt(people, space(), elsewhere, checks);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "PARA recyclable transaction selected the wrong fixed slot");
}

// ---- Retained capture journals ---------------------------------------------------

class Retention : public JournalFiles {
 protected:
  Retention() {
    record.schema = 1;
    record.target_name = "ann";
    record.capture_name = ".orvane-person-capture-0123456789abcdef";
    record.old = proof_with(17, true);
    path = legacy_journal_path(space(), "ann");
  }
  OpenParaJournal held(const std::string& bytes) {
    test::write(path, bytes);
    return OpenParaJournal{record, path, open_regular_file_rw(path).value()};
  }
  std::expected<void, KnowledgeError> retain(OpenParaJournal& journal) {
    return retain_completed_transaction(journal, dir.path() / "people",
                                        [&](const fs::path& people, const fs::path& space, const OpenParaJournal& j) {
                                          handed.push_back(fmt::format("{} {} {}", people.filename().string(),
                                                                       space.filename().string(), j.path.string()));
                                          return std::expected<void, KnowledgeError>{};
                                        });
  }
  ParaTransactionManifest record;
  fs::path path;
  std::vector<std::string> handed;
};

TEST_F(Retention, RenamesBesideItselfAndHandsOn) {
  EXPECT_FALSE(open_para_journal(path).value());
  test::write(path, "[]");
  auto invalid = open_para_journal(path);
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().message, "PARA transaction manifest is invalid");

  test::write(path, bytes_of(record));
  auto opened = open_para_journal(path);
  ASSERT_TRUE(opened && *opened);
  OpenParaJournal journal = std::move(**opened);
  EXPECT_EQ(journal.record, record);
  ASSERT_TRUE(retain(journal)) << "retained";
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(journal.path.parent_path(), space());
  EXPECT_TRUE(journal.path.filename().native().starts_with(".orvane-person-completed-transaction-"));
  EXPECT_EQ(test::read(journal.path), bytes_of(record));
  EXPECT_EQ(handed, std::vector<std::string>{"people ns " + journal.path.string()});
}

TEST_F(Retention, RefusalsKeepTheJournalsName) {
  // Bytes that parse to the record but are not its encoding.
  auto reindented = held(json::dump(json::write(record), true) + "\n");
  auto refused = retain(reindented);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "knowledge publication content changed before final attestation");
  EXPECT_EQ(reindented.path, path);

  // The name now gives another file.
  auto moved = held(bytes_of(record));
  fs::rename(path, dir.path() / "moved");
  test::write(path, bytes_of(record));
  refused = retain(moved);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "PARA transaction manifest pathname changed before completion");

  // Every candidate name taken.
  const std::uint64_t nanos = 1'700'000'000'123'456'789ull;
  const knowledge_clock::Scoped fixed([&] { return knowledge_clock::TimePoint(std::chrono::nanoseconds(nanos)); });
  auto crowded = held(bytes_of(record));
  for (int counter = 0; counter < 100; ++counter)
    test::write(space() / (".orvane-person-completed-transaction-" +
                           hex16(base::text::fnv1a_64(fmt::format("{}:{}:{}:{}", path.native(), ::getpid(), nanos,
                                                                  counter)))),
                "");
  refused = retain(crowded);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "PARA completed transaction retention slots are exhausted");
  EXPECT_EQ(test::read(path), bytes_of(record));
  EXPECT_TRUE(handed.empty());
}

}  // namespace
}  // namespace orvane::knowledge
