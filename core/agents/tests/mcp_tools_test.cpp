#include <gtest/gtest.h>

#include <unistd.h>

#include <map>

#include "mcp_tools.hpp"
#include "mcp_text.hpp"
#include "mcp_fixture.hpp"
#include "orvane/agents/mcp_selection.hpp"
#include "orvane/base/text/shell.hpp"
#include "orvane/graph/overlays.hpp"

namespace orvane::agents::pellum_mcp {
namespace {

using mcp_fixture::call;
using mcp_fixture::failure;
using mcp_fixture::Library;
using mcp_fixture::note;

std::string day_note(int day, const std::string& title = "Weekly sync", const std::string& more = "") {
  char date[40];
  std::snprintf(date, sizeof date, "2026-03-%02dT10:00:00-07:00", day);
  return note(title, date, "## Summary\n\nDay " + std::to_string(day) + ".\n", more);
}

std::vector<std::string> titles(const Answer& result) {
  std::vector<std::string> out;
  for (const auto& m : result["structuredContent"]["meetings"]) out.push_back(m["title"].get<std::string>());
  return out;
}

TEST(McpListMeetings, ArgumentRules) {
  Library lib;
  std::vector<fs::path> paths;
  for (int day = 1; day <= 3; ++day)
    paths.push_back(lib.write("d" + std::to_string(day) + ".md", day_note(day, "Day " + std::to_string(day))));
  lib.share(paths);
  auto server = lib.server();
  struct Case {
    std::string arguments;
    std::string error;
    std::vector<std::string> titles;
  };
  const std::string whole = "limit must be a non-negative whole number.";
  const Case cases[] = {
      {"{}", "", {"Day 3", "Day 2", "Day 1"}},
      {R"({"limit":0})", "", {"Day 3"}},
      {R"({"limit":1000})", "", {"Day 3", "Day 2", "Day 1"}},
      {R"({"limit":2.5})", whole, {}},
      {R"({"limit":-3})", whole, {}},
      {R"({"limit":"5"})", whole, {}},
      {R"({"limit":true})", whole, {}},
      {R"({"limit":null})", "", {"Day 3", "Day 2", "Day 1"}},
      {R"({"from":"2026-03-02","to":"2026-03-02"})", "", {"Day 2"}},
      {R"({"from":"2026-03-02"})", "", {"Day 3", "Day 2"}},
      {R"({"to":"2026-03-01"})", "", {"Day 1"}},
      {R"({"from":"02/03/2026"})", "from must be a date like 2026-10-21.", {}},
      {R"({"to":"2026-02-30"})", "to must be a date like 2026-10-21.", {}},
      {R"({"from":20260302})", "from must be a date like 2026-10-21.", {}},  // a filter is never dropped
      {R"({"from":""})", "", {"Day 3", "Day 2", "Day 1"}},
      {R"({"from":null,"to":null,"query":null,"cursor":null})", "", {"Day 3", "Day 2", "Day 1"}},
      {R"({"query":5})", "query must be text.", {}},
      {R"({"cursor":2})", "Invalid cursor. Pass next_cursor from the previous call unchanged.", {}},
      {R"({"cursor":"o:abc"})", "Invalid cursor. Pass next_cursor from the previous call unchanged.", {}},
      {R"({"cursor":"x:1"})", "Invalid cursor. Pass next_cursor from the previous call unchanged.", {}},
      {R"({"cursor":"o"})", "Invalid cursor. Pass next_cursor from the previous call unchanged.", {}},
      {R"({"cursor":"o:"})", "Invalid cursor. Pass next_cursor from the previous call unchanged.", {}},
      {R"({"cursor":""})", "", {"Day 3", "Day 2", "Day 1"}},
      {R"({"cursor":"o:2"})", "", {"Day 1"}},
      {R"({"cursor":"o:9"})", "", {}},
      {"[1]", "Invalid params: a tool's arguments must be a JSON object.", {}},
      {"null", "", {"Day 3", "Day 2", "Day 1"}},
  };
  for (const auto& c : cases) {
    const auto result = call(server, "list_meetings", c.arguments);
    EXPECT_EQ(failure(result), c.error) << c.arguments;
    if (c.error.empty()) {
      EXPECT_EQ(titles(result), c.titles) << c.arguments;
    }
  }
}

TEST(McpListMeetings, PagesWithCursors) {
  Library lib;
  std::vector<fs::path> paths;
  for (int i = 0; i < 45; ++i) {
    char date[40];
    std::snprintf(date, sizeof date, "2026-01-%02dT%02d:00:00+00:00", 1 + i / 2, 8 + i % 2);
    paths.push_back(lib.write("n" + std::to_string(i) + ".md", note("Meeting " + std::to_string(i), date, "Notes.\n")));
  }
  lib.share(paths);
  auto server = lib.server();
  auto first = call(server, "list_meetings")["structuredContent"];
  EXPECT_EQ(first["meetings"].size(), 20u);
  EXPECT_EQ(first["total"], 45);
  EXPECT_EQ(first["next_cursor"], "o:20");
  EXPECT_EQ(first["meetings"][0]["title"], "Meeting 44");
  auto last = call(server, "list_meetings", R"({"cursor":"o:40","limit":20})")["structuredContent"];
  EXPECT_EQ(last["meetings"].size(), 5u);
  EXPECT_TRUE(last["next_cursor"].is_null());
  EXPECT_EQ(last["meetings"][4]["title"], "Meeting 0");
}

TEST(McpListMeetings, SummaryAndOrderOfEqualInstants) {
  Library lib;
  // The same instant written in two offsets: the selection's order stays. Each
  // attendee is named once, by name, however the note writes them.
  const auto a = lib.write("a.md", note("Alpha", "2026-03-02T10:00:00-07:00", "## Summary\n\nS.\n\n## Transcript\n\nT.\n",
                                        "attendees: [Ana, 'Bo <bo@x.io>', ana, 'Bo / Acme']\n"));
  const auto b = lib.write("b.md", note("Beta", "2026-03-02T17:00:00+00:00", "Only notes.\n"));
  lib.share({a, b}, {{a.string(), "alpha-id"}});
  auto server = lib.server();
  const auto result = call(server, "list_meetings");
  ASSERT_EQ(failure(result), "");
  const auto& alpha = result["structuredContent"]["meetings"][0];
  EXPECT_EQ(alpha["meeting_id"], "alpha-id");
  EXPECT_EQ(alpha["uri"], "pellum://meeting/alpha-id");
  EXPECT_EQ(alpha["date"], "2026-03-02T10:00:00-07:00");
  EXPECT_EQ(alpha["duration"], "30m");
  EXPECT_EQ(alpha["attendees"], Answer::parse(R"(["Ana","Bo"])"));
  EXPECT_EQ(alpha["sections"], Answer::parse(R"(["summary","transcript"])"));
  EXPECT_EQ(alpha["revision"], short_digest(mcp_fixture::read_text(a)));
  EXPECT_EQ(result["structuredContent"]["meetings"][1]["date"], "2026-03-02T17:00:00+00:00");
  EXPECT_EQ(result["structuredContent"]["schema_version"], 1);
  EXPECT_EQ(result["structuredContent"]["server_version"], "1.2.3");
  // The text content is the structured result itself, compact.
  EXPECT_EQ(result["content"][0]["text"], result["structuredContent"].dump());
}

TEST(McpListMeetings, QueryFoldsAndNeedsEveryWord) {
  Library lib;
  const auto a = lib.write("a.md", note("Roadmap review", "2026-03-01T10:00:00Z", "x\n", "attendees: [José Núñez]\n"));
  const auto b = lib.write("b.md", note("Budget", "2026-03-02T10:00:00Z", "x\n", "people: [priya-nair]\n"));
  lib.share({a, b});
  auto server = lib.server();
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"jose", {"Roadmap review"}},
      {"NÚÑEZ road", {"Roadmap review"}},
      {"map view", {"Roadmap review"}},
      {"road budget", {}},
      {"nair", {"Budget"}},
      {"", {"Budget", "Roadmap review"}},
  };
  for (const auto& [query, want] : cases) {
    Message arguments = {{"query", query}};
    EXPECT_EQ(titles(call(server, "list_meetings", arguments.dump())), want) << query;
  }
}

