// The library list and search over a hand-made meetings folder: the facts read from
// each note, the listing's golden answer, its limits, the one-worker rule and the
// search field's answers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <future>
#include <set>
#include <stdexcept>

#include "input_rows.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/calendar/meeting_spaces.hpp"
#include "orvane/cloud/sync_settings.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_library/meeting_detail.hpp"
#include "orvane/desktop_library/meeting_library.hpp"
#include "orvane/graph/overlays.hpp"
#include "orvane/note/corpus.hpp"
#include "orvane/note/left_out.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/golden.hpp"

namespace orvane::desktop_library {
namespace {

namespace fs = std::filesystem;
using commands::LibraryAttendee;
using test_support::ScopedEnv;
using test_support::TempDir;
using Listing = std::expected<json::Json, commands::LibraryError>;

std::string note(std::string_view title, std::string_view date, std::string_view extra, std::string_view body = "Hi.") {
  return "---\ntitle: \"" + std::string(title) + "\"\ntype: meeting\ndate: " + std::string(date) + "\n" +
         std::string(extra) + "---\n\n" + std::string(body) + "\n";
}

struct Library : ::testing::Test {
  TempDir dir;
  ScopedEnv home{"ORVANE_HOME", (dir / "home").string()};
  ScopedEnv isolated{"PELLUM_ISOLATED_STATE", "1"};
  ScopedEnv data{"ORVANE_DATA_DIR", (dir / "data").string()};
  // The default meetings folder is this one, so a settings file read as defaults still finds it.
  ScopedEnv user_home{"HOME", dir.path().string()};
  fs::path meetings = dir / "meetings";
  fs::path config = dir / "config.toml";

  void SetUp() override {
    fs::create_directories(meetings);
    fs::create_directories(dir / "home");
    fs::create_directories(dir / "data");
    std::ofstream(config) << "output_dir = \"" << meetings.string() << "\"\n";
  }
  fs::path write(const fs::path& name, const std::string& text) {
    const fs::path path = name.is_absolute() ? name : meetings / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::trunc) << text;
    return path;
  }
  // The temporary folder's name made stable for a golden text.
  std::string stable(std::string text) const {
    base::text::replace_all(text, dir.path().string(), "TMP");
    return text;
  }
  commands::CaptureOriginFacts origin(const std::string& extra) {
    return commands::read_capture_origin(write("n.md", note("N", "2026-03-02T10:00:00Z", extra)));
  }
};

TEST(NormalizedEmail, AcceptsOnlyAnAddressShape) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"  Ann@Example.COM ", "ann@example.com"},
      {"ann@example", std::nullopt},   // no dot after the @
      {"@example.com", std::nullopt},  // @ first
      {"ann smith@example.com", std::nullopt},
      {"ann.smith", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(commands::normalized_email(text), want) << text;
}

TEST_F(Library, AttendeesMergeByNameAndDropNone) {
  // The raw text's third piece merges into the first by name and keeps the first address.
  const auto facts = origin("attendees_raw: \"Ann Lee <ANN@X.IO>, none, ann lee (ann@nodot)\"\n");
  EXPECT_EQ(facts.attendee_identities, (std::vector<LibraryAttendee>{{"Ann Lee", "ann@x.io"}}));

  const auto both = origin(
      "attendees: [\" Bo \", \"bo@x.io\"]\nattendees_raw: \"BO (bo@y.io), Cy, , NONE, Di (ext. 12)\"\n");
  EXPECT_EQ(both.attendee_identities,
            (std::vector<LibraryAttendee>{
                {"Bo", "bo@y.io"}, {"bo@x.io", "bo@x.io"}, {"Cy", std::nullopt}, {"Di", std::nullopt}}));
  // An existing entry without an address takes the piece's: Bo got none from attendees.
  const auto filled = origin("attendees: [\"Bo\"]\nattendees_raw: \"bo <bo@y.io>\"\n");
  EXPECT_EQ(filled.attendee_identities, (std::vector<LibraryAttendee>{{"Bo", "bo@y.io"}}));
}

