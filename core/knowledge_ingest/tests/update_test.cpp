#include <gtest/gtest.h>
#include <signal.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>

#include "files.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/knowledge/bounded_text.hpp"
#include "orvane/knowledge/para_scope.hpp"
#include "orvane/knowledge/preservation_store.hpp"
#include "orvane/knowledge/provenance_file.hpp"
#include "orvane/knowledge/slug.hpp"
#include "orvane/knowledge/source_label.hpp"
#include "orvane/knowledge_ingest/after_write_hook.hpp"
#include "orvane/knowledge_ingest/update.hpp"
#include "orvane/storage/policy_fs/seam.hpp"
#include "orvane/test_support/data_dir.hpp"
#include "orvane/test_support/forked.hpp"

namespace orvane::knowledge_ingest {
namespace update_test {

namespace fs = std::filesystem;
using knowledge::Confidence;
using knowledge::KnowledgeError;
using knowledge::KnowledgeFact;
using knowledge::PersonFacts;

// Two attendees and one open task: Ann gets a commitment (explicit) and an attendance
// (strong), Bo an attendance.
constexpr std::string_view standup =
    "---\ntitle: Standup\ntype: meeting\ndate: 2026-03-17T09:00:00+00:00\nattendees:\n- Ann Lee\n- Bo Berg\n"
    "action_items:\n- assignee: Ann Lee\n  task: send the agenda\n  status: open\n---\n\nBody\n";

std::string with_title(std::string_view title) {
  std::string text(standup);
  text.replace(text.find("Standup"), 7, title);
  return text;
}

// A small extractor in the summarizer's manner: a commitment per open task, an
// attendance per attendee.
std::vector<PersonFacts> attendance(const note::markdown::Frontmatter& fm, const fs::path&) {
  const std::string date = fmt::format("{:04}-{:02}-{:02}", fm.date.year, fm.date.month, fm.date.day);
  std::vector<PersonFacts> people;
  for (const std::string& name : fm.attendees) {
    PersonFacts person{knowledge::slugify(name), name, {}};
    for (const auto& item : fm.action_items)
      if (item.assignee == name && item.status != "done")
        person.facts.push_back({"Committed to: " + item.task + " (due: unset)", "commitment", "x", date,
                                Confidence::Explicit});
    person.facts.push_back({"Attended meeting: " + fm.title, "context", "x", date, Confidence::Strong});
    people.push_back(std::move(person));
  }
  return people;
}

// Every file below `root` and its bytes, links by their targets.
std::map<std::string, std::string> tree_bytes(const fs::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string name = fs::relative(it->path(), root).string();
    if (it->is_symlink()) out[name] = "-> " + fs::read_symlink(it->path()).string();
    else if (it->is_regular_file()) out[name] = test::read(it->path());
  }
  return out;
}

// The retractions the entry calls, recorded in order; either may be told to fail.
struct Retractions {
  std::vector<std::string> calls;
  std::optional<std::string> sweep_fails;
  std::optional<std::string> targeted_fails;
};

class Update : public test_support::DataDirTest {
 protected:
  Update() {
    config.output_dir = meetings;
    config.knowledge.enabled = true;
    config.knowledge.path = tmp_ / "knowledge";
    services.extract_facts = attendance;
    services.reconcile_retracted_sources = [this](const config::Config&,
                                                  ProvenanceLedger&) -> std::expected<void, KnowledgeError> {
      retractions.calls.emplace_back("sweep");
      if (retractions.sweep_fails) return knowledge::knowledge_error(*retractions.sweep_fails);
      return {};
    };
    services.retract_targeted_source = [this](const fs::path& path,
                                              const config::Config&,
                                              ProvenanceLedger&) -> std::expected<void, KnowledgeError> {
      retractions.calls.push_back("retract " + path.filename().string());
      if (retractions.targeted_fails) return knowledge::knowledge_error(*retractions.targeted_fails);
      return {};
    };
    test::write(note, standup);
  }

  std::string run(bool strict) {
    auto r = strict ? ingest_file(note, config, services)
                    : update_from_meeting(note, note::markdown::Frontmatter{}, "ignored", config, services);
    if (!r) return r.error().message;
    return fmt::format("people [{}] written {} skipped {}", fmt::join(r->people, ", "), r->facts_written,
                       r->facts_skipped);
  }
  std::string page(std::string_view slug) const {
    const fs::path path = config.knowledge.path / "people" / (std::string(slug) + ".md");
    return fs::exists(path) ? test::read(path) : "";
  }
  std::string log() const {
    const fs::path path = config.knowledge.path / "log.md";
    return fs::exists(path) ? test::read(path) : "";
  }
  knowledge::KnowledgeProvenanceRead manifest() const {
    auto store = knowledge::bind_preservation_store(config);
    EXPECT_TRUE(store) << store.error().message;
    auto bound = knowledge::bound_preservation_directory(*store);
    EXPECT_TRUE(bound) << bound.error().message;
    return knowledge::read_provenance_manifest(*bound);
  }
  std::string denied(std::string_view reason) const {
    return PolicyDeniedAfterConfirmedRetraction{knowledge::privacy_safe_source_scope(note), std::string(reason)}.text();
  }
  // Rewrites the note at the named read, every time it is reached.
  UpdateSeam::ScopedHook edit_at(std::string point) {
    return UpdateSeam::ScopedHook([this, point = std::move(point)](std::string_view at) {
      if (at == point) test::write(note, with_title(fmt::format("Standup {}", ++edits)));
    });
  }