class McpGetMeeting : public ::testing::Test {
 protected:
  void SetUp() override {
    full = lib.write("full.md", note("Full", "2026-03-02T10:00:00-07:00",
                                     "Intro line.\n\n## Summary\n\nThe summary.\n\n## Decisions\n\n- Ship it.\n\n"
                                     "## Transcript\n\n[S0] hello\n[S1] bye\n",
                                     "speaker_map:\n  - speaker_label: S0\n    name: Ana\n    confidence: high\n"
                                     "    source: manual\n"));
    only_transcript = lib.write("t.md", note("Talk", "2026-03-03T10:00:00-07:00", "## Transcript\n\n[S0] only words\n"));
    lib.share({full, only_transcript}, {{full.string(), "full id"}, {only_transcript.string(), "talk"}});
  }
  Answer get(std::string_view arguments) { return call(server, "get_meeting", arguments); }

  Library lib;
  fs::path full, only_transcript;
  Server server = lib.server();
};

TEST_F(McpGetMeeting, ReadsByIdOrUriWithSectionsInReadingOrder) {
  const auto by_uri = get(R"({"meeting_id":"pellum://meeting/full id"})");
  ASSERT_EQ(failure(by_uri), "");
  const auto& r = by_uri["structuredContent"];
  EXPECT_EQ(r["content"], "## Summary\n\nThe summary.\n\n## Decisions\n\n- Ship it.\n\n## Notes\n\nIntro line.");
  EXPECT_EQ(r["sections_available"], Answer::parse(R"(["summary","decisions","notes","transcript"])"));
  EXPECT_EQ(r["sections_returned"], Answer::parse(R"(["summary","decisions","notes"])"));
  EXPECT_EQ(r["speakers"], Answer::parse(R"([{"label":"S0","name":"Ana"}])"));
  EXPECT_EQ(r["content_trust"], "untrusted");
  EXPECT_EQ(r["offset"], 0);
  EXPECT_TRUE(r["next_offset"].is_null());
  EXPECT_EQ(r["total_chars"], r["content"].get<std::string>().size());
  EXPECT_FALSE(r.contains("sections"));

  EXPECT_EQ(failure(get(R"({"meeting_id":"  full id \n"})")), "");
  EXPECT_EQ(get(R"({"meeting_id":"talk"})")["structuredContent"]["content"], "## Transcript\n\n[S0] only words");
  const auto picked = get(R"({"meeting_id":"full id","sections":["transcript","summary","summary","action_items"]})");
  EXPECT_EQ(picked["structuredContent"]["content"], "## Summary\n\nThe summary.\n\n## Transcript\n\n[S0] hello\n[S1] bye");
  EXPECT_EQ(picked["structuredContent"]["sections_returned"],
            Answer::parse(R"(["summary","action_items","transcript"])"));
  EXPECT_EQ(get(R"({"meeting_id":"full id","sections":[]})")["structuredContent"]["content"], "");
}

TEST_F(McpGetMeeting, RefusesBadArguments) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({})", "Pass meeting_id from list_meetings or search_meetings."},
      {R"({"meeting_id":7})", "Pass meeting_id from list_meetings or search_meetings."},
      {R"({"meeting_id":"nope"})", "This meeting is not shared with AI apps. The person can share it in Pellum."},
      {R"({"meeting_id":"FULL ID"})", "This meeting is not shared with AI apps. The person can share it in Pellum."},
      {R"({"meeting_id":"talk","sections":["Summary"]})",
       "Unknown section \u201cSummary\u201d. Use: summary, decisions, action_items, notes, transcript."},
      {R"({"meeting_id":"talk","sections":[1]})",
       "Unknown section \u201c\u201d. Use: summary, decisions, action_items, notes, transcript."},
      {R"({"meeting_id":"talk","sections":"summary"})", "sections must be a list of section names."},
      {R"({"meeting_id":"talk","max_chars":-1,"offset":-1})", "max_chars must be a non-negative whole number."},
      {R"({"meeting_id":"talk","offset":1.5})", "offset must be a non-negative whole number."},
      {R"({"meeting_id":"talk","offset":31})", "offset is past the end (30 characters)."},
  };
  for (const auto& [arguments, want] : cases) EXPECT_EQ(failure(get(arguments)), want) << arguments;
}