// Each entry is the person its name names: one written with an address and again
// without it (or after a " / ") is one attendee.
TEST_F(Library, ListedAttendeesSplitNameAndAddressAsTheRawTextDoes) {
  const auto facts = origin(
      "attendees: [\"Alice Example <alice@example.com>\", \" Bob Example (BOB@example.com) \", \"Cy <cy>\", \"Di\", "
      "\"alice example\", \"Bob Example / Acme\"]\n");
  EXPECT_EQ(facts.attendee_identities, (std::vector<LibraryAttendee>{{"Alice Example", "alice@example.com"},
                                                                     {"Bob Example", "bob@example.com"},
                                                                     {"Cy", std::nullopt},
                                                                     {"Di", std::nullopt}}));
}

TEST_F(Library, OriginDurationDeviceAndRestriction) {
  struct Case {
    std::string extra;
    std::string origin;
    std::optional<std::string> duration;
    std::optional<std::string> capture_origin;
    bool restricted;
  };
  const std::vector<Case> cases = {
      {"source: granola\nsource_id: g1\nduration: \" 5m \"\n", "granola", " 5m ", std::nullopt, false},
      {"source: granola\nduration: \"   \"\n", "pellum", std::nullopt, std::nullopt, false},
      // No duration written is the record's "0s": no length, as "unknown" and a zero clock are none.
      {"source: \"\"\nsource_id: g1\ndevice: Apple Watch\nsensitivity: restricted\n", "pellum", std::nullopt, "Watch", true},
      {"duration: unknown\n", "pellum", std::nullopt, std::nullopt, false},
      {"duration: \"0:00\"\n", "pellum", std::nullopt, std::nullopt, false},
      {"duration: \"32:10\"\n", "pellum", "32:10", std::nullopt, false},
      {"duration: 1h 30m\n", "pellum", "1h 30m", std::nullopt, false},
  };
  for (const Case& c : cases) {
    const auto facts = origin(c.extra);
    EXPECT_EQ(facts.origin, c.origin) << c.extra;
    EXPECT_EQ(facts.duration, c.duration) << c.extra;
    EXPECT_EQ(facts.capture_origin, c.capture_origin) << c.extra;
    EXPECT_EQ(facts.restricted, c.restricted) << c.extra;
  }
}

TEST_F(Library, BadgesFromPrepsSectionsAndSettledIntents) {
  write(dir / "data/preps/2026-03-02-ann.prep.md", "prep");
  write(dir / "data/preps/short.prep.md", "too short a name");
  write(dir / "data/preps/2026-03-02-.prep.md", "empty slug");  // 19 bytes: not a prep note
  const auto preps = commands::prep_slugs(dir / "data/preps");
  EXPECT_EQ(preps, (commands::PrepSlugs{"ann"}));
  EXPECT_TRUE(commands::prep_slugs(dir / "no-preps").empty());

  const std::string open_intents =
      "intents:\n  - kind: action-item\n    what: a\n    status: open\n  - kind: action-item\n    what: b\n"
      "    status: open\n";
  struct Case {
    std::string extra;
    std::string body;
    std::vector<std::string> badges;
  };
  const std::vector<Case> cases = {
      {"attendees: [\"ANN Lee\"]\n", "```\n## Summary\n```", {"prepped", "recorded"}},
      {"attendees: [\"Annie\", \"Bo\"]\n" + open_intents, "## Transcript", {"recorded"}},
      {"decisions:\n  - text: Ship\n", "plain", {"debriefed"}},
      {"intents:\n  - kind: action-item\n    what: a\n    status: done\n", "plain", {"debriefed"}},
      // An import holds a transcript or a summary Pellum never recorded: the text
      // archive's and the export's importers each name their source.
      {"source: text-import\n", "## Transcript\n\nWe met.", {}},
      {"source: granola\nsource_id: g1\n", "## Summary\n\nWe met.\n\n## Transcript\n", {}},
  };
  for (const Case& c : cases) {
    const fs::path path = write("d.md", note("D", "2026-03-02T10:00:00Z", c.extra, c.body));
    EXPECT_EQ(commands::read_meeting_digest(path, preps), c.badges) << c.extra;
  }
  const fs::path ann = write("d.md", note("D", "2026-03-02T10:00:00Z", "attendees: [\"Ann\"]\n"));
  EXPECT_TRUE(commands::read_meeting_digest(ann, {}).empty());
}

TEST_F(Library, ABrokenOrMissingNoteGivesEmptyResults) {
  for (const fs::path& path :
       {write("broken.md", "---\ntitle: [unclosed\n---\n## Summary\n"), meetings / "missing.md", meetings}) {
    EXPECT_EQ(commands::read_capture_origin(path), commands::CaptureOriginFacts{}) << path;
    EXPECT_TRUE(commands::read_meeting_digest(path, {"ann"}).empty()) << path;
    EXPECT_FALSE(commands::read_frontmatter(path)) << path;
  }
}

