#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "orvane/knowledge/file_primitives.hpp"
#include "orvane/knowledge/para_recovery.hpp"
#include "orvane/knowledge/para_recyclable.hpp"
#include "orvane/knowledge/para_scope.hpp"
#include "orvane/knowledge/para_slots.hpp"
#include "orvane/storage/policy_fs/seam.hpp"
#include "para_exchange.hpp"
#include "para_journal_file.hpp"
#include "para_journal_pair.hpp"
#include "para_lifecycle.hpp"
#include "para_layouts.hpp"
#include "para_recovery.hpp"
#include "orvane/test_support/forked.hpp"

namespace orvane::knowledge {
namespace para_recovery_test {

namespace fs = std::filesystem;
namespace pfs = storage::policy_fs;
using para_layouts::Generation;
using para_layouts::proof_of;

const Generation old_generation{"[{\"text\":\"old\"}]", "# Ann\n\nold\n"};
const Generation new_generation{"[{\"text\":\"new\"}]", "# Ann\n\nnew\n"};
const Generation revoked_generation{"[{\"text\":\"revoked\"}]", "# Ann\n\nrevoked\n"};
const Generation third_generation{"[{\"text\":\"hand edit\"}]", "# Ann\n\nhand edit\n"};

// Items naming "revoked" lost their source; everything else is still authorized.
ParaRecoveryContext authorizing() {
  return {[](std::string_view items) -> std::expected<void, KnowledgeError> {
    if (items.find("revoked") != std::string_view::npos)
      return knowledge_error("PARA publication source is no longer strictly authorized");
    return {};
  }};
}

class Recovery : public ::testing::Test, public para_layouts::Layout {
 public:
  // A capture transaction of `target` from `old` to `intended` (none: a deletion).
  ParaTransactionManifest capture_record(std::string_view target, const Generation& old,
                                         const std::optional<Generation>& intended) const {
    ParaTransactionManifest r;
    r.schema = 1;
    r.target_name = target;
    r.capture_name = fmt::format(".orvane-person-capture-{}", hex16(std::hash<std::string_view>{}(target)));
    r.old = proof_of(old);
    if (intended) {
      r.intended = proof_of(*intended);
      r.stage_name = fmt::format(".orvane-person-publish-{}", hex16(std::hash<std::string_view>{}(target)));
    }
    return r;
  }
  fs::path journal_of(const ParaTransactionManifest& r) const { return legacy_journal_path(space(), r.target_name); }
  fs::path capture_of(const ParaTransactionManifest& r) const { return space() / r.capture_name; }
  fs::path stage_of(const ParaTransactionManifest& r) const { return space() / r.stage_name.value(); }
  void write_journal(const ParaTransactionManifest& r) const {
    test::write(journal_of(r), encode_para_journal(r).value());
  }
  std::expected<void, KnowledgeError> recover(const ParaRecoveryContext& context = authorizing()) const {
    return recover_para_transactions(people(), space(), context);
  }
  std::string disk() const { return para_layouts::snapshot(dir.path()); }
  // Every journal outside a pair is empty: nothing is left for the next pass.
  bool journals_settled() const {
    for (const auto& name : test::entries(space()))
      if ((name.starts_with(journal_name_prefix) || name.starts_with(completed_journal_prefix)) &&
          fs::file_size(space() / name) != 0)
        return false;
    return true;
  }
};

TEST_F(Recovery, NothingToRecoverWithoutItsFolders) {
  fs::remove_all(space());
  EXPECT_TRUE(recover());
  fs::create_directories(space());
  fs::remove_all(people());
  write_journal(capture_record("ann", old_generation, std::nullopt));
  const std::string before = disk();
  EXPECT_TRUE(recover());
  EXPECT_EQ(disk(), before);
}

TEST_F(Recovery, EmptyJournalsAreSkipped) {
  test::write(space() / ".orvane-person-transaction-00000000000000aa", "");
  test::write(space() / ".orvane-person-completed-transaction-00000000000000bb", "");
  test::write(space() / ".orvane-person-transaction-v2-00.a", "");
  test::write(space() / ".orvane-person-transaction-v2-00.b", "");
  const std::string before = disk();
  EXPECT_TRUE(recover());
  EXPECT_EQ(disk(), before);
}

// The states a capture transaction can be cut off in, each recovered twice: the first
// pass finishes, rolls back or refuses, the second changes nothing.
TEST_F(Recovery, CaptureTransactionStates) {
  constexpr std::string_view unavailable =
      "PARA intended stage was unavailable; exact old bytes were restored only when the capture was wholly "
      "unretired, otherwise the journal and private capture were retained";
  const struct Case {
    const char* name;
    std::optional<Generation> intended;
    std::optional<Generation> at_target, in_capture, in_stage, elsewhere;
    std::string_view first_error;            // empty: success
    std::optional<Generation> target_after;  // none: absent
    bool settled;                            // every journal empty afterwards
    bool moves_nothing;                      // the first pass leaves the disk as found
  } cases[] = {
      {"old still public, nothing captured", new_generation, old_generation, {}, new_generation, {}, "",
       new_generation, true, false},
      {"captured, stage waiting", new_generation, {}, old_generation, new_generation, {}, "", new_generation, true,
       false},
      {"published, capture kept", new_generation, new_generation, old_generation, {}, {}, "", new_generation, true,
       false},
      {"published, capture half emptied", new_generation, new_generation, Generation{"", old_generation.summary}, {},
       {}, "", new_generation, true, false},
      {"deletion captured", {}, {}, old_generation, {}, {}, "", {}, true, false},
      {"deletion not yet captured", {}, old_generation, {}, {}, {}, "", {}, true, false},
      {"stage lost, another holds it", new_generation, {}, old_generation, {}, new_generation, "", {}, false, true},
      {"stage lost", new_generation, {}, old_generation, {}, {}, unavailable, old_generation, true, false},
      {"stage lost, old still public", new_generation, old_generation, {}, {}, {}, unavailable, old_generation, true,
       false},
      {"an unproven generation public", new_generation, third_generation, old_generation, new_generation, {},
       "PARA transaction target is occupied by an unproven generation", third_generation, false, true},
      {"capture holds other bytes", {}, {}, third_generation, {}, {},
       "PARA captured member matched neither manifest bytes nor a zero tombstone", {}, false, true},
      {"capture holds another entry", {}, {}, Generation{old_generation.items, {}}, {}, {},
       "PARA capture changed from its manifest directory proof", {}, false, true},
      {"staged items revoked", revoked_generation, {}, old_generation, revoked_generation, {},
       "PARA publication source is no longer strictly authorized", {}, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(people());
    fs::remove_all(space());
    fs::create_directories(people());
    fs::create_directories(space());
    const auto r = capture_record("ann", old_generation, c.intended);
    if (c.at_target) para_layouts::write_generation(person(), *c.at_target);
    if (c.in_capture) para_layouts::write_generation(capture_of(r), *c.in_capture);
    if (c.in_stage) para_layouts::write_generation(stage_of(r), *c.in_stage);
    if (c.elsewhere) para_layouts::write_generation(space() / ".orvane-person-publish-00000000000000ff", *c.elsewhere);
    write_journal(r);
    const std::string before = disk();

    auto first = recover();
    EXPECT_EQ(first ? "" : first.error().message, c.first_error);
    if (c.target_after) {
      EXPECT_EQ(test::read(person() / "items.json"), c.target_after->items);
    } else {
      EXPECT_FALSE(fs::exists(fs::symlink_status(person())));
    }
    EXPECT_EQ(journals_settled(), c.settled);
    if (c.moves_nothing) {
      EXPECT_EQ(disk(), before);
    }
    // Once settled, no captured plaintext is left.
    if (c.settled && fs::exists(capture_of(r))) {
      for (const auto& name : test::entries(capture_of(r))) EXPECT_EQ(fs::file_size(capture_of(r) / name), 0u);
    }

    const std::string after_first = disk();
    auto second = recover();
    EXPECT_EQ(second.has_value(), c.settled || c.first_error.empty());
    EXPECT_EQ(disk(), after_first);
  }
}

// Published, but its items were revoked since: the generation goes to a private failed
// name and the journal stays; the next pass finds the stage gone and rolls the
// capture back, which reports itself; the one after is idle.
TEST_F(Recovery, RevokedPublicationIsQuarantinedThenRolledBack) {
  const auto r = capture_record("ann", old_generation, revoked_generation);
  para_layouts::write_generation(person(), revoked_generation);
  para_layouts::write_generation(capture_of(r), old_generation);
  write_journal(r);
  ASSERT_TRUE(recover());
  EXPECT_FALSE(fs::exists(person()));
  EXPECT_FALSE(journals_settled());
  int failed_claims = 0;
  for (const auto& name : test::entries(space()))
    if (name.starts_with(".orvane-person-failed-")) ++failed_claims;
  EXPECT_EQ(failed_claims, 1);

  auto rolled_back = recover();
  ASSERT_FALSE(rolled_back);
  EXPECT_TRUE(rolled_back.error().message.starts_with("PARA intended stage was unavailable"));
  EXPECT_EQ(test::read(person() / "items.json"), old_generation.items);
  EXPECT_TRUE(journals_settled());
  const std::string settled = disk();
  EXPECT_TRUE(recover());
  EXPECT_EQ(disk(), settled);
}

// A retained journal whose capture is gone has nothing left to scrub: it is emptied
// once the person holds the final generation, and kept while the person holds another.
TEST_F(Recovery, RetainedJournalWithoutItsCapture) {
  const auto r = capture_record("ann", old_generation, new_generation);
  const fs::path retained = space() / ".orvane-person-completed-transaction-00000000000000aa";
  test::write(retained, encode_para_journal(r).value());
  para_layouts::write_generation(person(), third_generation);
  const std::string before = disk();
  auto refused = recover();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "PARA generation did not match its durable transaction proof");
  EXPECT_EQ(disk(), before);

  fs::remove_all(person());
  para_layouts::write_generation(person(), new_generation);
  ASSERT_TRUE(recover());
  EXPECT_EQ(fs::file_size(retained), 0u);
  EXPECT_EQ(test::read(person() / "items.json"), new_generation.items);
}

TEST_F(Recovery, InvalidCaptureJournalsTouchNothing) {
  auto stage_without_intended = capture_record("ann", old_generation, new_generation);
  stage_without_intended.intended.reset();
  auto intended_without_stage = capture_record("ann", old_generation, new_generation);
  intended_without_stage.stage_name.reset();
  auto short_capture = capture_record("ann", old_generation, std::nullopt);
  short_capture.capture_name = ".orvane-person-capture-";
  auto escaping = capture_record("ann", old_generation, std::nullopt);
  escaping.capture_name = "../.orvane-person-capture-0123456789abcdef";
  auto wrong_schema = capture_record("ann", old_generation, std::nullopt);
  wrong_schema.schema = 3;
  for (const auto& r : {stage_without_intended, intended_without_stage, short_capture, escaping, wrong_schema}) {
    fs::remove_all(space());
    fs::create_directories(space());
    para_layouts::write_generation(person(), old_generation);
    write_journal(r);
    const std::string before = disk();
    auto refused = recover();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "PARA transaction manifest is invalid");
    EXPECT_EQ(disk(), before);
  }
  // A record under another target's journal name, and bytes that are no record.
  fs::remove_all(space());
  fs::create_directories(space());
  const auto bob = capture_record("bob", old_generation, std::nullopt);
  test::write(legacy_journal_path(space(), "ann"), encode_para_journal(bob).value());
  EXPECT_EQ(recover().error().message, "PARA transaction manifest is invalid");
  test::write(legacy_journal_path(space(), "ann"), "{\"schema\": 1");
  EXPECT_EQ(recover().error().message, "PARA transaction manifest is invalid");
}

TEST_F(Recovery, SixtyFourCaptureJournalsPerPass) {
  for (int i = 0; i < 65; ++i) {
    const auto r = capture_record(fmt::format("p{}", i), old_generation, std::nullopt);
    para_layouts::write_generation(capture_of(r), old_generation);
    write_journal(r);
  }
  auto first = recover();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message, "PARA transaction recovery capacity is exhausted");
  int waiting = 0;
  for (const auto& name : test::entries(space()))
    if (name.starts_with(journal_name_prefix)) ++waiting;
  EXPECT_EQ(waiting, 1);
  EXPECT_TRUE(recover());
  EXPECT_TRUE(journals_settled());
}

