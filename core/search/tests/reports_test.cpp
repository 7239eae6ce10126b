// The reports over one small corpus of in-memory notes, handed to them in path order as
// the authorized operation's body does.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "orvane/base/timefmt.hpp"
#include "orvane/search/reports.hpp"

namespace orvane::search {
namespace {

namespace fs = std::filesystem;

// Note dates are read into local time: fixtures are written for UTC.
const bool reports_in_utc = [] {
  setenv("TZ", "UTC", 1);
  tzset();
  return true;
}();

std::string meeting_note(std::string_view title, std::string_view date, std::string_view rest = {}) {
  return "---\ntitle: " + std::string(title) + "\ntype: meeting\ndate: " + std::string(date) + "\n" +
         std::string(rest) + "---\n\nBody\n";
}

struct Library {
  std::vector<std::pair<fs::path, std::string>> notes;

  Library& add(std::string name, std::string text) {
    notes.emplace_back(fs::path("/m") / name, std::move(text));
    return *this;
  }
  ReportNoteFeed feed() const {
    return [this](const ReportNoteVisitor& visit) -> std::expected<void, SearchError> {
      for (const auto& [path, text] : notes) visit({path, text});
      return {};
    };
  }
};

template <class T, class F>
std::vector<std::string> pluck(const std::vector<T>& items, F field) {
  std::vector<std::string> out;
  for (const T& item : items) out.push_back(field(item));
  return out;
}

using Strings = std::vector<std::string>;

template <class F>
SearchFilters with(F set) {
  SearchFilters filters;
  set(filters);
  return filters;
}

TEST(OpenActions, OpenExactlyFilteredAndNewestFirst) {
  Library lib;
  lib.add("a.md", meeting_note("Alpha", "2026-03-10T09:00:00+00:00",
                               "action_items:\n"
                               "- {assignee: DevOps, task: rotate keys, status: open, due: '2026-03-20'}\n"
                               "- {assignee: Ana, task: capitalised, status: Open}\n"
                               "- {assignee: Ana, task: trailing space, status: 'open '}\n"
                               "- {assignee: OPS team, task: patch, status: open}\n"
                               "- {assignee: '', task: nobody, status: open}\n"))
      .add("b.md", meeting_note("Beta", "2026-03-10T09:00:00+00:00",
                                "action_items:\n- {assignee: Ben, task: same day, status: open}\n"))
      .add("c.md", meeting_note("Board", "2026-03-12T09:00:00+00:00",
                                "sensitivity: restricted\naction_items:\n- {assignee: Ops, task: secret, status: open}\n"))
      .add("d.md", "no front matter\n")
      .add("e.md", "---\ntitle: [broken\n---\n");
  const auto tasks = [](const OpenActionItem& i) { return i.task; };

  auto all = open_actions_over(lib.feed(), std::nullopt, false);
  ASSERT_TRUE(all);
  EXPECT_EQ(pluck(*all, tasks), (Strings{"rotate keys", "patch", "nobody", "same day"}));
  EXPECT_EQ(all->front().due, "2026-03-20");
  EXPECT_EQ(all->front().meeting_date, "2026-03-10T09:00:00+00:00");
  EXPECT_EQ(all->front().meeting_path, "/m/a.md");

  auto ops = open_actions_over(lib.feed(), "ops", false);
  ASSERT_TRUE(ops);
  EXPECT_EQ(pluck(*ops, tasks), (Strings{"rotate keys", "patch"}));
  auto with_override = open_actions_over(lib.feed(), "ops", true);
  ASSERT_TRUE(with_override);
  EXPECT_EQ(pluck(*with_override, tasks), (Strings{"secret", "rotate keys", "patch"}));
  auto empty_filter = open_actions_over(lib.feed(), "", false);
  ASSERT_TRUE(empty_filter);
  EXPECT_EQ(empty_filter->size(), 4u);
}

TEST(OpenActions, AFailedReadEndsTheReport) {
  const ReportNoteFeed failing = [](const ReportNoteVisitor&) -> std::expected<void, SearchError> {
    return std::unexpected(SearchError(IoError(IoErrorKind::Other, "an allowlisted meeting changed while materializing the result")));
  };
  auto report = open_actions_over(failing, std::nullopt, false);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().text(), "I/O error: an allowlisted meeting changed while materializing the result");
}

constexpr std::string_view labelled_map =
    "speaker_map:\n"
    "- {speaker_label: SPEAKER_1, name: Dana Host, confidence: high, source: llm}\n"
    "- {speaker_label: SPEAKER_2, name: Lee Maybe, confidence: medium, source: llm}\n";

TEST(IntentSearch, FiltersOwnersAndOrder) {
  Library lib;
  lib.add("a.md", meeting_note("Pricing sync", "2026-03-17T08:00:00+00:00",
                               std::string("attendees: [Ana Ruiz]\npeople: [Zed]\nrecorded_by: Mia\n") +
                                   std::string(labelled_map) +
                                   "intents:\n"
                                   "- {kind: action-item, what: Send deck, who: ' SPEAKER_1 ', status: open}\n"
                                   "- {kind: commitment, what: Call back, who: SPEAKER_2, status: open, by_date: '2026-04-01'}\n"
                                   "- {kind: open-question, what: Which tier?, who: '  ', status: open}\n"))
      .add("b.md", meeting_note("Retro", "2026-03-16T23:59:00+00:00",
                                "attendees: []\npeople: [Ana Ruiz]\n"
                                "intents:\n- {kind: decision, what: Keep pricing, status: done}\n"))
      .add("c.md", meeting_note("Board", "2026-03-18T08:00:00+00:00",
                                "sensitivity: restricted\nintents:\n- {kind: action-item, what: Secret, status: open}\n"));
  const auto whats = [](const IntentReference& r) { return r.what; };

  auto all = intents_over(lib.feed(), "", {});
  ASSERT_TRUE(all);
  EXPECT_EQ(pluck(*all, whats), (Strings{"Send deck", "Call back", "Which tier?", "Keep pricing"}))
      << "newest first, intents of one note in note order";
  const IntentReference& deck = (*all)[0];
  EXPECT_EQ(deck.who, "Dana Host");
  EXPECT_EQ(deck.who_original, "SPEAKER_1");
  EXPECT_EQ(deck.who_provenance, "speaker_map");
  EXPECT_EQ((*all)[1].who, "SPEAKER_2");
  EXPECT_EQ((*all)[1].who_original, std::nullopt);
  EXPECT_EQ((*all)[2].who, std::nullopt);

  struct Case {
    std::string name;
    std::string query;
    SearchFilters filters;
    Strings expected;
  } cases[] = {
      {"title match keeps every intent", "pricing sync", {}, {"Send deck", "Call back", "Which tier?"}},
      {"query in a decision's what", "keep pri", {}, {"Keep pricing"}},
      {"since keeps the whole day by text", "", with([](SearchFilters& f) { f.since = "2026-03-17"; }), {"Send deck", "Call back", "Which tier?"}},
      {"content type is case-sensitive", "", with([](SearchFilters& f) { f.content_type = "Meeting"; }), {}},
      {"attendee sees raw attendees only", "", with([](SearchFilters& f) { f.attendee = "ana"; }), {"Send deck", "Call back", "Which tier?"}},
      {"recorded_by needs the key", "", with([](SearchFilters& f) { f.recorded_by = "MIA"; }), {"Send deck", "Call back", "Which tier?"}},
      {"owner through the replaced label", "", with([](SearchFilters& f) { f.owner = "speaker_1"; }), {"Send deck"}},
      {"owner through the name", "", with([](SearchFilters& f) { f.owner = "DANA"; }), {"Send deck"}},
      {"an empty owner needs some owner", "", with([](SearchFilters& f) { f.owner = ""; }), {"Send deck", "Call back"}},
      {"kind", "", with([](SearchFilters& f) { f.intent_kind = note::markdown::IntentKind::OpenQuestion; }), {"Which tier?"}},
      {"restricted only on request", "secret", with([](SearchFilters& f) { f.include_restricted = true; }), {"Secret"}},
      {"restricted left out", "secret", {}, {}},
  };
  for (const auto& c : cases) {
    auto found = intents_over(lib.feed(), c.query, c.filters);
    ASSERT_TRUE(found) << c.name;
    EXPECT_EQ(pluck(*found, whats), c.expected) << c.name;
  }
}

TEST(PersonProfile, MentionsOwnershipTopicsAndCaps) {
  Library lib;
  lib.add("a.md", meeting_note("Planning", "2026-03-01T09:00:00+00:00",
                               std::string("attendees: [Dana Host <dana@example.com>]\n") + std::string(labelled_map) +
                                   "decisions:\n- {text: Adopt the new pricing tiers}\n- {text: Hire, topic: ''}\n"
                                   "intents:\n"
                                   "- {kind: action-item, what: Draft pricing page, who: SPEAKER_1, status: open}\n"
                                   "- {kind: commitment, what: Review budget, who: Lee, status: open}\n"
                                   "- {kind: decision, what: Tier names, who: Dana, status: open}\n"
                                   "- {kind: action-item, what: Capital status, who: Dana, status: Open}\n"))
      .add("b.md", meeting_note("Sync", "2026-03-02T09:00:00+00:00",
                                "people: [Dana]\n"
                                "intents:\n- {kind: action-item, what: Unrelated chore, who: Lee, status: open}\n"))
      .add("c.md", meeting_note("Labels", "2026-03-03T09:00:00+00:00",
                                "speaker_map:\n- {speaker_label: S9, name: Dana, confidence: low, source: llm}\n"
                                "intents:\n- {kind: action-item, what: Low confidence, who: S9, status: open}\n"))
      .add("d.md", meeting_note("Board", "2026-03-04T09:00:00+00:00", "sensitivity: restricted\nattendees: [Dana]\n"))
      .add("e.md", meeting_note("Entities", "2026-02-01T09:00:00+00:00",
                                "entities:\n  people:\n  - {slug: dana, label: D. Host, aliases: [Dana]}\n"));
  auto profile = profile_over(lib.feed(), "DANA", {});
  ASSERT_TRUE(profile);
  EXPECT_EQ(profile->name, "DANA");
  EXPECT_EQ(pluck(profile->recent_meetings, [](const MeetingReference& m) { return m.title; }),
            (Strings{"Sync", "Planning", "Entities"}))
      << "a low-confidence label names nobody; restricted notes never count";
  EXPECT_EQ(pluck(profile->open_intents, [](const IntentReference& r) { return r.what; }),
            (Strings{"Draft pricing page"}));
  EXPECT_EQ(pluck(profile->recent_decisions, [](const DecisionReference& d) { return d.what; }),
            (Strings{"Adopt the new pricing tiers", "Hire"}));
  // An attendee's meeting counts every intent's topic; a meeting that only names the
  // person in `people` counts none of the others' intents.
  EXPECT_EQ(profile->top_topics,
            (std::vector<TopicSummary>{{"adopt new pricing tiers", 1},
                                       {"capital status", 1},
                                       {"draft pricing page", 1},
                                       {"review budget", 1},
                                       {"tier names", 1}}));

  Library many;
  for (int i = 0; i < 11; ++i) {
    const std::string day = (i < 9 ? "2026-01-0" : "2026-01-") + std::to_string(i + 1);
    many.add("n" + std::to_string(10 + i) + ".md",
             meeting_note("M" + std::to_string(i), day + "T09:00:00+00:00",
                          "attendees: [Dana]\nintents:\n- {kind: action-item, what: task " + std::to_string(i) +
                              ", who: Dana, status: open}\n"));
  }
  auto capped = profile_over(many.feed(), "dana", {});
  ASSERT_TRUE(capped);
  EXPECT_EQ(pluck(capped->recent_meetings, [](const MeetingReference& m) { return m.title; }),
            (Strings{"M10", "M9", "M8", "M7", "M6"}));
  EXPECT_EQ(capped->open_intents.size(), 10u);
  EXPECT_EQ(capped->open_intents.front().what, "task 10");
  EXPECT_EQ(capped->top_topics.size(), 5u);
  EXPECT_EQ(capped->top_topics.front().topic, "task 0") << "equal counts in byte order";
}

std::chrono::system_clock::time_point at(std::string_view rfc3339) {
  return base::timefmt::to_time_point(*base::timefmt::parse_rfc3339(rfc3339));
}

TEST(ConsistencyReport, StaleReasons) {
  const auto now = at("2026-03-20T12:00:00+00:00");
  const auto intent = [](std::string_view what, std::string_view rest) {
    return "intents:\n- {kind: action-item, what: " + std::string(what) + ", status: open" + std::string(rest) + "}\n";
  };
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> notes;  // date, intents
    std::string what;
    Strings reasons;  // empty: not reported
  } cases[] = {
      {"exactly the threshold", {{"2026-03-13T12:00:00+00:00", intent("old", ", who: Ana")}}, "old", {"7 days old"}},
      {"younger with two later meetings",
       {{"2026-03-14T12:00:00+00:00", intent("young", ", who: Ana")},
        {"2026-03-15T12:00:00+00:00", ""},
        {"2026-03-16T12:00:00+00:00", ""}},
       "young",
       {}},
      {"three later meetings",
       {{"2026-03-19T12:00:00+00:00", intent("busy", ", who: Ana")},
        {"2026-03-19T13:00:00+00:00", ""},
        {"2026-03-19T14:00:00+00:00", ""},
        {"2026-03-19T15:00:00+00:00", ""}},
       "busy",
       {"3 newer meetings since"}},
      {"due date in today's newest note", {{"2026-03-20T08:00:00+00:00", intent("due", ", who: Ana, by_date: Friday")}},
       "due", {}},
      {"due date in an older note",
       {{"2026-03-19T08:00:00+00:00", intent("due", ", who: Ana, by_date: Friday")}, {"2026-03-20T08:00:00+00:00", ""}},
       "due",
       {"still open with due date Friday"}},
      {"no owner, even when new", {{"2026-03-20T11:00:00+00:00", intent("orphan", ", who: '  '")}}, "orphan",
       {"still open without an owner"}},
      {"all four in order",
       {{"2026-03-01T08:00:00+00:00", intent("all", ", by_date: May")},
        {"2026-03-02T08:00:00+00:00", ""},
        {"2026-03-03T08:00:00+00:00", ""},
        {"2026-03-04T08:00:00+00:00", ""}},
       "all",
       {"19 days old", "3 newer meetings since", "still open with due date May", "still open without an owner"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Library lib;
    for (std::size_t i = 0; i < c.notes.size(); ++i)
      lib.add("n" + std::to_string(i) + ".md", meeting_note("N" + std::to_string(i), c.notes[i].first, c.notes[i].second));
    auto report = consistency_over(lib.feed(), std::nullopt, 7, now);
    ASSERT_TRUE(report) << report.error().text();
    if (c.reasons.empty()) {
      EXPECT_TRUE(report->stale_commitments.empty());
      continue;
    }
    ASSERT_EQ(report->stale_commitments.size(), 1u);
    const StaleCommitment& stale = report->stale_commitments.front();
    EXPECT_EQ(stale.entry.what, c.what);
    EXPECT_EQ(stale.reasons, c.reasons);
    EXPECT_EQ(stale.latest_follow_up.has_value(), c.notes.size() > 1);
  }
}

TEST(ConsistencyReport, KindsStatusOwnerAndRestrictedNotes) {
  Library lib;
  lib.add("a.md", meeting_note("Old", "2026-01-01T09:00:00+00:00",
                               std::string(labelled_map) +
                                   "intents:\n"
                                   "- {kind: decision, what: d, status: open}\n"
                                   "- {kind: open-question, what: q, status: open}\n"
                                   "- {kind: commitment, what: capital, who: Ana, status: Open}\n"
                                   "- {kind: commitment, what: mine, who: SPEAKER_1, status: open}\n"
                                   "- {kind: action-item, what: theirs, who: Lee, status: open}\n"))
      .add("b.md", meeting_note("Hidden", "2026-01-02T09:00:00+00:00", "sensitivity: restricted\n"))
      .add("c.md", meeting_note("Hidden 2", "2026-01-03T09:00:00+00:00", "sensitivity: restricted\n"))
      .add("d.md", meeting_note("Hidden 3", "2026-01-04T09:00:00+00:00", "sensitivity: restricted\n"));
  const auto now = at("2026-01-05T09:00:00+00:00");
  auto all = consistency_over(lib.feed(), std::nullopt, 30, now);
  ASSERT_TRUE(all);
  EXPECT_TRUE(all->stale_commitments.empty()) << "restricted notes add no newer meetings";
  auto old = consistency_over(lib.feed(), std::nullopt, 1, now);
  ASSERT_TRUE(old);
  EXPECT_EQ(pluck(old->stale_commitments, [](const StaleCommitment& s) { return s.entry.what; }),
            (Strings{"mine", "theirs"}));
  EXPECT_EQ(old->stale_commitments.front().entry.who, "Dana Host");
  EXPECT_EQ(old->stale_commitments.front().age_days, 4);
  EXPECT_EQ(old->stale_commitments.front().latest_follow_up, std::nullopt);
  for (std::string owner : {"speaker_1", "dana"}) {
    auto mine = consistency_over(lib.feed(), owner, 1, now);
    ASSERT_TRUE(mine);
    EXPECT_EQ(pluck(mine->stale_commitments, [](const StaleCommitment& s) { return s.entry.what; }),
              (Strings{"mine"}))
        << owner;
  }
}

TEST(ConsistencyReport, ConflictsAndSupersedes) {
  const auto decision = [](std::string_view text, std::string_view extra = {}) {
    return "decisions:\n- {text: '" + std::string(text) + "'" + std::string(extra) + "}\n";
  };
  struct Case {
    std::string name;
    std::vector<std::string> decisions;  // one note each, a day apart from 2026-03-10
    bool conflict;
    std::optional<std::string> resolution;
  } cases[] = {
      {"wording differs only in case and punctuation",
       {decision("Price plans at $20", ", topic: Pricing plan"), decision("price plans at 20!", ", topic: pricing plan")},
       false,
       std::nullopt},
      {"different wording, no supersedes",
       {decision("Pro tier costs 20", ", topic: pricing plan"), decision("Pro tier costs 25", ", topic: pricing plan")},
       true,
       std::nullopt},
      {"supersedes names the earlier date",
       {decision("Pro tier costs 20", ", topic: pricing plan"),
        decision("Pro tier costs 25", ", topic: pricing plan, supersedes: ' the 2026-03-10 call '")},
       true,
       "Resolved by explicit supersedes: the 2026-03-10 call"},
      {"supersedes names the earlier meeting's title",
       {decision("Pro tier costs 20", ", topic: pricing plan"),
        decision("Pro tier costs 25", ", topic: pricing plan, supersedes: what N0 Launch review said")},
       true,
       "Resolved by explicit supersedes: what N0 Launch review said"},
      {"supersedes shares two long words",
       {decision("Freeze hiring across teams", ", topic: headcount"),
        decision("Resume hiring", ", topic: headcount, supersedes: the hiring freeze across all teams")},
       true,
       "Resolved by explicit supersedes: the hiring freeze across all teams"},
      {"one shared long word is not enough",
       {decision("Freeze hiring now", ", topic: headcount"),
        decision("Resume hiring", ", topic: headcount, supersedes: hiring plan")},
       true,
       std::nullopt},
      {"never resolved over two earlier decisions",
       {decision("Pro tier costs 20", ", topic: pricing plan"), decision("Pro tier costs 22", ", topic: pricing plan"),
        decision("Pro tier costs 25", ", topic: pricing plan, supersedes: 2026-03-10 and 2026-03-11")},
       true,
       std::nullopt},
      {"no significant word groups nothing", {decision("We should"), decision("the and")}, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Library lib;
    for (std::size_t i = 0; i < c.decisions.size(); ++i)
      lib.add("n" + std::to_string(i) + ".md", meeting_note("N" + std::to_string(i) + " Launch review",
                                                            "2026-03-1" + std::to_string(i) + "T09:00:00+00:00",
                                                            c.decisions[i]));
    auto report = consistency_over(lib.feed(), std::nullopt, 7, at("2026-03-20T00:00:00+00:00"));
    ASSERT_TRUE(report);
    if (!c.conflict) {
      EXPECT_TRUE(report->decision_conflicts.empty());
      continue;
    }
    ASSERT_EQ(report->decision_conflicts.size(), 1u);
    const DecisionConflict& conflict = report->decision_conflicts.front();
    EXPECT_EQ(conflict.latest.date, "2026-03-1" + std::to_string(c.decisions.size() - 1) + "T09:00:00+00:00");
    EXPECT_EQ(conflict.previous.size(), c.decisions.size() - 1);
    EXPECT_EQ(conflict.resolution, c.resolution);
  }
}

TEST(CrossMeetingResearch, WhatMentionsTheQuery) {
  Library lib;
  lib.add("a.md", meeting_note("Pricing review", "2026-03-10T09:00:00+00:00",
                               std::string(labelled_map) +
                                   "decisions:\n- {text: Raise the Pro tier, topic: Pricing, authority: CEO}\n"
                                   "- {text: pricing moves monthly}\n"
                                   "intents:\n"
                                   "- {kind: open-question, what: Annual discount?, who: SPEAKER_1, status: open}\n"
                                   "- {kind: action-item, what: Update the site, status: Open}\n"))
      .add("b.md", meeting_note("Standup", "2026-03-11T09:00:00+00:00",
                                std::string("people: [Ana]\ncontext: pricing came up at lunch\n") + std::string(labelled_map) +
                                "intents:\n- {kind: action-item, what: Ship it, who: SPEAKER_1, status: open}\n"))
      .add("c.md", meeting_note("Board", "2026-03-12T09:00:00+00:00", "sensitivity: restricted\ncontext: pricing\n"));

  auto pricing = research_over(lib.feed(), "Pricing", {});
  ASSERT_TRUE(pricing);
  EXPECT_EQ(pricing->query, "Pricing");
  EXPECT_EQ(pluck(pricing->recent_meetings, [](const MeetingReference& m) { return m.title; }),
            (Strings{"Standup", "Pricing review"}));
  EXPECT_EQ(pluck(pricing->related_decisions, [](const DecisionReference& d) { return d.what; }),
            (Strings{"Raise the Pro tier", "pricing moves monthly"}))
      << "a topic that holds the query matches its decision";
  EXPECT_EQ(pricing->related_decisions.front().authority, "CEO");
  EXPECT_TRUE(pricing->related_open_intents.empty()) << "the title is not part of an intent's text";
  EXPECT_EQ(pricing->related_topics, (std::vector<TopicSummary>{{"Pricing", 1}, {"pricing moves monthly", 1}}))
      << "a topic as written and a derived key count apart";

  auto host = research_over(lib.feed(), "dana", {});
  ASSERT_TRUE(host);
  EXPECT_EQ(pluck(host->related_open_intents, [](const IntentReference& r) { return r.what; }),
            (Strings{"Ship it", "Annual discount?"}))
      << "a confident label is found under the person's name; an open question counts";

  auto everything = research_over(lib.feed(), "", {});
  ASSERT_TRUE(everything);
  EXPECT_EQ(everything->recent_meetings.size(), 2u);
  EXPECT_EQ(everything->related_open_intents.size(), 2u) << "status Open is not open";
  EXPECT_EQ(everything->related_topics.size(), 5u);

  auto by_people = research_over(lib.feed(), "", with([](SearchFilters& f) { f.attendee = "ana"; }));
  ASSERT_TRUE(by_people);
  EXPECT_EQ(pluck(by_people->recent_meetings, [](const MeetingReference& m) { return m.title; }), (Strings{"Standup"}));
  auto restricted = research_over(lib.feed(), "pricing", with([](SearchFilters& f) { f.include_restricted = true; }));
  ASSERT_TRUE(restricted);
  EXPECT_EQ(restricted->recent_meetings.front().title, "Board");

  Library many;
  for (int i = 0; i < 11; ++i)
    many.add("n" + std::to_string(10 + i) + ".md",
             meeting_note("Roadmap " + std::to_string(i), "2026-02-" + std::to_string(10 + i) + "T09:00:00+00:00"));
  auto capped = research_over(many.feed(), "roadmap", {});
  ASSERT_TRUE(capped);
  EXPECT_EQ(capped->recent_meetings.size(), 10u);
  EXPECT_EQ(capped->recent_meetings.back().title, "Roadmap 1") << "the ten newest";
  EXPECT_TRUE(capped->related_decisions.empty());
  EXPECT_TRUE(capped->related_topics.empty());
}

}  // namespace
}  // namespace orvane::search