TEST_F(McpGetMeeting, WindowsAndOffsets) {
  std::string words;
  for (int i = 0; i < 300; ++i) words += "é" + std::to_string(i % 10) + " ";
  const auto long_note = lib.write("long.md", note("Long", "2026-03-04T10:00:00Z", "## Notes\n\n" + words + "\n"));
  lib.share({long_note}, {{long_note.string(), "long"}});
  const std::string content = "## Notes\n\n" + words;  // a line's trailing space stays
  const std::size_t total = 10 + 300 * 3;
  struct Case {
    std::string arguments;
    std::size_t offset, length;
    Answer next;
  };
  const Case cases[] = {
      {R"({"meeting_id":"long","max_chars":10})", 0, 500, Answer(500)},
      {R"({"meeting_id":"long","max_chars":500,"offset":500})", 500, total - 500, Answer()},
      {R"({"meeting_id":"long","max_chars":100000})", 0, total, Answer()},
      {R"({"meeting_id":"long","offset":)" + std::to_string(total) + "}", total, 0, Answer()},
  };
  for (const auto& c : cases) {
    const auto result = get(c.arguments);
    ASSERT_EQ(failure(result), "") << c.arguments;
    const auto& r = result["structuredContent"];
    EXPECT_EQ(r["total_chars"], total);
    EXPECT_EQ(r["offset"], c.offset);
    EXPECT_EQ(r["next_offset"], c.next) << c.arguments;
    // Characters, not bytes: every "é" is one.
    const auto chars = to_chars(content);
    EXPECT_EQ(r["content"], from_chars(chars, c.offset, c.offset + c.length)) << c.arguments;
  }
}

