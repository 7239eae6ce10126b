#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include <fmt/format.h>
#include <spdlog/sinks/ostream_sink.h>

#include "files.hpp"
#include "orvane/base/diag.hpp"
#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/knowledge/layout.hpp"
#include "orvane/knowledge/preservation_store.hpp"
#include "orvane/knowledge_ingest/eligible.hpp"
#include "orvane/knowledge_ingest/provenance_record.hpp"
#include "orvane/knowledge_ingest/status.hpp"
#include "orvane/knowledge_ingest/wiki_adapter.hpp"
#include "orvane/test_support/captured_log.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::knowledge_ingest {
namespace status_test {
namespace {

namespace fs = std::filesystem;
using knowledge::KnowledgeError;
using test::write;

std::string warning(std::string_view reason) {
  return fmt::format("warning pre-read knowledge derivative revalidation failed reason={}\n", reason);
}

class Status : public ::testing::Test {
 protected:
  Status() {
    config.output_dir = meetings;
    config.knowledge.enabled = true;
    config.knowledge.path = kb;
    fs::create_directories(meetings);
    services.reconcile_retracted_sources = [this](const config::Config&) -> std::expected<void, KnowledgeError> {
      ++reconciles;
      // The sweep runs under the knowledge lock: another taker must not get it.
      locked_while_reconciling = !acquire_policy_lock(std::chrono::milliseconds(0));
      if (reconcile_failure) return std::unexpected(KnowledgeError{*reconcile_failure});
      return {};
    };
    services.ensure_qmd_persistence_disabled = [this](const config::Config&) -> std::expected<void, KnowledgeError> {
      ++guards;
      if (qmd_failure) return std::unexpected(KnowledgeError{*qmd_failure});
      return {};
    };
    services.lock_wait = std::chrono::milliseconds(200);
  }
  std::string run() {
    auto snapshot = knowledge_status_snapshot(config, services);
    if (!snapshot) return snapshot.error().message;
    return json::write(*snapshot).dump();
  }