  fs::path meetings = tmp_ / "meetings";
  fs::path note = meetings / "standup.md";
  config::Config config;
  KnowledgeServices services;
  Retractions retractions;
  int edits = 0;
  // The note's date is read in local time.
  test_support::ScopedTz tz{"UTC"};
};

// The attempt that succeeds: sweep, two equal reads, the note's old derivatives
// retracted, written, recorded, read twice more.
const std::vector<std::string> one_clean_attempt = {"sweep", "retract standup.md"};

TEST_F(Update, WritesPagesLogAndTheProvenanceOfTheExactRevision) {
  ASSERT_EQ(run(false), "people [Ann Lee, Bo Berg] written 3 skipped 0");
  EXPECT_EQ(retractions.calls, one_clean_attempt);
  EXPECT_EQ(page("ann-lee"),
            "# Ann Lee\n\n## Commitment\n\n"
            "- Committed to: send the agenda (due: unset) *(explicit; 2026-03-17 \u2014 v2:standup)*\n\n"
            "## Context\n\n- Attended meeting: Standup *(strong; 2026-03-17 \u2014 v2:standup)*\n");
  EXPECT_NE(page("bo-berg").find("- Attended meeting: Standup *(strong; 2026-03-17 \u2014 v2:standup)*"),
            std::string::npos);
  const std::string entry =
      "2026-03-17 09:00] ingest | Standup\n\n- Source: `v2:standup`\n- Facts written: 3, skipped: 0\n"
      "- People: Ann Lee, Bo Berg";
  EXPECT_EQ(log(), "# Knowledge Log\n\n## [" + entry + "\n\n");

  const auto read = manifest();
  ASSERT_TRUE(read.trusted);
  EXPECT_EQ(read.manifest.sources.at("v2:standup"), *knowledge::source_revision(std::string(standup)));
  const std::set<std::string> records = {
      *knowledge::fact_digest(
          "wiki", "- Committed to: send the agenda (due: unset) *(explicit; 2026-03-17 \u2014 v2:standup)*"),
      *knowledge::fact_digest("wiki", "- Attended meeting: Standup *(strong; 2026-03-17 \u2014 v2:standup)*"),
      *knowledge::fact_digest("log", entry)};  // the section after "## [", as retraction finds it
  EXPECT_EQ(read.manifest.records.at("v2:standup"), records);
}

TEST_F(Update, FactsBelowTheThresholdAndFactsAlreadyPresent) {
  config.knowledge.min_confidence = "explicit";
  ASSERT_EQ(run(false), "people [Ann Lee] written 1 skipped 2");
  EXPECT_EQ(page("bo-berg"), "");  // a person with nothing new gets no page
  EXPECT_EQ(page("ann-lee").find("Attended"), std::string::npos);
  EXPECT_EQ(manifest().manifest.records.at("v2:standup").size(), 2u);  // the commitment and the log

  // Again: nothing new, nobody listed, and the records still stand behind the facts.
  ASSERT_EQ(run(false), "people [] written 0 skipped 2");
  const auto records = manifest().manifest.records.at("v2:standup");
  EXPECT_EQ(records.size(), 2u);
  EXPECT_TRUE(records.contains(*knowledge::fact_digest(
      "wiki", "- Committed to: send the agenda (due: unset) *(explicit; 2026-03-17 \u2014 v2:standup)*")));
}

TEST_F(Update, ANoteWithoutPeopleLogsOneEntryAndRecordsOnlyIt) {
  test::write(note, "---\ntitle: Solo\ntype: memo\ndate: 2026-03-17T09:00:00+00:00\n---\n\nBody\n");
  ASSERT_EQ(run(true), "people [] written 0 skipped 0");
  EXPECT_FALSE(fs::exists(config.knowledge.path / "people"));
  EXPECT_NE(log().find("- People: no people updated\n"), std::string::npos);
  const auto records = manifest().manifest.records.at("v2:standup");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(records.begin()->starts_with("log:"));
}

TEST_F(Update, DisabledOrWithoutAFolderTouchesNothingAndTakesNoLock) {
  for (const bool enabled : {false, true}) {
    config.knowledge.enabled = enabled;
    config.knowledge.path = enabled ? fs::path() : tmp_ / "knowledge";
    EXPECT_EQ(run(false), "people [] written 0 skipped 0");
    EXPECT_EQ(run(true), "people [] written 0 skipped 0");
  }
  EXPECT_TRUE(retractions.calls.empty());
  EXPECT_FALSE(fs::exists(data_ / "knowledge-policy.lock"));
  EXPECT_FALSE(fs::exists(tmp_ / "knowledge"));
}

// The same update as the after-write hook every road runs: off, it reads nothing; on,
// it writes the facts of the note on disk; a failure is its warning.
TEST_F(Update, TheAfterWriteHookUpdatesOnlyWhileOnAndNamesItsFailure) {
  const auto hook = knowledge_update_hook(services);
  EXPECT_EQ(hook->timing(), note::AfterWriteTiming::Final);
  EXPECT_TRUE(hook->reads_note_file());
  const note::markdown::Frontmatter fm;
  const std::optional<std::string> no_summary;
  const std::optional<note::StructuredSummary> none;
  const std::optional<std::string> no_session;
  const note::WrittenNote written{config, note, "Standup", fm, "ignored", no_summary, none, no_session};
  config.knowledge.enabled = false;
  EXPECT_TRUE(hook->run(written));
  EXPECT_FALSE(fs::exists(tmp_ / "knowledge"));
  config.knowledge.enabled = true;
  EXPECT_TRUE(hook->run(written));
  EXPECT_NE(page("ann-lee"), "");
  services.extract_facts = nullptr;  // incomplete services are refused
  const auto refused = knowledge_update_hook(services)->run(written);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().warning, "knowledge update failed");
}