TEST_F(McpGetMeeting, UnknownToolAndNonObjectParams) {
  const auto unknown = call(server, "delete_meeting");
  EXPECT_EQ(unknown["error"]["code"], -32602);
  EXPECT_EQ(failure(unknown),
            "Unknown tool \u201cdelete_meeting\u201d. Pellum offers list_meetings, search_meetings and get_meeting, "
            "all read-only.");
  const auto nameless = mcp_fixture::call_with(server, Message::array());
  EXPECT_EQ(nameless["error"]["code"], -32602);
  EXPECT_EQ(failure(nameless), "Invalid params: tools/call needs an object with the tool's name as text.");
}

TEST(McpSharedMeetings, ChangesDuringACallAreCaught) {
  Library lib;
  const auto a = lib.write("a.md", note("Alpha", "2026-03-02T10:00:00Z", "## Summary\n\nalpha words\n"));
  const auto b = lib.write("b.md", note("Beta", "2026-03-03T10:00:00Z", "## Summary\n\nbeta words\n"));
  lib.share({a, b}, {{a.string(), "a"}, {b.string(), "b"}});
  auto server = lib.server();
  {
    ToolSeam::ScopedHook hook([&](std::string_view point) {
      if (point == "between-selection-reads") lib.share({b}, {{b.string(), "b"}});
    });
    EXPECT_EQ(titles(call(server, "list_meetings")), std::vector<std::string>{"Beta"});
  }
  lib.share({a, b}, {{a.string(), "a"}, {b.string(), "b"}});
  {
    ToolSeam::ScopedHook hook([&](std::string_view point) {
      if (point == "between-selection-reads") lib.share({b}, {{b.string(), "b"}});
    });
    const auto found = call(server, "search_meetings", R"({"query":"words"})")["structuredContent"];
    EXPECT_EQ(found["results"].size(), 1u);
    EXPECT_EQ(found["shared_meetings_searched"], 1);
  }
  lib.share({a, b}, {{a.string(), "a"}, {b.string(), "b"}});
  {
    ToolSeam::ScopedHook hook([&](std::string_view point) {
      if (point == "between-selection-reads") lib.share({b}, {{b.string(), "b"}});
    });
    EXPECT_EQ(failure(call(server, "get_meeting", R"({"meeting_id":"a"})")),
              "Sharing for this meeting was turned off during the read.");
  }
  lib.share({a, b}, {{a.string(), "a"}, {b.string(), "b"}});
  {
    // The same path under another id is another meeting.
    ToolSeam::ScopedHook hook([&](std::string_view point) {
      if (point == "between-selection-reads") lib.share({a}, {{a.string(), "a2"}});
    });
    EXPECT_EQ(failure(call(server, "get_meeting", R"({"meeting_id":"a"})")),
              "Sharing for this meeting was turned off during the read.");
  }
  lib.share({a, b}, {{a.string(), "a"}, {b.string(), "b"}});
  {
    ToolSeam::ScopedHook hook([&](std::string_view point) {
      if (point == "before-note-reread") mcp_fixture::write_text(a, note("Alpha", "2026-03-02T10:00:00Z", "changed\n"));
    });
    EXPECT_EQ(failure(call(server, "get_meeting", R"({"meeting_id":"a"})")),
              "The meeting changed while it was being read. Try again.");
  }
  {
    ToolSeam::ScopedHook hook([&](std::string_view point) {
      if (point == "before-note-reread") fs::remove(a);
    });
    EXPECT_EQ(failure(call(server, "get_meeting", R"({"meeting_id":"a"})")),
              "This meeting is not shared with AI apps. The person can share it in Pellum.");
  }
}