// A kill before every mutating file call of a capture recovery and at its own steps, then two passes: the
// transaction ends published with nothing captured left, and the second pass is idle.
TEST_F(Recovery, KillAtEachRecoveryStep) {
  const auto r = capture_record("ann", old_generation, new_generation);
  bool finished = false;
  for (int kill_at = 1; !finished && kill_at < 400; ++kill_at) {
    SCOPED_TRACE(kill_at);
    fs::remove_all(people());
    fs::remove_all(space());
    fs::create_directories(people());
    fs::create_directories(space());
    para_layouts::write_generation(person(), old_generation);
    para_layouts::write_generation(stage_of(r), new_generation);
    write_journal(r);

    orvane::test_support::ForkedChild child([&] {
      int reached = 0;
      const pfs::seam::ScopedHook hook([&](std::string_view point) {
        if ((point.starts_with("knowledge.") || point.starts_with("before ")) && ++reached == kill_at)
          ::raise(SIGKILL);
      });
      return recover() ? 0 : 1;
    });
    ASSERT_TRUE(child.started());
    const int status = child.wait();
    finished = status == 0;
    if (!finished) {
      ASSERT_EQ(status, -1);
    }

    auto again = recover();
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(test::read(person() / "items.json"), new_generation.items);
    EXPECT_TRUE(journals_settled());
    for (const auto& name : test::entries(capture_of(r))) EXPECT_EQ(fs::file_size(capture_of(r) / name), 0u);
    const std::string settled = disk();
    ASSERT_TRUE(recover());
    EXPECT_EQ(disk(), settled);
  }
  EXPECT_TRUE(finished);
}