TEST_F(Update, AnIneligibleNoteIsRetractedThenSkippedOrReported) {
  struct Case {
    std::string name;
    std::optional<std::string> text;  // none: the note is missing
    std::string reason;
  };
  const Case cases[] = {
      {"restricted", with_title("Standup") + "", "restricted"},
      {"missing", std::nullopt, "unstable-source"},
      {"no front matter", "Just text\n", "invalid-frontmatter"},
      {"broken front matter", "---\ntitle: [unclosed\n---\nBody\n", "invalid-frontmatter"},
  };
  for (const Case& c : cases) {
    std::string text = c.text.value_or("");
    if (c.reason == "restricted") text.insert(text.find("---\n\n"), "sensitivity: restricted\n");
    if (c.text)
      test::write(note, text);
    else
      fs::remove(note);
    for (const bool strict : {false, true}) {
      retractions.calls.clear();
      EXPECT_EQ(run(strict), strict ? denied(c.reason) : "people [] written 0 skipped 0") << c.name;
      EXPECT_EQ(retractions.calls, one_clean_attempt) << c.name;
    }
    EXPECT_EQ(page("ann-lee"), "") << c.name;
    EXPECT_EQ(log(), "") << c.name;
  }
}

TEST_F(Update, ANoteEditedBetweenReadsIsWrittenFromTheVersionThatHeldStill) {
  struct Case {
    std::string point;
    std::vector<std::string> calls;  // of the failed attempt, then the clean one
    std::string result;  // Ann's commitment stays from a first write: the retraction here is only recorded
  };
  const std::string all = "people [Ann Lee, Bo Berg] written 3 skipped 0";
  const std::string again = "people [Ann Lee, Bo Berg] written 2 skipped 0";
  const Case cases[] = {
      {"read 2", {"sweep", "sweep", "retract standup.md"}, all},
      {"read 3", {"sweep", "sweep", "retract standup.md"}, all},
      // After the write: its derivatives are rolled back before the next attempt.
      {"read 4", {"sweep", "retract standup.md", "retract standup.md", "sweep", "sweep", "retract standup.md"}, again},
      {"read 5", {"sweep", "retract standup.md", "retract standup.md", "sweep", "sweep", "retract standup.md"}, again},
  };
  for (const Case& c : cases) {
    retractions.calls.clear();
    fs::remove_all(config.knowledge.path);
    test::write(note, standup);
    {
      bool once = false;
      UpdateSeam::ScopedHook hook([&](std::string_view at) {
        if (at == c.point && !once) {
          once = true;
          test::write(note, with_title("Retro " + c.point));
        }
      });
      EXPECT_EQ(run(false), c.result) << c.point;
    }
    EXPECT_EQ(retractions.calls, c.calls) << c.point;
    EXPECT_NE(page("bo-berg").find("Attended meeting: Retro " + c.point), std::string::npos) << c.point;
    EXPECT_EQ(manifest().manifest.sources.at("v2:standup"),
              *knowledge::source_revision(with_title("Retro " + c.point)))
        << c.point;
  }
}

TEST_F(Update, ANoteThatKeepsChangingEndsAsAnUnstableSource) {
  for (const bool strict : {false, true}) {
    retractions.calls.clear();
    auto hook = edit_at("read 2");
    EXPECT_EQ(run(strict), strict ? denied("unstable-source") : "people [] written 0 skipped 0");
    // Three sweeps of the three attempts, then the retraction of whatever it left.
    EXPECT_EQ(retractions.calls, (std::vector<std::string>{"sweep", "sweep", "sweep", "sweep", "retract standup.md"}));
    EXPECT_EQ(log(), "");
  }
}