TEST(InventoryLimits, ClampAndFilter) {
  EXPECT_EQ(commands::clamp_list_limit(std::nullopt), 20u);
  EXPECT_EQ(commands::clamp_list_limit(0), 1u);
  EXPECT_EQ(commands::clamp_list_limit(100), 100u);
  EXPECT_EQ(commands::clamp_list_limit(101), 100u);
  std::vector<search::SearchHit> hits;
  for (const char* type : {"dictation", "note", "memo", "meeting", "note", "meeting"})
  {
    search::SearchHit hit;
    hit.path = std::string(type) + std::to_string(hits.size());
    hit.content_type = type;
    hits.push_back(std::move(hit));
  }
  const auto names = [](const std::vector<search::SearchHit>& kept) {
    std::vector<std::string> out;
    for (const auto& h : kept) out.push_back(h.path.string());
    return out;
  };
  EXPECT_EQ(names(commands::filter_inventory_hits(hits, 3, false)), (std::vector<std::string>{"note1", "memo2", "meeting3"}));
  EXPECT_EQ(names(commands::filter_inventory_hits(hits, 100, true)),
            (std::vector<std::string>{"memo2", "meeting3", "meeting5"}));
}

// Every kind of entry a meetings folder holds, listed through the real command.
struct HandMadeLibrary : Library {
  desktop_state::test::InputRows rows;
  void SetUp() override {
    Library::SetUp();
    write("2026/attendees.md",
          note("Planning", "2026-03-05T09:00:00+01:00",
               "attendees: [\"Ann Lee\"]\nattendees_raw: \"Ann Lee <ANN@X.IO>, none, Bo (bo@x.io), Cy <cy>\"\n"
               "duration: 25m\ndevice: iPhone 15\ncalendar_association:\n  id: ev1\n  account: me@x.io\n"
               "  calendar_id: work\n  start: \"2026-03-05T08:00:00Z\"\n",
               "## Summary\nPlans."));
    write("imported.md", note("Imported", "2026-03-04T09:00:00Z", "source: granola\nsource_id: g-7\n"));
    write("secret.md", note("Secret", "2026-03-06T09:00:00Z", "sensitivity: restricted\n"));
    write("spaced.md", note("Spaced", "2026-03-03T09:00:00Z", ""));
    write("memo.md", "---\ntitle: Memo\ntype: memo\ndate: 2026-03-02T09:00:00Z\n---\n\nm\n");
    write("dictation.md", "---\ntitle: Said\ntype: dictation\ndate: 2026-03-07T09:00:00Z\n---\n\nd\n");
    write("plain-note.md", "---\ntitle: Jot\ntype: note\ndate: 2026-03-01T09:00:00Z\n---\n\nj\n");
    write("broken.md", "---\ntitle: Broken\ntype: meeting\ndate: 2026-03-08T09:00:00Z\nattendees: [unclosed\n---\n");
    write("upper.MD", note("Upper", "2026-03-09T09:00:00Z", ""));
    fs::create_directories(meetings / "x.md");
    fs::create_symlink(write(dir / "outside/out.md", note("Out", "2026-03-10T09:00:00Z", "")), meetings / "link.md");

    calendar::meeting_spaces::SpacesStore store;
    store.assignments["spaced.md"].space = "local-only";
    ASSERT_TRUE(calendar::meeting_spaces::save(meetings, store));
    cloud::cloud_sync::CloudSettings cloud_settings;
    cloud_settings.excluded_spaces = {"local-only"};
    ASSERT_TRUE(cloud::cloud_sync::save_settings(dir / "data/cloud", cloud_settings));

    bind_meeting_library_rows(rows.rows, {std::make_shared<const desktop_state::Settings>(config), nullptr});
    rows.start();
  }
};

