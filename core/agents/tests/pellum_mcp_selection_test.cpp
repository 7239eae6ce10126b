#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "orvane/agents/mcp_selection.hpp"
#include "orvane/note/library_meeting_ids.hpp"
#include "orvane/note/meeting_id.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::agents::pellum_mcp {
namespace {

std::string outcome(std::string_view text) {
  auto r = json::read<Selection>(text);
  return r ? "read" : r.error().message;
}

TEST(SelectionRecord, ReaderCases) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"meetings":["/m/a.md"]})", "read"},
      {R"({"version":2,"meetings":[],"ids":{},"picked_by":"app"})", "read"},
      {R"({"version":1,"ids":{}})", "missing field `meetings`"},
      {R"({"meetings":null})", "invalid type: null, expected a sequence"},
      {R"({"version":-1,"meetings":[]})", "invalid value: integer `-1`, expected u32"},
      {"[]", "invalid length 1, expected struct Selection with 3 elements"},
      {R"([1])", "invalid length 1, expected struct Selection with 3 elements"},
      {R"([1,["/m/a.md"]])", "read"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(outcome(text), want) << text;
}

TEST(SelectionRecord, DefaultsAndRepeatedIds) {
  auto s = parse_selection(R"({"meetings":["/m/a.md"],"ids":{"/m/a.md":"one","/m/a.md":"two"}})");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->version, 0u);
  EXPECT_EQ(s->ids, (std::map<std::string, std::string>{{"/m/a.md", "two"}}));
  auto bare = parse_selection(R"({"meetings":[]})");
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->ids.empty());
}

// One entry at fault refuses the whole selection; the reason names the first such entry
// (and how many more there are), or the count and the limit.
TEST(SelectionRecord, SharingRefusesWholeSelectionsAndSaysWhy) {
  const auto listing = [](int count, const std::string& more = "") {
    std::string text = R"({"meetings":[)";
    for (int i = 0; i < count; ++i) text += (i ? "," : "") + std::string(R"("/m/)") + std::to_string(i) + R"(.md")";
    return text + more + "]}";
  };
  const std::pair<std::string, std::string> cases[] = {
      {listing(100), ""},
      {listing(100, R"(,"/m/extra.md")"), "it lists 101 meetings, over the limit of 100"},
      {listing(150), "it lists 150 meetings, over the limit of 100"},
      {R"({"meetings":["/m/a.md",""]})", R"(entry 2 of "meetings" is empty)"},
      {R"({"meetings":["m/a.md"]})", R"(entry 1 of "meetings", "m/a.md", is not an absolute path beginning with "/")"},
      {R"({"meetings":["/m/a.md","~/a.md","","b.md"]})",
       R"(entry 2 of "meetings", "~/a.md", is not an absolute path beginning with "/" (2 more are empty or relative))"},
      {R"({"meetings":["~/a.md","b.md"]})",
       R"(entry 1 of "meetings", "~/a.md", is not an absolute path beginning with "/" (1 more is empty or relative))"},
      {"{\"meetings\":[\"\\u001b]0;x\\u0007.md\"]}",
       R"(entry 1 of "meetings", "\u001b]0;x\u0007.md", is not an absolute path beginning with "/")"},
      {R"({"meetings":["/m/a.md"],"version":"1"})",
       "it does not read as a selection (invalid type: string \"1\", expected u32 at line 1 column 37)"},
      {R"({"meetings":["/m/a.md",7]})",
       "it does not read as a selection (invalid type: integer `7`, expected a string at line 1 column 24)"},
      {"{", "it does not read as a selection (EOF while parsing an object at line 1 column 1)"},
  };
  for (const auto& [text, reason] : cases) {
    auto s = parse_selection(text);
    EXPECT_EQ(s.has_value(), reason.empty()) << text.substr(0, 80);
    if (!s) {
      EXPECT_EQ(s.error().reason, reason);
      EXPECT_EQ(s.error().error, SelectionError::Invalid);
    }
  }
  EXPECT_EQ(message(SelectionError::Invalid), "The list of shared meetings is invalid. Nothing is shared.");
  EXPECT_EQ(message(SelectionFailure{SelectionError::Invalid, "it lists 150 meetings, over the limit of 100"}, "~/s.json"),
            "The list of shared meetings is invalid. Nothing is shared. The selection file ~/s.json is not valid: it "
            "lists 150 meetings, over the limit of 100.");
}