TEST_F(Update, AThirdReadThatFailsIsReportedAsItIsWithoutRetraction) {
  UpdateSeam::ScopedHook hook([&](std::string_view at) {
    if (at == "read 3") {
      std::string text(standup);
      test::write(note, text.insert(text.find("---\n\n"), "sensitivity: restricted\n"));
    }
  });
  for (const bool strict : {false, true}) {
    retractions.calls.clear();
    test::write(note, standup);
    EXPECT_EQ(run(strict),
              "policy-ineligible meeting (" + knowledge::privacy_safe_source_scope(note) + "): restricted");
    EXPECT_EQ(retractions.calls, std::vector<std::string>{"sweep"});
  }
}

// One person whose slug cannot name a file: that write fails, the other person's goes
// on, and the partial write is rolled back before every next attempt.
TEST_F(Update, APersonWithAnUnsafeSlugFailsAloneAndTheWriteRollsBack) {
  for (const std::string bad : {"../escape", ".orvane-person-x", "", "a/b", ".."}) {
    retractions.calls.clear();
    fs::remove_all(config.knowledge.path);
    services.extract_facts = [&](const note::markdown::Frontmatter& fm, const fs::path& path) {
      auto people = attendance(fm, path);
      people[0].slug = bad;
      return people;
    };
    EXPECT_EQ(run(true), denied("unstable-source")) << bad;
    const std::vector<std::string> attempt = {"sweep", "retract standup.md", "retract standup.md", "sweep"};
    std::vector<std::string> want;
    for (int n = 0; n < 3; ++n) want.insert(want.end(), attempt.begin(), attempt.end());
    want.insert(want.end(), {"sweep", "retract standup.md"});
    EXPECT_EQ(retractions.calls, want) << bad;
    // Bo was written each time (the retraction here is recorded, not real); nothing
    // was made outside the people folder.
    EXPECT_NE(page("bo-berg").find("Attended meeting: Standup"), std::string::npos) << bad;
    EXPECT_FALSE(fs::exists(config.knowledge.path / "escape.md")) << bad;
    EXPECT_FALSE(fs::exists(config.knowledge.path / "people.md")) << bad;
    const std::string text = log();
    std::size_t entries = 0;
    for (std::size_t at = text.find("## ["); at != std::string::npos; at = text.find("## [", at + 1)) ++entries;
    EXPECT_EQ(entries, 3u) << bad;  // logged even though a person failed
    EXPECT_NE(text.find("- People: Bo Berg\n"), std::string::npos) << bad;
  }
}

TEST_F(Update, WriteFactsNamesThePartialFailure) {
  services.extract_facts = [](const note::markdown::Frontmatter& fm, const fs::path& path) {
    auto people = attendance(fm, path);
    people[1].slug = "../x";
    return people;
  };
  auto source = read_eligible_source(note, config);
  ASSERT_TRUE(source) << source.error().message;
  auto written = write_facts(*source, config, services);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, "partial knowledge update (2 written, 1 failed): adapter write failed");
}

TEST_F(Update, AnUnknownAdapterWritesNothingAndEndsAsUnstable) {
  config.knowledge.adapter = "notion";
  EXPECT_EQ(run(true), denied("unstable-source"));
  EXPECT_FALSE(fs::exists(config.knowledge.path));
  auto source = read_eligible_source(note, config);
  ASSERT_TRUE(source);
  EXPECT_EQ(write_facts(*source, config, services).error().message,
            "unknown knowledge adapter 'notion' \u2014 valid options: wiki, para, obsidian");
}

TEST_F(Update, ARetractionThatFailsIsReturnedAtOnce) {
  retractions.sweep_fails = "configured knowledge derivative is not a normal directory";
  EXPECT_EQ(run(false), "configured knowledge derivative is not a normal directory");
  EXPECT_EQ(retractions.calls, std::vector<std::string>{"sweep"});
  retractions = {};
  retractions.targeted_fails = "targeted knowledge log retirement failed: x";
  EXPECT_EQ(run(true), "targeted knowledge log retirement failed: x");
  EXPECT_EQ(retractions.calls, one_clean_attempt);
  EXPECT_EQ(log(), "");
}

TEST_F(Update, TheDenialShowsOnlyTheLabelAndTheReason) {
  const PolicyDeniedAfterConfirmedRetraction denial{"src-0123456789abcdef", "restricted"};
  EXPECT_EQ(denial.text(), "policy-ineligible meeting (src-0123456789abcdef): restricted; derivatives retracted");
  EXPECT_EQ(denial.debug_text(),
            "PolicyDeniedAfterConfirmedRetraction { source_scope: \"src-0123456789abcdef\", reason: \"restricted\" }");
}

TEST_F(Update, IncompleteServicesAreRefusedBeforeAnythingIsRead) {
  services.retract_targeted_source = nullptr;
  EXPECT_EQ(run(false), "knowledge update services are incomplete");
  EXPECT_FALSE(fs::exists(data_ / "knowledge-policy.lock"));
}

// With the knowledge folder's own retraction: what a withdrawn or rolled-back version
// of the note left is gone from the pages and the log.
class RetractingUpdate : public Update {
 protected:
  RetractingUpdate() { services = knowledge_services(attendance); }
  // Kill points first, first + every, first + 2 every, ... until one run finishes.
  void killed_update_keeps_shared_pages(const std::string& adapter, int first = 1, int every = 1);
};