TEST_F(HandMadeLibrary, ListingGolden) {
  // The worker's own answer keeps the keys in their written order.
  const auto listed = commands::meeting_inventory(desktop_state::Settings(config), 100, false);
  ASSERT_TRUE(listed) << listed.error().text();
  test_support::expect_golden("meeting_inventory.json", stable(listed->dump(2)) + "\n");
  const std::string all = rows.call("cmd_list_meetings", R"({"limit":101})");
  EXPECT_EQ(all, "ok " + nlohmann::json(*listed).dump());
  const std::string meetings_only = rows.call("cmd_list_meetings", R"({"meetingsOnly":true})");
  EXPECT_EQ(meetings_only.find("plain-note.md"), std::string::npos);
  EXPECT_NE(meetings_only.find("memo.md"), std::string::npos);
}

TEST_F(HandMadeLibrary, LimitZeroListsOne) {
  const auto answer = nlohmann::json::parse(rows.call("cmd_list_meetings", R"({"limit":0})").substr(3));
  EXPECT_EQ(answer.size(), 1u);
  EXPECT_EQ(rows.call("cmd_list_meetings", R"({"limit":"5"})").rfind("error ", 0), 0u);
}

TEST_F(HandMadeLibrary, SearchAnswersHitsAndListsOnABlankQuery) {
  const auto blank = nlohmann::json::parse(rows.call("cmd_search", R"({"query":"  "})").substr(3));
  EXPECT_GE(blank.size(), 5u);
  EXPECT_EQ(rows.call("cmd_search", R"({"query":"zzzqqq"})"), "ok []");
  const auto plans = nlohmann::json::parse(rows.call("cmd_search", R"({"query":"plans"})").substr(3));
  ASSERT_EQ(plans.size(), 1u);
  EXPECT_EQ(plans[0]["title"], "Planning");
  ASSERT_TRUE(plans[0].contains("matched_via_alias"));
  EXPECT_TRUE(plans[0]["matched_via_alias"].is_null());
  // A damaged settings file reads as defaults: the search still answers.
  std::ofstream(config, std::ios::trunc) << "output_dir = [broken\n";
  EXPECT_EQ(rows.call("cmd_search", R"({"query":"plans"})"), "ok " + plans.dump());
  EXPECT_EQ(rows.call("cmd_search", "{}").rfind("error ", 0), 0u);
}

TEST_F(HandMadeLibrary, SearchRowsCarryThePeopleAndLengthTheListingShows) {
  const auto listed = nlohmann::json::parse(rows.call("cmd_list_meetings", R"({"limit":100})").substr(3));
  const auto searched = nlohmann::json::parse(rows.call("cmd_search", R"({"query":""})").substr(3));
  const auto by_path = [](const nlohmann::json& list, const std::string& end) {
    for (const auto& row : list)
      if (row["path"].get<std::string>().ends_with(end)) return row;
    return nlohmann::json();
  };
  for (const char* end : {"attendees.md", "spaced.md", "memo.md"}) {
    SCOPED_TRACE(end);
    const auto list_row = by_path(listed, end);
    const auto search_row = by_path(searched, end);
    ASSERT_TRUE(list_row.is_object() && search_row.is_object());
    for (const char* key : {"duration", "attendees", "attendee_identities"}) EXPECT_EQ(search_row[key], list_row[key]) << key;
  }
  const auto planning = by_path(searched, "attendees.md");
  EXPECT_EQ(planning["duration"], "25m");
  EXPECT_EQ(planning["attendees"], nlohmann::json({"Ann Lee", "Bo", "Cy"}));
  EXPECT_FALSE(planning.contains("capture_origin"));
  const auto plans = nlohmann::json::parse(rows.call("cmd_search", R"({"query":"plans"})").substr(3));
  ASSERT_EQ(plans.size(), 1u);
  EXPECT_EQ(plans[0]["attendee_identities"][0], nlohmann::json({{"name", "Ann Lee"}, {"email", "ann@x.io"}}));
}