// Every kind of entry at the file's name: only a regular file within the size limit is
// read; a missing one shares nothing without a fault; every other is named.
TEST(SelectionRecord, EveryKindOfEntryAtTheName) {
  test_support::TempDir dir;
  const auto path = dir / "mcp-selection.json";
  const auto good = dir / "good.json";
  test_support::write_text(good, R"({"version":1,"meetings":["/m/a.md"]})");
  const std::string link = "it is a link, and the selection is read only from a regular file";
  const std::string large = "it is larger than the 1 MiB limit";
  struct Case {
    std::string name;
    std::function<void()> make;
    std::optional<SelectionFailure> failure;  // none: reads
    std::size_t meetings = 0;
  };
  namespace fs = std::filesystem;
  const Case cases[] = {
      {"missing", [] {}, std::nullopt},
      {"regular", [&] { fs::copy_file(good, path); }, std::nullopt, 1},
      {"at the limit",
       [&] {
         std::string text = R"({"meetings":["/m/a.md"]})";
         test_support::write_text(path, text + std::string(selection_size_limit - text.size(), ' '));
       },
       std::nullopt, 1},
      {"over the limit",
       [&] {
         std::string text = R"({"meetings":["/m/a.md"]})";
         test_support::write_text(path, text + std::string(selection_size_limit + 1 - text.size(), ' '));
       },
       SelectionFailure{SelectionError::Unreadable, large}},
      {"link", [&] { fs::create_symlink(good, path); }, SelectionFailure{SelectionError::Unreadable, link}},
      {"dangling link", [&] { fs::create_symlink(dir / "gone.json", path); },
       SelectionFailure{SelectionError::Unreadable, link}},
      {"folder", [&] { fs::create_directory(path); }, SelectionFailure{SelectionError::Unreadable, "it is a folder"}},
      {"FIFO", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
       SelectionFailure{SelectionError::Unreadable, "it is not a regular file"}},
      {"no meetings", [&] { test_support::write_text(path, R"({"version":1})"); },
       SelectionFailure{SelectionError::Invalid, "it does not read as a selection (missing field `meetings` at line 1 column 13)"}},
      {"byte-order mark", [&] { test_support::write_text(path, "\xEF\xBB\xBF{\"meetings\":[]}"); },
       SelectionFailure{SelectionError::Invalid, ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(path);
    c.make();
    auto read = read_selection(path);
    ASSERT_EQ(read.has_value(), !c.failure) << (read ? "" : read.error().reason);
    if (read) {
      EXPECT_EQ(read->meetings.size(), c.meetings);
    } else if (c.failure->reason.empty()) {  // the reader's own words after the kind
      EXPECT_EQ(read.error().error, c.failure->error);
      EXPECT_TRUE(read.error().reason.starts_with("it does not read as a selection (")) << read.error().reason;
    } else {
      EXPECT_EQ(read.error().reason, c.failure->reason);
      EXPECT_EQ(read.error().error, c.failure->error);
    }
  }
  // An entry the account may not read: the system's words.
  fs::remove_all(path);
  fs::copy_file(good, path);
  fs::permissions(path, fs::perms::none);
  if (::access(path.c_str(), R_OK) != 0) {
    EXPECT_EQ(read_selection(path).error().reason, "Permission denied (os error 13)");
  }
  EXPECT_EQ(message(SelectionError::Unreadable), "The list of shared meetings could not be read.");
}

TEST(SelectionFile, DefaultPathAndWriting) {
  test_support::TempDir dir;
  {
    test_support::ScopedEnv chosen("PELLUM_MCP_SELECTION", "relative/sel.json");
    EXPECT_EQ(default_selection_path(), "relative/sel.json");
  }
  test_support::ScopedEnv unset("PELLUM_MCP_SELECTION", std::nullopt);
  test_support::ScopedEnv home("HOME", dir.path().string());
  EXPECT_EQ(default_selection_path(), dir / ".pellum/mcp-selection.json");

  const auto path = dir / "deep/er/mcp-selection.json";
  Selection selection{.version = 7, .meetings = {"/m/b.md", "/m/a.md"}, .ids = {}};
  ASSERT_TRUE(write_selection_at(path, selection));
  EXPECT_EQ(test_support::read_text(path), "{\n  \"version\": 2,\n  \"meetings\": [\n    \"/m/b.md\",\n    \"/m/a.md\"\n  ]\n}");
  EXPECT_EQ(test_support::mode_of(path) & 0777, 0600u);
  selection.ids = {{"/m/b.md", "bbb"}, {"/m/a.md", "aaa"}};
  ASSERT_TRUE(write_selection_at(path, selection));
  EXPECT_TRUE(test_support::read_text(path).ends_with("\"ids\": {\n    \"/m/a.md\": \"aaa\",\n    \"/m/b.md\": \"bbb\"\n  }\n}"));
  EXPECT_EQ(read_selection(path)->ids, selection.ids);
  for (const char* invalid : {"/", ""}) {
    const auto refused = write_selection_at(invalid, selection);
    ASSERT_FALSE(refused) << invalid;
    EXPECT_TRUE(std::holds_alternative<McpError::InvalidSelectionPath>(refused.error().value)) << invalid;
    EXPECT_EQ(refused.error().text(), "Invalid MCP selection path") << invalid;
  }
  test_support::ScopedCwd cwd(dir.path());
  ASSERT_TRUE(write_selection_at("bare.json", selection));
  EXPECT_TRUE(std::filesystem::exists(dir / "bare.json"));
}

TEST(MeetingIds, AnIdStandsOnDateCapturedAtAndTypeUnlessTheNoteWritesItsOwn) {
  const std::string dated =
      "---\ntitle: One\ndate: 2025-03-04\ncaptured_at: 2025-03-04T09:30:00-05:00\ntype: meeting\n---\nbody\n";
  EXPECT_EQ(derive_meeting_id(dated), "886c5bf98bbd47d9");
  EXPECT_EQ(derive_meeting_id("---\ntitle: Two\ndate:  2025-03-04 \ncaptured_at: 2025-03-04T09:30:00-05:00\n"
                              "type: meeting\nsource: text-import\nimported_from: b.md\n---\nother\n"),
            "886c5bf98bbd47d9");
  EXPECT_EQ(derive_meeting_id("---\ntitle: One\ndate: 2025-03-04\nmeeting_id: \"0123456789abcdef\"\n---\n"),
            "0123456789abcdef");
  EXPECT_EQ(short_digest("/m/gone.md").size(), 16u);
}

// The ids offered for the shared meetings: a stored id as stored; else the note's own,
// which the claim made its own and wrote in it, so notes their facts cannot tell apart
// (a, b, c) are offered ids no other holds, the same in any order and on every call; an
// entry found nowhere under its path's digest.
TEST(MeetingIds, SelectAndAssignKeepIdsUnique) {
  test_support::TempDir dir;
  const std::string twin = "---\ntitle: T\ndate: 2026-01-01T10:00:00Z\ntype: meeting\n---\n";
  const std::string own = "---\ntitle: O\ndate: 2026-01-02T10:00:00Z\ntype: meeting\n---\n";
  const auto a = (dir / "a.md").string(), b = (dir / "b.md").string(), c = (dir / "c.md").string(),
             d = (dir / "d.md").string();
  test_support::write_text(a, twin);
  test_support::write_text(b, twin + "other body");
  test_support::write_text(c, twin);
  test_support::write_text(d, own);
  const std::string base = derive_meeting_id(twin);
  const auto written = [](const std::string& path) {
    return note::markdown::written_meeting_id(test_support::read_text(path)).value_or("");
  };
  // A stored id for a meeting leaves the other the id it is given of its own.
  {
    test_support::TempDir other;
    const auto e = (other / "e.md").string(), f = (other / "f.md").string();
    test_support::write_text(e, twin);
    test_support::write_text(f, twin + "other body");
    const auto listed = select_meetings(Selection{.version = 2, .meetings = {e, f}, .ids = {{f, base}}}, other.path());
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].id, written(e));
    EXPECT_NE(listed[0].id, base);
    EXPECT_EQ(listed[1].id, base);
  }
  const std::string gone = (dir / "gone.md").string();
  Selection selection{.version = 2, .meetings = {a, b, a, gone, c, d}, .ids = {{c, base + "-2"}, {"/elsewhere.md", "x"}}};
  const std::vector<SelectedMeeting> first = select_meetings(selection, dir.path());
  ASSERT_EQ(first.size(), 5u);
  std::set<std::string> ids;
  for (const SelectedMeeting& entry : first) {
    ids.insert(entry.id);
    if (entry.path == gone) {
      EXPECT_EQ(entry.id, short_digest(gone));
      EXPECT_FALSE(entry.found);
    } else {
      EXPECT_EQ(entry.id, entry.path == c ? base + "-2" : written(entry.path)) << entry.path;
      EXPECT_TRUE(entry.found) << entry.path;
    }
  }
  EXPECT_EQ(ids.size(), 5u);
  EXPECT_EQ(written(d), derive_meeting_id(own));
  EXPECT_EQ(select_meetings(selection, dir.path()), first);
  const auto ids_by_path = [](const std::vector<SelectedMeeting>& listed) {
    std::map<std::string, std::string> out;
    for (const auto& entry : listed) out[entry.path] = entry.id;
    return out;
  };
  Selection reversed = selection;
  std::ranges::reverse(reversed.meetings);
  EXPECT_EQ(ids_by_path(select_meetings(reversed, dir.path())), ids_by_path(first));
  EXPECT_EQ(select_meetings(Selection{.version = 2, .meetings = {a, b}, .ids = {{b, base}}}, dir.path()),
            (std::vector<SelectedMeeting>{{a, written(a)}, {b, base}}));
  EXPECT_EQ(assign_meeting_id(selection, c, twin), base + "-2");
  EXPECT_EQ(assign_meeting_id(selection, a, twin), base);
  selection.ids[a] = base;
  EXPECT_EQ(assign_meeting_id(selection, b, twin), base + "-3");
  EXPECT_TRUE(select_meetings(Selection{}, dir.path()).empty());
}

