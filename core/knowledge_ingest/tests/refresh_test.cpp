// The refresh after a note changed outside the pipeline, with the knowledge folder's own
// retractions: what the note left goes when it is gone, restricted or unsettled, comes
// back from the version that held still, and failures answer with the two fixed texts.
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <fmt/format.h>

#include <chrono>

#include "files.hpp"
#include "orvane/knowledge/preservation_store.hpp"
#include "orvane/knowledge/provenance_file.hpp"
#include "orvane/knowledge/qmd_retirement.hpp"
#include "orvane/knowledge/slug.hpp"
#include "orvane/knowledge/source_label.hpp"
#include "orvane/knowledge_ingest/refresh.hpp"
#include "orvane/test_support/data_dir.hpp"

namespace orvane::knowledge_ingest {
namespace refresh_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using knowledge::KnowledgeError;

constexpr std::string_view standup =
    "---\ntitle: Standup\ntype: meeting\ndate: 2026-03-17T09:00:00+00:00\nattendees:\n- Ann Lee\n---\n\nBody\n";

std::string titled(std::string_view title) {
  std::string text(standup);
  return text.replace(text.find("Standup"), 7, title);
}

std::string restricted() {
  std::string text(standup);
  return text.insert(text.find("---\n\n"), "sensitivity: restricted\n");
}

std::vector<knowledge::PersonFacts> attendance(const note::markdown::Frontmatter& fm, const fs::path&) {
  std::vector<knowledge::PersonFacts> people;
  for (const std::string& name : fm.attendees)
    people.push_back(
        {knowledge::slugify(name), name,
         {{"Attended meeting: " + fm.title, "context", "x", "2026-03-17", knowledge::Confidence::Strong}}});
  return people;
}

// Every line logged while it lives, debug included.
class CapturedLog {
 public:
  CapturedLog() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(200)), old_(spdlog::default_logger()) {
    auto logger = std::make_shared<spdlog::logger>("", sink_);
    logger->set_level(spdlog::level::debug);
    logger->set_pattern("%l %v");
    spdlog::set_default_logger(logger);
  }
  ~CapturedLog() { spdlog::set_default_logger(old_); }
  std::vector<std::string> warnings() const {
    std::vector<std::string> out;
    for (std::string& line : sink_->last_formatted())
      if (line.starts_with("warning ")) out.push_back(line.substr(0, line.find_last_not_of('\n') + 1));
    return out;
  }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
  std::shared_ptr<spdlog::logger> old_;
};

class Refresh : public test_support::DataDirTest {
 protected:
  Refresh() {
    config.output_dir = meetings;
    config.knowledge.enabled = true;
    config.knowledge.path = tmp_ / "knowledge";
    services = knowledge_services(attendance);
    qmd.runner.program = (tmp_ / "no-such-qmd").string();
    qmd.deadline = 300ms;
    test::write(note, standup);
  }

  std::string run() {
    auto r = refresh_after_source_change(note, config, services, qmd);
    return r ? "ok" : r.error().message;
  }
  std::string page() const {
    const fs::path path = config.knowledge.path / "people" / "ann-lee.md";
    return fs::exists(path) ? test::read(path) : "";
  }
  bool recorded() const {
    auto store = knowledge::bind_preservation_store(config);
    if (!store) return false;
    auto bound = knowledge::bound_preservation_directory(*store);
    return bound && knowledge::read_provenance_manifest(*bound).manifest.sources.contains("v2:standup");
  }
  std::string scope() const { return knowledge::privacy_safe_source_scope(note); }

  fs::path meetings = tmp_ / "meetings";
  fs::path note = meetings / "standup.md";
  config::Config config;
  KnowledgeServices services;
  knowledge::QmdGuardOptions qmd;
  CapturedLog log;
  test_support::ScopedTz tz{"UTC"};
};

TEST_F(Refresh, DisabledWithoutACollectionTouchesNothing) {
  config.knowledge.enabled = false;
  EXPECT_EQ(run(), "ok");
  EXPECT_FALSE(fs::exists(data_));
  EXPECT_FALSE(fs::exists(config.knowledge.path));
}

TEST_F(Refresh, AStableNoteIsDerivedAgainFromItsCurrentVersion) {
  ASSERT_EQ(run(), "ok");
  EXPECT_NE(page().find("Attended meeting: Standup"), std::string::npos) << page();
  test::write(note, titled("Retro"));
  ASSERT_EQ(run(), "ok");
  EXPECT_EQ(page().find("Attended meeting: Standup"), std::string::npos) << page();
  EXPECT_NE(page().find("Attended meeting: Retro"), std::string::npos) << page();
  EXPECT_TRUE(recorded());
  EXPECT_TRUE(log.warnings().empty());
}

// Gone, refused or never holding still: what the note left is retracted and the call
// succeeds quietly.
TEST_F(Refresh, ANoteThatCannotBeDerivedFromIsRetracted) {
  struct Case {
    std::string name;
    std::function<void()> change;
  };
  const Case cases[] = {
      {"deleted", [&] { fs::remove(note); }},
      {"archived", [&] {
         fs::create_directories(meetings / "archive");
         fs::rename(note, meetings / "archive" / "standup.md");
       }},
      {"restricted", [&] { test::write(note, restricted()); }},
      {"not Markdown front matter", [&] { test::write(note, "Just text\n"); }},
  };
  for (const Case& c : cases) {
    fs::remove_all(meetings);
    test::write(note, standup);
    ASSERT_EQ(run(), "ok") << c.name;
    ASSERT_TRUE(recorded()) << c.name;
    c.change();
    EXPECT_EQ(run(), "ok") << c.name;
    EXPECT_EQ(page().find("v2:standup"), std::string::npos) << c.name << page();
    EXPECT_FALSE(recorded()) << c.name;
  }
  EXPECT_TRUE(log.warnings().empty());
}

