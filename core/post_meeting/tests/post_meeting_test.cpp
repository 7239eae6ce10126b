#include <gtest/gtest.h>

#include "orvane/post_meeting/post_meeting.hpp"

namespace orvane::post_meeting {
namespace {

// Stand-ins for the automations' attendee and duration readers.
ReadServices services() {
  ReadServices s;
  s.derive_meeting_id = [](std::string_view) { return std::string("m-1"); };
  s.parse_attendee = [](std::string_view entry) {
    const std::string t(entry);
    if (const auto lt = t.find('<'); lt != std::string::npos)
      return Participant{t.substr(0, lt - 1), t.substr(lt + 1, t.find('>') - lt - 1)};
    if (t.find('@') != std::string::npos) return Participant{std::nullopt, t};
    return Participant{t, std::nullopt};
  };
  s.parse_duration_secs = [](std::string_view d) -> std::optional<std::uint64_t> {
    if (d == "29s") return 29;
    if (d == "1m 30s") return 90;
    return std::nullopt;
  };
  return s;
}

// What the programs hand in: the automations' readers and the MCP server's meeting id.
TEST(ReadServicesDefault, AreTheAutomationsReadersAndTheMeetingId) {
  const ReadServices real = default_read_services();
  EXPECT_EQ(real.parse_attendee("Dana Ruiz <dana@x.org>"), (Participant{"Dana Ruiz", "dana@x.org"}));
  EXPECT_EQ(real.parse_attendee("lee@x.org"), (Participant{std::nullopt, "lee@x.org"}));
  EXPECT_EQ(real.parse_duration_secs("1m 30s"), std::optional<std::uint64_t>(90));
  EXPECT_EQ(real.parse_duration_secs("0s"), std::nullopt);
  const std::string id = real.derive_meeting_id("---\ntitle: A\n---\nbody\n");
  EXPECT_FALSE(id.empty());
  EXPECT_EQ(real.derive_meeting_id("---\ntitle: A\n---\nbody\n"), id);
}

constexpr std::string_view note =
    "---\n"
    "title: \"Launch review\"\n"
    "type: meeting\n"
    "date: 2025-03-05T10:00:00+01:00\n"
    "duration: 1m 30s\n"
    "attendees:\n"
    "- Zod Divuv <zod@acme.com>\n"
    "- Me Myself <me@home.org>\n"
    "- zod@acme.com\n"
    "- Kim\n"
    "---\n\n"
    "## Summary\n\n"
    "- **Launch** moves to May [Zod 0:05].\n"
    "- Budget <approved> & signed\n\n"
    "```\n## Decisions\n- fenced [0:05]\n```\n\n"
    "## Decisions\n\n"
    "- Launch moves to May [0:05]\n"
    "- Hire a tester [9:59]\n\n"
    "### Decisions\n\n"
    "## Next Steps\n\n"
    "- [ ] @Zod: Send the launch deck by Friday [0:10]\n"
    "- [x] @Kim: Book the venue [0:12]\n"
    "- @Kim: Print flyers [7:77]\n"
    "- Write the memo [note]\n\n"
    "## Transcript\n\n"
    "[Zod 0:05] The launch moves to May.\n"
    "[Zod 0:10] I will send the launch deck by Friday.\n"
    "[Kim 0:12] I booked the venue already.\n";

TEST(MeetingActionsParse, ReadsWhatTheTranscriptConfirms) {
  config::Config config;
  config.identity.name = "Me Myself";
  config.identity.email = "me@home.org";
  const auto actions = MeetingActions::parse(note, config, services());
  ASSERT_TRUE(actions) << actions.error().text();
  EXPECT_EQ(actions->meeting_id, "m-1");
  EXPECT_EQ(actions->title, "Launch review");
  EXPECT_EQ(actions->date_label, "Mar 5");
  EXPECT_EQ(actions->my_name, "Me");
  EXPECT_EQ(actions->duration_label, "2 min");
  EXPECT_FALSE(actions->restricted);
  EXPECT_EQ(actions->participants,
            (std::vector<Participant>{{"Zod Divuv", "zod@acme.com"}, {"Kim", std::nullopt}}));  // the user and a repeat dropped

  ASSERT_EQ(actions->decisions.size(), 2u);  // the fenced and level-three headings are no sections
  EXPECT_EQ(actions->decisions[0], (MeetingDecision{"Launch moves to May", "0:05"}));
  EXPECT_EQ(actions->decisions[1], (MeetingDecision{"Hire a tester", std::nullopt}));  // 9:59 is not in the transcript

  ASSERT_EQ(actions->action_items.size(), 3u);  // the ticked item is done and dropped
  const MeetingActionItem& deck = actions->action_items[0];
  EXPECT_EQ(deck.task, "Send the launch deck by Friday");
  EXPECT_EQ(deck.source, "0:10");
  EXPECT_TRUE(deck.anchored);
  EXPECT_EQ(deck.owner, "Zod Divuv");  // the transcript supports Zod; the participant gives the full name
  EXPECT_FALSE(actions->action_items[1].anchored);  // 7:77 is no stamp of the transcript
  EXPECT_EQ(actions->action_items[1].owner, std::nullopt);
  EXPECT_FALSE(actions->action_items[2].anchored);  // from the user's notes
  EXPECT_EQ(actions->summary.substr(0, 12), "- **Launch**");
}

TEST(MeetingActionsParse, FrontMatterItemsAndErrors) {
  const std::string fm_note =
      "---\ntitle: \" \"\ntype: meeting\ndate: 2025-11-20T09:00:00Z\nduration: 29s\nsensitivity: restricted\n"
      "action_items:\n"
      "- assignee: Zod\n  task: Send the deck by Friday.\n  due: Friday\n  status: open\n"
      "- assignee: Kim\n  task: Send deck (due Friday)\n  due: friday\n  status: open\n"
      "- assignee: Kim\n  task: Old thing\n  status: DONE\n"
      "---\n\n## Tasks\n\n- @Zod: Send the deck by Friday [0:10]\n";
  const auto actions = MeetingActions::parse(fm_note, config::Config{}, services());
  ASSERT_TRUE(actions) << actions.error().text();
  EXPECT_EQ(actions->my_name, "Me");
  EXPECT_EQ(actions->duration_label, "1 min");
  EXPECT_TRUE(actions->restricted);
  ASSERT_EQ(actions->action_items.size(), 2u);
  EXPECT_EQ(actions->action_items[0].task, "Send the deck");
  EXPECT_EQ(actions->action_items[0].due, "Friday");
  EXPECT_FALSE(actions->action_items[0].anchored);  // no transcript: nothing is anchored
  EXPECT_EQ(actions->action_items[1].task, "Send deck");

  const auto broken = MeetingActions::parse("---\ntitle: [unclosed\n---\nbody\n", config::Config{}, services());
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().text().starts_with("cannot read the frontmatter: ")) << broken.error().text();
}

TEST(TaskTexts, FoldAndMatch) {
  EXPECT_EQ(fold_key("  \u00c9L\u00c8VE\u0301 "), "eleve");
  EXPECT_EQ(normalize_words("Next  Steps!"), "next steps");
  EXPECT_EQ(normalize_words("Transcripci\u00f3n"), "transcripcion");
  EXPECT_TRUE(task_texts_match("Send the deck.", "send the DECK"));
  EXPECT_TRUE(task_texts_match("Send the launch deck", "Send the launch deck by Friday"));  // 20 bytes contained
  EXPECT_FALSE(task_texts_match("Send deck", "Send deck now"));                             // shorter than 12
  EXPECT_FALSE(task_texts_match("", ""));
}

MeetingActions sample() {
  MeetingActions m;
  m.meeting_id = "abc";
  m.title = "Launch review";
  m.date_label = "Mar 5";
  m.duration_label = "2 min";
  m.my_name = "Zod";
  m.participants = {{"Dana Cole", "dana@acme.com"}, {"Lee", "not-an-address"}, {std::nullopt, "kim@acme.com"}};
  m.decisions = {{"Launch <moves> & ships", "0:05"}};
  m.action_items = {{"Send the deck", std::nullopt, "Friday", "0:10", true, true},
                    {"Unanchored", "Kim", std::nullopt, std::nullopt, false, false},
                    {"Book venue", "Dana Cole", std::nullopt, "1:02:03", false, true}};
  return m;
}

TEST(FollowUps, EmailDraft) {
  MeetingActions meeting = sample();
  meeting.date = base::timefmt::to_local(base::timefmt::Clock::now() - std::chrono::hours(24 * 3));
  const EmailDraft draft = meeting.email_draft();
  ASSERT_EQ(draft.to.size(), 2u);
  EXPECT_EQ(draft.subject, "Follow-up: Launch review (Mar 5)");
  // A meeting of another day is thanked for by its date; the transcript's times, which
  // its people have no way to look up, are left out.
  EXPECT_EQ(draft.body,
            "Hi Dana,\n\nThanks for the meeting on Mar 5. Here is what we agreed.\n\nDecisions\n"
            "• Launch <moves> & ships\n\n"
            "Action items\n• Zod: Send the deck, by Friday\n• Dana Cole: Book venue\n\nBest,\nZod");
  // The same meeting written on its own day: "today", wherever in the day it began.
  for (const int hour : {0, 12, 23}) {
    base::timefmt::DateTime today = base::timefmt::to_local(base::timefmt::Clock::now());
    today.hour = hour;
    meeting.date = today;
    const auto on_the_day = base::timefmt::to_time_point(today);
    EXPECT_TRUE(meeting.email_draft(on_the_day).body.starts_with("Hi Dana,\n\nThanks for today. Here is what we agreed.\n"))
        << hour;
    EXPECT_TRUE(meeting.email_draft(on_the_day + std::chrono::hours(24))
                    .body.starts_with("Hi Dana,\n\nThanks for the meeting on Mar 5. Here is what we agreed.\n"))
        << hour;
  }
  EXPECT_EQ(draft.included_items, 2u);
  EXPECT_EQ(draft.total_items, 3u);
  EXPECT_TRUE(draft.mailto.starts_with("mailto:dana@acme.com,kim@acme.com?subject=Follow-up%3A%20Launch%20review%20%28"
                                       "Mar%205%29&body=Hi%20Dana%2C%0D%0A%0D%0AThanks"));

  MeetingActions anonymous = sample();
  anonymous.my_name = "Me";
  anonymous.participants = {{std::nullopt, "kim@acme.com"}};
  const EmailDraft plain = anonymous.email_draft();
  EXPECT_TRUE(plain.body.starts_with("Hi all,"));
  EXPECT_TRUE(plain.body.ends_with("\n\nBest,"));

  // Only white space is trimmed from the end: a name ending in "à" (C3 A0) or "ą" (C4 85)
  // keeps both of its bytes, though A0 and 85 alone would be white space.
  for (const std::string name : {"Nicolà", "Kasią"}) {
    MeetingActions signed_off = sample();
    signed_off.my_name = name;
    EXPECT_TRUE(signed_off.email_draft().body.ends_with("\n\nBest,\n" + name)) << name;
  }
}

TEST(FollowUps, SlackMessage) {
  MeetingActions m = sample();
  m.summary = "- **Launch** moves to May [Zod 12:34].\n\n### Risks\n* Budget *(from your notes)*\n";
  for (int i = 0; i < 20; ++i) m.summary += "- point " + std::to_string(i) + "\n";
  const std::string message = m.slack_message();
  EXPECT_TRUE(message.starts_with("*Launch review · Mar 5 · 2 min*\n• *Launch* moves to May. (12:34)\n*Risks*\n• Budget\n"
                                  "• point 0\n"))
      << message;
  EXPECT_NE(message.find("• point 8\n"), std::string::npos);
  EXPECT_EQ(message.find("point 9"), std::string::npos);  // twelve summary lines at most
  EXPECT_NE(message.find("\n*Decisions*\n• Launch &lt;moves&gt; &amp; ships (0:05)\n"), std::string::npos);
  EXPECT_TRUE(message.ends_with("*Action items*\n• Zod: Send the deck, by Friday (0:10)\n• Dana Cole: Book venue (1:02:03)"));
  EXPECT_EQ(message.find("Unanchored"), std::string::npos);
}

TEST(FollowUps, ExportLines) {
  const MeetingActions m = sample();
  const std::vector<std::size_t> all = {0, 1, 2};
  const auto reminders = m.export_lines(0, all);
  ASSERT_EQ(reminders.size(), 2u);  // the unanchored item is left out even when selected
  EXPECT_EQ(reminders[0], (ExportLine{0, "Send the deck · due Friday",
                                      "from Launch review (Mar 5) at 0:10 · pellum://meeting/abc",
                                      "Send the deck · due Friday · notes: from Launch review (Mar 5) at 0:10 · "
                                      "pellum://meeting/abc"}));
  EXPECT_EQ(reminders[1].notes, "Dana Cole, from Launch review (Mar 5) at 1:02:03 · pellum://meeting/abc");
  EXPECT_EQ(m.export_lines(1, std::vector<std::size_t>{2})[0].line,
            "Book venue — Dana Cole · from Launch review, Mar 5, at 1:02:03 · pellum://meeting/abc");
  EXPECT_EQ(m.export_lines(7, std::vector<std::size_t>{0})[0].line,
            "- [ ] Send the deck — Zod, due Friday [0:10] (Launch review (Mar 5)) pellum://meeting/abc");
}

}  // namespace
}  // namespace orvane::post_meeting