  test_support::TempDir dir;
  fs::path meetings = dir.path() / "meetings";
  fs::path kb = dir.path() / "kb";
  config::Config config;
  StatusServices services;
  int reconciles = 0;
  int guards = 0;
  bool locked_while_reconciling = false;
  std::optional<std::string> reconcile_failure;
  std::optional<std::string> qmd_failure;
};

TEST_F(Status, OffOrWithoutAFolderCountsNothingTakesNoLockAndStillRunsTheGuard) {
  write(kb / "people" / "ana.md", "# Ana\n");
  // Held here: a snapshot that took it would fail after its short wait.
  auto held = acquire_policy_lock(std::chrono::seconds(5));
  ASSERT_TRUE(held);
  struct Case {
    bool enabled;
    bool with_path;
    std::string expected;
  };
  const Case cases[] = {
      {false, true,
       R"({"enabled":false,"configured":true,"adapter":null,"engine":null,"people_count":0,"log_entries":0})"},
      {true, false,
       R"({"enabled":true,"configured":false,"adapter":null,"engine":null,"people_count":0,"log_entries":0})"},
      {false, false,
       R"({"enabled":false,"configured":false,"adapter":null,"engine":null,"people_count":0,"log_entries":0})"},
  };
  for (const auto& c : cases) {
    config.knowledge.enabled = c.enabled;
    config.knowledge.path = c.with_path ? kb : fs::path();
    guards = 0;
    EXPECT_EQ(run(), c.expected);
    EXPECT_EQ(guards, 1);
  }
  EXPECT_EQ(reconciles, 0);
  qmd_failure = "QMD policy lock failed";
  EXPECT_EQ(run(), persistent_derivatives_unconfirmed);
}

TEST_F(Status, AWikiFolderCountsLowerCaseMarkdownPagesAndLogHeadings) {
  write(kb / "people" / "ana.md", "# Ana\n");
  write(kb / "people" / "bo.MD", "# Bo\n");
  write(kb / "people" / ".md", "hidden\n");
  write(kb / "people" / "notes.txt", "not a page\n");
  fs::create_directories(kb / "people" / "cy.md");
  fs::create_symlink(kb / "people" / "ana.md", kb / "people" / "link.md");
  write(kb / "log.md", std::string(knowledge::knowledge_log_heading) +
                           "## [2026-03-17 09:00] ingest | One\n\n- Source: `a`\n\n"
                           "## [2026-03-18 09:00] ingest | Two\n\n- Source: `b`\n\n"
                           "## [2026-03-19 09:00] ingest | Three\n\nnot a ## [heading\n");
  EXPECT_EQ(run(),
            R"({"enabled":true,"configured":true,"adapter":"wiki","engine":"none","people_count":1,"log_entries":3})");
  EXPECT_EQ(reconciles, 1);
  EXPECT_TRUE(locked_while_reconciling);
  EXPECT_EQ(guards, 1);
  // The lock is given back.
  EXPECT_TRUE(acquire_policy_lock(std::chrono::milliseconds(0)));
}

TEST_F(Status, APartialFolderCountsZeroForWhatIsMissing) {
  fs::create_directories(kb);
  EXPECT_EQ(run(),
            R"({"enabled":true,"configured":true,"adapter":"wiki","engine":"none","people_count":0,"log_entries":0})");
}

TEST_F(Status, APARAFolderCountsOnlyPublicPersonsWithARegularItemsFile) {
  config.knowledge.adapter = "PARA";
  config.knowledge.engine = "claude";
  const fs::path people = kb / "areas" / "people";
  write(people / "ana" / "items.json", "[]\n");
  write(people / "bo" / "elsewhere.json", "[]\n");
  fs::create_symlink(people / "ana" / "items.json", people / "bo" / "items.json");
  fs::create_directories(people / "cy");
  write(people / ".orvane-person-publish-1" / "items.json", "[]\n");
  fs::create_directories(people / "dee" / "items.json");
  write(people / "eve", "a file\n");
  fs::create_directories(dir.path() / "elsewhere");
  write(dir.path() / "elsewhere" / "items.json", "[]\n");
  fs::create_directory_symlink(dir.path() / "elsewhere", people / "fay");
  write(kb / "memory" / "log.md", std::string(knowledge::knowledge_log_heading) + "## [2026-03-17 09:00] ingest | One\n");
  write(kb / "log.md", "\n## [ not the PARA log\n");
  EXPECT_EQ(run(),
            R"({"enabled":true,"configured":true,"adapter":"PARA","engine":"claude","people_count":1,"log_entries":1})");
}

TEST_F(Status, AFolderThatCannotBeCountedGivesAnErrorAndItsReasonCode) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string reason;
  };
  const Case cases[] = {
      {"people store is a file", [&] { write(kb / "people", "not a folder\n"); }, "unreadable-or-invalid"},
      {"log is a folder", [&] { fs::create_directories(kb / "log.md"); }, "unreadable-or-invalid"},
      {"log is a link",
       [&] {
         write(dir.path() / "other.md", "\n## [x\n");
         fs::create_symlink(dir.path() / "other.md", kb / "log.md");
       },
       "unreadable-or-invalid"},
      {"log is not UTF-8", [&] { write(kb / "log.md", "\n## [\xff\n"); }, "unreadable-or-invalid"},
      {"sweep refused a restricted note", [&] { reconcile_failure = "source is restricted"; }, "restricted"},
      {"PARA people store over its bound",
       [&] {
         config.knowledge.adapter = "para";
         for (std::size_t i = 0; i <= para_people_entry_bound; ++i)
           write(kb / "areas" / "people" / fmt::format("p{}", i), "");
       },
       "unreadable-or-invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(kb);
    fs::create_directories(kb);
    config.knowledge.adapter = "wiki";
    reconcile_failure.reset();
    c.arrange();
    guards = 0;
    const orvane::test_support::CapturedLog log("orvane_core::knowledge");
    EXPECT_EQ(run(), knowledge_reconcile_failed);
    EXPECT_EQ(log.text(), warning(c.reason));
    EXPECT_EQ(guards, 1);
    // A guard that fails as well decides the message, and is not logged.
    qmd_failure = "QMD registry could not be safely listed";
    EXPECT_EQ(run(), persistent_derivatives_unconfirmed);
    EXPECT_EQ(log.text(), warning(c.reason) + warning(c.reason));
    qmd_failure.reset();
  }
}

TEST_F(Status, ALockHeldElsewhereGivesTheReconcileError) {
  auto held = acquire_policy_lock(std::chrono::seconds(5));
  ASSERT_TRUE(held);
  services.lock_wait = std::chrono::milliseconds(50);
  EXPECT_EQ(run(), knowledge_reconcile_failed);
  EXPECT_EQ(reconciles, 0);
}

// The real sweep: what a withdrawn note gave is retracted before anything is counted.
class StatusOverALibrary : public Status {
 protected:
  void ingest(const std::string& relative, std::string_view title, const std::vector<std::string>& people) {
    write(meetings / relative,
          fmt::format("---\ntitle: {}\ntype: meeting\ndate: 2026-03-17T09:00:00+01:00\n---\n\nBody\n", title));
    auto source = read_eligible_source(meetings / relative, config);
    ASSERT_TRUE(source) << source.error().message;
    const std::string token = latest_v2_provenance(source->path, config.output_dir).value();
    std::set<std::string> records;
    for (const auto& slug : people) {
      const knowledge::KnowledgeFact fact{"Decision: " + slug, "decision", token, "2026-03-17",
                                          knowledge::Confidence::Explicit};
      ASSERT_TRUE(WikiAdapter().update_person(slug, slug, {fact}, knowledge::Confidence::Strong, config.knowledge));
      records.insert(knowledge::fact_digest("wiki", knowledge::wiki_fact_line(fact)).value());
    }
    knowledge::KnowledgeLogEntry entry{std::string(title), token, people, {2026, 3, 17, 9, 0, 0, 0, 3600}, 1, 0};
    ASSERT_TRUE(WikiAdapter().append_log(entry, config.knowledge));
    records.insert(knowledge::log_entry_digest(entry).value());
    auto bound = knowledge::bind_preservation_store(config);
    ASSERT_TRUE(bound);
    auto store = knowledge::bound_preservation_directory(*bound);
    ASSERT_TRUE(store);
    auto recorded = require_v2_provenance(config, *store, *source, records);
    ASSERT_TRUE(recorded) << recorded.error().message;
  }
};

TEST_F(StatusOverALibrary, AWithdrawnNoteIsRetractedBeforeTheCount) {
  ingest("a.md", "Planning", {"ana", "bo"});
  ingest("b.md", "Review", {"cy"});
  services.reconcile_retracted_sources = status_services().reconcile_retracted_sources;
  EXPECT_EQ(run(),
            R"({"enabled":true,"configured":true,"adapter":"wiki","engine":"none","people_count":3,"log_entries":2})");
  fs::remove(meetings / "a.md");
  EXPECT_EQ(run(),
            R"({"enabled":true,"configured":true,"adapter":"wiki","engine":"none","people_count":1,"log_entries":1})");
  EXPECT_FALSE(fs::exists(kb / "people" / "ana.md"));
}

}  // namespace
}  // namespace status_test
}  // namespace orvane::knowledge_ingest
