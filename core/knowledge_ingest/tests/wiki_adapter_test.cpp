#include <gtest/gtest.h>
#include <sys/stat.h>

#include "orvane/knowledge/slug.hpp"
#include "orvane/knowledge_ingest/wiki_adapter.hpp"
#include "files.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::knowledge_ingest {
namespace {

namespace fs = std::filesystem;
using knowledge::Confidence;
using knowledge::KnowledgeFact;

using test::expect_golden;
using test::mode_of;
using test::read;
using test::write;

KnowledgeFact fact(std::string text, std::string category, std::string source = "v2:2025-02-20-planning",
                   Confidence confidence = Confidence::Explicit) {
  return {std::move(text), std::move(category), std::move(source), "2025-02-20", confidence};
}

class Wiki : public ::testing::Test {
 protected:
  Wiki() {
    knowledge.enabled = true;
    knowledge.path = kb;
  }
  std::expected<WriteCounts, knowledge::KnowledgeError> update(std::string_view slug, const std::vector<KnowledgeFact>& facts,
                                                               Confidence min = Confidence::Strong) {
    return adapter.update_person(slug, "Ana  López", facts, min, knowledge);
  }
  fs::path page(std::string_view slug = "ana-lopez") const { return kb / "people" / (std::string(slug) + ".md"); }

  test_support::TempDir dir;
  fs::path kb = dir.path() / "kb";
  config::KnowledgeConfig knowledge;
  WikiAdapter adapter;
};

TEST_F(Wiki, FirstFactMakesAFiveLinePageInOwnerOnlyFolders) {
  auto counts = update("ana-lopez", {fact("Committed to: send\n the agenda (due: 2025-03-01)", "commitment")});
  ASSERT_TRUE(counts) << counts.error().message;
  EXPECT_EQ(*counts, (WriteCounts{1, 0}));
  expect_golden("wiki_first_page.md", read(page()));
  EXPECT_EQ(mode_of(kb), 0700u);
  EXPECT_EQ(mode_of(kb / "people"), 0700u);
  EXPECT_EQ(mode_of(page()), 0600u);
  // Nothing but the page is left in the folder: the temporary went with the exchange.
  EXPECT_EQ(std::distance(fs::directory_iterator(kb / "people"), fs::directory_iterator{}), 1);
}

TEST_F(Wiki, RepeatsAreNotWrittenAndAnotherSourceIs) {
  const KnowledgeFact agenda = fact("Committed to: send the agenda (due: 2025-03-01)", "commitment");
  ASSERT_TRUE(update("ana-lopez", {agenda}));
  const std::string first = read(page());
  auto again = update("ana-lopez", {agenda, fact("Mentioned in meeting: Planning", "context", "v2:x", Confidence::Inferred)});
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, (WriteCounts{0, 1}));
  EXPECT_EQ(read(page()), first);

  auto other = update("ana-lopez", {fact(agenda.text, "commitment", "v2:2025-02-27-planning"),
                                    fact("Decision: ship it", "decision", "v2:2025-02-27-planning", Confidence::Strong),
                                    fact("Committed to: book the room (due: unset)", "commitment", "v2:2025-02-27-planning")});
  ASSERT_TRUE(other);
  EXPECT_EQ(*other, (WriteCounts{3, 0}));
  // The commitment section, followed now by the decision section, takes a later line
  // just after its last one.
  ASSERT_TRUE(update("ana-lopez", {fact("Committed to: call the vendor (due: unset)", "commitment", "v2:c")}));
  expect_golden("wiki_other_source.md", read(page()));
}

TEST_F(Wiki, ThresholdCountsTheFactsBelowItAsSkipped) {
  auto counts = update("ana-lopez",
                       {fact("a", "context", "v2:a", Confidence::Strong), fact("b", "context", "v2:a", Confidence::Inferred),
                        fact("c", "context", "v2:a", Confidence::Tentative)});
  ASSERT_TRUE(counts);
  EXPECT_EQ(*counts, (WriteCounts{1, 2}));
  auto none = update("bo", {fact("d", "context", "v2:a", Confidence::Inferred)});
  EXPECT_EQ(*none, (WriteCounts{0, 1}));
  EXPECT_FALSE(fs::exists(page("bo")));
  auto all = update("cy", {fact("e", "context", "v2:a", Confidence::Tentative)}, Confidence::Tentative);
  EXPECT_EQ(*all, (WriteCounts{1, 0}));
}

TEST_F(Wiki, AHeadingInsideAFactLineTakesTheNewLines) {
  write(page(), "# Ana\n\n## Decision\n\n- Decision: rename ## Context *(strong; 2025-02-20 \u2014 v2:a)*\n\n## Later\n\nhand-written");
  ASSERT_TRUE(update("ana-lopez", {fact("Attended meeting: Planning", "context"), fact("Bought: lunch", "later")}));
  expect_golden("wiki_heading_in_fact.md", read(page()));
}

