#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "orvane/knowledge/file_primitives.hpp"
#include "para_journal_file.hpp"
#include "para_layouts.hpp"
#include "para_legacy_recovery.hpp"

namespace orvane::knowledge {
namespace para_legacy_recovery_test {

namespace fs = std::filesystem;
using para_layouts::Generation;
using para_layouts::proof_of;

const Generation old_generation{"[{\"text\":\"old\"}]", "# Ann\n\nold\n"};
const Generation new_generation{"[{\"text\":\"new\"}]", "# Ann\n\nnew\n"};
constexpr std::string_view capture_name = ".orvane-person-capture-0123456789abcdef";

class CompletedCapture : public ::testing::Test, public para_layouts::Layout {
 public:
  CompletedCapture() {
    record.schema = 1;
    record.target_name = "ann";
    record.capture_name = capture_name;
    record.stage_name = ".orvane-person-publish-0123456789abcdef";
    record.old = proof_of(old_generation);
    record.intended = proof_of(new_generation);
    journal = space() / ".orvane-person-completed-transaction-00000000000000aa";
  }
  fs::path capture() const { return space() / capture_name; }
  // The journal on disk as its record's exact encoding, then the scrub.
  std::expected<void, KnowledgeError> scrub() {
    test::write(journal, encode_para_journal(record).value());
    auto held = open_regular_file_rw(journal).value();
    return recover_completed_capture(people(), space(), journal, held.get(), record);
  }
  ParaTransactionManifest record;
  fs::path journal;
};

TEST_F(CompletedCapture, EmptiesEveryMemberThenTheJournal) {
  para_layouts::write_generation(person(), new_generation);
  para_layouts::write_generation(capture(), old_generation);
  ASSERT_TRUE(scrub());
  EXPECT_EQ(para_layouts::listing(capture()), "items.json=0 summary.md=0 ");
  EXPECT_EQ(fs::file_size(journal), 0u);
  EXPECT_EQ(test::read(person() / "items.json"), new_generation.items);

  // A scrub cut off after items.json: the empty member is accepted and the rest done.
  para_layouts::write_generation(capture(), {"", old_generation.summary});
  ASSERT_TRUE(scrub());
  EXPECT_EQ(para_layouts::listing(capture()), "items.json=0 summary.md=0 ");

  // A deletion finishes once nothing stands at the public name.
  fs::remove_all(person());
  record.intended.reset();
  record.stage_name.reset();
  para_layouts::write_generation(capture(), old_generation);
  ASSERT_TRUE(scrub());
  EXPECT_EQ(para_layouts::listing(capture()), "items.json=0 summary.md=0 ");
}

// Each refusal keeps the journal and every member's bytes.
TEST_F(CompletedCapture, RefusalsKeepTheCaptureAndJournal) {
  const struct Case {
    const char* name;
    std::function<void(CompletedCapture&)> arrange;
    std::string message;
  } cases[] = {
      {"publication not visible", [](CompletedCapture& t) { fs::remove_all(t.person()); },
       ""},
      {"public deletion still standing", [](CompletedCapture& t) { t.record.intended.reset(); }, ""},
      {"summary named but not proved",
       [](CompletedCapture& t) { t.record.old.summary.reset(); },
       "completed PARA capture proof names are inconsistent"},
      {"stray file", [](CompletedCapture& t) { test::write(t.capture() / "notes.txt", "x"); },
       "completed PARA capture retained unexpected entries"},
      {"member with other bytes", [](CompletedCapture& t) { test::write(t.capture() / "items.json", "x"); },
       "PARA captured member matched neither manifest bytes nor a zero tombstone"},
      {"member is a link to the same bytes",
       [](CompletedCapture& t) {
         test::write(t.dir.path() / "elsewhere.json", old_generation.items);
         fs::remove(t.capture() / "items.json");
         fs::create_symlink(t.dir.path() / "elsewhere.json", t.capture() / "items.json");
       },
       "PARA captured member is not an exact single-link regular file"},
      {"member has a second link", [](CompletedCapture& t) {
         fs::create_hard_link(t.capture() / "summary.md", t.dir.path() / "second-link.md");
       },
       "PARA captured member is not an exact single-link regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(person());
    fs::remove_all(capture());
    fs::remove(dir.path() / "second-link.md");
    para_layouts::write_generation(person(), new_generation);
    para_layouts::write_generation(capture(), old_generation);
    record.old = proof_of(old_generation);
    record.intended = proof_of(new_generation);
    c.arrange(*this);
    const std::string before = para_layouts::snapshot(capture());
    auto refused = scrub();
    ASSERT_FALSE(refused);
    if (!c.message.empty()) {
      EXPECT_EQ(refused.error().message, c.message);
    }
    EXPECT_EQ(para_layouts::snapshot(capture()), before);
    EXPECT_EQ(test::read(journal), encode_para_journal(record).value());
  }
}

TEST_F(CompletedCapture, JournalThatIsNotTheRecordStays) {
  para_layouts::write_generation(person(), new_generation);
  para_layouts::write_generation(capture(), old_generation);
  test::write(journal, encode_para_journal(record).value() + "\n");
  auto held = open_regular_file_rw(journal).value();
  EXPECT_FALSE(recover_completed_capture(people(), space(), journal, held.get(), record));
  EXPECT_EQ(test::read(journal), encode_para_journal(record).value() + "\n");
}

class PrivateGeneration : public ::testing::Test, public para_layouts::Layout {};

TEST_F(PrivateGeneration, FindsOnlyAStageHoldingTheProof) {
  const auto proof = proof_of(new_generation);
  EXPECT_FALSE(find_private_generation(space(), proof).value());
  // The right bytes under names that are not stages, or a stage with other bytes.
  para_layouts::write_generation(space() / ".orvane-person-failed-0123456789abcdef", new_generation);
  para_layouts::write_generation(space() / ".orvane-person-publish-", new_generation);
  para_layouts::write_generation(space() / ".orvane-person-publish-00000000000000a1", old_generation);
  test::write(space() / ".orvane-person-publish-00000000000000a2", "not a directory");
  EXPECT_FALSE(find_private_generation(space(), proof).value());
  para_layouts::write_generation(space() / ".orvane-person-publish-00000000000000a3", new_generation);
  EXPECT_TRUE(find_private_generation(space(), proof).value());
}

TEST_F(PrivateGeneration, ScanStopsPastItsBound) {
  constexpr std::size_t bound = 40;
  for (std::size_t i = 0; i < bound; ++i) test::write(space() / fmt::format("entry-{}", i), "");
  const auto proof = proof_of(new_generation);
  EXPECT_FALSE(find_private_generation(space(), proof, bound).value());
  test::write(space() / "one-more", "");
  auto refused = find_private_generation(space(), proof, bound);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "PARA private generation scan exceeded its bound");
}

}  // namespace para_legacy_recovery_test
}  // namespace orvane::knowledge