// Two notes written by hand on one day, shared by a selection written by hand: each is
// offered an id of its own, which its note carries from then on. The id an AI app was
// given for one still names it, and is the one it is offered under, after a rename or a
// move (the selection naming its new path, or still its old one), a new title, the other
// leaving the selection and coming back; the id both held, which went out for neither,
// names both. A copy of a shared note is offered an id of its own, which names it.
TEST(MeetingIds, AnIdGivenForOneOfTwoNotesOfADayKeepsNamingIt) {
  test_support::TempDir dir;
  const auto handwritten = [](std::string_view title) {
    return fmt::format("---\ntitle: {}\ntype: meeting\ndate: 2026-03-04\n---\n\nNotes of {}.\n", title, title);
  };
  const auto a = (dir / "standup.md").string(), b = (dir / "review.md").string();
  test_support::write_text(a, handwritten("Standup"));
  test_support::write_text(b, handwritten("Review"));
  const std::string both = derive_meeting_id(handwritten("Standup"));
  const auto id_of = [&](const Selection& selection, const std::string& path) {
    for (const auto& entry : select_meetings(selection, dir.path()))
      if (entry.path == path) return entry.id;
    return std::string();
  };
  // What get_meeting reads for an id.
  const auto reads = [&](const Selection& selection, const std::string& id) -> std::optional<std::string> {
    const auto entries = select_meetings(selection, dir.path());
    const SharedLookup found = shared_meeting_named(entries, dir.path(), id, true);
    if (found.named == SharedNamed::several) return "several";
    if (found.named == SharedNamed::none) return std::nullopt;
    return found.entry->path;
  };
  const auto carried = [](const std::string& path) {
    return note::markdown::written_meeting_id(test_support::read_text(path)).value_or("");
  };
  const Selection pair{.version = 2, .meetings = {a, b}, .ids = {}};
  const std::string given = id_of(pair, a), given_review = id_of(pair, b);
  EXPECT_NE(given, both);
  EXPECT_NE(given, given_review);
  EXPECT_EQ(carried(a), given);
  EXPECT_EQ(carried(b), given_review);

  const auto renamed = (dir / "standup-2026.md").string();
  std::filesystem::rename(a, renamed);
  EXPECT_EQ(id_of(pair, renamed), given) << "the selection still names the old path";
  EXPECT_EQ(id_of(Selection{.version = 2, .meetings = {renamed, b}, .ids = {}}, renamed), given);
  std::filesystem::create_directories(dir / "2026");
  const auto moved = (dir / "2026" / "standup.md").string();
  std::filesystem::rename(renamed, moved);
  const Selection after_move{.version = 2, .meetings = {b, moved}, .ids = {}};
  EXPECT_EQ(id_of(after_move, moved), given);
  std::string retitled = test_support::read_text(moved) + "More notes.\n";
  retitled.replace(retitled.find("title: Standup"), 14, "title: Daily standup");
  test_support::write_text(moved, retitled);
  EXPECT_EQ(id_of(after_move, moved), given) << "a new title";

  // The other leaves, and comes back: it keeps the id it was given; so does the other.
  const Selection alone{.version = 2, .meetings = {moved}, .ids = {}};
  EXPECT_EQ(id_of(alone, moved), given);
  EXPECT_EQ(reads(alone, given), moved);
  EXPECT_EQ(id_of(after_move, moved), given);
  EXPECT_EQ(id_of(after_move, b), given_review);
  EXPECT_EQ(reads(after_move, given), moved);
  EXPECT_EQ(reads(after_move, given_review), b);
  EXPECT_EQ(reads(after_move, both), "several");
  EXPECT_EQ(reads(after_move, "00000000000000aa"), std::nullopt);

  // A copy joins its note: the note keeps the id it was given, and the copy is offered
  // one of its own, which it carries and which names it.
  const auto copy = (dir / "copy.md").string();
  test_support::write_text(copy, test_support::read_text(b));
  const Selection copies{.version = 2, .meetings = {b, copy}, .ids = {}};
  EXPECT_EQ(id_of(copies, b), given_review);
  const std::string copy_id = id_of(copies, copy);
  EXPECT_NE(copy_id, given_review);
  EXPECT_EQ(carried(copy), copy_id);
  EXPECT_EQ(reads(copies, copy_id), copy);
  EXPECT_EQ(reads(copies, given_review), b);
  // Two copies shared at once without their note: each is told from it by its place.
  const auto other_copy = (dir / "other copy.md").string(), third_copy = (dir / "third copy.md").string();
  test_support::write_text(other_copy, test_support::read_text(b));
  test_support::write_text(third_copy, test_support::read_text(b));
  const Selection twins{.version = 2, .meetings = {other_copy, third_copy}, .ids = {}};
  const std::string other_id = id_of(twins, other_copy), third_id = id_of(twins, third_copy);
  EXPECT_EQ(other_id, carried(other_copy));
  EXPECT_EQ(third_id, carried(third_copy));
  EXPECT_EQ((std::set<std::string>{other_id, third_id, given_review}).size(), 3u);
}

