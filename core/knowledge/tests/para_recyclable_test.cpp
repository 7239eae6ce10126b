#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/knowledge/para_recyclable.hpp"
#include "orvane/knowledge/para_slots.hpp"
#include "orvane/storage/policy_fs/seam.hpp"
#include "para_exchange.hpp"
#include "para_generation.hpp"
#include "para_journal_file.hpp"
#include "para_journal_pair.hpp"
#include "scratch.hpp"
#include "orvane/test_support/forked.hpp"

// Named apart: the folder's test files compile a few to a unit.
namespace orvane::knowledge::para_recyclable_tests {
namespace {

namespace fs = std::filesystem;
namespace pfs = storage::policy_fs;
using Kind = RecyclableJournalRead::Kind;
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

bool absent(const fs::path& path) { return !fs::exists(fs::symlink_status(path)); }

const std::string old_items = R"(["old"])";
const std::string old_summary = "# Ana\n\nold\n";
const std::string new_items = R"(["new"])";
const std::string new_summary = "# Ana\n\nnew\n";

// A check that answers as told, counting its calls.
struct Verdicts {
  std::optional<std::string> successor_refusal;
  std::optional<std::string> prior_refusal;
  ParaPublicationCheck check() const {
    return {[this]() -> std::expected<void, KnowledgeError> {
              if (successor_refusal) return knowledge_error(*successor_refusal);
              return {};
            },
            [this](std::string_view) -> std::expected<void, KnowledgeError> {
              if (prior_refusal) return knowledge_error(*prior_refusal);
              return {};
            }};
  }
};

class ParaRecyclable : public ::testing::Test {
 protected:
  void SetUp() override { publish_by_hand(old_items, old_summary); }

  void publish_by_hand(std::string_view items, std::string_view summary) {
    write(person / "items.json", items);
    write(person / "summary.md", summary);
  }
  ParaPersonInspection inspect() {
    auto inspection = inspect_para_person(person);
    EXPECT_TRUE(inspection) << inspection.error().message;
    return std::move(*inspection);
  }
  std::string replace(const ParaPublicationCheck* check = nullptr) {
    return failure(exchange_recyclable_generation(person, ns, inspect(), new_items, new_summary, check));
  }
  std::string remove() {
    return failure(exchange_recyclable_generation(person, ns, inspect(), std::nullopt, std::nullopt, nullptr));
  }
  std::string recreate(const ParaPublicationCheck* check = nullptr) {
    return failure(recreate_recyclable_generation(person, ns, new_items, new_summary, check));
  }

  // The pair's newest record, as "<state> <sequence>[ intended]", and "-" for the other.
  std::string journal() {
    auto pair = read_journal_pair(journals);
    if (!pair) return pair.error().message;
    auto side = resolve_journal_pair(ns, *pair);
    if (!side) return side.error().message;
    if (!*side) return "none";
    const auto& newest = **side == PairSide::A ? pair->a : pair->b;
    const auto& other = **side == PairSide::A ? pair->b : pair->a;
    const auto& r = *newest.record;
    const char* state = r.journal_state == JournalState::Baseline   ? "baseline"
                        : r.journal_state == JournalState::Active ? "active"
                                                                    : "completed";
    return fmt::format("{} {}{}{}", state, r.sequence, r.intended ? " intended" : "",
                       other.kind == Kind::Absent ? "" : " +other");
  }

  void expect_public(std::string_view items, std::string_view summary) {
    EXPECT_EQ(entries(person), (std::vector<std::string>{"items.json", "summary.md"}));
    EXPECT_EQ(read(person / "items.json"), items);
    EXPECT_EQ(read(person / "summary.md"), summary);
  }