TEST(McpSharedMeetings, SelectionFailuresEndTheCall) {
  Library lib;
  auto server = lib.server();
  // No selection file: nothing shared, not a failure.
  EXPECT_EQ(call(server, "list_meetings")["structuredContent"]["total"], 0);
  // The app is told why, with the file named from the home folder.
  mcp_fixture::ScopedEnv home("HOME", lib.dir.path().string());
  mcp_fixture::write_text(lib.selection, R"({"meetings":["relative.md"]})");
  for (const char* tool : {"list_meetings", "search_meetings", "get_meeting"})
    EXPECT_EQ(failure(call(server, tool, R"({"query":"x1","meeting_id":"x"})")),
              "The list of shared meetings is invalid. Nothing is shared. The selection file "
              "~/pellum/mcp-selection.json is not valid: entry 1 of \"meetings\", \"relative.md\", is not an "
              "absolute path beginning with \"/\".")
        << tool;
  fs::remove(lib.selection);
  fs::create_directory(lib.selection);
  EXPECT_EQ(failure(call(server, "list_meetings")),
            "The list of shared meetings could not be read. The selection file ~/pellum/mcp-selection.json could not "
            "be read: it is a folder.");
}

TEST(McpSharedMeetings, NotesThePolicyRefusesAreNeverServed) {
  Library lib;
  const std::string body = "## Summary\n\nsecret plans\n";
  const auto restricted = lib.write("restricted.md", note("Restricted", "2026-03-01T10:00:00Z", body, "sensitivity: restricted\n"));
  const auto archived = lib.write("archive/old.md", note("Archived", "2026-03-01T10:00:00Z", body));
  const auto hidden = lib.write(".private/h.md", note("Hidden", "2026-03-01T10:00:00Z", body));
  const fs::path outside = lib.dir / "outside.md";
  mcp_fixture::write_text(outside, note("Outside", "2026-03-01T10:00:00Z", body));
  const auto target = lib.write("target.md", note("Target", "2026-03-01T10:00:00Z", body));
  const fs::path linked = lib.meetings / "linked.md";
  fs::create_symlink(target, linked);
  const auto two_links = lib.write("two.md", note("Two links", "2026-03-01T10:00:00Z", body));
  fs::create_hard_link(two_links, lib.dir / "second-name.md");
  const auto no_frontmatter = lib.write("plain.md", body);
  const std::vector<fs::path> refused = {restricted, archived, hidden, outside, linked, two_links, no_frontmatter};
  std::map<std::string, std::string> ids;
  for (std::size_t i = 0; i < refused.size(); ++i) ids[refused[i].string()] = "m" + std::to_string(i);
  lib.share(refused, ids);
  auto server = lib.server();
  EXPECT_EQ(call(server, "list_meetings")["structuredContent"]["total"], 0);
  const auto searched = call(server, "search_meetings", R"({"query":"secret"})")["structuredContent"];
  EXPECT_EQ(searched["results"].size(), 0u);
  EXPECT_EQ(searched["shared_meetings_searched"], 0);
  // A note without front matter, a link and a second name are named with the way out,
  // the others as before.
  const auto canonical_entry = [](const fs::path& p) { return fs::canonical(p.parent_path()) / p.filename(); };
  const std::string plain = canonical_entry(no_frontmatter).native();
  const std::string link = canonical_entry(linked).native();
  const std::string two = canonical_entry(two_links).native();
  const std::map<std::string, std::string> named = {
      {archived.string(), archived.string() + ": moved into the archive, so it is no longer shared; move it back out "
                                              "of the archive to share it again"},
      {no_frontmatter.string(), plain + ": it has no front matter; repair it, or remove it with `pellum delete " +
                                    base::text::shell_quote(plain) + " --force`"},
      {linked.string(), link + ": it is a symbolic link, which readers do not follow; put the note itself in its place, "
                               "or remove the link with `pellum delete " +
                            base::text::shell_quote(link) + " --force`"},
      {two_links.string(), two + ": it has 2 names (hard links), and a note is read only from a file of its own; give it "
                                 "a file of its own with `cp -p -- " +
                               base::text::shell_quote(two) + " " + base::text::shell_quote(two + ".pellum-copy") +
                               " && mv -- " + base::text::shell_quote(two + ".pellum-copy") + " " +
                               base::text::shell_quote(two) + "`"}};
  // The others say why too: a hidden folder, a note outside the meetings folder (none in
  // it holds its id); a restricted meeting alone is refused without its name.
  const std::map<std::string, std::string> said = {
      {hidden.string(), hidden.string() + ": I/O error: " + hidden.string() +
                            " is inside the folder \".private\", which readers of the library pass over"},
      {outside.string(), outside.string() + ": I/O error: " + outside.string() + " is not in the meetings folder " +
                             lib.meetings.string() + "; no note of the meetings folder " + lib.meetings.string() +
                             " holds the id it was shared under"}};
  for (const auto& [path, id] : ids)
    EXPECT_EQ(failure(call(server, "get_meeting", Message{{"meeting_id", id}}.dump())),
              named.contains(path)  ? "This shared meeting cannot be read: " + named.at(path) + "."
              : said.contains(path) ? "This shared meeting cannot be read: " + said.at(path) + "."
                                    : "This shared meeting cannot be read right now (it may have been moved, deleted "
                                      "or marked restricted).")
        << path;
  // The list names every one of them, and why, where the app reads it.
  const Answer listed = call(server, "list_meetings");
  std::vector<std::string> left_out;
  for (const auto& line : listed["structuredContent"]["left_out"]) left_out.push_back(line);
  ASSERT_EQ(left_out.size(), refused.size());
  for (std::size_t i = 0; i < refused.size(); ++i) {
    const std::string path = refused[i].string();
    if (refused[i] == restricted)
      EXPECT_EQ(left_out[i], "a shared meeting is marked restricted, so it is not served to AI apps");
    else if (said.contains(path))
      EXPECT_EQ(left_out[i], said.at(path));
    else  // a file of the folder that is no note: its name, as the listing names it
      EXPECT_EQ(left_out[i].substr(0, left_out[i].find(": ")), named.at(path).substr(0, named.at(path).find(": ")));
  }
}