// ---- Recyclable pairs at rest --------------------------------------------------------

class SettledPairs : public Recovery {
 public:
  SettledPairs() : names(recyclable_names(space(), "ann").value()) {}
  ParaTransactionManifest record(JournalState state, std::uint64_t sequence) const {
    ParaTransactionManifest r;
    r.schema = 2;
    r.target_name = "ann";
    r.capture_name = names.slot.filename();
    r.old = proof_of(old_generation);
    r.intended = proof_of(new_generation);
    r.sequence = sequence;
    r.journal_state = state;
    if (state == JournalState::Active) r.prior_sequence = sequence - 1;
    return r;
  }
  // The layout a completed publication of the new generation leaves.
  void published() const {
    para_layouts::write_generation(person(), new_generation);
    ASSERT_TRUE(validate_recyclable_slot(names.slot));
  }
  RecyclableNames names;
};

TEST_F(SettledPairs, ReceiptEmptiesWhatItSupersedes) {
  published();
  const std::string completed = encode_para_journal(record(JournalState::Completed, 4)).value();
  test::write(names.journal_a, completed);
  test::write(names.journal_b, encode_para_journal(record(JournalState::Active, 3)).value());
  ASSERT_TRUE(recover());
  EXPECT_EQ(test::read(names.journal_a), completed);
  EXPECT_EQ(fs::file_size(names.journal_b), 0u);

  // A malformed file beside a receipt that holds is emptied too; an unrelated older
  // receipt is not its predecessor and stays.
  test::write(names.journal_b, "{\"schema\": 2,");
  ASSERT_TRUE(recover());
  EXPECT_EQ(fs::file_size(names.journal_b), 0u);
  const std::string older = encode_para_journal(record(JournalState::Baseline, 0)).value();
  test::write(names.journal_b, older);
  const std::string before = disk();
  ASSERT_TRUE(recover());
  EXPECT_EQ(disk(), before);
}