  orvane::test_support::TempDir dir;
  fs::path people = dir.path() / "kb" / "areas" / "people";
  fs::path person = people / "ana";
  fs::path ns = dir.path() / "ns";
  RecyclableSlotPaths names = recyclable_slot_paths(ns, person).value();
  RecyclableNames journals = recyclable_names(ns, "ana").value();
};

TEST_F(ParaRecyclable, ReplacementPublishesTheSuccessorAndEmptiesTheSlot) {
  ASSERT_EQ(replace(), "ok");
  expect_public(new_items, new_summary);
  EXPECT_TRUE(is_zero_tombstone(names.slot));
  EXPECT_TRUE(absent(names.parked));
  EXPECT_EQ(journal(), "completed 2 intended");

  // The next replacement reuses the same slot objects.
  const auto items_inode = inode_of(names.slot / "items.json");
  publish_by_hand(new_items, new_summary);
  ASSERT_EQ(failure(exchange_recyclable_generation(person, ns, inspect(), old_items, old_summary, nullptr)), "ok");
  EXPECT_EQ(inode_of(person / "items.json"), items_inode);
  EXPECT_EQ(journal(), "completed 4 intended");
}

TEST_F(ParaRecyclable, RemovalParksTheTombstone) {
  ASSERT_EQ(remove(), "ok");
  EXPECT_TRUE(absent(person));
  EXPECT_TRUE(is_zero_tombstone(names.slot));
  EXPECT_TRUE(is_zero_tombstone(names.parked));
  EXPECT_EQ(journal(), "completed 2");
}

TEST_F(ParaRecyclable, RecreationAfterARemovalReusesTheParkedTombstone) {
  ASSERT_EQ(remove(), "ok");
  const auto parked = inode_of(names.parked);
  ASSERT_EQ(recreate(), "ok");
  expect_public(new_items, new_summary);
  EXPECT_EQ(inode_of(names.slot), parked);
  EXPECT_TRUE(is_zero_tombstone(names.slot));
  EXPECT_TRUE(absent(names.parked));
  EXPECT_EQ(journal(), "completed 4 intended");
}

TEST_F(ParaRecyclable, RecreationOfANewPersonMakesAFreshSlot) {
  fs::remove_all(person);
  ASSERT_EQ(recreate(), "ok");
  expect_public(new_items, new_summary);
  EXPECT_TRUE(is_zero_tombstone(names.slot));
  EXPECT_EQ(journal(), "completed 2 intended");
}

// A person deleted by the user after its last publication can be written again.
TEST_F(ParaRecyclable, RecreationAfterTheUserDeletedThePerson) {
  ASSERT_EQ(replace(), "ok");
  fs::remove_all(person);
  ASSERT_EQ(recreate(), "ok");
  expect_public(new_items, new_summary);
  EXPECT_EQ(journal(), "completed 6 intended");
}

TEST_F(ParaRecyclable, RefusalsBeforeTheJournalChangeNothing) {
  const struct Case {
    const char* name;
    std::function<void()> arrange;
    std::optional<std::string> items, summary;
    std::string want;
  } cases[] = {
      {"a legacy generation without summary", [&] { fs::remove(person / "summary.md"); }, new_items, new_summary,
       "legacy PARA generation must be reconciled before fixed-slot recycling"},
      {"one successor member", [] {}, new_items, std::nullopt, "PARA successor generation was incomplete"},
      {"a leftover parked tombstone", [&] { ASSERT_TRUE(validate_recyclable_slot(names.parked)); }, new_items,
       new_summary, "PARA parked deletion tombstone is inconsistent with an active person"},
      {"a successor past the aggregate bound", [] {}, std::string(successor_byte_bound, 'x'), "y",
       "PARA successor exceeded the aggregate reconciliation byte bound"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(ns);
    fs::remove_all(person);
    publish_by_hand(old_items, old_summary);
    c.arrange();
    auto inspection = inspect_para_person(person);
    ASSERT_TRUE(inspection) << inspection.error().message;
    EXPECT_EQ(failure(exchange_recyclable_generation(person, ns, *inspection, c.items, c.summary, nullptr)), c.want);
    EXPECT_EQ(read(person / "items.json"), old_items);
    EXPECT_TRUE(absent(journals.journal_a));
    EXPECT_TRUE(absent(journals.journal_b));
  }
}

TEST_F(ParaRecyclable, APersonChangedSinceItsInspectionIsLeftAlone) {
  auto inspection = inspect();
  publish_by_hand(R"(["edited"])", old_summary);
  EXPECT_EQ(failure(exchange_recyclable_generation(person, ns, inspection, new_items, new_summary, nullptr)),
            "PARA person changed before its recyclable exchange");
  EXPECT_EQ(read(person / "items.json"), R"(["edited"])");
}

// A refused successor whose predecessor still passes leaves the predecessor public.
TEST_F(ParaRecyclable, RefusedSuccessorKeepsAnAuthorizedPredecessor) {
  const Verdicts verdicts{"PARA publication source changed at the publication boundary", std::nullopt};
  const auto check = verdicts.check();
  EXPECT_EQ(replace(&check), "PARA publication source changed at the publication boundary");
  expect_public(old_items, old_summary);
  EXPECT_TRUE(is_zero_tombstone(names.slot));
  EXPECT_TRUE(absent(names.parked));
  EXPECT_EQ(journal(), "baseline 0 intended");
}

TEST_F(ParaRecyclable, RefusedSuccessorAndPredecessorRetractThePerson) {
  const Verdicts verdicts{"PARA publication source is no longer strictly authorized",
                          "PARA publication source is no longer strictly authorized"};
  const auto check = verdicts.check();
  EXPECT_EQ(replace(&check),
            "PARA successor authorization failed (PARA publication source is no longer strictly authorized); the "
            "prior generation was retracted into fixed zero tombstones");
  EXPECT_TRUE(absent(person));
  EXPECT_TRUE(is_zero_tombstone(names.slot));
  EXPECT_TRUE(is_zero_tombstone(names.parked));
  EXPECT_EQ(journal(), "completed 2");
}

TEST_F(ParaRecyclable, RefusedRecreationPublishesNothing) {
  fs::remove_all(person);
  const Verdicts verdicts{"PARA publication record is absent from live provenance", std::nullopt};
  const auto check = verdicts.check();
  EXPECT_EQ(recreate(&check), "PARA publication record is absent from live provenance");
  EXPECT_TRUE(absent(person));
  EXPECT_TRUE(is_zero_tombstone(names.slot));
  EXPECT_EQ(journal(), "baseline 0 intended");
}

// The published directory no longer holds what was written: the suspect and the
// intended bytes are kept privately, and the person is left removed.
TEST_F(ParaRecyclable, UnprovenSuccessorIsKeptPrivately) {
  bool tampered = false;
  std::string result;
  {
    const pfs::seam::ScopedHook hook([&](std::string_view point) {
      if (point != "after renameat2" || tampered) return;
      tampered = true;
      write(person / "items.json", "tampered");
    });
    result = replace();
  }
  ASSERT_TRUE(tampered);
  EXPECT_TRUE(result.starts_with("PARA recyclable successor proof failed (")) << result;
  EXPECT_NE(result.find("; suspect exact generation claim=.orvane-person-failed-"), std::string::npos) << result;
  const auto retained = result.substr(result.find("intended bytes retained at ") + 27);
  EXPECT_EQ(read(fs::path(retained) / "items.json"), new_items);
  EXPECT_TRUE(absent(person));
  EXPECT_TRUE(is_zero_tombstone(names.slot));
  EXPECT_TRUE(is_zero_tombstone(names.parked));
  EXPECT_EQ(journal(), "completed 2");
}

// In every transaction each rename or exchange comes right after a sync (the files it
// publishes are on the device) and is followed by the sync of its directories.
TEST_F(ParaRecyclable, RenamesSitBetweenSyncs) {
  const struct Case {
    const char* name;
    std::function<void()> arrange;
    std::function<std::string()> run;
  } cases[] = {
      {"replacement", [] {}, [&] { return replace(); }},
      {"removal", [] {}, [&] { return remove(); }},
      {"recreation with a parked tombstone", [&] { ASSERT_EQ(remove(), "ok"); }, [&] { return recreate(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir.path() / "kb");
    fs::remove_all(ns);
    publish_by_hand(old_items, old_summary);
    c.arrange();
    std::vector<std::string> log;
    {
      const pfs::seam::ScopedHook hook([&](std::string_view point) {
        if (point == "after fsync" || point.ends_with("renameat2") || point == "after write") log.emplace_back(point);
      });
      ASSERT_EQ(c.run(), "ok");
    }
    int renames = 0;
    for (std::size_t i = 0; i < log.size(); ++i) {
      if (log[i] != "before renameat2") continue;
      ++renames;
      ASSERT_GT(i, 0u);
      ASSERT_LT(i + 2, log.size());
      EXPECT_EQ(log[i - 1], "after fsync");
      EXPECT_EQ(log[i + 1], "after renameat2");
      EXPECT_EQ(log[i + 2], "after fsync");
    }
    EXPECT_GE(renames, 1);
  }
}

// The points just before each call that changes a file or a name. A process that dies
// before an fsync leaves what it would leave just after the change before it, so the
// syncs themselves are not stops.
bool mutating(std::string_view point) {
  return point == "before write" || point == "before renameat2" || point == "before ftruncate" ||
         point == "before mkdirat" || point == "before creating open" || point == "knowledge.journal_bound" ||
         point == "knowledge.journal_truncated" || point == "knowledge.journal_reset_truncated";
}

// A child killed before each mutating call of each transaction in turn: the public
// person is always one whole generation or nothing (never a file emptied), a refused
// successor is never public, and the pair still resolves for recovery.
TEST_F(ParaRecyclable, KilledAtEachStep) {
  const struct Scenario {
    const char* name;
    std::function<void()> arrange;
    std::function<std::string()> run;
    bool refused;
    bool tampered = false;  // the published directory is changed under the exchange
  } scenarios[] = {
      {"replacement", [] {}, [&] { return replace(); }, false},
      {"removal", [] {}, [&] { return remove(); }, false},
      {"recreation without a parked tombstone", [&] { fs::remove_all(person); }, [&] { return recreate(); }, false},
      {"recreation with a parked tombstone", [&] { ASSERT_EQ(remove(), "ok"); }, [&] { return recreate(); }, false},
      {"refusal",
       [] {},
       [&] {
         const Verdicts verdicts{"refused", "refused"};
         const auto check = verdicts.check();
         return replace(&check);
       },
       true},
      {"successor-proof failure", [] {}, [&] { return replace(); }, false, true},
  };
  for (const auto& s : scenarios) {
    for (int stop = 1;; ++stop) {
      SCOPED_TRACE(fmt::format("{}, killed at point {}", s.name, stop));
      fs::remove_all(dir.path() / "kb");
      fs::remove_all(ns);
      publish_by_hand(old_items, old_summary);
      s.arrange();
      orvane::test_support::ForkedChild child([&] {
        int reached = 0;
        bool changed = false;
        const pfs::seam::ScopedHook hook([&](std::string_view point) {
          if (mutating(point) && ++reached == stop) ::_exit(99);
          if (s.tampered && !changed && point == "after renameat2") {
            changed = true;
            std::ofstream(person / "items.json", std::ios::app) << "tampered";
          }
        });
        s.run();
        return 0;
      });
      ASSERT_TRUE(child.started());
      const int status = child.wait();
      if (status == 0) break;  // the run finished before this point
      ASSERT_EQ(status, 99);

      if (!absent(person)) {
        const auto now = read(person / "items.json");
        const bool whole = (s.tampered && now == new_items + "tampered") || (now == old_items && read(person / "summary.md") == old_summary) ||
                           (now == new_items && read(person / "summary.md") == new_summary);
        EXPECT_TRUE(whole) << now;
        if (s.refused) {
          EXPECT_NE(now, new_items);
        }
      }
      const auto state = journal();
      EXPECT_TRUE(state.starts_with("baseline") || state.starts_with("active") || state.starts_with("completed") ||
                  state == "none")
          << state;
      ASSERT_LT(stop, 200);
    }
  }
}

}  // namespace
}  // namespace orvane::knowledge::para_recyclable_tests