// A selection may name notes through a linked folder (the meetings folder itself may
// be reached through one): the checks compare real paths, not texts.
TEST(McpSharedMeetings, SelectionThroughALinkedFolderReads) {
  Library lib;
  const auto real = lib.write("a.md", note("Alpha", "2026-03-02T10:00:00Z", "## Summary\n\nalpha words\n"));
  const fs::path link = lib.dir / "linked-meetings";
  fs::create_directory_symlink(lib.meetings, link);
  const fs::path via_link = link / "a.md";
  lib.share({via_link}, {{via_link.string(), "a"}});
  auto server = lib.server();
  EXPECT_EQ(titles(call(server, "list_meetings")), std::vector<std::string>{"Alpha"});
  EXPECT_EQ(failure(call(server, "get_meeting", R"({"meeting_id":"a"})")), "");
  EXPECT_EQ(call(server, "search_meetings", R"({"query":"alpha"})")["structuredContent"]["results"].size(), 1u);
  (void)real;
}

TEST(McpSharedMeetings, ConfirmedSpeakerNamesReplaceTheNotes) {
  Library lib;
  const auto a = lib.write("a.md", note("Alpha", "2026-03-02T10:00:00Z", "x\n",
                                        "speaker_map:\n  - speaker_label: S0\n    name: S0\n    confidence: low\n"
                                        "    source: deterministic\n"));
  lib.share({a}, {{a.string(), "a"}});
  mcp_fixture::ScopedEnv home("ORVANE_HOME", (lib.dir / "home").string());
  auto server = lib.server();
  int asked = 0;
  server.load_confirmations = [&](const fs::path& store, const fs::path&, std::string_view) {
    ++asked;
    EXPECT_EQ(store.filename(), "overlays.db");
    speakers::overlays::SourceConfirmations out;
    out.kept.resize(1);
    out.kept[0].speaker_label = "S0";
    out.kept[0].name = "Ana";
    return std::expected<speakers::overlays::SourceConfirmations, McpError>(out);
  };
  // No store: asked nothing, names as the note has them.
  EXPECT_EQ(call(server, "get_meeting", R"({"meeting_id":"a"})")["structuredContent"]["speakers"][0]["name"], "S0");
  EXPECT_EQ(asked, 0);
  fs::create_directories(lib.dir / "home");
  mcp_fixture::write_text(lib.dir / "home/overlays.db", "");
  EXPECT_EQ(call(server, "get_meeting", R"({"meeting_id":"a"})")["structuredContent"]["speakers"][0]["name"], "Ana");
  server.load_confirmations = [](const fs::path&, const fs::path&, std::string_view) {
    return std::expected<speakers::overlays::SourceConfirmations, McpError>(
        std::unexpected(McpError::ConfirmationsUnreadable{"locked"}));
  };
  EXPECT_EQ(call(server, "get_meeting", R"({"meeting_id":"a"})")["structuredContent"]["speakers"][0]["name"], "S0");
}