TEST_F(SettledPairs, RefusedPairsTouchNothing) {
  published();
  auto bob = record(JournalState::Completed, 2);
  bob.target_name = "bob";
  const struct Case {
    const char* name;
    std::string a, b;
    std::string message;
  } cases[] = {
      {"active without its terminal", encode_para_journal(record(JournalState::Active, 2)).value(), "",
       "PARA active journal sequence is not monotonic"},
      {"odd terminal", encode_para_journal(record(JournalState::Completed, 3)).value(), "",
       "PARA terminal journal sequence is not monotonic"},
      {"unreadable bytes only", "x", "{",
       "PARA recyclable journals are malformed without an independent terminal receipt"},
      {"another person's record", encode_para_journal(bob).value(), "",
       "PARA recyclable journal pathname does not match its target"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::write(names.journal_a, c.a);
    test::write(names.journal_b, c.b);
    const std::string before = disk();
    auto refused = recover();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, c.message);
    EXPECT_EQ(disk(), before);
  }
}

// A settled pair whose person the user edited or removed: an idle layout is accepted
// as it is, anything else stops the pass with the receipt's own failure.
TEST_F(SettledPairs, StaleReceiptOfAnIdleLayout) {
  ASSERT_TRUE(validate_recyclable_slot(names.slot));
  test::write(names.journal_a, encode_para_journal(record(JournalState::Completed, 2)).value());
  for (const std::optional<Generation>& person_now : {std::optional(third_generation), std::optional<Generation>()}) {
    fs::remove_all(person());
    if (person_now) para_layouts::write_generation(person(), *person_now);
    const std::string before = disk();
    EXPECT_TRUE(recover());
    EXPECT_EQ(disk(), before);
  }
  // Not idle: something parked, an extra entry, or the other file in use.
  ASSERT_TRUE(validate_recyclable_slot(names.parked));
  EXPECT_FALSE(recover());
  fs::remove_all(names.parked);
  para_layouts::write_generation(person(), third_generation);
  test::write(person() / "notes.md", "x");
  EXPECT_FALSE(recover());
  fs::remove(person() / "notes.md");
  test::write(names.journal_b, encode_para_journal(record(JournalState::Baseline, 0)).value());
  EXPECT_FALSE(recover());
}

// A removed person back under its name beside its parked tombstone (made by hand,
// restored by a sync tool): the tombstone holds nothing and only the removal's receipt
// wants it, so the pass drops it and the layout is idle. Anything else parked, or a
// person that is not a plain generation, keeps the receipt's own failure.
TEST_F(SettledPairs, AReappearedPersonBesideItsParkedTombstone) {
  auto removal = record(JournalState::Completed, 2);
  removal.intended.reset();
  auto deleted_baseline = record(JournalState::Baseline, 4);
  deleted_baseline.baseline_deleted = true;
  deleted_baseline.baseline_parked = true;
  for (const auto& receipt : {removal, deleted_baseline}) {
    SCOPED_TRACE(receipt.sequence);
    fs::remove_all(space());
    fs::create_directories(space());
    fs::remove_all(person());
    ASSERT_TRUE(validate_recyclable_slot(names.slot));
    ASSERT_TRUE(validate_recyclable_slot(names.parked));
    test::write(names.journal_a, encode_para_journal(receipt).value());
    para_layouts::write_generation(person(), third_generation);
    const std::string journal = test::read(names.journal_a);
    auto recovered = recover();
    ASSERT_TRUE(recovered) << recovered.error().message;
    EXPECT_FALSE(fs::exists(fs::symlink_status(names.parked)));
    EXPECT_EQ(test::read(person() / "items.json"), third_generation.items);
    EXPECT_TRUE(is_zero_tombstone(names.slot));
    EXPECT_EQ(test::read(names.journal_a), journal);
    const std::string idle = disk();
    ASSERT_TRUE(recover());
    EXPECT_EQ(disk(), idle);
  }

  const std::function<void()> refusals[] = {
      [&] { test::write(names.parked / "summary.md", "x"); },
      [&] { test::write(person() / "notes.md", "mine"); },
      [&] { fs::remove(person() / "summary.md"); },
  };
  for (std::size_t i = 0; i < std::size(refusals); ++i) {
    SCOPED_TRACE(i);
    fs::remove_all(person());
    fs::remove_all(names.parked);
    ASSERT_TRUE(validate_recyclable_slot(names.parked));
    test::write(names.journal_a, encode_para_journal(removal).value());
    para_layouts::write_generation(person(), third_generation);
    refusals[i]();
    const std::string before = disk();
    EXPECT_FALSE(recover());
    EXPECT_EQ(disk(), before);
  }
}

// ---- Interrupted recyclable transactions ----------------------------------------------

enum class Person : std::uint8_t { Old, New, Absent };

