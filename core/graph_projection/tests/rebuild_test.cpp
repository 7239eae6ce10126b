#include "orvane/graph_projection/rebuild.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvane/graph_projection/inputs.hpp"
#include "orvane/graph_projection/projection_database.hpp"

namespace rebuild_test {

using namespace orvane::graph_projection;
namespace graph = orvane::graph;
using orvane::note::markdown::EntityRef;
using orvane::storage::sqlite::Connection;

struct Note {
  std::string content;
  std::vector<std::pair<std::string, std::string>> speaker_corrections = {};
};

std::vector<CapturedSource> sources_of(const std::vector<Note>& notes) {
  std::vector<CapturedSource> sources;
  for (std::size_t i = 0; i < notes.size(); ++i) {
    CapturedSource s;
    s.path = "/__orvane_graph_source/0123/" + std::to_string(10000000 + i).substr(0) + ".md";
    s.content = notes[i].content;
    s.content_sha256 = *orvane::storage::policy_fs::sha256_of(s.content);
    s.speaker_corrections = notes[i].speaker_corrections;
    sources.push_back(std::move(s));
  }
  return sources;
}

struct Rebuilt {
  std::optional<Connection> db;
  graph::GraphStats stats;
  ProjectionBudget budget;
  std::string error;
};

// As a capture keeps them: each note's rebuild excerpt with the whole text's digest.
std::vector<CapturedSource> excerpts_of(const std::vector<Note>& notes) {
  std::vector<CapturedSource> sources = sources_of(notes);
  for (CapturedSource& s : sources) {
    s.content = *rebuild_excerpt(s.content, ProjectionDeadline::after(std::chrono::minutes(1)));
    s.excerpt = true;
  }
  return sources;
}

Rebuilt rebuild_of(const std::vector<Note>& notes, const std::vector<EntityRef>& vocabulary = {},
                   bool with_aliases = false, bool from_excerpts = false) {
  Rebuilt out;
  auto db = open_projection_database();
  EXPECT_TRUE(db) << db.error().text();
  const auto sources = from_excerpts ? excerpts_of(notes) : sources_of(notes);
  auto done = rebuild(std::move(*db), {vocabulary, "correction-revision"},
                      orvane::note::markdown::ActiveCorpusBudget::standard(), out.budget, sources, with_aliases);
  if (!done) {
    out.error = done.error().text();
    return out;
  }
  out.db.emplace(std::move(done->db));
  out.stats = std::move(done->stats);
  return out;
}

// Every row of `sql`, its columns joined by "|" (NULL as "~").
std::vector<std::string> rows(Connection& db, const std::string& sql, int columns) {
  auto stmt = db.prepare(sql);
  EXPECT_TRUE(stmt) << sql;
  std::vector<std::string> out;
  while (stmt && *stmt->step()) {
    std::string row;
    for (int c = 0; c < columns; ++c) row += (c ? "|" : "") + (stmt->is_null(c) ? std::string("~") : stmt->column_text(c));
    out.push_back(row);
  }
  return out;
}

std::string note(const std::string& frontmatter, const std::string& body = "") {
  return "---\ntype: meeting\n" + frontmatter + "---\n" + body;
}

// Three meetings of one person in three time zones; the last by the clock is the
// first by text.
std::vector<Note> corpus() {
  return {
      {note("title: \"Weekly sync: budget review\"\ndate: 2025-03-04T09:30:00+01:00\nduration: 1h 30m\n"
            "tags: [Planning]\nattendees: [Zod]\npeople: [Ana]\n"
            "entities:\n  people:\n    - slug: zod-ruiz\n      label: Zod\n      aliases: [Z]\n"
            "decisions:\n  - text: Hire two\n    topic: Hiring\n"
            "action_items:\n"
            "  - {assignee: Zod, task: Send deck, due: '2020-01-01', status: open}\n"
            "  - {assignee: zod, task: send  deck, due: '2020-01-01', status: open}\n"
            "  - {assignee: Zod, task: Book room, due: '2999-01-01', status: open}\n"
            "  - {assignee: Zod, task: Old thing, status: done}\n"
            "  - {assignee: Zod, task: Capital, status: Open}\n"
            "intents:\n  - {kind: commitment, what: Call vendor, who: Ana, status: stale}\n"
            "  - {kind: open-question, what: Who pays, who: Ana, status: open}\n")},
      {note("title: Tokyo\ndate: 2025-03-05T08:00:00+09:00\nduration: '90'\nattendees: [Zod Ruiz]\n",
            "[Zod Ruiz 0:00:05] Hello\n[Speaker 2 0:01:00] Hi\n[Speaker 2 0:02:00] Again\n")},
      {note("title: New York\ndate: 2025-03-04T20:00:00-05:00\nattendees: [zod ruiz]\n")},
  };
}

TEST(Rebuild, MeetingsPeopleRolesAndDates) {
  Rebuilt r = rebuild_of(corpus());
  ASSERT_TRUE(r.db) << r.error;
  Connection& db = *r.db;
  EXPECT_EQ(rows(db, "SELECT title, date, duration_secs, content_type FROM meetings ORDER BY id", 4),
            (std::vector<std::string>{"Weekly sync: budget review|2025-03-04T09:30:00+01:00|5400|meeting",
                                      "Tokyo|2025-03-05T08:00:00+09:00|~|meeting",
                                      "New York|2025-03-04T20:00:00-05:00|~|meeting"}));
  // Met as "Zod", then as "Zod Ruiz": the name that is the slug wins, "Zod" stays an
  // alias, "zod ruiz" changes nothing. last_seen is New York's: later by the clock. A
  // voice's label ("Speaker 2") names nobody: no person.
  EXPECT_EQ(rows(db, "SELECT slug, name, aliases, first_seen, last_seen, meeting_count FROM people ORDER BY slug", 6),
            (std::vector<std::string>{
                "ana|Ana|[]|2025-03-04T09:30:00+01:00|2025-03-04T09:30:00+01:00|0",
                "zod-ruiz|Zod Ruiz|[\"Z\",\"Zod\"]|2025-03-04T09:30:00+01:00|2025-03-04T20:00:00-05:00|3"}));
  EXPECT_EQ(rows(db,
                 "SELECT m.title, p.slug, pm.role FROM people_meetings pm JOIN people p ON p.id = pm.person_id "
                 "JOIN meetings m ON m.id = pm.meeting_id ORDER BY m.id, p.slug",
                 3),
            (std::vector<std::string>{"Weekly sync: budget review|ana|mentioned",
                                      "Weekly sync: budget review|zod-ruiz|attendee", "Tokyo|zod-ruiz|attendee",
                                      "New York|zod-ruiz|attendee"}));
  EXPECT_EQ(r.stats.meeting_count, 3u);
  EXPECT_EQ(r.stats.people_count, 2u);
  EXPECT_TRUE(r.stats.alias_suggestions.empty());
}

// One person, however a note writes them as an attendee: with an address in angle
// brackets or parentheses, quoted, with an organisation after " / ", or by name alone.
// Each form is one row; every one of them is the same person, met in every meeting.
TEST(Rebuild, AnAttendeeWrittenWithAnAddressIsThePersonOfTheName) {
  const std::vector<std::string> forms = {"Maya Chen <maya@acme.io>", "Maya Chen", "\"Maya Chen\" <maya@acme.io>",
                                          "Maya Chen (maya@acme.io)", "Maya Chen / Acme", "maya chen <MAYA@acme.io>"};
  std::vector<Note> notes;
  for (std::size_t i = 0; i < forms.size(); ++i)
    notes.push_back({note(fmt::format("title: M{}\ndate: 2025-03-0{}T09:00:00Z\nattendees:\n  - '{}'\n", i, i + 1,
                                      forms[i]))});
  // Written twice in one note, once with and once without the address: one attendee.
  notes.push_back({note("title: Both\ndate: 2025-03-09T09:00:00Z\nattendees:\n  - Maya Chen <maya@acme.io>\n"
                        "  - Maya Chen\nattendees_raw: \"Maya Chen <maya@acme.io>\"\n")});
  Rebuilt r = rebuild_of(notes);
  ASSERT_TRUE(r.db) << r.error;
  EXPECT_EQ(rows(*r.db, "SELECT slug, name, meeting_count, last_seen FROM people ORDER BY slug", 4),
            (std::vector<std::string>{fmt::format("maya-chen|Maya Chen|{}|2025-03-09T09:00:00+00:00", notes.size())}));
  EXPECT_EQ(r.stats.people_count, 1u);
}

TEST(Rebuild, CommitmentsDecisionsAndTopics) {
  Rebuilt r = rebuild_of(corpus());
  ASSERT_TRUE(r.db) << r.error;
  Connection& db = *r.db;
  // One row for the repeated task; "done" and "Open" give none; an open item past due is stale.
  EXPECT_EQ(rows(db,
                 "SELECT c.text, c.status, c.due_date, c.commitment_type, p.slug, c.created_at FROM commitments c "
                 "LEFT JOIN people p ON p.id = c.person_id ORDER BY c.id",
                 6),
            (std::vector<std::string>{
                "Book room|open|2999-01-01|action_item|zod-ruiz|2025-03-04T09:30:00+01:00",
                "Call vendor|stale|~|intent|ana|2025-03-04T09:30:00+01:00",
                "Send deck|stale|2020-01-01|action_item|zod-ruiz|2025-03-04T09:30:00+01:00"}));
  EXPECT_EQ(r.stats.commitment_count, 3u);
  EXPECT_EQ(rows(db, "SELECT text, topic, authority FROM decisions", 3), (std::vector<std::string>{"Hire two|Hiring|~"}));
  EXPECT_EQ(rows(db,
                 "SELECT t.name FROM meeting_topics mt JOIN topics t ON t.id = mt.topic_id "
                 "JOIN meetings m ON m.id = mt.meeting_id ORDER BY m.id, t.name",
                 1),
            (std::vector<std::string>{"budget", "hiring", "planning", "tokyo", "york"}));
  EXPECT_EQ(r.stats.topic_count, 5u);
  const auto metadata = rows(db, "SELECT key, value FROM graph_metadata ORDER BY key", 2);
  ASSERT_EQ(metadata.size(), 3u);
  std::vector<CorpusRevisionRecord> records;
  for (const auto& s : sources_of(corpus())) records.push_back({s.path, s.content_sha256});
  EXPECT_EQ(metadata[0], "corpus_revision_sha256_v1|" + *corpus_revision_digest(std::move(records)));
  EXPECT_EQ(metadata[1], "corpus_root|/__orvane_graph_source");
  EXPECT_EQ(metadata[2], "correction_revision_sha256_v1|correction-revision");
}

TEST(Rebuild, UnreadableNotesAreSkippedAndTheRestProjected) {
  std::vector<Note> notes = corpus();
  notes.insert(notes.begin(), {{"no front matter at all\n"},
                               {note("title: *alias\ndate: 2025-03-04T09:30:00+01:00\n")},
                               {note("title: [unclosed\ndate: 2025-03-04T09:30:00+01:00\n")},
                               {note("title: a*b\ndate: 2025-03-04T09:30:00\n")}});
  Rebuilt r = rebuild_of(notes);
  ASSERT_TRUE(r.db) << r.error;
  EXPECT_EQ(r.stats.meeting_count, 4u);  // "a*b" is no alias
  EXPECT_EQ(rows(*r.db, "SELECT title FROM meetings ORDER BY id", 1).front(), "a*b");

  std::vector<CorpusRevisionRecord> projected;
  const auto sources = sources_of(notes);
  for (std::size_t i = 3; i < sources.size(); ++i) projected.push_back({sources[i].path, sources[i].content_sha256});
  EXPECT_EQ(rows(*r.db, "SELECT value FROM graph_metadata WHERE key = 'corpus_revision_sha256_v1'", 1).front(),
            *corpus_revision_digest(std::move(projected)));
}

TEST(Rebuild, EmptyCorpus) {
  Rebuilt r = rebuild_of({}, {}, true);
  ASSERT_TRUE(r.db) << r.error;
  graph::GraphStats zero;
  zero.rebuild_ms = r.stats.rebuild_ms;
  EXPECT_EQ(r.stats, zero);
  EXPECT_EQ(rows(*r.db, "SELECT key FROM graph_metadata ORDER BY key", 1).size(), 3u);
  EXPECT_TRUE(rows(*r.db, "SELECT id FROM people", 1).empty());
}

TEST(Rebuild, SpeakerCorrectionsAndVocabulary) {
  const std::vector<Note> notes = {
      {note("title: Intro\ndate: 2025-03-04T09:30:00+01:00\nattendees: [Zeddy]\n"
            "speaker_map:\n  - {speaker_label: SPEAKER 3, name: Cy, confidence: low, source: guess}\n",
            "[SPEAKER 1 0:00:05] hello\n[SPEAKER 3 0:00:09] hi\n"),
       {{"speaker 1", "Bo Chen"}, {"SPEAKER 3", "Dee"}, {"speaker 9", "Nobody Here"}}},
  };
  const std::vector<EntityRef> vocabulary = {{"zed-ortiz", "Zed Ortiz", {"Zeddy"}}, {"unused", "Unused Person", {}}};
  Rebuilt r = rebuild_of(notes, vocabulary);
  ASSERT_TRUE(r.db) << r.error;
  // The corrected labels are speakers under their names, not under their labels; the
  // vocabulary's alias names the attendee.
  EXPECT_EQ(rows(*r.db,
                 "SELECT p.slug, p.name, pm.role FROM people_meetings pm JOIN people p ON p.id = pm.person_id "
                 "ORDER BY p.slug",
                 3),
            (std::vector<std::string>{"bo-chen|Bo Chen|speaker", "dee|Dee|speaker", "zed-ortiz|Zed Ortiz|attendee"}));
}

// A two-source recording labels its sides SPEAKER_0 and SPEAKER_1 and names nobody:
// the labels are voices, not contacts, wherever the note carries them; a confirmed
// name is the person.
TEST(Rebuild, DiarizationLabelsAreNeverPeople) {
  const std::vector<Note> notes = {
      {note("title: Call\ndate: 2025-03-04T09:30:00+01:00\nattendees: [SPEAKER_0]\n"
            "action_items:\n  - {assignee: SPEAKER_0, task: Send deck, status: open}\n",
            "[SPEAKER_0 0:00:05] hello\n[SPEAKER_1 0:00:09] hi\n[Dana Ray 0:00:12] hey\n"),
       {{"SPEAKER_1", "Bo Chen"}}},
  };
  Rebuilt r = rebuild_of(notes);
  ASSERT_TRUE(r.db) << r.error;
  EXPECT_EQ(rows(*r.db,
                 "SELECT p.slug, p.name, pm.role FROM people_meetings pm JOIN people p ON p.id = pm.person_id "
                 "ORDER BY p.slug",
                 3),
            (std::vector<std::string>{"bo-chen|Bo Chen|speaker", "dana-ray|Dana Ray|speaker"}));
  EXPECT_EQ(rows(*r.db, "SELECT text, person_id FROM commitments", 2), std::vector<std::string>{"Send deck|~"});
}

// "unassigned" is how a note says nobody owns an item: no person, and the item and its
// ownerless intent are one commitment.
TEST(Rebuild, UnownedItemsHaveNoPersonAndCountOnce) {
  const std::vector<Note> notes = {
      {note("title: Retro\ndate: 2025-03-04T09:30:00+01:00\nattendees: [Dana Ray]\n"
            "action_items:\n  - {assignee: unassigned, task: Fix the build, status: open}\n"
            "  - {assignee: Unassigned, task: Update the wiki, status: open}\n"
            "intents:\n  - {kind: action-item, what: Fix the build, status: open}\n")},
  };
  Rebuilt r = rebuild_of(notes);
  ASSERT_TRUE(r.db) << r.error;
  EXPECT_EQ(rows(*r.db, "SELECT slug FROM people ORDER BY slug", 1), std::vector<std::string>{"dana-ray"});
  EXPECT_EQ(rows(*r.db, "SELECT text, person_id FROM commitments ORDER BY text", 2),
            (std::vector<std::string>{"Fix the build|~", "Update the wiki|~"}));
}

TEST(Rebuild, CorrectionReferencesAreChargedOncePerProjection) {
  const Note one{note("title: A\ndate: 2025-03-04T09:30:00+01:00\nattendees: [Ana]\n")};
  const std::vector<EntityRef> vocabulary = {{"ana-lopez", "Ana Lopez", {"Ana", "A. L."}}};
  const auto growth = [&](const std::vector<EntityRef>& vocab) {
    const Rebuilt once = rebuild_of({one}, vocab);
    const Rebuilt twice = rebuild_of({one, Note{note("title: A\ndate: 2025-03-04T09:30:00+01:00\nattendees: [Ana]\n",
                                                     "Another meeting.\n")}},
                                     vocab);
    return std::pair(twice.budget.items - once.budget.items,
                     twice.budget.entity_string_bytes - once.budget.entity_string_bytes);
  };
  EXPECT_EQ(growth(vocabulary), growth({}));
  const Rebuilt with = rebuild_of({one}, vocabulary);
  const Rebuilt without = rebuild_of({one}, {});
  EXPECT_EQ(with.budget.items - without.budget.items, 4u);  // two aliases + 2
  Rebuilt named = rebuild_of({one}, vocabulary);
  EXPECT_EQ(rows(*named.db, "SELECT slug FROM people", 1), (std::vector<std::string>{"ana-lopez"}));
}

// A note and its copies, of every kind a file manager or a sync tool makes, are one
// meeting of the people in it, whatever id a copy was given since; a copy edited after
// it was made is a meeting of its own.
TEST(Rebuild, ACopyOfANoteIsThatMeetingAgain) {
  const std::string fm = "title: Budget sync\ndate: 2025-03-04T09:30:00+01:00\nattendees: [Ana Lopez]\n";
  const std::string body = "\n## Notes\n\n- cut travel\n";
  const Note original{note(fm, body)};
  const struct {
    const char* what;
    Note copy;
    std::uint64_t meetings;
  } cases[] = {
      {"a copy as it was made", original, 1},
      {"a copy given an id of its own", {note(fm + "meeting_id: \"0123456789abcdef\"\n", body)}, 1},
      {"the note given an id, its copy not", {note("meeting_id: \"00ff00ff00ff00ff\"\n" + fm, body)}, 1},
      {"a copy edited since", {note(fm, body + "- and a line added on the phone\n")}, 2},
  };
  for (const auto& c : cases) {
    Rebuilt r = rebuild_of({original, c.copy});
    ASSERT_TRUE(r.db) << r.error;
    EXPECT_EQ(r.stats.meeting_count, c.meetings) << c.what;
    EXPECT_EQ(rows(*r.db, "SELECT slug, meeting_count FROM people", 2),
              (std::vector<std::string>{"ana-lopez|" + std::to_string(c.meetings)}))
        << c.what;
  }
}

TEST(Rebuild, BudgetsEndTheRebuild) {
  const std::string long_name(4097, 'x');
  Rebuilt r = rebuild_of({{note("title: A\ndate: 2025-03-04T09:30:00+01:00\nattendees: [" + long_name + "]\n")}});
  EXPECT_FALSE(r.db);
  EXPECT_EQ(r.error, "IO error: graph entity field budget exceeded");
}

}  // namespace rebuild_test

