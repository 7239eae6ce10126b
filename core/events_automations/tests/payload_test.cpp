#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <set>
#include <string>

#include "orvane/events_automations/address.hpp"
#include "orvane/events_automations/payload.hpp"
#include "orvane/note/artifacts.hpp"
#include "orvane/note/library_meeting_ids.hpp"
#include <fmt/format.h>

#include "orvane/test_support/env.hpp"

namespace orvane::events_automations {
namespace {

using nlohmann::json;
using test_support::TempDir;
using test_support::write_text;

TEST(DurationSecs, Groups) {
  const std::string max = std::to_string(std::numeric_limits<std::uint64_t>::max());
  struct Case {
    std::string text;
    std::optional<std::uint64_t> secs;
  };
  const Case cases[] = {
      {"22m 0s", 1320}, {"1h 5m", 3900}, {"42s", 42}, {"0s", std::nullopt}, {"90", std::nullopt},
      {"5 min", std::nullopt}, {"1:30:00", std::nullopt}, {"1.5h", 18000}, {"", std::nullopt},
      {"unknown", std::nullopt}, {"2H", std::nullopt},
      // A number too long for 64 bits is dropped; one that fits but overflows with its
      // unit saturates instead of wrapping to a short length.
      {"99999999999999999999s 3s", 3},
      {"5124095576030432h", std::numeric_limits<std::uint64_t>::max()},
      {max + "s 5s", std::numeric_limits<std::uint64_t>::max()},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_duration_secs(c.text), c.secs) << c.text;
}

TEST(Attendees, Forms) {
  struct Case {
    std::string text;
    Attendee expected;
  };
  const Case cases[] = {
      {"Sales Lead <sales@acme.io>", {"Sales Lead", "sales@acme.io"}},
      {"  \"Park, Zoë\" <zoe@x.org> ", {"Park, Zoë", "zoe@x.org"}},
      {"lee@x.org", {std::nullopt, "lee@x.org"}},
      {"Kim", {"Kim", std::nullopt}},
      {"meet @ noon", {"meet @ noon", std::nullopt}},
      {"<a@b.c>", {std::nullopt, "a@b.c"}},
      {"Dana <>", {"Dana", std::nullopt}},
      {"> odd <", {"> odd <", std::nullopt}},
      {"   ", {std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_attendee(c.text), c.expected) << c.text;
}

TEST(Names, FoldAndSelf) {
  EXPECT_EQ(fold("  Crème BRÛLÉE "), "creme brulee");
  config::IdentityConfig me;
  me.name = "Élan Vital";
  me.emails = {"Elan@Home.org"};
  const std::vector<std::string> attendees = {"Sales Lead <sales@acme.io>", "Ops Team <ops-team@acme.io>",
                                              "Pat <ELAN@home.org>"};
  struct Case {
    std::string assignee;
    bool self;
  };
  const Case cases[] = {{"elan", true}, {"ÉLAN VITAL", true}, {"Élan", true}, {"Vital", false}, {"You", true},
                        {"me", true},   {"I", true},          {"pat", true},  {"sales", false}, {"  ", false}};
  for (const auto& c : cases) EXPECT_EQ(action_item_is_self(attendees, c.assignee, me), c.self) << c.assignee;

  std::vector<Attendee> parsed;
  for (const auto& a : attendees) parsed.push_back(parse_attendee(a));
  EXPECT_EQ(email_for_name(parsed, "sales"), "sales@acme.io");  // first word of the name
  EXPECT_EQ(email_for_name(parsed, "ops"), "ops-team@acme.io");  // start of the address
  EXPECT_EQ(email_for_name(parsed, " x@y.z "), "x@y.z");        // an address is its own
  EXPECT_EQ(email_for_name(parsed, "nobody"), std::nullopt);
  EXPECT_EQ(email_for_name(parsed, "  "), std::nullopt);
}

constexpr std::string_view full_note = R"(---
title: Pricing sync
type: meeting
date: 2026-10-20T15:00:00-03:00
duration: 22m 0s
attendees:
  - Sales Lead <sales@acme.io>
  - you@example.com
tags: [pricing]
speaker_map:
  - speaker_label: SPEAKER_0
    name: Sales Lead
    confidence: medium
    source: manual
decisions:
  - text: Pause the annual plan
intents:
  - kind: open-question
    what: When does it ship?
    status: open
  - kind: commitment
    what: Share dates
    who: you
    status: open
  - kind: action-item
    what: ignored
    status: open
action_items:
  - assignee: sales
    task: Send the page
    status: open
  - assignee: '  '
    task: Send the page
    due: Friday
    status: open
  - assignee: You
    task: Share dates
    status: open
---

## Summary

We paused the plan.

## Notes

- more
)";

ReadyMeeting read(std::string_view text) {
  auto m = ReadyMeeting::from_text("/home/u/meetings/a.md", text);
  EXPECT_TRUE(m) << m.error().text();
  return m ? *m : ReadyMeeting{};
}

std::vector<std::string> keys(const json& o) {
  std::vector<std::string> out;
  for (auto it = o.begin(); it != o.end(); ++it) out.push_back(it.key());
  return out;
}

TEST(Payload, MembersInByteOrderAtEveryLevel) {
  const auto m = read(full_note);
  const json doc = build_payload(m, config::Config{}, false);
  using V = std::vector<std::string>;
  EXPECT_EQ(keys(doc), (V{"action_items", "commitments", "decisions", "event", "meeting", "my_action_items",
                          "open_questions", "sent_at", "speakers", "summary", "test", "version"}));
  EXPECT_EQ(keys(doc["meeting"]), (V{"attendees", "calendar_event", "created_at", "duration_secs", "id", "path",
                                     "restricted", "revision", "tags", "title", "type", "url"}));
  EXPECT_EQ(keys(doc["action_items"][0]), (V{"assignee", "assignee_email", "confidence", "due", "id", "is_self",
                                             "status", "task", "timestamp"}));
  EXPECT_EQ(keys(doc["commitments"][0]), (V{"due", "status", "text", "who"}));
  EXPECT_EQ(keys(doc["speakers"][0]), (V{"confidence", "label", "name"}));
  EXPECT_EQ(keys(doc["meeting"]["attendees"][0]), (V{"email", "name"}));
  // The compact text written out keeps that order.
  EXPECT_TRUE(doc.dump().starts_with(R"({"action_items":[{"assignee":"sales","assignee_email":"sales@acme.io",)"));
}

TEST(Payload, Values) {
  const auto m = read(full_note);
  const json doc = build_payload(m, config::Config{}, true);
  EXPECT_EQ(doc["event"], "meeting.ready");
  EXPECT_EQ(doc["version"], 1);
  EXPECT_EQ(doc["test"], true);
  EXPECT_EQ(doc["summary"], "We paused the plan.");
  const std::string sent = doc["sent_at"];
  EXPECT_TRUE(sent.ends_with("+00:00")) << sent;
  const json& meeting = doc["meeting"];
  EXPECT_EQ(meeting["id"], m.id);
  EXPECT_EQ(m.id.size(), 16u);
  EXPECT_EQ(m.revision.size(), 16u);
  EXPECT_EQ(meeting["url"], "pellum://meeting/" + m.id);
  EXPECT_EQ(meeting["created_at"], "2026-10-20T15:00:00-03:00");
  EXPECT_EQ(meeting["duration_secs"], 1320);
  EXPECT_EQ(meeting["calendar_event"], nullptr);
  EXPECT_EQ(meeting["restricted"], false);
  EXPECT_EQ(meeting["path"], "/home/u/meetings/a.md");
  EXPECT_EQ(meeting["attendees"][1], (json{{"email", "you@example.com"}, {"name", nullptr}}));
  EXPECT_EQ(doc["speakers"][0], (json{{"confidence", "medium"}, {"label", "SPEAKER_0"}, {"name", "Sales Lead"}}));
  EXPECT_EQ(doc["decisions"][0], (json{{"text", "Pause the annual plan"}, {"topic", nullptr}}));
  EXPECT_EQ(doc["open_questions"], json::array({json{{"text", "When does it ship?"}, {"who", nullptr}}}));
  EXPECT_EQ(doc["commitments"].size(), 1u);

  const json& items = doc["action_items"];
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[1]["assignee"], nullptr);
  EXPECT_EQ(items[1]["assignee_email"], nullptr);
  EXPECT_EQ(items[1]["is_self"], false);
  EXPECT_EQ(items[1]["due"], "Friday");
  EXPECT_NE(items[0]["id"], items[1]["id"]);  // the same task in two places
  EXPECT_EQ(items[0]["id"], action_item_id(m.id, 0, "Send the page"));
  EXPECT_EQ(items[0]["id"].get<std::string>().size(), 15u);
  EXPECT_EQ(doc["my_action_items"], json::array({items[2]}));
}

// The id a webhook is handed for a meeting names it alone, however another note came to
// hold the same: two notes made from one recording, two hand-written ones of one day, a
// copy of a note (which writes the id the note writes, or none) and a note alone on its
// date. Each note's payload is built as a payload, a test and a delivery build it, with
// no claim made before, and the id and link each was handed name it at the end.
TEST(Payload, EveryNoteIsHandedOutUnderAnIdItAloneHolds) {
  namespace md = note::markdown;
  namespace fs = std::filesystem;
  const auto handwritten = [](std::string_view title) {
    return fmt::format("---\ntitle: {}\ntype: meeting\ndate: 2026-10-21\n---\n\nNotes of {}.\n", title, title);
  };
  const std::string keyed = *md::with_meeting_id(handwritten("Standup"), "0123456789abcdef");
  const struct {
    const char* what;
    std::vector<std::string> texts;  // hand-written notes
    int recorded = 0;                // notes made from one recording
  } cases[] = {
      {"two notes of one recording", {}, 2},
      {"two hand-written notes of one day", {handwritten("Standup"), handwritten("Review")}},
      {"a copy of a note that writes its id", {keyed, keyed}},
      {"a copy of a note that writes none", {handwritten("Standup"), handwritten("Standup")}},
      {"a note alone on its date", {"---\ntitle: Alone\ntype: memo\ndate: 2026-10-21\n---\n\nNotes.\n"}},
      {"a note alone that writes its id", {keyed}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    config::Config config;
    config.output_dir = dir / "meetings";
    fs::create_directories(config.output_dir / "copies");
    std::vector<fs::path> notes;
    auto recorded = md::read_frontmatter(
        "\ntitle: Pricing sync\ntype: meeting\ndate: 2026-10-20T15:00:00-03:00\n"
        "captured_at: 2026-10-20T15:00:00-03:00\n");
    ASSERT_TRUE(recorded) << recorded.error().text();
    for (int processed = 0; processed < c.recorded; ++processed) {
      auto written = md::write_new_artifact(*recorded, "## Transcript\n\n[0:01] hello\n", config);
      ASSERT_TRUE(written) << written.error().text();
      notes.push_back(*written);
    }
    for (std::size_t i = 0; i < c.texts.size(); ++i) {
      notes.push_back(config.output_dir / (i == 0 ? "" : "copies") / fmt::format("note-{}.md", i));
      write_text(notes.back(), c.texts[i]);
    }
    std::vector<std::string> handed;
    for (const fs::path& path : notes) {
      auto read = ReadyMeeting::read(path);
      ASSERT_TRUE(read) << read.error().text();
      auto m = with_own_id(config.output_dir, std::move(*read));
      ASSERT_TRUE(m) << m.error().text();
      const json doc = build_payload(*m, config, false);
      EXPECT_EQ(doc["meeting"]["id"], m->id);
      EXPECT_EQ(doc["meeting"]["url"], "pellum://meeting/" + m->id);
      handed.push_back(m->id);
    }
    const md::LibraryIds library = md::library_meeting_ids(config.output_dir, 0, md::ActiveCorpusBudget::standard());
    for (std::size_t i = 0; i < notes.size(); ++i) {
      const auto holders = library.holding(handed[i]);
      ASSERT_EQ(holders.size(), 1u) << notes[i];
      EXPECT_TRUE(fs::equivalent(holders.front()->path, notes[i]));
    }
    EXPECT_EQ(std::set<std::string>(handed.begin(), handed.end()).size(), notes.size());
    // A note alone keeps the id it held, which it carries from then on.
    if (c.texts.size() == 1) {
      EXPECT_EQ(handed.front(), md::meeting_id(c.texts.front()));
      EXPECT_EQ(test_support::read_text(notes.front()), md::with_meeting_id(c.texts.front(), handed.front()));
    }
  }
}

TEST(Payload, EmptyListsAreArraysAndNoDurationIsNull) {
  for (std::string_view duration : {"''", "unknown"}) {
    const auto m = read(fmt::format("---\ntitle: T\ntype: meeting\ndate: 2026-01-01T00:00:00Z\nduration: {}\ncalendar_event: ''\n"
                                    "visibility: private\nsensitivity: normal\n---\nbody\n",
                                    duration));
    const json doc = build_payload(m, config::Config{}, false);
    for (const char* list : {"action_items", "my_action_items", "speakers", "decisions", "open_questions",
                             "commitments"})
      EXPECT_EQ(doc[list], json::array()) << list;
    EXPECT_EQ(doc["meeting"]["attendees"], json::array());
    EXPECT_EQ(doc["meeting"]["tags"], json::array());
    EXPECT_EQ(doc["meeting"]["duration_secs"], nullptr);
    EXPECT_EQ(doc["meeting"]["calendar_event"], "");
    EXPECT_EQ(doc["meeting"]["restricted"], true);
    EXPECT_EQ(doc["summary"], "");
    EXPECT_EQ(doc["meeting"]["created_at"], "2026-01-01T00:00:00+00:00");
  }
}

// The words notes use for nobody are no assignee or owner a receiver could act on,
// even where an attendee happens to carry the word as a name.
TEST(Payload, WordsForNobodyAreNull) {
  const auto m = read(
      "---\ntitle: T\ntype: meeting\ndate: 2026-01-01T00:00:00Z\nattendees:\n  - TBD <tbd@example.com>\n"
      "intents:\n  - kind: commitment\n    what: Share dates\n    who: N/A\n    status: open\n"
      "  - kind: open-question\n    what: Who pays?\n    who: Nobody\n    status: open\n"
      "action_items:\n"
      "  - {assignee: unassigned, task: a, status: open}\n  - {assignee: TBD, task: b, status: open}\n"
      "  - {assignee: N/A, task: c, status: open}\n  - {assignee: '-', task: d, status: open}\n"
      "  - {assignee: Tbdson, task: e, status: open}\n---\nbody\n");
  const json doc = build_payload(m, config::Config{}, false);
  const json& items = doc["action_items"];
  ASSERT_EQ(items.size(), 5u);
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(items[i]["assignee"], nullptr);
    EXPECT_EQ(items[i]["assignee_email"], nullptr);
    EXPECT_EQ(items[i]["is_self"], false);
  }
  EXPECT_EQ(items[4]["assignee"], "Tbdson");
  EXPECT_EQ(doc["commitments"][0]["who"], nullptr);
  EXPECT_EQ(doc["open_questions"][0]["who"], nullptr);
}

TEST(Payload, IdsFollowPlaceAndTaskRevisionFollowsBytes) {
  const auto base = read(full_note);
  const auto ids = [](const ReadyMeeting& m) {
    std::vector<std::string> out;
    const json doc = build_payload(m, config::Config{}, false);
    for (const auto& item : doc["action_items"]) out.push_back(item["id"]);
    return out;
  };
  std::string text(full_note);
  const auto replace = [](std::string s, std::string_view from, std::string_view to) {
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  const auto summary_edit = read(replace(text, "We paused the plan.", "We paused it."));
  EXPECT_EQ(summary_edit.id, base.id);
  EXPECT_NE(summary_edit.revision, base.revision);
  EXPECT_EQ(ids(summary_edit), ids(base));

  const auto other_edit = read(replace(text, "task: Share dates", "task: Share all dates"));
  EXPECT_EQ(ids(other_edit)[0], ids(base)[0]);
  EXPECT_NE(ids(other_edit)[2], ids(base)[2]);

  // Two webhooks' documents of one note differ only in `sent_at`.
  auto a = build_payload(base, config::Config{}, false), b = build_payload(base, config::Config{}, false);
  a.erase("sent_at");
  b.erase("sent_at");
  EXPECT_EQ(a, b);
}

TEST(Payload, ReadErrors) {
  TempDir dir;
  const auto missing = dir.path() / "gone.md";
  EXPECT_TRUE(ReadyMeeting::read(missing).error().text().starts_with("cannot read " + missing.string() + ": "));
  const auto bad = dir.path() / "bad.md";
  write_text(bad, "---\ntitle: [unclosed\n---\nbody\n");
  EXPECT_TRUE(ReadyMeeting::read(bad).error().text().starts_with("cannot read the frontmatter of " + bad.string() + ": "));
  write_text(bad, std::string(full_note));
  auto ok = ReadyMeeting::read(bad);
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(ok->path, bad);
}

TEST(Payload, SampleByteForByte) {
  EXPECT_EQ(
      sample_payload().dump(),
      R"({"action_items":[{"assignee":"Zoë","assignee_email":"zoe.park@example.com","confidence":null,)"
      R"("due":"Friday","id":"ai_1a2b3c4d5e6f","is_self":false,"status":"open","task":"Send the revised pricing page",)"
      R"("timestamp":null},{"assignee":"you","assignee_email":null,"confidence":null,"due":null,"id":"ai_6f5e4d3c2b1a",)"
      R"("is_self":true,"status":"open","task":"Share launch dates with sales","timestamp":null}],)"
      R"("commitments":[{"due":"Friday","status":"open","text":"Share launch dates with sales","who":"you"}],)"
      R"("decisions":[{"text":"Pause the annual plan","topic":"pricing"}],"event":"meeting.ready",)"
      R"("meeting":{"attendees":[{"email":"zoe.park@example.com","name":"Zoë Park"},{"email":"you@example.com",)"
      R"("name":null}],"calendar_event":"Pricing sync","created_at":"2026-10-20T15:00:00-03:00","duration_secs":1320,)"
      R"("id":"3f2a9c1d4b5e6f70","path":"~/meetings/2026-10-20-pricing-sync.md","restricted":false,)"
      R"("revision":"9a8b7c6d5e4f3a2b","tags":["pricing"],"title":"Pricing sync","type":"meeting",)"
      R"("url":"pellum://meeting/3f2a9c1d4b5e6f70"},"my_action_items":[{"assignee":"you","assignee_email":null,)"
      R"("confidence":null,"due":null,"id":"ai_6f5e4d3c2b1a","is_self":true,"status":"open",)"
      R"("task":"Share launch dates with sales","timestamp":null}],)"
      R"("open_questions":[{"text":"When does the launch ship?","who":null}],"sent_at":"2026-10-27T10:00:00Z",)"
      R"("speakers":[{"confidence":"high","label":"SPEAKER_0","name":"Zoë Park"}],)"
      R"("summary":"We paused the annual plan and will revisit it after the launch.","test":true,"version":1})");
}

TEST(Addresses, TheRule) {
  const std::string no_host = "the URL has no host";
  const std::string local_only = "use https; plain http works only for this computer (localhost)";
  const std::string https_only = "the URL must start with https://";
  const std::string controls = "the URL must not contain control characters";
  const std::string spaces = "the URL must not contain spaces";
  const std::string bidi = "the URL must not contain bidirectional control characters";
  struct Case {
    std::string url;
    std::optional<std::string> refusal;
  };
  const Case cases[] = {
      {"HTTPS://Example.COM/Hook", std::nullopt},
      {"  https://example.com  ", std::nullopt},
      {"https://", no_host},
      {"https:///path", no_host},
      {"http://localhost:8080/hook", std::nullopt},
      {"http://127.0.0.1/hook", std::nullopt},
      {"http://[::1]:9000", std::nullopt},
      {"http://localhost:", std::nullopt},
      {"http://localhost.example.com/x", local_only},
      {"http://192.168.1.20/hook", local_only},
      {"http://localhost:80a", local_only},
      {"http://user@localhost/", local_only},
      {"ftp://example.com", https_only},
      {"", https_only},
      // Inside the address, control characters are refused; around it they are trimmed.
      {"https://example.com/in\r\nX-Injected: 1", controls},
      {"https://example.com/in\nx", controls},
      {"https://exa\tmple.com/", controls},
      {"https://example.com/\x7f", controls},
      {"https://example.com/\xc2\x85x", controls},
      {std::string("https://example.com/\0x", 22), controls},
      {"http://localhost/\x1b[2J", controls},
      {"https://example.com/in\r\n", std::nullopt},
      {"https://example.com/\xc2\xa0x", std::nullopt},  // U+00A0 is no control
      // Shown, they make the address read as another one.
      {"https://example.com/a b", spaces},
      {"https://exa mple.com/", spaces},
      {"https://example.com/\u202Emoc.live", bidi},
      {"https://\u2066example.com\u2069/", bidi},
      {"https://example.com/\u200F", bidi},
      {"https://example.com/%20ok", std::nullopt},
      {"https://example.com/\u00e9t\u00e9", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(validate_url(c.url), c.refusal) << c.url;
}

}  // namespace
}  // namespace orvane::events_automations