TEST_F(RetractingUpdate, ANoteThatBecomesRestrictedLosesItsFactsAndItsLogEntry) {
  ASSERT_EQ(run(false), "people [Ann Lee, Bo Berg] written 3 skipped 0");
  std::string restricted(standup);
  test::write(note, restricted.insert(restricted.find("---\n\n"), "sensitivity: restricted\n"));
  EXPECT_EQ(run(false), "people [] written 0 skipped 0");
  EXPECT_EQ(page("ann-lee").find("v2:standup"), std::string::npos) << page("ann-lee");
  EXPECT_EQ(page("bo-berg").find("v2:standup"), std::string::npos) << page("bo-berg");
  EXPECT_EQ(log().find("v2:standup"), std::string::npos) << log();
  EXPECT_FALSE(manifest().manifest.sources.contains("v2:standup"));
  EXPECT_EQ(run(true), denied("restricted"));
}

TEST_F(RetractingUpdate, AVersionEditedDuringTheWriteLeavesNothingBehind) {
  bool once = false;
  UpdateSeam::ScopedHook hook([&](std::string_view at) {
    if (at == "read 4" && !once) {
      once = true;
      test::write(note, with_title("Retro"));
    }
  });
  ASSERT_EQ(run(false), "people [Ann Lee, Bo Berg] written 3 skipped 0");
  EXPECT_EQ(page("bo-berg").find("Attended meeting: Standup "), std::string::npos) << page("bo-berg");
  EXPECT_NE(page("bo-berg").find("Attended meeting: Retro "), std::string::npos) << page("bo-berg");
  const std::string text = log();
  EXPECT_EQ(text.find("ingest | Standup"), std::string::npos) << text;
  EXPECT_NE(text.find("ingest | Retro"), std::string::npos) << text;
}

TEST_F(RetractingUpdate, OneOfTwoPersonsFailingRollsBackTheOther) {
  services.extract_facts = [](const note::markdown::Frontmatter& fm, const fs::path& path) {
    auto people = attendance(fm, path);
    people[0].slug = "../escape";
    return people;
  };
  EXPECT_EQ(run(true), denied("unstable-source"));
  EXPECT_EQ(page("bo-berg").find("v2:standup"), std::string::npos) << page("bo-berg");
  EXPECT_EQ(log().find("v2:standup"), std::string::npos) << log();
  EXPECT_FALSE(fs::exists(config.knowledge.path / "escape.md"));
  EXPECT_FALSE(manifest().manifest.sources.contains("v2:standup"));
}

// An attendee whose name is too long to name a file is left out with a warning; the
// meeting and its other people are written, in every layout.
TEST_F(RetractingUpdate, AnOverlongAttendeeIsSkippedAndTheMeetingKept) {
  std::string text(standup);
  std::string name;
  for (int word = 0; word < 30; ++word) name += "Longname" + std::to_string(word) + " ";
  name.pop_back();
  ASSERT_GT(name.size(), 290u);
  text.insert(text.find("- Bo Berg\n") + 10, "- " + name + "\n");
  test::write(note, text);
  for (const std::string adapter : {"wiki", "para"}) {
    if (auto space = knowledge::para_private_namespace_path(config)) fs::remove_all(*space);
    fs::remove_all(config.knowledge.path);
    config.knowledge.adapter = adapter;
    EXPECT_EQ(run(true), "people [Ann Lee, Bo Berg] written 3 skipped 0") << adapter;
    EXPECT_TRUE(manifest().manifest.sources.contains("v2:standup")) << adapter;
  }
}

// A person's summary.md deleted by hand: the next updates write it again from the items
// and go on, for that person and every other.
TEST_F(RetractingUpdate, AHandDeletedParaSummaryIsWrittenAgain) {
  config.knowledge.adapter = "para";
  ASSERT_EQ(run(true), "people [Ann Lee, Bo Berg] written 3 skipped 0");
  const fs::path people = config.knowledge.path / "areas" / "people";
  const std::string bo = test::read(people / "bo-berg" / "summary.md");
  fs::remove(people / "bo-berg" / "summary.md");
  for (const std::string title : {"Standup", "Retro"}) {
    test::write(note, with_title(title));
    EXPECT_EQ(run(true), "people [Ann Lee, Bo Berg] written 3 skipped 0") << title;
    EXPECT_NE(test::read(people / "ann-lee" / "summary.md").find("Attended meeting: " + title), std::string::npos);
    EXPECT_NE(test::read(people / "bo-berg" / "summary.md").find("Attended meeting: " + title), std::string::npos);
  }
  test::write(note, standup);
  EXPECT_EQ(run(true), "people [Ann Lee, Bo Berg] written 3 skipped 0");
  EXPECT_EQ(test::read(people / "bo-berg" / "summary.md"), bo);
}