class Interrupted : public SettledPairs {
 public:
  // The layout before a transaction, its baseline receipt and its active record, as the
  // exchange writes them: `intended` none is a deletion; `deleted` starts from a person
  // removed earlier, its tombstone parked.
  void begin(const std::optional<Generation>& intended, bool deleted = false, bool open_journal = true) {
    fs::remove_all(people());
    fs::remove_all(space());
    fs::create_directories(people());
    fs::create_directories(space());
    ASSERT_TRUE(validate_recyclable_slot(names.slot));
    if (deleted) {
      ASSERT_TRUE(validate_recyclable_slot(names.parked));
    } else {
      para_layouts::write_generation(person(), old_generation);
    }
    intended_ = intended;
    ParaTransactionManifest described;
    described.schema = 2;
    described.target_name = "ann";
    described.capture_name = names.slot.filename();
    described.old = proof_of(deleted ? Generation{"", ""} : old_generation);
    if (intended) described.intended = proof_of(*intended);
    described.slot_directory_identity = identity(names.slot);
    described.slot_items_identity = identity(names.slot / "items.json");
    described.slot_summary_identity = identity(names.slot / "summary.md");
    described.baseline_deleted = deleted;
    described.baseline_parked = deleted;
    described_ = described;
    if (!open_journal) return;
    auto opened = open_recyclable_transaction(people(), space(), described);
    ASSERT_TRUE(opened) << opened.error().message;
    record_ = opened->record;
  }
  static QmdObjectIdentity identity(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0);
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
  }
  // The steps of the interrupted transaction, in the order the exchange takes them.
  void refill() const {
    ASSERT_TRUE(
        refill_recyclable_slot(names.slot, {{"items.json", intended_->items}, {"summary.md", *intended_->summary}}));
  }
  void swap() const { ASSERT_TRUE(exchange_target_with_slot(people(), person(), space(), names.slot)); }
  void scrub(const ParaGenerationProof& proof) const { ASSERT_TRUE(enter_fixed_slot(names.slot, proof)); }
  void park() const { ASSERT_TRUE(park_public_tombstone(person(), names.parked)); }
  // A removal's one rename, cut off before the parked generation is emptied.
  void move_to_parked() const { fs::rename(person(), names.parked); }
  void empty_parked_member(std::string_view name) const { fs::resize_file(names.parked / name, 0); }
  void empty_member(std::string_view name) const { fs::resize_file(names.slot / name, 0); }
  void claim_slot() const { fs::rename(names.slot, person()); }

  // Settled: the pair's latest record is a receipt the layout passes, the slot a zero
  // tombstone, the parked name a tombstone exactly when the person is gone, the person
  // exactly the expected generation; a second pass changes nothing.
  void expect_settled(Person expected) {
    auto pair = read_journal_pair(names);
    ASSERT_TRUE(pair);
    auto side = resolve_journal_pair(space(), *pair);
    ASSERT_TRUE(side) << side.error().message;
    // No record at all: the transaction was cut off before its first journal step.
    if (*side) {
      const auto& current = **side == PairSide::A ? pair->a : pair->b;
      ASSERT_TRUE(is_terminal(*current.record));
      auto receipt = check_terminal_receipt(people(), space(), *current.record);
      EXPECT_TRUE(receipt) << receipt.error().message;
    }
    EXPECT_TRUE(is_zero_tombstone(names.slot));
    switch (expected) {
      case Person::Old: EXPECT_EQ(test::read(person() / "items.json"), old_generation.items); break;
      case Person::New: EXPECT_EQ(test::read(person() / "items.json"), intended_->items); break;
      case Person::Absent: EXPECT_FALSE(fs::exists(fs::symlink_status(person()))); break;
    }
    EXPECT_EQ(is_zero_tombstone(names.parked), expected == Person::Absent);
    EXPECT_EQ(fs::exists(fs::symlink_status(names.parked)), expected == Person::Absent);
    const std::string settled = disk();
    auto again = recover();
    EXPECT_TRUE(again) << again.error().message;
    EXPECT_EQ(disk(), settled);
  }

  Person person_now() const {
    if (!fs::exists(fs::symlink_status(person()))) return Person::Absent;
    const std::string items = test::read(person() / "items.json");
    if (items == old_generation.items) return Person::Old;
    EXPECT_EQ(items, intended_.value().items);
    return Person::New;
  }

  // A child runs `body` and is killed before its kill_at-th mutating file call, for
  // each kill_at in turn until the body runs to its end; after each kill two passes
  // settle the pair with the person in one of the `allowed` states.
  // With `whole_in_public`, every public file is also checked non-empty right after
  // each kill, before any recovery.
  void kill_matrix(const std::function<void()>& arrange, const std::function<bool()>& body,
                   std::set<Person> allowed, bool whole_in_public = false) {
    bool finished = false;
    std::set<Person> seen;
    for (int kill_at = 1; !finished && kill_at < 200; ++kill_at) {
      SCOPED_TRACE(fmt::format("killed before mutating call {}", kill_at));
      arrange();
      if (HasFatalFailure()) return;
      orvane::test_support::ForkedChild child([&] {
        int reached = 0;
        const pfs::seam::ScopedHook hook([&](std::string_view point) {
          if (point.starts_with("before ") && ++reached == kill_at) ::raise(SIGKILL);
        });
        return body() ? 0 : 1;
      });
      ASSERT_TRUE(child.started());
      const int status = child.wait();
      finished = status == 0;
      ASSERT_TRUE(finished || status == -1) << "the child failed on its own";
      if (whole_in_public && fs::exists(fs::symlink_status(person()))) {
        for (std::string_view name : {"items.json", "summary.md"})
          EXPECT_NE(test::read(person() / std::string(name)), "") << name << " is public and empty";
      }
      auto recovered = recover();
      ASSERT_TRUE(recovered) << recovered.error().message;
      const Person now = person_now();
      EXPECT_TRUE(allowed.contains(now));
      seen.insert(now);
      expect_settled(now);
    }
    EXPECT_TRUE(finished);
    EXPECT_EQ(seen, allowed);
  }

  // The transaction from its opening to its completion, through the slot steps.
  bool replace_person() const {
    auto t = open_recyclable_transaction(people(), space(), described_);
    return t &&
           refill_recyclable_slot(names.slot,
                                  {{"items.json", intended_->items}, {"summary.md", *intended_->summary}}) &&
           exchange_target_with_slot(people(), person(), space(), names.slot) &&
           enter_fixed_slot(names.slot, proof_of(old_generation)) &&
           complete_recyclable_transaction(*t, people(), space(), false);
  }
  // A removal as earlier builds made it: a tombstone swapped into public view, then
  // parked. Its layouts must still recover.
  bool delete_person() const {
    auto t = open_recyclable_transaction(people(), space(), described_);
    return t && exchange_target_with_slot(people(), person(), space(), names.slot) &&
           enter_fixed_slot(names.slot, proof_of(old_generation)) && park_public_tombstone(person(), names.parked) &&
           complete_recyclable_transaction(*t, people(), space(), true);
  }
  // A removal as it is made now: the person renamed to the parked name, emptied there.
  bool park_person() const {
    auto t = open_recyclable_transaction(people(), space(), described_);
    return t && park_public_generation(person(), names.parked, proof_of(old_generation)) &&
           complete_recyclable_transaction(*t, people(), space(), true);
  }
  bool recreate_person() const {
    auto t = open_recyclable_transaction(people(), space(), described_);
    if (!t) return false;
    auto refilled =
        refill_recyclable_slot(names.slot, {{"items.json", intended_->items}, {"summary.md", *intended_->summary}});
    if (!refilled) return false;
    auto moved = claim_exact_generation(names.slot, person(), refilled->directory.get());
    auto parked = verify_zero_tombstone(names.parked);
    if (!moved || !*moved || !parked) return false;
    auto back = claim_exact_generation(names.parked, names.slot, parked->get());
    return back && *back && complete_recyclable_transaction(*t, people(), space(), false);
  }

  // The same transactions as the layout writer runs them.
  bool exchange_person() const {
    auto inspection = inspect_para_person(person());
    if (!inspection) return false;
    const auto items = intended_ ? std::optional(intended_->items) : std::nullopt;
    const auto summary = intended_ ? intended_->summary : std::nullopt;
    return exchange_recyclable_generation(person(), space(), *inspection, items, summary, nullptr).has_value();
  }
  bool exchange_refused() const {
    auto inspection = inspect_para_person(person());
    if (!inspection) return false;
    const ParaPublicationCheck check{
        [] { return std::expected<void, KnowledgeError>(knowledge_error("PARA publication source changed")); },
        [](std::string_view) { return std::expected<void, KnowledgeError>{}; }};
    return !exchange_recyclable_generation(person(), space(), *inspection, intended_->items, intended_->summary,
                                           &check);
  }
  bool recreate_through_exchange() const {
    return recreate_recyclable_generation(person(), space(), intended_->items, *intended_->summary, nullptr)
        .has_value();
  }

  std::optional<Generation> intended_;
  ParaTransactionManifest record_;
  ParaTransactionManifest described_;
};