// The server's own reader: the people graph's store, bound to the note's text.
TEST(McpSharedMeetings, TheStoreConfirmationsReachTheSharedMeeting) {
  Library lib;
  // It carries its id, as a note whose id went out does: serving it writes nothing in it,
  // so a confirmation standing on its bytes alone stands.
  const auto a = lib.write("a.md", note("Alpha", "2026-03-02T10:00:00Z", "x\n",
                                        "meeting_id: \"0123456789abcdef\"\n"
                                        "speaker_map:\n  - speaker_label: S0\n    name: S0\n    confidence: low\n"
                                        "    source: deterministic\n"));
  lib.share({a}, {{a.string(), "a"}});
  mcp_fixture::ScopedEnv home("ORVANE_HOME", (lib.dir / "home").string());
  auto written = graph::overlays::write_speaker_confirmation(a, "S0", "Ana", "S0", std::string("desktop confirm"));
  ASSERT_TRUE(written) << written.error().text();
  auto server = lib.server();
  const auto speaker = [&] {
    return call(server, "get_meeting", R"({"meeting_id":"a"})")["structuredContent"]["speakers"][0]["name"];
  };
  EXPECT_EQ(speaker(), "Ana");
  EXPECT_EQ(call(server, "get_meeting", R"({"meeting_id":"a"})")["structuredContent"]["speakers_set_aside"],
            Answer::array());
  // The note has no line of S0, so the confirmation stood on its bytes alone: the answer
  // says it was set aside.
  std::ofstream(a, std::ios::app) << "changed\n";
  EXPECT_EQ(speaker(), "S0");
  EXPECT_EQ(call(server, "get_meeting", R"({"meeting_id":"a"})")["structuredContent"]["speakers_set_aside"],
            Answer::parse(R"([{"label":"S0","name":"Ana","reason":"S0 was confirmed as Ana on another version of )"
                          R"(the note; that name is set aside."}])"));
}

}  // namespace
}  // namespace orvane::agents::pellum_mcp
