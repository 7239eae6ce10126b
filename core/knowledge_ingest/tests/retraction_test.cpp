#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include <fmt/format.h>

#include "files.hpp"
#include "orvane/base/fmt_extern.hpp"
#include "orvane/knowledge/bounded_text.hpp"
#include "orvane/knowledge/file_primitives.hpp"
#include "orvane/knowledge/layout.hpp"
#include "orvane/knowledge/log_reconcile.hpp"
#include "orvane/knowledge/preservation_store.hpp"
#include "orvane/knowledge/provenance_file.hpp"
#include "orvane/knowledge_ingest/provenance_record.hpp"
#include "orvane/knowledge_ingest/retraction.hpp"
#include "orvane/knowledge_ingest/wiki_adapter.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::knowledge_ingest {
namespace retraction_test {
namespace {

namespace fs = std::filesystem;
using knowledge::KnowledgeFact;
using knowledge::KnowledgeProvenanceManifest;
using test::read;
using test::write;

std::string note(std::string_view title, std::string_view extra = "") {
  return fmt::format("---\ntitle: {}\ntype: meeting\ndate: 2026-03-17T09:00:00+01:00\n{}---\n\nBody\n", title, extra);
}

// A library as ingests leave it: each note's facts on the people's pages, its log entry,
// and the manifest recording the note's revision and the digests of both.
class Library : public ::testing::Test {
 protected:
  Library() {
    config.output_dir = meetings;
    config.knowledge.enabled = true;
    config.knowledge.path = kb;
    fs::create_directories(meetings);
  }
  struct Person {
    std::string slug;
    std::string text;
  };
  std::string ingest(const std::string& relative, std::string_view title, const std::vector<Person>& people) {
    write(meetings / relative, note(title));
    auto source = read_eligible_source(meetings / relative, config);
    EXPECT_TRUE(source) << source.error().message;
    const std::string token = latest_v2_provenance(source->path, config.output_dir).value();
    std::set<std::string> records;
    std::vector<std::string> names;
    for (const auto& person : people) {
      const KnowledgeFact fact{person.text, "decision", token, "2026-03-17", knowledge::Confidence::Explicit};
      EXPECT_TRUE(WikiAdapter().update_person(person.slug, person.slug, {fact}, knowledge::Confidence::Strong,
                                              config.knowledge));
      records.insert(knowledge::fact_digest("wiki", knowledge::wiki_fact_line(fact)).value());
      names.push_back(person.slug);
    }
    knowledge::KnowledgeLogEntry entry{std::string(title), token, names, {2026, 3, 17, 9, 0, 0, 0, 3600}, 1, 0};
    EXPECT_TRUE(WikiAdapter().append_log(entry, config.knowledge));
    records.insert(knowledge::log_entry_digest(entry).value());
    auto recorded = require_v2_provenance(config, store(), *source, records);
    EXPECT_TRUE(recorded) << recorded.error().message;
    return token;
  }
  storage::policy_fs::BoundRecoveryDirectory store() {
    auto bound = knowledge::bind_preservation_store(config);
    EXPECT_TRUE(bound);
    return knowledge::bound_preservation_directory(*bound).value();
  }
  knowledge::KnowledgeProvenanceRead manifest() { return knowledge::read_provenance_manifest(store()); }
  std::string page(std::string_view slug) { return read(kb / "people" / (std::string(slug) + ".md")); }
  bool has_page(std::string_view slug) { return fs::exists(kb / "people" / (std::string(slug) + ".md")); }
  std::string fact_line(std::string_view text, std::string_view token) {
    return knowledge::wiki_fact_line({std::string(text), "decision", std::string(token), "2026-03-17",
                                      knowledge::Confidence::Explicit});
  }
  std::string counts(const std::expected<RetractionCounts, knowledge::KnowledgeError>& r) {
    return r ? fmt::format("{}+{}", r->person_derivatives, r->log_records) : r.error().message;
  }
  // Ana has a fact from each note; Bo only one from "a".
  void two_notes() {
    a = ingest("2026/a.md", "Planning", {{"ana", "Decision: ship"}, {"bo", "Decision: hire"}});
    b = ingest("b.md", "Review", {{"ana", "Decision: wait"}});
  }
  // What stays when everything of "a" has gone and "b" remains.
  void expect_only_b() {
    EXPECT_EQ(page("ana"), "# ana\n\n## Decision\n\n" + fact_line("Decision: wait", b) + "\n");
    EXPECT_FALSE(has_page("bo"));
    const std::string log = read(kb / "log.md");
    EXPECT_EQ(log.find("Planning"), std::string::npos);
    EXPECT_NE(log.find("- Source: `v2:b`"), std::string::npos);
    const auto read_back = manifest();
    EXPECT_TRUE(read_back.trusted);
    EXPECT_EQ(read_back.manifest.sources.size(), 1u);
    EXPECT_TRUE(read_back.manifest.sources.contains(b));
    EXPECT_EQ(read_back.manifest.records.size(), 1u);
    EXPECT_TRUE(read_back.manifest.records.contains(b));
    EXPECT_EQ(read_back.manifest.managed_logs, std::set<std::string>{"log.md"});
  }

