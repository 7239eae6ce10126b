// Loading the correction stores: golden revisions, what each store contributes, and the
// sentence of every store that cannot be used.
#include "orvane/graph_projection/corrections.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "orvane/graph/overlays.hpp"
#include "orvane/test_support/env.hpp"

namespace corrections_test {

namespace fs = std::filesystem;
using namespace orvane::graph_projection;
namespace graph = orvane::graph;
using orvane::test_support::TempDir;
using orvane::test_support::write_text;

// SHA-256 of the tag, a zero byte and a zero presence byte.
constexpr const char* missing_vocabulary = "034ef9034b9d6ff087bd980ad1bb00a047b3f07539a1d678521c73ed88491a6f";
// ... and with presence 1, the length 2 and "\n\n".
constexpr const char* blank_vocabulary = "c9519e2fd0c13990c3c445a0274fecd654f4ee59c8f9e6cd37c5022a7d536c76";
// An overlay store without speaker rows.
constexpr const char* empty_overlays = "d4c62ebd03f72b4740a02f2a3de26bfd5bd9b0861150770abf8b578125b81f36";

constexpr const char* people_toml =
    "[[entries]]\nkind = \"person\"\ncanonical = \"  Zoë O'Neil \"\naliases = [\"Zoe\"]\n"
    "[[entries]]\nkind = \"organization\"\ncanonical = \"Acme\"\n"
    "[[entries]]\nkind = \"person\"\ncanonical = \"   \"\n";

class Corrections : public ::testing::Test {
 public:  // the cases' arrangements reach the stores
  TempDir dir;
  fs::path home = fs::canonical(dir.path()) / "home";
  CorrectionStorePaths stores{home / "vocabulary.toml", home / "overlays.db"};
  ProjectionBudget budget;
  ProjectionDeadline deadline = ProjectionDeadline::after(std::chrono::seconds(120));

  void SetUp() override { fs::create_directories(home); }