// A note an earlier version offered under a digest of its id and title, while another
// note of its day was listed beside it: alone in the selection now, it is offered under
// that digest still, and carries the id it held.
TEST(MeetingIds, AFormAnEarlierVersionOfferedIsTheIdTheAppsKeepSeeing) {
  test_support::TempDir dir;
  const std::string text = "---\ntitle: Plan\ntype: meeting\ndate: 2026-03-04\n---\n\nThe plan.\n";
  const std::string held = derive_meeting_id(text), form = "4444444444444444";
  const auto a = (dir / "plan.md").string();
  test_support::write_text(a, text);
  std::filesystem::create_directories(dir / ".pellum");
  test_support::write_text(dir / ".pellum/meeting-ids.json",
                           "{\"version\": 1, \"ids\": [\n{\"id\":\"" + form + "\",\"place\":\"plan.md\",\"held\":\"" + held +
                               "\",\"lines\":\"0123456789abcdef\",\"at\":\"2026-03-04T10:00:00Z\"}\n]}\n");
  const Selection selection{.version = 2, .meetings = {a}, .ids = {}};
  for (int call = 0; call < 2; ++call) {
    const auto entries = select_meetings(selection, dir.path());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].id, form) << call;
  }
  EXPECT_EQ(note::markdown::written_meeting_id(test_support::read_text(a)), held);
}