namespace rebuild_test {

std::vector<Note> attended(const std::vector<std::string>& names, int times) {
  std::string list;
  for (const auto& n : names) list += (list.empty() ? "" : ", ") + n;
  // Each a meeting of its own, never a copy of another: its notes say which it was.
  std::vector<Note> out;
  for (int i = 0; i < times; ++i)
    out.push_back({note("title: M\ndate: 2025-03-04T09:30:00+01:00\nattendees: [" + list + "]\n",
                        fmt::format("Meeting {} of {}.\n", i, list))});
  return out;
}

TEST(Rebuild, AliasSuggestionsAndClusters) {
  std::vector<Note> notes = attended({"Michael", "Michal"}, 5);
  for (const Note& n : attended({"Micheal", "Zod", "Zod Ruiz"}, 2)) notes.push_back(n);
  for (const Note& n : attended({"Jon", "Jonn", "Jonny", "Catherine", "Katherine"}, 1)) notes.push_back(n);

  Rebuilt r = rebuild_of(notes, {}, true);
  ASSERT_TRUE(r.db) << r.error;
  EXPECT_EQ(r.stats.alias_suggestions, (std::vector<graph::AliasSuggestion>{{"Zod", "Zod Ruiz", 2}}));
  // Meeting counts 5, 5 and 2: the two fives first in slug order. A chain of near
  // spellings stays two pairs.
  EXPECT_EQ(r.stats.alias_clusters,
            (std::vector<graph::AliasCluster>{{{"Jon", "Jonn"}, {"jon", "jonn"}, 1},
                                       {{"Jonn", "Jonny"}, {"jonn", "jonny"}, 1},
                                       {{"Michael", "Michal", "Micheal"}, {"michael", "michal", "micheal"}, 5}}));

  const Rebuilt plain = rebuild_of(notes, {}, false);
  EXPECT_TRUE(plain.stats.alias_suggestions.empty());
  EXPECT_TRUE(plain.stats.alias_clusters.empty());
  EXPECT_LT(plain.budget.items, r.budget.items);
}

}  // namespace rebuild_test