// Every kind of file the listing leaves out as no note (each fault the core names) is
// named by cmd_library_left_out with the core's own sentence: what the last listing of
// either list left out, and before any listing, what one finds.
TEST_F(Library, TheFilesAListingLeavesOutAreNamed) {
  write("good.md", note("Good", "2026-03-05T09:00:00Z", ""));
  const std::vector<fs::path> bad = {
      write("latin.md", "---\ntitle: \"Caf\xe9\"\ntype: meeting\ndate: 2026-03-05T09:00:00Z\n---\n\nHi.\n"),
      write("plain.md", "Just some words.\n"),
      write("unclosed.md", "---\ntitle: Open\ntype: meeting\n\nno closing fence\n"),
      write("unread.md", "---\ntitle: [unclosed\ntype: meeting\n---\n\nHi.\n"),
  };
  nlohmann::json expected = nlohmann::json::array();
  std::set<std::string> kinds;
  for (const fs::path& path : bad) {
    const auto left = note::markdown::read_left_out(path);
    ASSERT_TRUE(left) << path;
    kinds.insert(left->what);
    expected.push_back({{"path", path.string()},
                        {"warning", note::markdown::left_out_warning(*left)},
                        {"reason", note::markdown::left_out_reason(*left)}});
  }
  ASSERT_EQ(kinds.size(), bad.size()) << "one file of each kind";
  desktop_state::test::InputRows rows;
  bind_meeting_library_rows(rows.rows, {std::make_shared<const desktop_state::Settings>(config), nullptr});
  rows.start();
  const auto named = [&] { return nlohmann::json::parse(rows.call("cmd_library_left_out", "{}").substr(3)); };
  EXPECT_EQ(named(), expected) << "before any listing";
  for (const fs::path& path : bad) fs::remove(path);
  EXPECT_EQ(named(), expected) << "what the last listing named, until a listing runs again";
  ASSERT_EQ(rows.call("cmd_search", R"({"query":""})").rfind("ok ", 0), 0u);
  EXPECT_EQ(named(), nlohmann::json::array());
  write(bad[1], "Just some words.\n");
  ASSERT_EQ(rows.call("cmd_search", R"({"query":"good"})").rfind("ok ", 0), 0u);
  EXPECT_EQ(named(), nlohmann::json::array()) << "a search for words is no listing";
  ASSERT_EQ(rows.call("cmd_list_meetings", "{}").rfind("ok ", 0), 0u);
  EXPECT_EQ(named(), nlohmann::json::array({expected[1]}));
}

// Each character of `text` as its one Latin-1 byte (the text is UTF-8 of Latin-1 letters).
std::string latin1(const std::string& text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) bytes.push_back(static_cast<char>(c));
    else bytes.push_back(static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(text[++i]) & 0x3f)));
  }
  return bytes;
}

// The Library's pages show the contract's answer: these entries, made as the contract
// gives them (one of every kind the core leaves out), are what the program names so,
// with its own sentences.
TEST_F(Library, TheLeftOutContractIsTheProgramsAnswer) {
  const auto contract = nlohmann::json::parse(test_support::read_text(PELLUM_LIBRARY_LEFT_OUT));
  const fs::path beside = dir / "beside";
  fs::create_directories(beside);
  std::set<note::markdown::Fault> faults;
  for (const auto& file : contract["files"]) {
    const std::string name = file.value("latin1_name", false) ? latin1(file["name"].get<std::string>())
                                                              : file["name"].get<std::string>();
    const fs::path path = meetings / name;
    const std::string text = file.value("text", std::string());
    if (file.contains("latin1")) {
      write(path, latin1(file["latin1"].get<std::string>()));
    } else if (file.value("utf16", false)) {
      std::string utf16 = "\xFF\xFE";
      for (const char c : text) utf16 += {c, '\0'};
      write(path, utf16);
    } else if (file.value("link", false)) {
      fs::create_symlink(write(beside / name, text), path);
    } else if (file.value("hard_link", false)) {
      fs::create_hard_link(write(beside / name, text), path);
    } else if (file.value("fifo", false)) {
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
    } else {
      write(path, text);
      if (file.value("too_large", false)) fs::resize_file(path, note::markdown::note_size_ceiling + 1);
    }
    const auto left = note::markdown::read_left_out(path);
    ASSERT_TRUE(left) << path;
    faults.insert(left->fault);
  }
  EXPECT_EQ(faults, std::set<note::markdown::Fault>(note::markdown::every_fault.begin(), note::markdown::every_fault.end()))
      << "one entry of each kind the core leaves out";
  desktop_state::test::InputRows rows;
  bind_meeting_library_rows(rows.rows, {std::make_shared<const desktop_state::Settings>(config), nullptr});
  rows.start();
  std::string answer = rows.call("cmd_library_left_out", "{}");
  ASSERT_EQ(answer.rfind("ok ", 0), 0u) << answer;
  answer = answer.substr(3);
  base::text::replace_all(answer, meetings.string(), contract["folder"].get<std::string>());
  EXPECT_EQ(nlohmann::json::parse(answer), contract["answer"]) << answer;
  // Each reason is its warning after the path the warning starts with.
  for (const auto& file : nlohmann::json::parse(answer)) {
    const std::string warning = file["warning"], reason = file["reason"];
    EXPECT_TRUE(warning.ends_with(": " + reason)) << warning;
  }
}