// An update killed before each of its own mutating calls, from the retraction of the
// note's old facts (which removes a person whose items all came from it) to the last
// publication: each public file is whole at every kill (a person is its old files, its
// new ones, or absent, never an empty file), and the next update ends where an
// uninterrupted one does.
TEST_F(RetractingUpdate, AKilledParaUpdateNeverLeavesAnEmptyPublicFile) {
  config.knowledge.adapter = "para";
  const fs::path people = config.knowledge.path / "areas" / "people";
  const std::string written = "people [Bo Berg] written 1 skipped 0";
  const auto meeting = [](std::string_view title) {
    return fmt::format("---\ntitle: {}\ntype: meeting\ndate: 2026-03-17T09:00:00+00:00\nattendees:\n- Bo Berg\n"
                       "---\n\nBody\n", title);
  };
  const auto start = [&] {
    for (const auto& entry : fs::directory_iterator(tmp_.path())) fs::remove_all(entry.path());
    test::write(note, meeting("Standup"));
    EXPECT_EQ(run(true), written);
    test::write(note, meeting("Retro"));
  };
  start();
  ASSERT_EQ(run(true), written);
  const auto want = tree_bytes(people);
  ASSERT_FALSE(want.empty());
  bool finished = false;
  for (int kill_at = 1; !finished && kill_at < 1000; ++kill_at) {
    SCOPED_TRACE(fmt::format("killed before mutating call {}", kill_at));
    start();
    if (HasFatalFailure()) return;
    test_support::ForkedChild child([&] {
      int reached = 0;
      const storage::policy_fs::seam::ScopedHook hook([&](std::string_view point) {
        const bool mutating = point == "before renameat2" || point == "before ftruncate" ||
                              point == "before write" || point == "before mkdirat" ||
                              point == "before creating open";
        if (mutating && ++reached == kill_at) ::raise(SIGKILL);
      });
      return run(true) == written ? 0 : 1;
    });
    ASSERT_TRUE(child.started());
    const int status = child.wait();
    finished = status == 0;
    ASSERT_TRUE(finished || status == -1) << "the update failed on its own";
    for (const auto& [name, bytes] : tree_bytes(people)) {
      if (fs::path(name).filename().string().starts_with(".orvane-")) continue;
      EXPECT_FALSE(bytes.empty()) << name << " is public and empty";
    }
    ASSERT_EQ(run(true), written);
    EXPECT_EQ(tree_bytes(people), want);
  }
  EXPECT_TRUE(finished);
}

// Two meetings share their attendees; the standup is edited and its update killed
// before each of its own file writes (a rename, a truncation, a write). A shared page or
// the log is moved aside while its replacement is made, so a kill in between leaves it
// only in the private folder; the next update must still end with the review's facts
// where an uninterrupted update leaves them, byte for byte. One test per layout, so
// that each stays within its time on a busy machine.
void RetractingUpdate::killed_update_keeps_shared_pages(const std::string& adapter, int first, int every) {
  const fs::path review = meetings / "review.md";
  const std::string written = "people [Ann Lee, Bo Berg] written 3 skipped 0";
  const auto start = [&] {
    for (const auto& entry : fs::directory_iterator(tmp_.path())) fs::remove_all(entry.path());
    test::write(note, standup);
    test::write(review, "---\ntitle: Review\ntype: meeting\ndate: 2026-03-18T09:00:00+00:00\nattendees:\n"
                        "- Ann Lee\n- Bo Berg\n---\n\nBody\n");
    ASSERT_EQ(run(true), "people [Ann Lee, Bo Berg] written 3 skipped 0");
    auto other = ingest_file(review, config, services);
    ASSERT_TRUE(other) << other.error().message;
    test::write(note, with_title("Retro"));
  };
  // The people's shared files, without the private folders beside them.
  const auto shared = [&] {
    auto tree = tree_bytes(config.knowledge.path);
    std::erase_if(tree, [](const auto& entry) {
      return entry.first.find(".orvane-") != std::string::npos || entry.first.find("log.md") != std::string::npos;
    });
    return tree;
  };
  {
    config.knowledge.adapter = adapter;
    start();
    if (HasFatalFailure()) return;
    ASSERT_EQ(run(true), written) << adapter;
    const auto want = shared();
    ASSERT_GE(std::count_if(want.begin(), want.end(),
                            [](const auto& entry) { return entry.second.find("Review") != std::string::npos; }),
              2)
        << adapter;
    bool finished = false;
    for (int kill_at = first; !finished && kill_at < 200; kill_at += every) {
      SCOPED_TRACE(fmt::format("{}: killed before file write {}", adapter, kill_at));
      start();
      if (HasFatalFailure()) return;
      test_support::ForkedChild child([&] {
        int reached = 0;
        const storage::policy_fs::seam::ScopedHook hook([&](std::string_view point) {
          const bool writing = point == "before renameat2" || point == "before ftruncate" || point == "before write";
          if (writing && ++reached == kill_at) ::raise(SIGKILL);
        });
        return run(true) == written ? 0 : 1;
      });
      ASSERT_TRUE(child.started());
      const int status = child.wait();
      finished = status == 0;
      ASSERT_TRUE(finished || status == -1) << "the update failed on its own";
      ASSERT_TRUE(run(true).starts_with("people [Ann Lee, Bo Berg] written ")) << "the next update failed";
      EXPECT_EQ(shared(), want);
      const fs::path log = config.knowledge.path / (adapter == "para" ? "memory/log.md" : "log.md");
      EXPECT_NE(test::read(log).find("ingest | Review"), std::string::npos) << test::read(log);
    }
    EXPECT_TRUE(finished) << adapter;
  }
}