TEST_F(Wiki, HandEditedPagesKeepTheirLinesWhole) {
  // No line end before the next heading, nor at the end of the page.
  write(page(), "# Ana\n\n## Commitment\n- first *(explicit; 2025-02-20 \u2014 v2:a)*\n## Decision\n- kept");
  ASSERT_TRUE(update("ana-lopez", {fact("second", "commitment"), fact("third", "decision")}));
  EXPECT_EQ(read(page()),
            "# Ana\n\n## Commitment\n- first *(explicit; 2025-02-20 \u2014 v2:a)*\n"
            "- second *(explicit; 2025-02-20 \u2014 v2:2025-02-20-planning)*\n\n## Decision\n- kept\n"
            "- third *(explicit; 2025-02-20 \u2014 v2:2025-02-20-planning)*\n");
}

TEST_F(Wiki, SlugsAreUsedAsGivenAndUnsafeOnesRefused) {
  for (const auto& [name, slug] : {std::pair<std::string, std::string>{"Zod María O'Neil", "zod-maría-o-neil"},
                                   {"  Dr. J. Smith ", "dr-j-smith"}}) {
    EXPECT_EQ(knowledge::slugify(name), slug);
    ASSERT_TRUE(update(knowledge::slugify(name), {fact("x", "context")}));
    EXPECT_TRUE(fs::exists(page(slug))) << slug;
  }
  EXPECT_EQ(knowledge::slugify("---"), "");
  for (const std::string& slug : {std::string(), std::string("."), std::string(".."), std::string("../x"), std::string("a/b"),
                                  std::string(".hidden"), std::string("a\0b", 3)}) {
    auto r = update(slug, {fact("x", "context")});
    ASSERT_FALSE(r) << slug;
    EXPECT_EQ(r.error().message, "knowledge person slug is not a safe file name");
  }
  EXPECT_FALSE(fs::exists(kb / "people.md"));
  EXPECT_FALSE(fs::exists(kb / "x.md"));
  EXPECT_EQ(std::distance(fs::directory_iterator(kb / "people"), fs::directory_iterator{}), 2);
}

TEST_F(Wiki, ALinkAtThePageNameIsNeverWrittenThrough) {
  write(dir.path() / "target.md", "# Someone else\n");
  fs::create_directories(kb / "people");
  fs::create_symlink(dir.path() / "target.md", page());
  auto r = update("ana-lopez", {fact("x", "context")});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "knowledge wiki page is not a regular file");
  EXPECT_TRUE(fs::is_symlink(page()));
  EXPECT_EQ(read(dir.path() / "target.md"), "# Someone else\n");
}

TEST_F(Wiki, ALinkedPeopleFolderIsNotFollowed) {
  fs::create_directories(dir.path() / "elsewhere");
  fs::create_directories(kb);
  fs::create_directory_symlink(dir.path() / "elsewhere", kb / "people");
  EXPECT_FALSE(update("ana-lopez", {fact("x", "context")}));
  EXPECT_TRUE(fs::is_empty(dir.path() / "elsewhere"));
  EXPECT_EQ(mode_of(dir.path() / "elsewhere") & 0077, 0755u & 0077);
}

TEST_F(Wiki, APageThatCannotBeExaminedIsKept) {
  const std::string latin1 = "# Ana\n\ncaf\xe9\n";
  write(page(), latin1);
  fs::create_hard_link(page(), dir.path() / "second-name.md");
  write(page("bo"), latin1);
  fs::create_directories(page("cy"));
  for (const std::string slug : {"ana-lopez", "bo", "cy"}) EXPECT_FALSE(update(slug, {fact("x", "context")})) << slug;
  EXPECT_EQ(update("bo", {fact("x", "context")}).error().message, "knowledge wiki page is not valid UTF-8");
  EXPECT_EQ(read(page()), latin1);
  EXPECT_EQ(read(page("bo")), latin1);
  EXPECT_TRUE(fs::is_directory(page("cy")));
  EXPECT_EQ(std::distance(fs::directory_iterator(kb / "people"), fs::directory_iterator{}), 3);
}

TEST_F(Wiki, PagesAndTheLogStayWithinTheirBound) {
  write(page(), "# Ana\n\n");
  fs::resize_file(page(), wiki_page_limit - 10);
  write(page("bo"), "# Bo\n\n");
  fs::resize_file(page("bo"), wiki_page_limit + 1);
  for (const std::string slug : {"ana-lopez", "bo"}) {
    auto r = update(slug, {fact("x", "context")});
    ASSERT_FALSE(r) << slug;
    EXPECT_EQ(r.error().message, "knowledge wiki page exceeded its byte bound");
  }
  EXPECT_EQ(fs::file_size(page()), wiki_page_limit - 10);
  EXPECT_EQ(fs::file_size(page("bo")), wiki_page_limit + 1);

  write(kb / "log.md", "# Knowledge Log\n\n");
  fs::resize_file(kb / "log.md", knowledge_log_limit - 10);
  auto r = adapter.append_log({"T", "v2:t", {}, {}, 0, 0}, knowledge);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "knowledge log exceeded its byte bound");
  EXPECT_EQ(fs::file_size(kb / "log.md"), knowledge_log_limit - 10);
}