// The meeting view's detail of one note that shares people and a topic with another.
struct Detail : Library {
  fs::path planning;
  void SetUp() override {
    Library::SetUp();
    planning = write("planning.md",
                     note("Planning", "2026-03-05T09:00:00+01:00",
                          "attendees: [\"Ann Lee\", \"Bo\", \"Cy\", \"Di\"]\npeople: [\"Bo\", \"Eve\"]\n"
                          "decisions:\n  - text: Ship it\n    topic: Budget\n  - text: Again\n    topic: \" Budget\"\n"
                          "  - text: Blank\n    topic: \"\"\n"
                          "action_items:\n  - assignee: Bo\n    task: Send notes\n    status: open\n"
                          "sensitivity: normal\nsource: granola\n",
                          "Before.\n\n## Summary\nWe planned.\n\n## Notes\n- one\n"));
    write("other.md", note("Other", "2026-03-01T09:00:00Z",
                           "attendees: [\"Ann Lee\"]\ndecisions:\n  - text: Cut\n    topic: Budget\n"
                           "intents:\n  - kind: commitment\n    what: Draft the budget\n    who: Ann Lee\n"
                           "    status: open\n"));
  }
};

TEST_F(Detail, Golden) {
  const config::Config settings = config::Config::load_from(config);
  auto detail = commands::meeting_detail(planning, settings);
  ASSERT_TRUE(detail) << detail.error().text();
  // Four attendees are all related people; a topic with a leading blank is a second topic.
  EXPECT_EQ(detail->related_people, (std::vector<std::string>{"Ann Lee", "Bo", "Cy", "Di", "Eve"}));
  EXPECT_EQ(detail->related_topics, (std::vector<std::string>{"Budget", " Budget"}));
  auto text = desktop_state::library_records::meeting_detail_text(*detail);
  ASSERT_TRUE(text) << text.error().text();
  test_support::expect_golden("meeting_detail.json", stable(json::Json::parse(*text).dump(2)) + "\n");
}

// Every person text the view shows reads as the main window shows the attendees: by
// name (no address after it, no slug), each person once, whichever field names them.
TEST_F(Detail, ShowsEachPersonOnceByName) {
  const fs::path named = write(
      "named.md",
      note("Named", "2026-03-05T09:00:00Z",
           "attendees: [\"Alice Example <alice@example.com>\", \"Maya Chen\", \"<bo@example.com>\"]\n"
           "people: [\"Alice Example\", \"maya-chen\", \"daniel-ortiz\", \"Eve\"]\n"
           "entities:\n  people:\n  - slug: maya-chen\n    label: maya-chen\n  - slug: daniel-ortiz\n"
           "    label: Daniel Ortiz\n"
           "action_items:\n  - assignee: daniel-ortiz\n    task: Send the deck\n    status: open\n"
           "  - assignee: TBD\n    task: Book a room\n    status: open\n"
           "  - assignee: cy-ng\n    task: Call legal\n    status: open\n"
           "speaker_map:\n- speaker_label: SPEAKER_0\n  name: maya-chen\n  confidence: high\n  source: diarization\n"
           "- speaker_label: SPEAKER_1\n  name: Alice Example <alice@example.com>\n  confidence: low\n"
           "  source: diarization\n"));
  auto detail = commands::meeting_detail(named, config::Config::load_from(config));
  ASSERT_TRUE(detail) << detail.error().text();
  EXPECT_EQ(detail->related_people,
            (std::vector<std::string>{"Alice Example", "Maya Chen", "bo@example.com", "Daniel Ortiz", "Eve"}));
  std::vector<std::string> owners, speakers;
  for (const json::Json& item : detail->action_items) owners.push_back(item["assignee"].get<std::string>());
  for (const json::Json& row : detail->speaker_map) speakers.push_back(row["name"].get<std::string>());
  // A slug no name of the note stands for reads as its words; an owner for nobody stays as written.
  EXPECT_EQ(owners, (std::vector<std::string>{"Daniel Ortiz", "TBD", "Cy Ng"}));
  EXPECT_EQ(speakers, (std::vector<std::string>{"Maya Chen", "Alice Example"}));
  // The attendees keep their addresses: the main window reads its people line from them.
  EXPECT_EQ(detail->attendees[0], "Alice Example <alice@example.com>");
}