TEST_F(RetractingUpdate, AKilledUpdateKeepsTheOtherMeetingsFactsOnTheSharedPages) {
  killed_update_keeps_shared_pages("wiki");
}

// The PARA layout makes about forty writes and syncs each: its kill points are shared
// out over four tests, so that each stays well under a minute on a busy disk.
class RetractingParaUpdate : public RetractingUpdate, public ::testing::WithParamInterface<int> {};

TEST_P(RetractingParaUpdate, AKilledUpdateKeepsTheOtherMeetingsFactsOnTheSharedPages) {
  killed_update_keeps_shared_pages("para", GetParam(), 4);
}

INSTANTIATE_TEST_SUITE_P(KillPoints, RetractingParaUpdate, ::testing::Values(1, 2, 3, 4));

// Two notes about the same people, ingested again and again: each rewrite retracts a
// note's facts and puts them back. Ann's commitment comes only from the standup, so its
// retraction empties that section and drops it, and the standup's attendance used to go
// back after the blank line that had closed the section before it: one more blank line
// on every round.
TEST_F(RetractingUpdate, RepeatedIngestsLeaveThePagesByteIdentical) {
  const fs::path retro = meetings / "retro.md";
  test::write(retro, "---\ntitle: Retro\ntype: meeting\ndate: 2026-03-18T09:00:00+00:00\nattendees:\n- Ann Lee\n"
                     "- Bo Berg\n---\n\nBody\n");
  // The attendance first, as the summarizer's extractor gives it.
  services.extract_facts = [](const note::markdown::Frontmatter& fm, const fs::path& path) {
    auto people = attendance(fm, path);
    for (auto& person : people) std::reverse(person.facts.begin(), person.facts.end());
    return people;
  };
  for (const std::string adapter : {"wiki", "obsidian", "para"}) {
    if (auto space = knowledge::para_private_namespace_path(config)) fs::remove_all(*space);
    fs::remove_all(config.knowledge.path);
    config.knowledge.adapter = adapter;
    std::vector<std::map<std::string, std::string>> rounds;
    for (int round = 0; round < 3; ++round) {
      for (const fs::path& source : {note, retro}) {
        auto done = ingest_file(source, config, services);
        ASSERT_TRUE(done) << adapter << ": " << done.error().message;
      }
      auto tree = tree_bytes(config.knowledge.path);
      std::erase_if(tree, [](const auto& entry) { return entry.first.find("log.md") != std::string::npos ||
                                                         entry.first.find(".orvane-") != std::string::npos; });
      rounds.push_back(std::move(tree));
    }
    ASSERT_FALSE(rounds[0].empty()) << adapter;
    EXPECT_EQ(rounds[1], rounds[0]) << adapter;
    EXPECT_EQ(rounds[2], rounds[1]) << adapter;
  }
}

// The PARA layout through the same entry: items and summaries published, the log under
// "memory", and the manifest recording each item's compact JSON digest.
TEST_F(RetractingUpdate, TheParaLayoutRecordsItsItems) {
  config.knowledge.adapter = "PARA";
  ASSERT_EQ(run(false), "people [Ann Lee, Bo Berg] written 3 skipped 0");
  const fs::path bo = config.knowledge.path / "areas" / "people" / "bo-berg";
  const auto items = nlohmann::json::parse(test::read(bo / "items.json"));
  ASSERT_EQ(items.size(), 1u);
  const std::string id = items[0]["id"];
  EXPECT_TRUE(id.starts_with("bo-berg-")) << id;
  EXPECT_EQ(test::read(bo / "summary.md"), "# Bo Berg\n\n## Context\n\n- Attended meeting: Standup\n\n");
  EXPECT_NE(test::read(config.knowledge.path / "memory" / "log.md").find("- Source: `v2:standup`"), std::string::npos);
  EXPECT_FALSE(fs::exists(config.knowledge.path / "log.md"));
  const auto records = manifest().manifest.records.at("v2:standup");
  EXPECT_EQ(records.size(), 4u);  // three items and the log entry
  EXPECT_TRUE(records.contains(*knowledge::fact_digest(
      "para", "{\"category\":\"context\",\"confidence\":\"strong\",\"fact\":\"Attended meeting: Standup\",\"id\":\"" +
                  id + "\",\"source\":\"v2:standup\",\"status\":\"active\",\"supersededBy\":null,"
                       "\"timestamp\":\"2026-03-17\"}")));

  // Restricted afterwards: its items leave the people's files.
  std::string restricted(standup);
  test::write(note, restricted.insert(restricted.find("---\n\n"), "sensitivity: restricted\n"));
  EXPECT_EQ(run(false), "people [] written 0 skipped 0");
  if (fs::exists(bo / "items.json")) {
    EXPECT_EQ(test::read(bo / "items.json").find("v2:standup"), std::string::npos);
  }
}