  std::expected<CorrectionInputs, GraphError> load() {
    return load_corrections(stores, orvane::note::markdown::ActiveCorpusBudget::standard(), budget, deadline);
  }
  CorrectionInputs load_ok() {
    auto loaded = load();
    EXPECT_TRUE(loaded) << (loaded ? "" : loaded.error().text());
    return loaded ? std::move(*loaded) : CorrectionInputs{};
  }
};

TEST_F(Corrections, GoldenRevisionsOfAMissingAndABlankVocabulary) {
  EXPECT_EQ(vocabulary_revision_digest(std::nullopt), missing_vocabulary);
  EXPECT_EQ(vocabulary_revision_digest("\n\n"), blank_vocabulary);

  auto missing = load_ok();
  EXPECT_TRUE(missing.people.empty());
  EXPECT_EQ(missing.speaker_corrections.revision, empty_overlays);
  EXPECT_EQ(missing.correction_revision, "aa948ac0621173569d81c638092d71e8f0a029a384ca6457debf567404c30113");
  EXPECT_EQ(missing.correction_revision, correction_revision_digest(missing_vocabulary, empty_overlays));

  write_text(stores.vocabulary, "\n\n");
  auto blank = load_ok();
  EXPECT_TRUE(blank.people.empty());
  EXPECT_EQ(blank.correction_revision, "8202c71488325900e85d3a91676696f3187a32665700bb238a86abd8bd766ee3");
}

TEST_F(Corrections, PeopleAreTheTrimmedPersonEntriesAndACommentChangesTheRevision) {
  write_text(stores.vocabulary, people_toml);
  auto first = load_ok();
  ASSERT_EQ(first.people.size(), 1u);
  EXPECT_EQ(first.people[0].label, "Zoë O'Neil");
  EXPECT_EQ(first.people[0].slug, "zoë-o-neil");
  EXPECT_EQ(first.people[0].aliases, std::vector<std::string>{"Zoe"});
  // Two paths, then the person: 1 alias + 2 items and its three texts.
  EXPECT_EQ(budget.items, 3u);
  EXPECT_EQ(budget.retained_path_bytes, stores.vocabulary.native().size() + stores.overlays.native().size());

  write_text(stores.vocabulary, std::string(people_toml) + "# the same people\n");
  auto commented = load_ok();
  EXPECT_EQ(commented.people, first.people);
  EXPECT_NE(commented.correction_revision, first.correction_revision);
}

// A reload of the same bytes takes the earlier people, charged again; changed bytes are
// read afresh, whatever the earlier load held.
TEST_F(Corrections, AReloadOfTheSameBytesTakesTheEarlierPeople) {
  write_text(stores.vocabulary, people_toml);
  const auto first = load_ok();
  const ProjectionBudget once = budget;
  CorrectionInputs earlier = first;
  earlier.people[0].aliases = {"ZOE"};  // as long as "Zoe": shows which people the reload took
  const auto next = [&] {
    auto loaded =
        load_corrections(stores, orvane::note::markdown::ActiveCorpusBudget::standard(), budget, deadline, &earlier);
    EXPECT_TRUE(loaded) << (loaded ? "" : loaded.error().text());
    return loaded ? std::move(*loaded) : CorrectionInputs{};
  };
  const auto same = next();
  EXPECT_EQ(same.people, earlier.people);
  EXPECT_EQ(same.correction_revision, first.correction_revision);
  EXPECT_EQ(budget.items, 2 * once.items);
  EXPECT_EQ(budget.entity_string_bytes, 2 * once.entity_string_bytes);

  write_text(stores.vocabulary, "[[entries]]\nkind = \"person\"\ncanonical = \"Ana\"\n");
  const auto changed = next();
  ASSERT_EQ(changed.people.size(), 1u);
  EXPECT_EQ(changed.people[0].label, "Ana");
  EXPECT_NE(changed.correction_revision, first.correction_revision);
  write_text(stores.vocabulary, "not toml [");
  auto malformed =
      load_corrections(stores, orvane::note::markdown::ActiveCorpusBudget::standard(), budget, deadline, &earlier);
  ASSERT_FALSE(malformed);
  EXPECT_EQ(malformed.error().text(), "IO error: vocabulary correction store is invalid");
}

TEST_F(Corrections, ConfirmedSpeakersAreLoadedAndCharged) {
  const fs::path note = home / "meeting.md";
  write_text(note, "---\ntitle: x\n---\n");
  ASSERT_TRUE(graph::overlays::write_speaker_confirmation_at(stores.overlays, note, "SPEAKER_1", "Ana", std::nullopt,
                                                      std::nullopt));
  auto loaded = load_ok();
  ASSERT_EQ(loaded.speaker_corrections.by_meeting.size(), 1u);
  EXPECT_NE(loaded.speaker_corrections.revision, empty_overlays);
  EXPECT_EQ(budget.items, 2u);
  EXPECT_EQ(budget.entity_string_bytes, std::string("SPEAKER_1Ana").size());
}

TEST_F(Corrections, StoresThatCannotBeUsedFailWithTheirSentence) {
  struct Case {
    const char* what;
    std::function<void(Corrections&)> arrange;
    std::string error;
  };
  const Case cases[] = {
      {"a linked vocabulary",
       [](Corrections& t) {
         write_text(t.home / "real.toml", "\n");
         fs::create_symlink(t.home / "real.toml", t.stores.vocabulary);
       },
       "correction store is not a bounded regular file"},
      {"a vocabulary that is a folder", [](Corrections& t) { fs::create_directory(t.stores.vocabulary); },
       "correction store is not a bounded regular file"},
      {"a vocabulary past 16 MiB",
       [](Corrections& t) { write_text(t.stores.vocabulary, std::string(correction_file_limit + 1, '\n')); },
       "correction store exceeded its byte budget"},
      {"malformed TOML", [](Corrections& t) { write_text(t.stores.vocabulary, "[[entries]\nkind = "); },
       "vocabulary correction store is invalid"},
      {"an unknown kind",
       [](Corrections& t) { write_text(t.stores.vocabulary, "[[entries]]\nkind = \"planet\"\ncanonical = \"Mars\"\n"); },
       "vocabulary correction store is invalid"},
      {"a vocabulary that is not UTF-8", [](Corrections& t) { write_text(t.stores.vocabulary, "# \xff\n"); },
       "correction store could not be read through its retained capability"},
      {"an overlay store that is no database",
       [](Corrections& t) { write_text(t.stores.overlays, std::string(4096, 'x')); },
       "speaker corrections could not be verified"},
  };
  for (const auto& c : cases) {
    fs::remove_all(home);
    fs::create_directories(home);
    c.arrange(*this);
    auto loaded = load();
    ASSERT_FALSE(loaded) << c.what;
    EXPECT_EQ(loaded.error().text(), "IO error: " + c.error) << c.what;
  }
}

TEST_F(Corrections, AnElapsedDeadlineLoadsNothing) {
  deadline = ProjectionDeadline::after(std::chrono::seconds(0));
  auto loaded = load();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().text(), "IO error: graph corpus resource budget or deadline exceeded");
}

}  // namespace corrections_test