namespace rebuild_test {

// The vocabulary is indexed once, yet each note's index answers as if it held every
// vocabulary person: a tie it causes stands, and a person it shares merges.
TEST(Rebuild, VocabularyJoinsEachNotesIndex) {
  const std::string fm = "title: M\ndate: 2025-03-04T09:30:00+01:00\nattendees: [Sam, Ani]\n"
                         "entities:\n  people:\n    - {slug: sam-a, label: Sam}\n    - {slug: ana-lopez, label: ana lopez}\n";
  const std::vector<EntityRef> vocabulary = {{"zed", "Zed", {}}, {"sam-b", "Sam", {}}, {"ana-lopez", "Ana Lopez", {"Ani"}}};
  const std::string query =
      "SELECT p.slug, p.name, pm.role FROM people_meetings pm JOIN people p ON p.id = pm.person_id ORDER BY p.slug";
  Rebuilt with = rebuild_of({{note(fm)}}, vocabulary);
  ASSERT_TRUE(with.db) << with.error;
  EXPECT_EQ(rows(*with.db, query, 3), (std::vector<std::string>{"ana-lopez|ana lopez|attendee", "sam|Sam|attendee",
                                                                "sam-a|Sam|mentioned"}));
  Rebuilt without = rebuild_of({{note(fm)}}, {});
  ASSERT_TRUE(without.db) << without.error;
  EXPECT_EQ(rows(*without.db, query, 3),
            (std::vector<std::string>{"ana-lopez|ana lopez|mentioned", "ani|Ani|attendee", "sam-a|Sam|attendee"}));
}

}  // namespace rebuild_test