// The note is rewritten before every second read: three attempts, each starting at the
// first read, then the retraction as an unstable source.
TEST_F(Refresh, ANoteThatKeepsChangingEndsRetractedAfterThreeAttempts) {
  ASSERT_EQ(run(), "ok");
  int attempts = 0;
  int edits = 0;
  UpdateSeam::ScopedHook hook([&](std::string_view at) {
    if (at == "read 1") ++attempts;
    if (at == "read 2") test::write(note, titled(fmt::format("Edit {}", ++edits)));
  });
  EXPECT_EQ(run(), "ok");
  EXPECT_EQ(attempts, 3);
  EXPECT_EQ(page().find("v2:standup"), std::string::npos) << page();
  EXPECT_FALSE(recorded());
  EXPECT_TRUE(log.warnings().empty());
}

// A write that fails every time is rolled back each time; the third failure ends as an
// unstable source, not as an error.
TEST_F(Refresh, AFactWriteThatAlwaysFailsIsRolledBackEachAttempt) {
  config.knowledge.adapter = "notion";
  int attempts = 0;
  UpdateSeam::ScopedHook hook([&](std::string_view at) { attempts += at == "read 1"; });
  EXPECT_EQ(run(), "ok");
  EXPECT_EQ(attempts, 3);
  EXPECT_FALSE(recorded());
}

TEST_F(Refresh, AKnowledgeFailureIsWarnedByScopeAndReasonOnly) {
  struct Case {
    std::string name;
    std::function<std::optional<UpdateSeam::ScopedHook>()> arrange;
    std::string reason;
  };
  const Case cases[] = {
      // The third read refused: reported, not retracted.
      {"read C restricted",
       [this] {
         return std::optional<UpdateSeam::ScopedHook>(std::in_place, [this](std::string_view at) {
           if (at == "read 3") test::write(note, restricted());
         });
       },
       "restricted"},
      {"sweep fails",
       [this] {
         services.reconcile_retracted_sources = [](const config::Config&,
                                                   ProvenanceLedger&) -> std::expected<void, KnowledgeError> {
           return knowledge::knowledge_error("configured knowledge derivative is not a normal directory");
         };
         return std::optional<UpdateSeam::ScopedHook>();
       },
       "unreadable-or-invalid"},
  };
  for (const Case& c : cases) {
    services = knowledge_services(attendance);
    test::write(note, standup);
    CapturedLog captured;
    auto hook = c.arrange();
    EXPECT_EQ(run(), "source changed, but knowledge derivatives could not be safely reconciled") << c.name;
    const auto warnings = captured.warnings();
    ASSERT_EQ(warnings.size(), 1u) << c.name;
    EXPECT_EQ(warnings[0], fmt::format("warning knowledge source-change reconciliation failed source_scope={} "
                                       "reason={}",
                                       scope(), c.reason))
        << c.name;
    EXPECT_TRUE(scope().starts_with("src-")) << scope();
  }
}

TEST_F(Refresh, ThePolicyLockHeldElsewhereFailsTheKnowledgeStep) {
  auto held = acquire_policy_lock(5s);
  ASSERT_TRUE(held) << held.error().message;
  services.lock_wait = 200ms;
  EXPECT_EQ(run(), std::string(knowledge_refresh_failed));
  ASSERT_EQ(log.warnings().size(), 1u);
  EXPECT_NE(log.warnings()[0].find("reason=unreadable-or-invalid"), std::string::npos) << log.warnings()[0];
}

// The guard runs only with a collection configured; its failure has its own text, is
// not logged, and wins over a knowledge failure at the same time.
TEST_F(Refresh, TheQmdGuardRunsWhenACollectionIsConfigured) {
  fs::create_directories(data_);
  fs::permissions(data_, fs::perms::owner_all);
  auto lease = knowledge::acquire_qmd_policy_lock(data_, std::chrono::steady_clock::now() + 5s);
  ASSERT_TRUE(lease) << lease.error().text();
  EXPECT_EQ(run(), "ok");  // not configured: the held lock is never asked for

  config.search.qmd_collection = "meetings";
  EXPECT_EQ(run(), std::string(derived_stores_refresh_failed));
  EXPECT_TRUE(log.warnings().empty());
  EXPECT_NE(page().find("Attended meeting: Standup"), std::string::npos) << page();

  config.knowledge.adapter = "notion";
  services.reconcile_retracted_sources = [](const config::Config&,
                                            ProvenanceLedger&) -> std::expected<void, KnowledgeError> {
    return knowledge::knowledge_error("x");
  };
  EXPECT_EQ(run(), std::string(derived_stores_refresh_failed));
  EXPECT_EQ(log.warnings().size(), 1u);  // the knowledge step's, never the guard's

  // Released, and a `qmd` with no collections: the retirement is confirmed.
  lease = knowledge::knowledge_error("released");
  services = knowledge_services(attendance);
  config.knowledge.adapter = "wiki";
  qmd.deadline = 30s;
  qmd.runner.program = orvane::test_support::write_script(tmp_ / "bin" / "qmd",
                                                     "case \"$1 $2\" in\n"
                                                     "\"collection list\") echo 'No collections' ;;\n"
                                                     "\"collection show\") exit 1 ;;\n"
                                                     "esac\n")
                           .string();
  EXPECT_EQ(run(), "ok");
}

}  // namespace refresh_test
}  // namespace orvane::knowledge_ingest