TEST_F(Wiki, LogIsCreatedOwnerOnlyAndAppended) {
  const mode_t umask_was = ::umask(0);
  knowledge::KnowledgeLogEntry entry{"Planning", "v2:2025-02-20-planning", {}, {2025, 2, 20, 14, 5, 0, 0, 3600}, 0, 2};
  ASSERT_TRUE(adapter.append_log(entry, knowledge));
  entry.people = {"Ana López"};
  entry.facts_written = 1;
  ASSERT_TRUE(adapter.append_log(entry, knowledge));
  ::umask(umask_was);
  expect_golden("wiki_log.md", read(kb / "log.md"));
  EXPECT_EQ(mode_of(kb / "log.md"), 0600u);
  EXPECT_EQ(mode_of(kb), 0700u);
  // A log left empty by a failed first append gets its heading with the next entry.
  write(kb / "empty" / "log.md", "");
  config::KnowledgeConfig empty = knowledge;
  empty.path = kb / "empty";
  ASSERT_TRUE(adapter.append_log(entry, empty));
  EXPECT_TRUE(read(kb / "empty" / "log.md").starts_with("# Knowledge Log\n\n## ["));
  ::chmod((kb / "log.md").c_str(), 0644);
  ASSERT_TRUE(adapter.append_log(entry, knowledge));
  EXPECT_EQ(mode_of(kb / "log.md"), 0600u);
}

TEST_F(Wiki, ALinkAtTheLogNameIsRefused) {
  write(dir.path() / "elsewhere.md", "mine\n");
  fs::create_directories(kb);
  fs::create_symlink(dir.path() / "elsewhere.md", kb / "log.md");
  auto r = adapter.append_log({"T", "v2:t", {}, {}, 0, 0}, knowledge);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "knowledge log is not a regular file");
  EXPECT_EQ(read(dir.path() / "elsewhere.md"), "mine\n");
}

TEST(AdapterChoice, LowercasedNamePicksTheLayout) {
  test_support::TempDir dir;
  auto wiki = adapter_for("WIKI");
  ASSERT_TRUE(wiki);
  EXPECT_NE(dynamic_cast<const WikiAdapter*>(*wiki), nullptr);
  EXPECT_NE(dynamic_cast<const ObsidianAdapter*>(*adapter_for("Obsidian")), nullptr);
  EXPECT_NE(dynamic_cast<const ParaAdapter*>(*adapter_for("PARA")), nullptr);
  EXPECT_EQ(*adapter_for("wiki"), *wiki);  // one shared instance
  for (const auto& [name, shown] : {std::pair<std::string, std::string>{"notion", "notion"}, {"NOTION É", "notion é"},
                                    {"wiki ", "wiki "}}) {
    auto r = adapter_for(name);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().message, "unknown knowledge adapter '" + shown + "' \u2014 valid options: wiki, para, obsidian");
  }
}

TEST(AdapterChoice, ObsidianWritesTheWikiFiles) {
  test_support::TempDir dir;
  config::Config config;
  config.knowledge.path = dir.path() / "vault";
  const KnowledgeFact f = fact("Decision: ship it", "decision", "v2:a", Confidence::Strong);
  const knowledge::KnowledgeLogEntry entry{"T", "v2:a", {"Ana"}, {2025, 1, 2, 3, 4, 0, 0, 0}, 1, 0};
  const EligibleSource source;
  for (const std::string name : {"wiki", "obsidian"}) {
    config.knowledge.path = dir.path() / name;
    const KnowledgeAdapter* adapter = *adapter_for(name);
    ASSERT_TRUE(adapter->update_person_authorized("ana", "Ana", {f}, Confidence::Strong, config, source));
    ASSERT_TRUE(adapter->append_log(entry, config.knowledge));
  }
  for (const std::string file : {"people/ana.md", "log.md"}) EXPECT_EQ(read(dir.path() / "wiki" / file), read(dir.path() / "obsidian" / file));
}

TEST(AdapterChoice, UnscopedParaUpdatesMakeTheFoldersAndRefuse) {
  test_support::TempDir dir;
  config::KnowledgeConfig knowledge;
  knowledge.path = dir.path() / "kb";
  knowledge.adapter = "para";
  const KnowledgeAdapter* para = *adapter_for("para");
  auto r = para->update_person("ana", "Ana", {fact("x", "context")}, Confidence::Strong, knowledge);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "unscoped PARA updates are disabled; publication requires the full source and output policy");
  for (const fs::path& folder : {knowledge.path, knowledge.path / "areas", knowledge.path / "areas" / "people"})
    EXPECT_EQ(mode_of(folder), 0700u) << folder;
  EXPECT_TRUE(fs::is_empty(knowledge.path / "areas" / "people"));
  fs::create_directories(knowledge.path / "memory");
  ASSERT_TRUE(para->append_log({"T", "v2:t", {}, {}, 0, 0}, knowledge));
  EXPECT_TRUE(read(knowledge.path / "memory" / "log.md").starts_with("# Knowledge Log\n\n## [1970-01-01 00:00] ingest | T\n"));
}

}  // namespace
}  // namespace orvane::knowledge_ingest