TEST_F(Detail, ABrokenOverlayStoreShowsTheSpeakerMapAsWritten) {
  const fs::path spoken = write("spoken.md", note("Spoken", "2026-03-05T09:00:00Z",
                                                  "capture: none\nspeaker_map:\n- speaker_label: SPEAKER_1\n  name: Bo\n"
                                                  "  confidence: low\n  source: zoom ui\n"));
  write(dir / "home/overlays.db", "not a database");
  auto detail = commands::meeting_detail(spoken, config::Config::load_from(config));
  ASSERT_TRUE(detail) << detail.error().text();
  ASSERT_EQ(detail->speaker_map.size(), 1u);
  EXPECT_EQ(detail->speaker_map[0].dump(),
            R"j({"speaker_label":"SPEAKER_1","name":"Bo","confidence":"low","source":"unknown(\"zoom ui\")"})j");
  EXPECT_EQ(detail->capture, "none");
  EXPECT_TRUE(detail->adjacent_artifacts.empty());
}

// A confirmed name stands through an edit of other lines, and is set aside once its
// speaker's own lines change, as the command line and the agent server set it aside.
TEST_F(Detail, AConfirmedNameStandsOnlyOnItsSpeakersLines) {
  const std::string head = "capture: none\nspeaker_map:\n- speaker_label: SPEAKER_1\n  name: Bo\n"
                           "  confidence: low\n  source: manual\n";
  const std::string lines = "## Transcript\n[SPEAKER_1 00:00:01] We ship on Friday.\n[SPEAKER_2 00:00:04] Fine.\n";
  const fs::path spoken = write("spoken.md", note("Spoken", "2026-03-05T09:00:00Z", head, lines));
  ASSERT_TRUE(graph::overlays::write_speaker_confirmation_at(dir / "home/overlays.db", spoken, "SPEAKER_1", "Ana", "Bo",
                                                             "test"));
  const auto name_shown = [&](std::string_view body) {
    write("spoken.md", note("Spoken", "2026-03-05T09:00:00Z", head, body));
    auto detail = commands::meeting_detail(spoken, config::Config::load_from(config));
    if (!detail || detail->speaker_map.empty()) return std::string("(none)");
    return detail->speaker_map[0]["name"].get<std::string>();
  };
  EXPECT_EQ(name_shown(lines), "Ana");
  EXPECT_EQ(name_shown(lines + "A line of my own.\n"), "Ana");
  EXPECT_EQ(name_shown("## Transcript\n[SPEAKER_1 00:00:01] We ship on Monday.\n[SPEAKER_2 00:00:04] Fine.\n"), "Bo");
}

// The note view finds a confirmed name wherever the note went: its meetings folder
// copied with the settings following (the first left in place) shows it, and an edited
// copy beside the note there shows the note's own name and says whose the confirmed one is.
TEST_F(Detail, AConfirmedNameFollowsItsNoteIntoACopiedFolder) {
  const std::string head = "capture: none\nspeaker_map:\n- speaker_label: SPEAKER_1\n  name: Bo\n"
                           "  confidence: low\n  source: llm\n";
  const std::string lines = "## Transcript\n[SPEAKER_1 00:00:01] We ship on Friday.\n[SPEAKER_2 00:00:04] Fine.\n";
  const fs::path spoken = write("spoken.md", note("Spoken", "2026-03-05T09:00:00Z", head, lines));
  ASSERT_TRUE(graph::overlays::write_speaker_confirmation_at(dir / "home/overlays.db", spoken, "SPEAKER_1", "Ana", "Bo",
                                                             "test"));
  const fs::path copied = dir / "meetings2";
  fs::copy(meetings, copied, fs::copy_options::recursive);
  std::ofstream(config, std::ios::trunc) << "output_dir = \"" << copied.string() << "\"\n";
  const auto shown = [&](const fs::path& at) {
    auto detail = commands::meeting_detail(at, config::Config::load_from(config));
    EXPECT_TRUE(detail) << detail.error().text();
    std::vector<std::string> out;
    if (!detail) return out;
    for (const json::Json& row : detail->speaker_map) out.push_back(row["name"].get<std::string>());
    for (const json::Json& row : detail->speakers_set_aside) out.push_back(row["reason"].get<std::string>());
    return out;
  };
  EXPECT_EQ(shown(copied / "spoken.md"), std::vector<std::string>{"Ana"});
  write(copied / "spoken (copy).md", note("Spoken", "2026-03-05T09:00:00Z", head, lines + "A line of my own.\n"));
  EXPECT_EQ(shown(copied / "spoken (copy).md"),
            (std::vector<std::string>{"Bo", "SPEAKER_1 was confirmed as Ana on spoken.md, a note beside this one "
                                            "holding the same lines; that name is set aside."}));
}