// Every layout an interrupted transaction can leave, recovered. Among them the layouts
// a transaction that changed something leaves (the slot refilled, the exchange done, a
// deletion under way): their receipt no longer matches, and recovery goes on from what
// it observes instead of stopping there.
TEST_F(Interrupted, EachLayoutIsFinishedOrUndone) {
  const struct Case {
    const char* name;
    std::optional<Generation> intended;
    bool deleted;
    std::function<void(Interrupted&)> steps;
    Person expected;
  } cases[] = {
      {"nothing changed yet", new_generation, false, [](Interrupted&) {}, Person::Old},
      {"slot refilled", new_generation, false, [](Interrupted& t) { t.refill(); }, Person::New},
      {"slot refilled, items revoked", revoked_generation, false, [](Interrupted& t) { t.refill(); }, Person::Old},
      {"refill cut off", new_generation, false,
       [](Interrupted& t) {
         t.refill();
         t.empty_member("summary.md");
       },
       Person::Old},
      {"exchanged", new_generation, false,
       [](Interrupted& t) {
         t.refill();
         t.swap();
       },
       Person::New},
      {"exchanged, items revoked", revoked_generation, false,
       [](Interrupted& t) {
         t.refill();
         t.swap();
       },
       Person::Old},
      {"exchanged, old half scrubbed", new_generation, false,
       [](Interrupted& t) {
         t.refill();
         t.swap();
         t.empty_member("items.json");
       },
       Person::New},
      {"exchanged and scrubbed", new_generation, false,
       [](Interrupted& t) {
         t.refill();
         t.swap();
         t.scrub(proof_of(old_generation));
       },
       Person::New},
      {"exchanged and scrubbed, items revoked", revoked_generation, false,
       [](Interrupted& t) {
         t.refill();
         t.swap();
         t.scrub(proof_of(old_generation));
       },
       Person::Absent},
      {"revoked successor half scrubbed", revoked_generation, false,
       [](Interrupted& t) {
         t.refill();
         t.empty_member("items.json");
       },
       Person::Old},
      {"revoked old exchanged out for removal", revoked_generation, false, [](Interrupted& t) { t.swap(); },
       Person::Absent},
      {"deletion begun", {}, false, [](Interrupted&) {}, Person::Old},
      {"deletion exchanged", {}, false, [](Interrupted& t) { t.swap(); }, Person::Absent},
      {"deletion half scrubbed", {}, false,
       [](Interrupted& t) {
         t.swap();
         t.empty_member("summary.md");
       },
       Person::Absent},
      {"deletion scrubbed", {}, false,
       [](Interrupted& t) {
         t.swap();
         t.scrub(proof_of(old_generation));
       },
       Person::Absent},
      {"deletion parked", {}, false,
       [](Interrupted& t) {
         t.swap();
         t.scrub(proof_of(old_generation));
         t.park();
       },
       Person::Absent},
      {"deletion moved whole to the parked name", {}, false, [](Interrupted& t) { t.move_to_parked(); },
       Person::Absent},
      {"deletion half emptied at the parked name", {}, false,
       [](Interrupted& t) {
         t.move_to_parked();
         t.empty_parked_member("items.json");
       },
       Person::Absent},
      {"revoked successor moved to the parked name", revoked_generation, false,
       [](Interrupted& t) {
         t.refill();
         t.swap();
         t.scrub(proof_of(old_generation));
         t.move_to_parked();
       },
       Person::Absent},
      {"revoked old moved to the parked name", revoked_generation, false,
       [](Interrupted& t) { t.move_to_parked(); }, Person::Absent},
      {"recreation refilled", new_generation, true, [](Interrupted& t) { t.refill(); }, Person::New},
      {"recreation refilled, items revoked", revoked_generation, true, [](Interrupted& t) { t.refill(); },
       Person::Absent},
      {"recreation claimed", new_generation, true,
       [](Interrupted& t) {
         t.refill();
         t.claim_slot();
       },
       Person::New},
      {"recreation claimed, items revoked", revoked_generation, true,
       [](Interrupted& t) {
         t.refill();
         t.claim_slot();
       },
       Person::Absent},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    begin(c.intended, c.deleted);
    if (HasFatalFailure()) return;
    c.steps(*this);
    auto recovered = recover();
    ASSERT_TRUE(recovered) << recovered.error().message;
    expect_settled(c.expected);
  }
}

