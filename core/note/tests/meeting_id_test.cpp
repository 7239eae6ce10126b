#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>

#include "orvane/note/artifacts.hpp"
#include "orvane/note/handed_ids.hpp"
#include "orvane/note/layout.hpp"
#include "orvane/note/library_meeting_ids.hpp"
#include "orvane/note/meeting_id.hpp"
#include "orvane/note/rewrite.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::note::markdown {
namespace {

namespace fs = std::filesystem;
using orvane::test_support::TempDir;

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void put(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A hand-written note: a day and a type, nothing that tells two of that day apart.
std::string handwritten(std::string_view title, std::string_view body = "Notes.\n") {
  return fmt::format("---\ntitle: \"{}\"\ntype: meeting\ndate: 2026-03-04\n---\n\n{}", title, body);
}

TEST(MeetingIdText, TheFactsIdStandsOnDateCapturedAtAndTypeAsWritten) {
  const std::string dated =
      "---\ntitle: One\ndate: 2025-03-04\ncaptured_at: 2025-03-04T09:30:00-05:00\ntype: meeting\n---\nbody\n";
  EXPECT_EQ(facts_meeting_id(dated), "886c5bf98bbd47d9");
  EXPECT_EQ(meeting_id(dated), "886c5bf98bbd47d9");
  EXPECT_EQ(meeting_id("---\ntitle: Two\ndate:  2025-03-04 \ncaptured_at: 2025-03-04T09:30:00-05:00\n"
                       "type: meeting\nsource: text-import\n---\nother\n"),
            "886c5bf98bbd47d9");
  // Without a date the whole text is the meeting.
  EXPECT_NE(meeting_id("---\ntitle: a\n---\nx"), meeting_id("---\ntitle: a\n---\ny"));
}

// What a note writes for itself is its id, wherever its facts go; what is no id is not.
TEST(MeetingIdText, AWrittenIdIsTheMeetingsOwnAndItsFactsIdIsAFormerOne) {
  const std::string plain = handwritten("Standup");
  const std::string facts = facts_meeting_id(plain);
  EXPECT_EQ(former_meeting_ids(plain).size(), 1u);  // the one an earlier version derived
  EXPECT_EQ(written_meeting_id(plain), std::nullopt);

  const auto keyed = with_meeting_id(plain, "0123456789abcdef");
  ASSERT_TRUE(keyed);
  EXPECT_EQ(*keyed, "---\ntitle: \"Standup\"\ntype: meeting\ndate: 2026-03-04\nmeeting_id: \"0123456789abcdef\"\n---\n\n"
                    "Notes.\n");
  EXPECT_EQ(meeting_id(*keyed), "0123456789abcdef");
  EXPECT_EQ(facts_meeting_id(*keyed), facts);
  const auto former = former_meeting_ids(*keyed);
  EXPECT_NE(std::ranges::find(former, facts), former.end());
  EXPECT_EQ(std::ranges::find(former, "0123456789abcdef"), former.end());

  std::string redated = *keyed;
  redated.replace(redated.find("2026-03-04"), 10, "2026-03-05");
  EXPECT_EQ(meeting_id(redated), "0123456789abcdef");

  const struct {
    const char* what;
    std::string text;
  } not_ids[] = {
      {"capital letters", "---\ntitle: a\ndate: 2026-03-04\nmeeting_id: 0123456789ABCDEF\n---\n"},
      {"too short", "---\ntitle: a\ndate: 2026-03-04\nmeeting_id: 0123456789abcde\n---\n"},
      {"a suffix", "---\ntitle: a\ndate: 2026-03-04\nmeeting_id: 0123456789abcdef-2\n---\n"},
      {"nested in another key", "---\ntitle: a\ndate: 2026-03-04\ncall:\n  meeting_id: 0123456789abcdef\n---\n"},
  };
  for (const auto& c : not_ids) EXPECT_EQ(meeting_id(c.text), facts_meeting_id(c.text)) << c.what;
}

// The line goes at the end of the block, in the block's line ending, or takes the place
// of the id the note writes; a note with no front matter, or a `meeting_id` that is no
// id, is not given one.
TEST(MeetingIdText, TheIdIsWrittenAsTheBlocksLastLine) {
  const std::string id = "00ff00ff00ff00ff";
  const struct {
    const char* what;
    std::string text;
    std::optional<std::string> want;
  } cases[] = {
      {"line feeds", "---\ntitle: a\ndate: 2026-03-04\n---\nbody\n",
       "---\ntitle: a\ndate: 2026-03-04\nmeeting_id: \"00ff00ff00ff00ff\"\n---\nbody\n"},
      {"carriage returns", "---\r\ntitle: a\r\ndate: 2026-03-04\r\n---\r\nbody\r\n",
       "---\r\ntitle: a\r\ndate: 2026-03-04\r\nmeeting_id: \"00ff00ff00ff00ff\"\r\n---\r\nbody\r\n"},
      {"a byte-order mark", "\xEF\xBB\xBF---\ntitle: a\n---\n",
       "\xEF\xBB\xBF---\ntitle: a\nmeeting_id: \"00ff00ff00ff00ff\"\n---\n"},
      {"a block scalar last", "---\ntitle: a\ncontext: |\n  two\n  lines\n---\n",
       "---\ntitle: a\ncontext: |\n  two\n  lines\nmeeting_id: \"00ff00ff00ff00ff\"\n---\n"},
      {"an empty block", "---\n---\nbody\n", "---\nmeeting_id: \"00ff00ff00ff00ff\"\n---\nbody\n"},
      {"no front matter", "body\n", std::nullopt},
      {"an id of its own already", "---\ntitle: a\nmeeting_id: \"0123456789abcdef\"\ndate: 2026-03-04\n---\n",
       "---\ntitle: a\nmeeting_id: \"00ff00ff00ff00ff\"\ndate: 2026-03-04\n---\n"},
      {"an id of its own, unquoted, with carriage returns", "---\r\nmeeting_id: 0123456789abcdef\r\n---\r\n",
       "---\r\nmeeting_id: \"00ff00ff00ff00ff\"\r\n---\r\n"},
      {"an id of its own and a nested one", "---\ncall:\n  meeting_id: x\nmeeting_id: '0123456789abcdef'\n---\n",
       "---\ncall:\n  meeting_id: x\nmeeting_id: \"00ff00ff00ff00ff\"\n---\n"},
      {"a meeting_id that is no id", "---\ntitle: a\nmeeting_id: 12345\n---\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(with_meeting_id(c.text, id), c.want) << c.what;
  EXPECT_EQ(with_meeting_id("---\ntitle: a\n---\n", "not an id"), std::nullopt);
}

// A record carries the id its note wrote, and a note rendered from it writes it again.
TEST(MeetingIdText, ARecordCarriesTheIdThroughARender) {
  const auto keyed = with_meeting_id(handwritten("Standup"), "0123456789abcdef");
  auto fm = read_frontmatter(split_frontmatter(*keyed).frontmatter);
  ASSERT_TRUE(fm) << fm.error().text();
  EXPECT_EQ(recorded_meeting_id(*fm), "0123456789abcdef");
  auto rendered = render_markdown(*fm, "[0:01] hi", std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(rendered) << rendered.error().text();
  EXPECT_EQ(meeting_id(*rendered), "0123456789abcdef");

  Frontmatter fresh;
  fresh.title = "New";
  record_meeting_id(fresh, "00ff00ff00ff00ff");
  auto written = render_markdown(fresh, "", std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(written);
  EXPECT_EQ(meeting_id(*written), "00ff00ff00ff00ff");
}

struct Library : ::testing::Test {
  TempDir dir;
  fs::path root = dir / "meetings";
  config::Config config;
  void SetUp() override {
    fs::create_directories(root);
    config.output_dir = root;
  }
};

using LibraryIdsTest = Library;

// Whatever writes a new note into the library: the first of its facts keeps the id they
// give; the next, which those facts cannot tell apart, is given one of its own.
TEST_F(LibraryIdsTest, ANewNoteTakesAnIdOfItsOwnWhenAnotherHoldsItsFacts) {
  Frontmatter fm;
  fm.title = "Standup";
  fm.date = *parse_frontmatter_local_datetime("2026-03-04T10:00:00Z");
  const RenderInput input{.frontmatter = fm, .transcript = "[0:01] hi", .summary = std::nullopt,
                          .user_notes = std::nullopt, .retry_audio = std::nullopt, .suppress_retry = true};
  auto first = write_meeting_artifact(input, config);
  auto second = write_meeting_artifact(input, config);
  auto third = write_new_artifact(fm, "## Notes\n\n", config);
  ASSERT_TRUE(first && second && third);
  const std::string a = read(first->path), b = read(second->path), c = read(*third);
  EXPECT_EQ(written_meeting_id(a), std::nullopt);
  EXPECT_EQ(meeting_id(a), facts_meeting_id(a));
  ASSERT_TRUE(written_meeting_id(b));
  ASSERT_TRUE(written_meeting_id(c));
  EXPECT_EQ((std::set<std::string>{meeting_id(a), meeting_id(b), meeting_id(c)}).size(), 3u);

  // A caller writing several keeps one scan, which each written note joins.
  LibraryIds library = library_meeting_ids(root, 0, ActiveCorpusBudget::standard());
  Frontmatter other = fm;
  other.title = "Other";
  other.date = *parse_frontmatter_local_datetime("2026-03-05T10:00:00Z");
  auto fourth = write_new_artifact(other, "", config, &library);
  auto fifth = write_new_artifact(other, "", config, &library);
  ASSERT_TRUE(fourth && fifth);
  EXPECT_EQ(written_meeting_id(read(*fourth)), std::nullopt);
  EXPECT_TRUE(written_meeting_id(read(*fifth)));
}

// A library that cannot be read whole cannot say an id is free: a new note takes its own.
TEST_F(LibraryIdsTest, ALibraryNotReadWholeGivesANewNoteAnIdOfItsOwn) {
  put(root / "a.md", handwritten("A"));
  ActiveCorpusBudget spent = ActiveCorpusBudget::standard();
  spent.max_files = 0;
  const LibraryIds library = library_meeting_ids(root, 0, spent);
  EXPECT_FALSE(library.whole);
  EXPECT_TRUE(written_meeting_id(claimed_new_note(library, handwritten("B", "Later.\n"))));
  EXPECT_EQ(written_meeting_id(claimed_new_note(library_meeting_ids(root, 0, ActiveCorpusBudget::standard()),
                                                "---\ntitle: C\ntype: memo\ndate: 2026-03-04\n---\n")),
            std::nullopt);
}

// An id handed out for a note that shares its facts with others: every such note is
// given one of its own, so the id they held names none of them; a note alone keeps
// the id its facts give, written in it so it carries it, and a claim made again changes
// nothing.
TEST_F(LibraryIdsTest, AClaimGivesEveryNoteThatHeldTheIdOneOfItsOwn) {
  const fs::path a = root / "standup.md", b = root / "2026/review.md", c = root / "archive/retro.md";
  put(a, handwritten("Standup"));
  put(b, handwritten("Review", "Other notes.\n"));
  put(c, handwritten("Retro", "More notes.\n"));
  const fs::path alone = root / "alone.md";
  put(alone, "---\ntitle: Alone\ntype: memo\ndate: 2026-03-04\n---\n");
  const std::string shared_id = meeting_id(read(a));

  auto claimed = claim_meeting_id(root, b);
  ASSERT_TRUE(claimed) << claimed.error().text();
  std::set<std::string> ids;
  for (const fs::path& note : {a, b, c}) {
    const std::string text = read(note);
    ASSERT_TRUE(written_meeting_id(text)) << note;
    ids.insert(meeting_id(text));
    EXPECT_EQ(facts_meeting_id(text), shared_id);
  }
  EXPECT_EQ(ids.size(), 3u);
  EXPECT_EQ(*claimed, meeting_id(read(b)));
  EXPECT_EQ(read(b), with_meeting_id(handwritten("Review", "Other notes.\n"), *claimed));
  const LibraryIds library = library_meeting_ids(root, 0, ActiveCorpusBudget::standard());
  EXPECT_TRUE(library.holding(shared_id).empty());
  EXPECT_EQ(library.formerly_holding(shared_id).size(), 3u);

  const std::string before = read(b);
  EXPECT_EQ(claim_meeting_id(root, b), *claimed);
  EXPECT_EQ(read(b), before);
  const std::string facts = meeting_id(read(alone));
  EXPECT_EQ(claim_meeting_id(root, alone), facts);
  EXPECT_EQ(read(alone), with_meeting_id("---\ntitle: Alone\ntype: memo\ndate: 2026-03-04\n---\n", facts));
}

// Every way two notes come to hold one id, and a note alone: a claim for any one of them
// gives each note that held the id one of its own, which no other note holds, and the
// note claimed for names the one it writes; a note alone keeps its id, which it then
// writes, and every other note its bytes.
TEST_F(LibraryIdsTest, AClaimTellsApartEveryNoteThatHoldsTheIdHoweverItCameToHoldIt) {
  const std::string keyed = *with_meeting_id(handwritten("Standup"), "0123456789abcdef");
  const struct {
    const char* what;
    std::vector<std::string> texts;  // the notes
    std::size_t claimed;             // the one claimed for
  } cases[] = {
      {"two hand-written notes of one day", {handwritten("Standup"), handwritten("Review", "Other.\n")}, 1},
      {"a copy of a note that writes no id", {handwritten("Standup"), handwritten("Standup")}, 1},
      {"a copy of a note that writes its id", {keyed, keyed}, 1},
      {"a copy, claimed for the original", {keyed, keyed}, 0},
      {"three copies", {keyed, keyed, keyed}, 2},
      {"a note alone that writes its id", {keyed, handwritten("Other", "Another day.\n")}, 0},
      {"a note alone that writes none", {handwritten("Standup")}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root);
    std::vector<fs::path> notes;
    for (std::size_t i = 0; i < c.texts.size(); ++i) {
      notes.push_back(root / (i % 2 == 0 ? "" : "copies") / fmt::format("note-{}.md", i));
      put(notes.back(), c.texts[i]);
    }
    const fs::path claimed_for = notes[c.claimed];
    const bool contested = library_meeting_ids(root, 0, ActiveCorpusBudget::standard())
                               .holding(meeting_id(c.texts[c.claimed]))
                               .size() > 1;
    const std::string held = meeting_id(read(claimed_for));
    auto claimed = claim_meeting_id(root, claimed_for);
    ASSERT_TRUE(claimed) << claimed.error().text();
    EXPECT_EQ(*claimed, meeting_id(read(claimed_for)));
    const LibraryIds library = library_meeting_ids(root, 0, ActiveCorpusBudget::standard());
    std::set<std::string> ids;
    for (std::size_t i = 0; i < notes.size(); ++i) {
      const std::string text = read(notes[i]);
      ids.insert(meeting_id(text));
      EXPECT_EQ(library.holding(meeting_id(text)).size(), 1u) << notes[i];
      if (contested) {
        EXPECT_NE(meeting_id(text), held) << notes[i];
        EXPECT_EQ(text, with_meeting_id(c.texts[i], meeting_id(text))) << notes[i];
      }
    }
    if (!contested) {
      EXPECT_EQ(*claimed, held);
      for (std::size_t i = 0; i < notes.size(); ++i)
        EXPECT_EQ(read(notes[i]), i == c.claimed ? with_meeting_id(c.texts[i], held) : c.texts[i]) << notes[i];
    }
    EXPECT_EQ(ids.size(), notes.size());
    // Claimed again, nothing changes.
    std::vector<std::string> before;
    for (const fs::path& note : notes) before.push_back(read(note));
    EXPECT_EQ(claim_meeting_id(root, claimed_for), *claimed);
    for (std::size_t i = 0; i < notes.size(); ++i) EXPECT_EQ(read(notes[i]), before[i]);
  }
}

// An id that went out stays with the note it went out for, whichever note is claimed
// for: the one at the place it went out at, else the one not named as a copy, else the
// one whose lines it went out with; every other note that holds it is the newcomer and
// is given one of its own. Before it went out, a name alone tells a copy.
TEST_F(LibraryIdsTest, AnIdThatWentOutStaysWithItsNoteAndTheNewcomerIsGivenAnother) {
  const std::string note_text = *with_meeting_id(handwritten("Standup", "What we agreed.\n"), "0123456789abcdef");
  struct Case {
    std::string what;
    bool went_out;                 // the id was handed out for the note first
    std::string original, copy;    // where each lies when the claim is made
    std::string copy_text = {};      // the copy's text, when not the note's
    std::string original_text = {};  // the note's, when not `note_text`
  };
  std::vector<Case> cases;
  for (const char* name : {"standup (copy).md", "standup (2nd copy).md", "standup copy 2.md", "standup - Copy.md",
                           "Copy of standup.md", "standup (1).md", "standup.sync-conflict-20260305-101010-ABCDEFG.md",
                           "standup (Ana's conflicted copy 2026-03-05).md"}) {
    EXPECT_TRUE(copy_name(name)) << name;
    cases.push_back({std::string("a copy named ") + name, true, "standup.md", name});
    cases.push_back({std::string("before it went out, a copy named ") + name, false, "standup.md", name});
  }
  EXPECT_FALSE(copy_name("standup-2.md"));
  EXPECT_FALSE(copy_name("copywriting.md"));
  cases.push_back({"a copy in another folder", true, "standup.md", "copies/standup.md"});
  cases.push_back({"the note moved since, a copy named as one beside it", true, "2026/standup.md", "2026/standup (copy).md"});
  // Another note of that day, whose facts give the id the note was handed out under: the
  // note writes it (it went out written), the other only derives it.
  cases.push_back({"the note moved since, another note of its day beside it", true, "2026/standup.md", "review.md",
                   handwritten("Review", "Other notes.\n"), handwritten("Standup", "What we agreed.\n")});
  for (const bool claim_the_copy : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what + (claim_the_copy ? ", claimed for the copy" : ", claimed for the note"));
      fs::remove_all(root);
      const fs::path first = root / "standup.md";
      const std::string first_text = c.original_text.empty() ? note_text : c.original_text;
      const std::string handed = meeting_id(first_text);
      put(first, first_text);
      if (c.went_out) ASSERT_EQ(claim_meeting_id(root, first), handed);
      const fs::path original = root / c.original, copy = root / c.copy;
      if (original != first) {
        fs::create_directories(original.parent_path());
        fs::rename(first, original);
      }
      put(copy, c.copy_text.empty() ? read(original) : c.copy_text);
      auto claimed = claim_meeting_id(root, claim_the_copy ? copy : original);
      ASSERT_TRUE(claimed) << claimed.error().text();
      EXPECT_EQ(meeting_id(read(original)), handed);
      EXPECT_NE(meeting_id(read(copy)), handed);
      EXPECT_EQ(*claimed, meeting_id(read(claim_the_copy ? copy : original)));
      const LibraryIds library = library_meeting_ids(root, 0, ActiveCorpusBudget::standard());
      EXPECT_EQ(library.holding(meeting_id(read(copy))).size(), 1u);
      const NoteNamed named = note_named(library, read_handed_ids(root), root, handed);
      EXPECT_EQ(named.kind, NoteNamed::one);
      EXPECT_EQ(named.path, original);
    }
  }
}

// Where nothing tells the note an id went out for from a copy that holds it too (a backup
// with a plain name and the note moved or renamed since, edited or not), no claim picks
// one, by its lines or otherwise: every road is told both, and neither note is written.
TEST_F(LibraryIdsTest, WhenNothingTellsTheNoteFromItsCopyBothAreNamedAndNeitherIsWritten) {
  const std::string note_text = handwritten("Standup", "What we agreed.\n");
  const struct {
    const char* what;
    const char* moved_to;  // where the note goes once its backup is made
    bool edited;           // the note edited between the backup and the move
  } cases[] = {
      {"a backup, then the note moved into a folder", "2026/standup.md", false},
      {"a backup, the note edited, then moved", "2026/standup.md", true},
      {"a backup, then the note renamed in a file manager", "weekly-final.md", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root);
    const fs::path first = root / "standup.md", backup = root / "notes-backup.md", note = root / c.moved_to;
    put(first, note_text);
    put(root / "review.md", handwritten("Review", "Another note of that day.\n"));
    const auto handed = claim_meeting_id(root, first);
    ASSERT_TRUE(handed) << handed.error().text();
    fs::copy_file(first, backup);
    if (c.edited) put(first, read(first) + "- and a later line\n");
    fs::create_directories(note.parent_path());
    fs::rename(first, note);
    const std::string note_now = read(note), backup_now = read(backup);
    for (const fs::path& claimed_for : {note, backup}) {
      const auto claimed = claim_meeting_id(root, claimed_for);
      ASSERT_FALSE(claimed) << claimed_for;
      const IdContested* contested = claimed.error().contested();
      ASSERT_NE(contested, nullptr) << claimed.error().text();
      EXPECT_EQ(contested->id, *handed);
      EXPECT_EQ((std::set<fs::path>(contested->holders.begin(), contested->holders.end())),
                (std::set<fs::path>{note, backup}));
      EXPECT_NE(claimed.error().text().find("\u201c" + place_in(root, note).value() + "\u201d"), std::string::npos)
          << claimed.error().text();
    }
    EXPECT_EQ(read(note), note_now);
    EXPECT_EQ(read(backup), backup_now);
    const NoteNamed named = note_named(library_meeting_ids(root, 0, ActiveCorpusBudget::standard()),
                                       read_handed_ids(root), root, *handed);
    EXPECT_EQ(named.kind, NoteNamed::several);
    EXPECT_EQ((std::set<fs::path>(named.paths.begin(), named.paths.end())), (std::set<fs::path>{note, backup}));
  }
}

// The record of what went out: a file an earlier version wrote (each record with its
// note's lines) reads as it was; a rename Pellum makes takes the records of that note
// alone along, keeping the place it leaves; a path a selection still lists where the
// library lay before it was copied or moved is read as the place it ends with; a note
// given an id of its own takes the forms handed out for it there, never the id itself.
TEST_F(LibraryIdsTest, TheRecordFollowsItsNoteAndReadsAPlaceByThePathItEndsWith) {
  const std::string form_a = "aaaaaaaaaaaaaaaa", form_b = "bbbbbbbbbbbbbbbb", held_b = "1111111111111111";
  put(handed_ids_path(root),
      fmt::format("{{\"version\": 1, \"ids\": [\n"
                  "{{\"id\":\"{}\",\"place\":\"a.md\",\"held\":\"{}\",\"lines\":\"0123\",\"at\":\"2026-01-01T00:00:00Z\"}},\n"
                  "{{\"id\":\"{}\",\"place\":\"b.md\",\"held\":\"{}\",\"lines\":\"4567\",\"at\":\"2026-01-01T00:00:00Z\"}},\n"
                  "{{\"id\":\"{}\",\"place\":\"b.md\",\"held\":\"{}\",\"at\":\"2026-01-01T00:00:00Z\"}}\n]}}\n",
                  form_a, "2222222222222222", form_b, held_b, held_b, held_b));
  ASSERT_EQ(read_handed_ids(root).ids.size(), 3u);
  ASSERT_TRUE(follow_moved_note(root, root / "a.md", root / "2026" / "a.md"));
  HandedIds handed = read_handed_ids(root);
  EXPECT_EQ(handed.find(form_a)->place, "2026/a.md");
  EXPECT_EQ(handed.find(form_a)->earlier, std::vector<std::string>{"a.md"});
  EXPECT_EQ(handed.find(form_b)->place, "b.md");
  EXPECT_TRUE(handed.find(form_b)->earlier.empty());

  const struct {
    const char* listed;
    std::optional<std::string> place;
  } listed[] = {
      {"/old/home/meetings/2026/a.md", "2026/a.md"},
      {"/old/home/meetings/a.md", "a.md"},  // where it lay before Pellum renamed it
      {"/elsewhere/b.md", "b.md"},
      {"/old/home/meetings/xb.md", std::nullopt},
      {"/old/home/meetings/c.md", std::nullopt},
  };
  for (const auto& c : listed) EXPECT_EQ(handed.place_ending(c.listed), c.place) << c.listed;

  ASSERT_TRUE(follow_new_id(root, "b.md", held_b, "3333333333333333", &handed));
  EXPECT_EQ(handed.find(form_b)->held, "3333333333333333");
  EXPECT_EQ(handed.find(held_b)->held, held_b);
  EXPECT_EQ(read_handed_ids(root).find(form_b)->held, "3333333333333333");
}

// A rewrite from a record made before the note was given its id keeps that id.
TEST_F(LibraryIdsTest, ARewriteKeepsTheIdTheNoteWrites) {
  const fs::path path = root / "standup.md";
  const std::string plain = handwritten("Standup");
  auto fm = read_frontmatter(split_frontmatter(plain).frontmatter);
  ASSERT_TRUE(fm);
  put(path, *with_meeting_id(plain, "0123456789abcdef"));
  const RenderInput input{.frontmatter = *fm, .transcript = "[0:01] hi", .summary = "Short.",
                          .user_notes = std::nullopt, .retry_audio = std::nullopt, .suppress_retry = true};
  auto rewritten = rewrite_artifact_guarded(path, input, std::nullopt);
  ASSERT_TRUE(rewritten) << rewritten.error().text();
  EXPECT_EQ(meeting_id(read(path)), "0123456789abcdef");
}

}  // namespace
}  // namespace orvane::note::markdown