// The knowledge folder at fault, not the note: the cause is named with its path, the
// update stops at once, and what the folder held before stays as it was.
TEST_F(RetractingUpdate, TheFolderAtFaultIsNamedAndWhatItHeldStays) {
  struct Case {
    std::string name;
    std::string adapter;
    std::function<fs::path(const fs::path& root)> spoil;  // the path the fault names
    std::string cause;
    bool full_device = false;
  };
  const Case cases[] = {
      {"full device, wiki", "wiki", [](const fs::path& root) { return root; }, "no space left on the device of ", true},
      {"full device, PARA", "para", [](const fs::path& root) { return root; }, "no space left on the device of ", true},
      {"linked people folder", "wiki",
       [&](const fs::path& root) {
         fs::rename(root / "people", tmp_ / "moved");
         fs::create_directory_symlink(tmp_ / "moved", root / "people");
         return root / "people";
       },
       "a link planted at "},
      {"linked PARA areas", "para",
       [&](const fs::path& root) {
         fs::rename(root / "areas", tmp_ / "moved");
         fs::create_directory_symlink(tmp_ / "moved", root / "areas");
         return root / "areas";
       },
       "a link planted at "},
      {"PARA namespace not a folder", "para",
       [&](const fs::path&) {
         const fs::path space = *knowledge::para_private_namespace_path(config);
         fs::remove_all(space);
         test::write(space, "x");
         return space;
       },
       "unsafe folder "},
  };
  for (const Case& c : cases) {
    if (auto space = knowledge::para_private_namespace_path(config)) fs::remove_all(*space);
    fs::remove_all(config.knowledge.path);
    fs::remove_all(tmp_ / "moved");
    config.knowledge.adapter = c.adapter;
    ASSERT_EQ(run(true), "people [Ann Lee, Bo Berg] written 3 skipped 0") << c.name;
    const fs::path root = fs::canonical(config.knowledge.path);
    const fs::path named = c.spoil(root);
    const auto before = tree_bytes(c.full_device ? root : tmp_ / "moved");
    std::string said;
    {
      std::optional<base::util::ScopedWriteFault> full;
      if (c.full_device) full.emplace(ENOSPC);
      said = run(true);
    }
    std::string want = "knowledge folder at fault: " + c.cause + named.string();
    if (c.cause == "unsafe folder ") want += " (not a directory)";
    EXPECT_EQ(said, want) << c.name;
    EXPECT_EQ(tree_bytes(c.full_device ? root : tmp_ / "moved"), before) << c.name;
  }
}

// The device fills while the facts are written: a person's failure is the folder's, so
// the write stops there with its cause instead of a partial count that blames the note.
TEST_F(RetractingUpdate, ADeviceThatFillsDuringTheWriteIsNamed) {
  for (const std::string adapter : {"wiki", "para"}) {
    fs::remove_all(config.knowledge.path);
    fs::create_directories(config.knowledge.path);
    config.knowledge.adapter = adapter;
    auto source = read_eligible_source(note, config);
    ASSERT_TRUE(source) << source.error().message;
    const base::util::ScopedWriteFault full(ENOSPC);
    auto written = write_facts(*source, config, services);
    ASSERT_FALSE(written) << adapter;
    EXPECT_EQ(written.error().message, "knowledge folder at fault: no space left on the device of " +
                                           fs::canonical(config.knowledge.path).string())
        << adapter;
  }
}

// Another process holds the lock: a taker waits at most its deadline, then says so and
// writes nothing; once the holder lets go, the update goes through.
TEST_F(Update, ThePolicyLockIsHeldAcrossProcessesAndWaitedForWithinADeadline) {
  test_support::Signal held;
  test_support::Signal release;
  test_support::ForkedChild holder([&] {
    auto lock = acquire_policy_lock(std::chrono::seconds(5));
    if (!lock) return 1;
    held.raise();
    release.wait();
    return 0;
  });
  ASSERT_TRUE(held.wait());
  EXPECT_EQ(test::mode_of(data_ / "knowledge-policy.lock"), 0600u);
  EXPECT_EQ(test::mode_of(data_), 0700u);
  services.lock_wait = std::chrono::seconds(1);
  EXPECT_EQ(run(false), "knowledge policy lock was not obtained within 1 seconds");
  EXPECT_TRUE(retractions.calls.empty());
  EXPECT_EQ(log(), "");

  services.lock_wait = std::chrono::seconds(60);
  release.raise();
  EXPECT_EQ(holder.wait(), 0);
  EXPECT_EQ(run(false), "people [Ann Lee, Bo Berg] written 3 skipped 0");
}

TEST_F(Update, ALinkAtTheLockNameIsNeverFollowed) {
  fs::create_directories(data_);
  fs::create_symlink(tmp_ / "elsewhere.lock", data_ / "knowledge-policy.lock");
  EXPECT_FALSE(acquire_policy_lock(std::chrono::seconds(1)));
  EXPECT_FALSE(fs::exists(tmp_ / "elsewhere.lock"));
}

}  // namespace update_test
}  // namespace orvane::knowledge_ingest