  test_support::TempDir dir;
  fs::path meetings = dir.path() / "meetings";
  fs::path kb = dir.path() / "kb";
  config::Config config;
  std::string a, b;
};

TEST_F(Library, NothingHappensWhileKnowledgeIsOff) {
  two_notes();
  const std::string before = page("ana");
  fs::remove(meetings / "2026" / "a.md");
  config::Config off = config;
  off.knowledge.enabled = false;
  EXPECT_EQ(counts(reconcile_retracted_sources(off)), "0+0");
  EXPECT_EQ(counts(retract_targeted_source(meetings / "b.md", off)), "0+0");
  off = config;
  off.knowledge.path.clear();
  EXPECT_EQ(counts(reconcile_retracted_sources(off)), "0+0");
  EXPECT_EQ(page("ana"), before);
  EXPECT_TRUE(has_page("bo"));
  EXPECT_EQ(manifest().manifest.sources.size(), 2u);
}

TEST_F(Library, AWithdrawnNoteLosesExactlyItsDerivatives) {
  const struct {
    const char* name;
    std::function<void(const fs::path& note)> withdraw;
  } cases[] = {
      {"restricted", [](const fs::path& p) { write(p, note("Planning", "sensitivity: restricted\n")); }},
      {"edited", [](const fs::path& p) { write(p, note("Planning") + "more\n"); }},
      {"deleted", [](const fs::path& p) { fs::remove(p); }},
      {"moved into the archive",
       [&](const fs::path& p) {
         fs::create_directories(meetings / "archive");
         fs::rename(p, meetings / "archive" / "a.md");
       }},
      {"unparsable front matter", [](const fs::path& p) { write(p, "---\ntitle: [unclosed\n---\n\nBody\n"); }},
      {"not UTF-8", [](const fs::path& p) { write(p, note("Planning \xff")); }},
      {"oversized",
       [](const fs::path& p) {
         ASSERT_EQ(::truncate(p.c_str(), static_cast<off_t>(storage::policy_fs::policy_source_ceiling + 1)), 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(kb);
    fs::remove_all(meetings);
    fs::create_directories(meetings);
    two_notes();
    c.withdraw(meetings / "2026" / "a.md");
    EXPECT_EQ(counts(reconcile_retracted_sources(config)), "2+1");
    expect_only_b();
    // A second pass finds nothing more to do.
    EXPECT_EQ(counts(reconcile_retracted_sources(config)), "0+0");
  }
}

TEST_F(Library, AnUntrustedManifestProvesNothingSoEverythingGoes) {
  two_notes();
  const fs::path manifest_file = store().path() / std::string(knowledge::provenance_manifest_name);
  write(manifest_file, "{\"schema\": 5}");
  EXPECT_EQ(counts(reconcile_retracted_sources(config)), "3+2");
  EXPECT_FALSE(has_page("ana"));
  EXPECT_FALSE(has_page("bo"));
  EXPECT_EQ(read(kb / "log.md"), knowledge::knowledge_log_heading);
  const auto read_back = manifest();
  EXPECT_TRUE(read_back.trusted);
  EXPECT_EQ(read_back.manifest,
            (KnowledgeProvenanceManifest{4, {}, {}, {"log.md"}}));
  // The file that could not be believed was set aside, not lost.
  bool set_aside = false;
  for (const auto& entry : fs::directory_iterator(store().path()))
    set_aside |= entry.path().filename().native().starts_with("knowledge-provenance-v4.json.broken-");
  EXPECT_TRUE(set_aside);
}

TEST_F(Library, TargetedRetractionTakesOneNoteUnderEveryNameItHad) {
  two_notes();
  // An older page line named the note by its stem; an older log section by its path.
  write(kb / "people" / "cy.md", "# cy\n\n## Decision\n\n" + fact_line("Decision: old", "a") + "\n");
  const fs::path path = meetings / "2026" / "a.md";
  write(kb / "log.md", read(kb / "log.md") + "## [2026-01-01 09:00] ingest | Old\n\n- Source: `" + path.native() +
                           "`\n- Facts written: 1, skipped: 0\n- People: cy\n\n");
  EXPECT_EQ(counts(retract_targeted_source(path, config)), "3+2");
  expect_only_b();
  EXPECT_FALSE(has_page("cy"));
  // The same call for a note that is gone entirely still finds its token.
  fs::remove(meetings / "b.md");
  EXPECT_EQ(counts(retract_targeted_source(meetings / "b.md", config)), "1+1");
  EXPECT_FALSE(has_page("ana"));
  EXPECT_TRUE(manifest().manifest.sources.empty());
}

TEST_F(Library, SwitchingTheAdapterEmptiesTheOldLayout) {
  two_notes();
  config.knowledge.adapter = "PARA";
  EXPECT_EQ(counts(reconcile_retracted_sources(config)), "3+2");
  EXPECT_FALSE(has_page("ana"));
  EXPECT_FALSE(fs::exists(kb / "log.md"));
  EXPECT_EQ(manifest().manifest.managed_logs, std::set<std::string>{"memory/log.md"});
  // Both notes are still current: their provenance stays for the new layout.
  EXPECT_EQ(manifest().manifest.sources.size(), 2u);
}

TEST_F(Library, FailuresNameTheirStepAndLeaveTheManifest) {
  two_notes();
  fs::remove(meetings / "2026" / "a.md");
  ASSERT_EQ(::link((kb / "people" / "bo.md").c_str(), (dir.path() / "bo-elsewhere.md").c_str()), 0);
  EXPECT_EQ(counts(reconcile_retracted_sources(config)),
            "knowledge source retirement failed: active Wiki retirement failed: knowledge object has multiple "
            "links; refusing destructive mutation");
  EXPECT_EQ(counts(retract_targeted_source(meetings / "2026" / "a.md", config)),
            "targeted knowledge source retirement failed: active Wiki retirement failed: knowledge object has "
            "multiple links; refusing destructive mutation");
  ASSERT_EQ(::unlink((dir.path() / "bo-elsewhere.md").c_str()), 0);

  ASSERT_EQ(::truncate((kb / "log.md").c_str(), static_cast<off_t>(knowledge::knowledge_object_bound + 1)), 0);
  EXPECT_EQ(counts(reconcile_retracted_sources(config)),
            "knowledge log retirement failed: knowledge object exceeds the bounded preservation size");
  fs::remove(kb / "log.md");

  fs::create_directory(store().path() / std::string(knowledge::provenance_temp_name));
  const auto commit = counts(retract_targeted_source(meetings / "2026" / "a.md", config));
  EXPECT_TRUE(commit.starts_with("targeted knowledge provenance commit failed: ")) << commit;
  // Person files were rewritten; the manifest still names the note until a pass succeeds.
  EXPECT_FALSE(has_page("bo"));
  EXPECT_EQ(manifest().manifest.sources.size(), 2u);
  fs::remove(store().path() / std::string(knowledge::provenance_temp_name));
  EXPECT_EQ(counts(retract_targeted_source(meetings / "2026" / "a.md", config)), "0+0");
  EXPECT_EQ(manifest().manifest.sources.size(), 1u);
}

TEST_F(Library, TheKnowledgeFolderMustBeADirectory) {
  EXPECT_EQ(counts(reconcile_retracted_sources(config)), "0+0");
  const config::Config real = config;
  write(dir.path() / "file", "x");
  fs::create_symlink(dir.path() / "file", dir.path() / "file-link");
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "dangling");
  for (const char* name : {"file", "file-link", "dangling"}) {
    config.knowledge.path = dir.path() / name;
    EXPECT_EQ(counts(reconcile_retracted_sources(config)), "configured knowledge derivative is not a normal directory")
        << name;
  }
  // A vault kept elsewhere and linked in is reconciled where it lies.
  config = real;
  two_notes();
  fs::rename(kb, dir.path() / "vault");
  fs::create_directory_symlink(dir.path() / "vault", kb);
  fs::remove(meetings / "2026" / "a.md");
  EXPECT_EQ(counts(reconcile_retracted_sources(config)), "2+1");
  expect_only_b();
}

}  // namespace
}  // namespace retraction_test
}  // namespace orvane::knowledge_ingest