namespace rebuild_test {

// A mention is no meeting: it sets the dates only until the first meeting attended,
// which replaces both, even an earlier one.
TEST(Rebuild, MentionsHoldTheDatesUntilAMeetingIsAttended) {
  Rebuilt r = rebuild_of({{note("title: A\ndate: 2025-03-04T09:30:00+01:00\npeople: [Ana]\n")},
                          {note("title: B\ndate: 2025-03-01T09:30:00+01:00\nattendees: [Ana]\n")},
                          {note("title: C\ndate: 2025-03-09T09:30:00+01:00\npeople: [Ana]\n")}});
  ASSERT_TRUE(r.db) << r.error;
  EXPECT_EQ(rows(*r.db, "SELECT first_seen, last_seen, meeting_count FROM people", 3),
            (std::vector<std::string>{"2025-03-01T09:30:00+01:00|2025-03-01T09:30:00+01:00|1"}));
}

// A capture keeps only each note's excerpt: the rebuild from it leaves every row, count
// and charge as the whole notes do.
TEST(Rebuild, ExcerptsRebuildAsTheWholeNotes) {
  std::vector<Note> notes = corpus();
  notes.push_back({note("title: Review\ndate: 2025-03-06T10:00:00+01:00\nattendees: [Ana]\n"
                        "speaker_map:\n  - {speaker_label: Speaker 3, name: Bo Li, confidence: high, source: manual}\n",
                        "# Review\n\nSome prose.\n\n## Transcript\n\n[Speaker 3 0:00:01] Hi\r\n"
                        "[speaker 4 0:00:02] Hello\n[Speaker 3 0:00:03] Bye\n[Ana 0:00:04] ok"),
                   {{"SPEAKER 4", "Cy Ode"}}});
  notes.push_back({"---\ntitle: Runs on\ntype: meeting\ndate: 2025-03-07T10:00:00+01:00\n---[Dee 0:01] hi"});
  const std::vector<EntityRef> vocabulary = {{"bo-li", "Bo Li", {"Bob"}}};
  Rebuilt whole = rebuild_of(notes, vocabulary, true);
  Rebuilt kept = rebuild_of(notes, vocabulary, true, true);
  ASSERT_TRUE(whole.db) << whole.error;
  ASSERT_TRUE(kept.db) << kept.error;
  const std::pair<const char*, int> tables[] = {
      {"SELECT * FROM meetings ORDER BY id", 6},          {"SELECT * FROM people ORDER BY id", 7},
      {"SELECT * FROM people_meetings ORDER BY 1, 2", 3}, {"SELECT * FROM commitments ORDER BY id", 8},
      {"SELECT * FROM decisions ORDER BY id", 5},         {"SELECT * FROM topics ORDER BY id", 2},
      {"SELECT * FROM meeting_topics ORDER BY 1, 2", 2},  {"SELECT * FROM graph_metadata ORDER BY key", 2}};
  for (const auto& [sql, columns] : tables) EXPECT_EQ(rows(*kept.db, sql, columns), rows(*whole.db, sql, columns)) << sql;
  EXPECT_EQ(rows(*whole.db, "SELECT slug FROM people WHERE slug IN ('bo-li', 'cy-ode', 'dee') ORDER BY slug", 1),
            (std::vector<std::string>{"bo-li", "cy-ode", "dee"}));
  EXPECT_EQ(kept.stats.people_count, whole.stats.people_count);
  EXPECT_EQ(kept.stats.alias_suggestions.size(), whole.stats.alias_suggestions.size());
  EXPECT_EQ(kept.budget.items, whole.budget.items);
  EXPECT_EQ(kept.budget.entity_string_bytes, whole.budget.entity_string_bytes);
}

}  // namespace rebuild_test