// A stored id for a copy an earlier version gave an id of its own without telling the
// record (a form of the id it held then): still the note at its path, never the note that
// holds the id the record names.
TEST(MeetingIds, AFormWhoseNoteTookAnotherIdSinceStillNamesTheNoteAtItsPlace) {
  test_support::TempDir dir;
  const std::string original = "---\ntitle: Plan\ntype: meeting\ndate: 2026-03-04\n---\n\nThe plan.\n";
  const std::string held = derive_meeting_id(original);
  const auto a = (dir / "plan.md").string(), c = (dir / "plan-copy.md").string();
  test_support::write_text(a, original);
  // The copy, given its own id and a corrected date since.
  test_support::write_text(c, "---\ntitle: Plan\ntype: meeting\ndate: 2026-03-05\nmeeting_id: \"3333333333333333\"\n"
                              "---\n\nThe plan, on a phone.\n");
  std::filesystem::create_directories(dir / ".pellum");
  test_support::write_text(dir / ".pellum/meeting-ids.json",
                           "{\"version\": 1, \"ids\": [\n{\"id\":\"" + held + "-2\",\"place\":\"plan-copy.md\",\"held\":\"" +
                               held + "\",\"at\":\"2026-03-04T10:00:00Z\"}\n]}\n");
  // The record never names the note that keeps the id it held, by any road.
  namespace md = note::markdown;
  const md::NoteNamed named = md::note_named(md::library_meeting_ids(dir.path(), 0, md::ActiveCorpusBudget::standard()),
                                             md::read_handed_ids(dir.path()), dir.path(), held + "-2");
  EXPECT_NE(named.path, a);
  const Selection selection{.version = 2, .meetings = {c}, .ids = {{c, held + "-2"}}};
  const auto entries = select_meetings(selection, dir.path());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].path, c);
  EXPECT_EQ(entries[0].id, held + "-2");
  const SharedLookup found = shared_meeting_named(entries, dir.path(), held + "-2", true);
  ASSERT_EQ(found.named, SharedNamed::one);
  EXPECT_EQ(found.entry->path, c);
}

}  // namespace
}  // namespace orvane::agents::pellum_mcp