// When neither generation passes any more, the person is removed whatever the layout.
TEST_F(Interrupted, NothingAuthorizedRemovesThePerson) {
  const struct Case {
    const char* name;
    std::function<void(Interrupted&)> steps;
  } cases[] = {
      {"slot refilled", [](Interrupted& t) { t.refill(); }},
      {"exchanged", [](Interrupted& t) { t.refill(); t.swap(); }},
      {"refill cut off", [](Interrupted& t) { t.refill(); t.empty_member("summary.md"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    begin(new_generation);
    c.steps(*this);
    auto recovered = recover(ParaRecoveryContext{});
    ASSERT_TRUE(recovered) << recovered.error().message;
    expect_settled(Person::Absent);
  }
}

// A caller that rewrites the people right after recovery keeps the generation an
// interrupted transaction left public, even when nothing passes: the old person over a
// successor still being written, the successor once exchanged. Removing the person
// would take every other meeting's facts along. A whole successor not yet exchanged is
// still judged as before.
TEST_F(Interrupted, ARewriteThatFollowsKeepsThePublicGeneration) {
  const struct Case {
    const char* name;
    std::function<void(Interrupted&)> steps;
    Person expected;
  } cases[] = {
      {"summary not yet written", [](Interrupted& t) { t.refill(); t.empty_member("summary.md"); }, Person::Old},
      {"items cut off midway",
       [](Interrupted& t) {
         t.refill();
         t.empty_member("summary.md");
         fs::resize_file(t.names.slot / "items.json", t.intended_->items.size() / 2);
       },
       Person::Old},
      {"slot refilled", [](Interrupted& t) { t.refill(); }, Person::Absent},
      {"exchanged", [](Interrupted& t) { t.refill(); t.swap(); }, Person::New},
      {"exchanged, old half scrubbed",
       [](Interrupted& t) {
         t.refill();
         t.swap();
         t.empty_member("items.json");
       },
       Person::New},
      {"exchanged and scrubbed",
       [](Interrupted& t) {
         t.refill();
         t.swap();
         t.scrub(proof_of(old_generation));
       },
       Person::New},
  };
  ParaRecoveryContext rewriting;
  rewriting.rewrite_follows = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    begin(new_generation);
    if (HasFatalFailure()) return;
    c.steps(*this);
    auto recovered = recover(rewriting);
    ASSERT_TRUE(recovered) << recovered.error().message;
    expect_settled(c.expected);
  }
}

TEST_F(Interrupted, BaselineCheckAnswersFromTheLayout) {
  begin(new_generation);
  auto pair = read_journal_pair(names).value();
  const fs::path active_path = pair.b.kind == RecyclableJournalRead::Kind::Record ? names.journal_b : names.journal_a;
  auto held = [&] { return OpenParaJournal{record_, active_path, open_regular_file_rw(active_path).value()}; };
  EXPECT_TRUE(baseline_still_holds(people(), space(), held()).value());
  refill();
  EXPECT_FALSE(baseline_still_holds(people(), space(), held()).value());
  swap();
  EXPECT_FALSE(baseline_still_holds(people(), space(), held()).value());
  // Only a receipt that cannot be read is an error.
  const fs::path other = active_path == names.journal_a ? names.journal_b : names.journal_a;
  fs::remove(other);
  fs::create_directory(other);
  EXPECT_FALSE(baseline_still_holds(people(), space(), held()));
}

TEST_F(Interrupted, UntrustedRecordsTouchNothing) {
  begin(new_generation);
  refill();
  auto pair = read_journal_pair(names).value();
  const fs::path active_path = pair.b.kind == RecyclableJournalRead::Kind::Record ? names.journal_b : names.journal_a;
  const struct Case {
    const char* name;
    std::function<void(ParaTransactionManifest&)> change;
    std::string message;
  } cases[] = {
      {"stage names another directory", [](ParaTransactionManifest& r) { r.stage_name = ".orvane-person-publish-x"; },
       "PARA recyclable transaction manifest is invalid"},
      {"slot outside the namespace", [](ParaTransactionManifest& r) { r.capture_name = "../.orvane-person-slot-v2-x"; },
       "PARA recyclable transaction manifest is invalid"},
      {"another target's slot",
       [this](ParaTransactionManifest& r) {
         r.capture_name = recyclable_names(space(), "bob").value().slot.filename();
       },
       "PARA recyclable transaction selected the wrong fixed slot"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ParaTransactionManifest r = record_;
    c.change(r);
    OpenParaJournal active{r, active_path, open_regular_file_rw(active_path).value()};
    const std::string before = disk();
    auto refused = recover_recyclable_transaction(people(), space(), authorizing(), active);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, c.message);
    EXPECT_EQ(disk(), before);
  }
}

// A child killed before each mutating call of a transaction, then recovered twice:
// the transactions built from the slot steps one by one, and as the layout writer runs
// them through its exchange.
struct KillCase {
  const char* name;
  std::optional<Generation> intended;
  bool deleted;
  bool (Interrupted::*body)() const;
  std::set<Person> allowed;
  bool whole_in_public = true;  // no kill leaves an empty public file
};
const KillCase kill_cases[] = {
    {"replacement", new_generation, false, &Interrupted::replace_person, {Person::Old, Person::New}},
    {"deletion", {}, false, &Interrupted::delete_person, {Person::Old, Person::Absent}, false},
    {"removal_through_the_parked_name", {}, false, &Interrupted::park_person, {Person::Old, Person::Absent}},
    {"recreation_from_a_parked_tombstone", new_generation, true, &Interrupted::recreate_person,
     {Person::Absent, Person::New}},
    {"exchange", new_generation, false, &Interrupted::exchange_person, {Person::Old, Person::New}},
    {"exchange_removing_the_person", {}, false, &Interrupted::exchange_person, {Person::Old, Person::Absent}},
    {"exchange_refused_at_the_publication_boundary", revoked_generation, false, &Interrupted::exchange_refused,
     {Person::Old}},
    {"recreation_through_the_exchange", new_generation, true, &Interrupted::recreate_through_exchange,
     {Person::Absent, Person::New}},
};

class KillMatrix : public Interrupted, public ::testing::WithParamInterface<KillCase> {};

TEST_P(KillMatrix, RecoveryTwiceSettlesThePair) {
  const KillCase& c = GetParam();
  kill_matrix([&] { begin(c.intended, c.deleted, false); }, [&] { return (this->*c.body)(); }, c.allowed,
              c.whole_in_public);
}

INSTANTIATE_TEST_SUITE_P(Transactions, KillMatrix, ::testing::ValuesIn(kill_cases),
                         [](const ::testing::TestParamInfo<KillCase>& info) { return info.param.name; });

// Recovery itself killed before each of its mutating calls, then run twice more: a
// completion, a retirement after scrubbing a cut-off refill, and, with the source
// edited, an undo whose revoked generation never stays public while the old one,
// still authorized, is public again however far the first pass got; two removals, of a
// successor that is no longer authorized and of a person cut off at its parked name.
// No pass ever shows an empty public file.
struct RecoveryKillCase {
  const char* name;
  std::optional<Generation> intended;
  void (*steps)(Interrupted&);
  Person expected;
};
const RecoveryKillCase recovery_kill_cases[] = {
    {"completion", new_generation,
     [](Interrupted& t) {
       t.refill();
       t.swap();
     },
     Person::New},
    {"undo_of_a_revoked_successor", revoked_generation,
     [](Interrupted& t) {
       t.refill();
       t.swap();
     },
     Person::Old},
    {"retirement_after_a_cut_off_refill", new_generation,
     [](Interrupted& t) {
       t.refill();
       t.empty_member("summary.md");
     },
     Person::Old},
    {"removal_of_a_revoked_successor", revoked_generation,
     [](Interrupted& t) {
       t.refill();
       t.swap();
       t.scrub(proof_of(old_generation));
     },
     Person::Absent},
    {"removal_cut_off_at_the_parked_name", std::nullopt,
     [](Interrupted& t) {
       t.move_to_parked();
       t.empty_parked_member("summary.md");
     },
     Person::Absent},
};

class KillInsideRecovery : public Interrupted, public ::testing::WithParamInterface<RecoveryKillCase> {};

TEST_P(KillInsideRecovery, TwoMorePassesSettleThePair) {
  const RecoveryKillCase& c = GetParam();
  kill_matrix(
      [&] {
        begin(c.intended);
        c.steps(*this);
      },
      [&] { return recover().has_value(); }, {c.expected}, true);
}

INSTANTIATE_TEST_SUITE_P(Recoveries, KillInsideRecovery, ::testing::ValuesIn(recovery_kill_cases),
                         [](const ::testing::TestParamInfo<RecoveryKillCase>& info) { return info.param.name; });

}  // namespace para_recovery_test
}  // namespace orvane::knowledge