TEST_F(Detail, RefusalsAsTheViewShowsThem) {
  write(dir / "outside/away.md", note("Away", "2026-03-01T09:00:00Z", ""));
  write("broken.md", "---\ntitle: [unclosed\n---\n");
  struct Case {
    fs::path path;
    std::string code;
    std::string detail_start;
  };
  const std::vector<Case> cases = {
      {meetings / "notes.txt", "app.unknown", "meeting path must point to a .md file"},
      {dir / "outside/away.md", "app.unknown", "meeting path must be inside"},
      {meetings / "missing.md", "app.unknown", "could not resolve meeting path"},
      {meetings / "broken.md", "app.unknown", ""},
  };
  for (const Case& c : cases) {
    const auto refused = commands::meeting_detail_worker(c.path, desktop_state::Settings(config));
    ASSERT_FALSE(refused) << c.path;
    EXPECT_EQ(refused.error().code, c.code) << c.path;
    EXPECT_EQ(refused.error().detail.rfind(c.detail_start, 0), 0u) << refused.error().detail;
  }
  std::ofstream(config, std::ios::trunc) << "output_dir = [broken\n";
  const auto unparsed = commands::meeting_detail_worker(planning, desktop_state::Settings(config));
  ASSERT_FALSE(unparsed);
  EXPECT_EQ(unparsed.error().code, "summary.config_unreadable");
  EXPECT_EQ(unparsed.error().detail, "configuration_parse");
}

TEST_F(Detail, TheCommandAnswersTheDetail) {
  desktop_state::test::InputRows rows;
  bind_meeting_library_rows(rows.rows, {std::make_shared<const desktop_state::Settings>(config), nullptr});
  rows.start();
  const std::string answer = rows.call("cmd_get_meeting_detail", nlohmann::json{{"path", planning.string()}}.dump());
  ASSERT_EQ(answer.rfind("ok ", 0), 0u) << answer;
  EXPECT_NE(answer.find("We planned."), std::string::npos);
  EXPECT_EQ(rows.call("cmd_get_meeting_detail", R"({"path":7})").rfind("error ", 0), 0u);
}

TEST(InventoryBusy, OneWorkerAtATimeAndTheFlagClearsOnEveryEnd) {
  desktop_dispatch::TaskRuntime runtime([](desktop_dispatch::TaskRuntime::Job job) { job(); });
  const auto ok = [] { return Listing(json::Json::array()); };
  for (desktop_dispatch::TaskRuntime* pool : {static_cast<desktop_dispatch::TaskRuntime*>(nullptr), &runtime}) {
    const auto thrown = commands::list_meetings([]() -> Listing {
      throw std::runtime_error("disk gone");
    }, pool);
    ASSERT_FALSE(thrown);
    EXPECT_EQ(thrown.error().text(), "Meeting inventory stopped unexpectedly: disk gone");
    EXPECT_FALSE(commands::INVENTORY_BUSY.load());
    EXPECT_EQ(commands::list_meetings(ok, pool).value(), json::Json::array());
  }

  // A second call while the first's worker runs is refused; the first completes.
  std::promise<void> entered, release;
  auto first = std::async(std::launch::async, [&] {
    return commands::list_meetings([&] {
      entered.set_value();
      release.get_future().wait();
      return Listing(json::Json::array({1}));
    }, &runtime);
  });
  entered.get_future().wait();
  const auto refused = commands::list_meetings(ok, &runtime);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "Meeting inventory is still checking. Pellum limited this check to one "
                                    "background worker; try again after the current check finishes.");
  release.set_value();
  EXPECT_EQ(first.get().value(), json::Json::array({1}));
  EXPECT_EQ(commands::list_meetings(ok, &runtime).value(), json::Json::array());
}

}  // namespace
}  // namespace orvane::desktop_library
