#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "orvane/knowledge/bounded_text.hpp"
#include "orvane/knowledge/file_primitives.hpp"
#include "orvane/knowledge/layout.hpp"
#include "orvane/knowledge/log_reconcile.hpp"
#include "orvane/knowledge/preservation_store.hpp"
#include "scratch.hpp"

namespace orvane::knowledge {
namespace log_reconcile_test {
namespace {

namespace fs = std::filesystem;
using test::entries;
using test::read;
using test::write;

KnowledgeLogEntry entry(std::string title, std::string source) {
  KnowledgeLogEntry e;
  e.title = std::move(title);
  e.source = std::move(source);
  e.people = {"Ana"};
  e.date = {2025, 2, 20, 14, 5, 0, 0, 0};
  e.facts_written = 1;
  return e;
}

const KnowledgeLogEntry a = entry("Planning", "v2:a");
const KnowledgeLogEntry a_again = entry("Planning again", "v2:a");
const KnowledgeLogEntry b = entry("Review", "v2:b");
const std::string heading(knowledge_log_heading);
const std::string log_ab = heading + format_log_entry(a) + format_log_entry(b) + format_log_entry(a_again);
const SourceRecords records{{"v2:a", {log_entry_digest(a).value(), log_entry_digest(a_again).value()}},
                            {"v2:b", {log_entry_digest(b).value()}}};

TEST(LogDigest, TheWrittenEntryAndTheSectionFoundInTheLogAgree) {
  // What the writer records must be what retraction recomputes from the file.
  const std::string section = format_log_entry(a).substr(4) + "\n\n  ";
  EXPECT_EQ(log_entry_digest(a).value(), log_section_digest(section).value());
  EXPECT_EQ(log_section_digest("abc").value(), fact_digest("log", "abc").value());
}

TEST(LogRewrite, SectionRulesByKindAndMode) {
  const std::string edited_a = heading + format_log_entry(a) + format_log_entry(b) +
                               "## [2025-02-20 14:05] ingest | Planning\n\n- Source: `v2:a`\n- my note\n\n";
  const std::string no_source = heading + format_log_entry(b) + "## [2025-02-20] a line of my own\n\n";
  const struct {
    const char* name;
    std::string log;
    LogKind kind;
    ReconcileMode mode;
    SourceSet sources;
    std::string text;
    std::uint64_t removed;
    bool preserve;
  } cases[] = {
      {"targeted removes the recorded sections of the source", log_ab, LogKind::Configured, ReconcileMode::Targeted,
       {"v2:a"}, heading + format_log_entry(b), 2, false},
      {"an edited section of the source is kept first", edited_a, LogKind::Configured, ReconcileMode::Targeted,
       {"v2:a"}, heading + format_log_entry(b), 2, true},
      {"a foreign prelude is kept first, even with nothing to remove",
       "# My log\n\n" + format_log_entry(b), LogKind::Configured, ReconcileMode::Targeted, {"v2:a"},
       heading + format_log_entry(b), 0, true},
      {"a section without a source goes, targeted", no_source, LogKind::Configured, ReconcileMode::Targeted, {},
       heading + format_log_entry(b), 1, true},
      {"a section without a source goes, complete", no_source, LogKind::Configured, ReconcileMode::Complete,
       {"v2:b"}, heading + format_log_entry(b), 1, true},
      {"complete keeps recorded sections of kept sources", log_ab, LogKind::Configured, ReconcileMode::Complete,
       {"v2:b"}, heading + format_log_entry(b), 2, false},
      {"complete drops an unrecorded section of a kept source", edited_a, LogKind::Configured,
       ReconcileMode::Complete, {"v2:a", "v2:b"}, heading + format_log_entry(a) + format_log_entry(b), 1, true},
      {"an inactive log keeps nothing", log_ab, LogKind::Inactive, ReconcileMode::Targeted, {}, heading, 3, false},
      {"trailing space and line ends are made canonical",
       heading + format_log_entry(b).substr(0, format_log_entry(b).size() - 2) + "  \r\n", LogKind::Configured,
       ReconcileMode::Targeted, {}, heading + format_log_entry(b), 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto rewrite = rewrite_knowledge_log(c.log, c.kind, c.mode, records, c.sources);
    ASSERT_TRUE(rewrite) << rewrite.error().message;
    EXPECT_EQ(rewrite->text, c.text);
    EXPECT_EQ(rewrite->removed, c.removed);
    EXPECT_EQ(rewrite->preserve, c.preserve);
  }
}

TEST(LogSet, TheConfiguredLogTheDefaultsAndPlainRemembered) {
  config::Config config;
  config.knowledge.path = "/kb";
  config.knowledge.log_file = "ingest.md";
  const std::set<std::string> managed{"log.md",      "notes/log.md", "../up.md", "/abs.md", "a/../b.md",
                                      "x.MD",        "x.mdx",        ".md",      "a/./b.md", "old.md"};
  EXPECT_EQ(knowledge_log_set(config, managed),
            (std::set<fs::path>{"/kb/ingest.md", "/kb/log.md", "/kb/memory/log.md", "/kb/notes/log.md",
                                "/kb/old.md"}));
}

class LogFiles : public ::testing::Test {
 protected:
  std::uint64_t run(ReconcileMode mode, const SourceSet& sources, const std::set<std::string>& managed = {}) {
    auto count = reconcile_knowledge_logs(s.config, managed, mode, records, sources);
    EXPECT_TRUE(count) << count.error().message;
    return count.value_or(0);
  }
  std::vector<std::string> kept() {
    const fs::path store = bind_preservation_store(s.config).value().path;
    std::vector<std::string> out;
    for (const auto& name : entries(store)) out.push_back(read(store / name));
    std::sort(out.begin(), out.end());
    return out;
  }

  test::Scratch s;
};

TEST_F(LogFiles, TheConfiguredLogIsRewrittenOrLeft) {
  write(s.kb() / "log.md", log_ab);
  EXPECT_EQ(run(ReconcileMode::Targeted, {"v2:a"}), 2u);
  EXPECT_EQ(read(s.kb() / "log.md"), heading + format_log_entry(b));
  // Nothing to remove from a canonical log: the file is not touched at all.
  const auto before = fs::last_write_time(s.kb() / "log.md");
  EXPECT_EQ(run(ReconcileMode::Targeted, {"v2:a"}), 0u);
  EXPECT_EQ(fs::last_write_time(s.kb() / "log.md"), before);
  write(s.kb() / "log.md", heading);
  EXPECT_EQ(run(ReconcileMode::Complete, {}), 0u);
  EXPECT_EQ(read(s.kb() / "log.md"), heading);
}

TEST_F(LogFiles, TheOtherLayoutsLogIsEmptiedAndRemoved) {
  for (const auto& [adapter, inactive] : {std::pair{"para", "log.md"}, std::pair{"wiki", "memory/log.md"}}) {
    SCOPED_TRACE(adapter);
    s.config.knowledge.adapter = adapter;
    write(s.kb() / inactive, log_ab);
    write(s.kb() / "remembered.md", heading);
    write(s.kb() / "memory" / "kept-alone.md", "# Knowledge Log\n");
    EXPECT_EQ(run(ReconcileMode::Targeted, {}, {"remembered.md", "memory/kept-alone.md"}), 3u);
    EXPECT_FALSE(fs::exists(s.kb() / inactive));
    EXPECT_FALSE(fs::exists(s.kb() / "remembered.md"));
    // A canonical prelude written another way has nothing to remove: left as it is.
    EXPECT_EQ(read(s.kb() / "memory" / "kept-alone.md"), "# Knowledge Log\n");
  }
}

TEST_F(LogFiles, LinksAndNonUtf8LogsAreKeptPrivatelyAndRemoved) {
  ASSERT_EQ(::symlink("/etc/hostname", (s.kb() / "log.md").c_str()), 0);
  write(s.kb() / "memory" / "log.md", heading + "\xff\n");
  EXPECT_EQ(run(ReconcileMode::Complete, {}), 2u);
  EXPECT_FALSE(fs::exists(fs::symlink_status(s.kb() / "log.md")));
  EXPECT_FALSE(fs::exists(s.kb() / "memory" / "log.md"));
  EXPECT_EQ(kept(), (std::vector<std::string>{heading + "\xff\n", "ORVANE-PRESERVED-SYMLINK\n/etc/hostname"}));
}

TEST_F(LogFiles, TheBoundAndOneByteMore) {
  std::string log = heading + format_log_entry(b);
  log.insert(log.size() - 1, std::string(knowledge_object_bound - log.size(), ' '));
  write(s.kb() / "log.md", log);
  EXPECT_EQ(run(ReconcileMode::Targeted, {"v2:a"}), 0u);
  write(s.kb() / "log.md", log + " ");
  EXPECT_EQ(reconcile_knowledge_logs(s.config, {}, ReconcileMode::Targeted, records, {}).error().message,
            "knowledge object exceeds the bounded preservation size");
  EXPECT_EQ(reconcile_knowledge_log(s.config, "", LogKind::Configured, ReconcileMode::Targeted, records, {})
                .error()
                .message,
            "knowledge log has no parent");
}

}  // namespace
}  // namespace log_reconcile_test
}  // namespace orvane::knowledge
