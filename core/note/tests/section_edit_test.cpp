#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "orvane/note/frontmatter.hpp"
#include "orvane/note/frontmatter_patch.hpp"
#include "orvane/note/generated_sections.hpp"
#include "orvane/note/layout.hpp"
#include "orvane/note/meeting_mutation.hpp"
#include "orvane/note/section_edit.hpp"
#include "orvane/storage/policy_fs/seam.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::note::section_edit {
namespace {

namespace fs = std::filesystem;
using markdown::IntentKind;
using orvane::test_support::TempDir;

const bool utc = [] {
  setenv("TZ", "UTC", 1);
  tzset();
  return true;
}();

// The unknown key stands for an audio pin that an edit must carry through.
constexpr std::string_view frontmatter =
    "---\ntitle: \"Planning\"\ntype: meeting\ndate: 2024-05-02T09:30:00Z\nduration: 0s\n"
    "audio_retention: pinned\n"
    "action_items:\n"
    "- assignee: Ana\n  task: Send the deck\n  due: 2024-05-10\n  status: open\n"
    "- assignee: unassigned\n  task: Book the room\n  status: done\n"
    "decisions:\n"
    "- id: d-1\n  text: Ship on Friday\n  topic: release\n"
    "intents:\n"
    "- kind: action-item\n  what: Send the deck\n  who: Ana\n  status: open\n  by_date: 2024-05-10\n"
    "- kind: action-item\n  what: Book the room\n  status: done\n"
    "- kind: decision\n  what: Ship on Friday\n  status: decided\n"
    "- kind: open-question\n  what: Who owns QA?\n  status: open\n"
    "- kind: commitment\n  what: Ben reviews the draft\n  status: open\n"
    "---\n";

constexpr std::string_view body =
    "\n## Summary\n\nWe planned the release.\n\n## Decisions\n\n- [x] Ship on Friday\n\n"
    "## Action Items\n\n- [ ] @Ana: Send the deck\n- [x] Book the room\n\n"
    "## Open Questions\n\n- Who owns QA?\n\n## Transcript\n\n[00:01] hi\n";

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void put(const fs::path& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

std::string section_of(std::string_view note, std::string_view name) {
  const std::string_view b = markdown::split_frontmatter(note).body;
  const auto range = markdown::find_unique_section(b, name);
  if (!range || !*range) return "<none>";
  return markdown::section_text(b, **range);
}

markdown::Frontmatter frontmatter_of(std::string_view note) {
  auto fm = markdown::read_frontmatter(markdown::split_frontmatter(note).frontmatter);
  EXPECT_TRUE(fm) << fm.error().text();
  return fm ? *fm : markdown::Frontmatter{};
}

std::string error_text(const std::expected<void, SectionEditError>& r) { return r ? "<saved>" : r.error().text(); }

struct SectionEdit : ::testing::Test {
  TempDir dir;
  fs::path path = dir / "2024-05-02-planning.md";
  std::string note = std::string(frontmatter) + std::string(body);
  void SetUp() override { put(path, note); }
};

TEST(EditableSection, CanonicalNamesOnly) {
  const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
      {"action items", "Action Items"}, {"  SUMMARY \t", "Summary"}, {"decisions", "Decisions"},
      {"Open Questions", "Open Questions"}, {"commitments\n", "Commitments"}, {"Notes", std::nullopt},
      {"Transcript", std::nullopt}, {"Action  Items", std::nullopt}, {"", std::nullopt}};
  for (const auto& [name, canonical] : cases) EXPECT_EQ(editable_section(name), canonical) << name;
}

TEST(SectionEditErrorText, DisplayTexts) {
  EXPECT_EQ(SectionEditError(SectionEditError::NotEditable{}).text(), "Only Pellum's sections can be edited here.");
  EXPECT_EQ(SectionEditError(SectionEditError::LayoutChanged{}).text(),
            "This edit would change how your notes are laid out. Close any ``` block, then save again.");
  EXPECT_EQ(SectionEditError(SectionEditError::Other{"as given"}).text(), "as given");
}

TEST_F(SectionEdit, RefusalsBeforeTheLockIsTaken) {
  // Holding the lock here makes any attempt to take it fail with a different error.
  auto held = note::MeetingMutation::lock(path, false);
  ASSERT_TRUE(held);
  EXPECT_EQ(error_text(update_ai_section(path, "Notes", "", "x")), "Only Pellum's sections can be edited here.");
  EXPECT_EQ(error_text(update_ai_section(path, "Summary", "We planned the release.", " \r\n\n\t ")),
            "Write something, or cancel to keep what's there.");
  EXPECT_NE(error_text(update_ai_section(path, "Summary", "We planned the release.", "x")), "<saved>");
  EXPECT_EQ(read(path), note);
}

TEST_F(SectionEdit, SummaryEditReplacesOnlyThatSection) {
  ASSERT_EQ(error_text(update_ai_section(path, " summary ", "We planned the release.\r\n", "We shipped.\n")),
            "<saved>");
  const std::string after = read(path);
  EXPECT_NE(after.find("\n## Summary\n\nWe shipped.\n\n## Decisions\n"), std::string::npos) << after;
  const std::string_view new_body = markdown::split_frontmatter(after).body;
  EXPECT_EQ(new_body.substr(new_body.find("## Decisions")), body.substr(body.find("## Decisions")));
  const auto fm = frontmatter_of(after);
  EXPECT_EQ(fm.edited_sections, std::vector<std::string>{"Summary"});
  ASSERT_EQ(fm.unknown_keys.size(), 1u);
  EXPECT_NE(after.find("audio_retention: pinned\n"), std::string::npos);
  EXPECT_EQ(fm.action_items, frontmatter_of(note).action_items);
  EXPECT_EQ(fm.intents, frontmatter_of(note).intents);
}

// A front matter as a person or another tool wrote it: an offset, flow and block lists
// in their own layout, a comment and its own key order.
constexpr std::string_view hand_written =
    "---\n# written by hand\ndate: 2024-05-02T09:30:00-07:00\ntitle: 'Planning'\ntype: meeting\n"
    "attendees: [Ana, \"Ben Ode\"]\ntags:\n  - release\n  - q2\naudio_retention: pinned\n---\n";

TEST_F(SectionEdit, ABodyEditKeepsTheFrontMattersBytesButForTheKeysItChanges) {
  const std::string hand = std::string(hand_written) + std::string(body);
  const std::string block(hand_written.substr(0, hand_written.size() - 4));  // up to the closing fence
  // The first Summary edit adds only its record of the edit, after the rest.
  put(path, hand);
  ASSERT_EQ(error_text(update_ai_section(path, "Summary", "We planned the release.", "We shipped.")), "<saved>");
  std::string after = read(path);
  EXPECT_TRUE(after.starts_with(block + "edited_sections:\n- Summary\n---\n\n## Summary\n\nWe shipped.\n")) << after;
  // A second edit of it changes no front matter byte.
  const std::string once = after.substr(0, after.find("\n---\n") + 5);
  ASSERT_EQ(error_text(update_ai_section(path, "Summary", "We shipped.", "We shipped on Friday.")), "<saved>");
  after = read(path);
  EXPECT_TRUE(after.starts_with(once + "\n## Summary\n\nWe shipped on Friday.\n")) << after;
  // An edit of a list rewrites the keys that mirror it and leaves the others alone.
  ASSERT_EQ(error_text(update_ai_section(path, "Open Questions", "- Who owns QA?", "- Who owns QA?\n- When?")),
            "<saved>");
  after = read(path);
  EXPECT_TRUE(after.starts_with(block)) << after;
  const auto fm = frontmatter_of(after);
  EXPECT_EQ(fm.edited_sections, (std::vector<std::string>{"Summary", "Open Questions"}));
  ASSERT_EQ(fm.intents.size(), 2u);
  EXPECT_EQ(fm.intents[1].what, "When?");
  // The same holds in a CR LF note.
  std::string crlf;
  for (char c : hand) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  put(path, crlf);
  ASSERT_EQ(error_text(update_ai_section(path, "Summary", "We planned the release.", "We shipped.")), "<saved>");
  after = read(path);
  std::string crlf_block;
  for (char c : block) crlf_block += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_TRUE(after.starts_with(crlf_block + "edited_sections:\r\n- Summary\r\n---\r\n\r\n## Summary")) << after;
}

TEST(PatchedFrontmatter, ChangedKeysOnlyOrNoneWhenTheBlockCannotBePatched) {
  const auto read_block = [](std::string_view block) {
    auto fm = markdown::read_frontmatter(block);
    EXPECT_TRUE(fm) << fm.error().text();
    return fm ? *fm : markdown::Frontmatter{};
  };
  const std::string block = "\ntitle: Plan\ntype: meeting\ndate: 2024-05-02T09:30:00+02:00\ntags: [a, b]";
  const markdown::Frontmatter before = read_block(block);
  EXPECT_EQ(markdown::patched_frontmatter(block, before, before), block);
  markdown::Frontmatter untagged = before;
  untagged.tags.clear();
  EXPECT_EQ(markdown::patched_frontmatter(block, before, untagged),
            "\ntitle: Plan\ntype: meeting\ndate: 2024-05-02T09:30:00+02:00");
  markdown::Frontmatter retitled = before;
  retitled.title = "Plan B";
  EXPECT_EQ(markdown::patched_frontmatter(block, before, retitled),
            "\ntitle: Plan B\ntype: meeting\ndate: 2024-05-02T09:30:00+02:00\ntags: [a, b]");
  // A key given twice cannot be patched in one place.
  const std::string twice = block + "\ntitle: Plan";
  EXPECT_EQ(markdown::patched_frontmatter(twice, before, retitled), std::nullopt);
}

// What stands between a changed key and the next one (a comment at the first column, a
// blank line) is the user's and stays; a key the record does not know, and the digests
// written after the keys the pass adds (which a whole write puts elsewhere, after the
// template), read back where they stand.
TEST(PatchedFrontmatter, CommentsAfterAChangedKeyAndCarriedKeysStay) {
  const std::string block =
      "\ntitle: Plan\ntype: meeting\ndate: 2024-05-02T09:30:00-07:00\ntags: [a]\n\n# who came\n"
      "attendees: [Ann]\ntemplate: 1-on-1\nimported_from: \"plan.txt\"";
  auto before = markdown::read_frontmatter(block);
  ASSERT_TRUE(before) << before.error().text();
  markdown::Frontmatter after = *before;
  after.tags = {"a", "b"};
  after.people = {"Ann"};
  markdown::record_section_digests(after, markdown::generated_section_digests("## Summary\n\nWe plan.\n"));
  const auto patched = markdown::patched_frontmatter(block, *before, after);
  ASSERT_TRUE(patched);
  EXPECT_TRUE(patched->starts_with("\ntitle: Plan\ntype: meeting\ndate: 2024-05-02T09:30:00-07:00\ntags:\n- a\n- b\n\n"
                                   "# who came\nattendees: [Ann]\ntemplate: 1-on-1\nimported_from: \"plan.txt\"\npeople:\n- Ann\n"
                                   "generated_sections:\n"))
      << *patched;
}

TEST_F(SectionEdit, TypedHeadingsBecomeLevelThreeOutsideFences) {
  const std::string text = "Intro\n## Risks\n# Top\n```\n## Risks\n```\n##NoBlank";
  ASSERT_EQ(error_text(update_ai_section(path, "Summary", "We planned the release.", text)), "<saved>");
  EXPECT_EQ(section_of(read(path), "Summary"), "Intro\n### Risks\n### Top\n```\n## Risks\n```\n##NoBlank\n");
}

TEST_F(SectionEdit, UnclosedFenceIsRefusedOnlyWhenItHidesLaterHeadings) {
  EXPECT_EQ(error_text(update_ai_section(path, "Summary", "We planned the release.", "```\ncode")),
            "This edit would change how your notes are laid out. Close any ``` block, then save again.");
  EXPECT_EQ(read(path), note);

  put(path, std::string(frontmatter) + "\n## Summary\n\nWe planned the release.\n");
  ASSERT_EQ(error_text(update_ai_section(path, "Summary", "We planned the release.", "```\ncode")), "<saved>");
  EXPECT_TRUE(read(path).ends_with("## Summary\n\n```\ncode\n")) << read(path);
}

TEST_F(SectionEdit, SecondSaveFromTheSameStartIsStale) {
  ASSERT_EQ(error_text(update_ai_section(path, "Summary", "We planned the release.", "First.")), "<saved>");
  const std::string after_first = read(path);
  EXPECT_EQ(error_text(update_ai_section(path, "Summary", "We planned the release.", "Second.")),
            "These notes changed since you started editing.");
  EXPECT_EQ(read(path), after_first);
  // The same section re-saved is recorded once.
  ASSERT_EQ(error_text(update_ai_section(path, "Summary", "First.", "Third.")), "<saved>");
  EXPECT_EQ(frontmatter_of(read(path)).edited_sections, std::vector<std::string>{"Summary"});
}

TEST_F(SectionEdit, OutsideWriteBetweenReadAndSwapIsStale) {
  const std::string outside = note + "\nadded outside\n";
  storage::policy_fs::seam::ScopedHook hook([&](std::string_view point) {
    if (point != "rewrite.staged") return;
    put(dir / "editor.tmp", outside);
    fs::rename(dir / "editor.tmp", path);
  });
  EXPECT_EQ(error_text(update_ai_section(path, "Summary", "We planned the release.", "Ours.")),
            "These notes changed since you started editing.");
  EXPECT_EQ(read(path), outside);
}

TEST_F(SectionEdit, CrLfNoteStaysCrLf) {
  std::string crlf;
  for (char c : note) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  put(path, crlf);
  ASSERT_EQ(error_text(update_ai_section(path, "Open Questions", "- Who owns QA?", "- Who owns QA?\n- When?")),
            "<saved>");
  const std::string after = read(path);
  EXPECT_NE(after.find("## Open Questions\r\n\r\n- Who owns QA?\r\n- When?\r\n\r\n## Transcript"), std::string::npos);
  for (std::size_t i = 0; i < after.size(); ++i) {
    if (after[i] == '\n') {
      ASSERT_TRUE(i > 0 && after[i - 1] == '\r') << "bare LF at " << i;
    }
  }
  EXPECT_TRUE(after.starts_with("---\r\ntitle:"));
  EXPECT_EQ(frontmatter_of(after).edited_sections, std::vector<std::string>{"Open Questions"});
}

TEST_F(SectionEdit, KeepsTheMode) {
  fs::permissions(path, fs::perms(0640));
  ASSERT_EQ(error_text(update_ai_section(path, "Summary", "We planned the release.", "x")), "<saved>");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(SectionEdit, ActionItemsFollowTheEditedList) {
  const std::string original = "- [ ] @Ana: Send the deck\n- [x] Book the room";
  const std::string edited =
      "- [x] @Ana: Send the deck\n"  // checked: done, keeps the old due date
      "- Book  the ROOM.\n"          // no box: the old status by matching key
      "a plain line\n"               // stays in the note, makes no item
      "* [ ] @Ben: Draft notes (due 2024-06-01)\n"
      "- [ ]   \n";  // empty item: skipped
  ASSERT_EQ(error_text(update_ai_section(path, "action items", original, edited)), "<saved>");
  const std::string after = read(path);
  EXPECT_NE(section_of(after, "Action Items").find("a plain line\n"), std::string::npos);
  const auto fm = frontmatter_of(after);
  ASSERT_EQ(fm.action_items.size(), 3u);
  EXPECT_EQ(fm.action_items[0], (markdown::ActionItem{"Ana", "Send the deck", "2024-05-10", "done", std::nullopt}));
  EXPECT_EQ(fm.action_items[1], (markdown::ActionItem{"unassigned", "Book  the ROOM.", std::nullopt, "done", {}}));
    // The summary's grammar: the due phrase is read from the task and stays in it.
  EXPECT_EQ(fm.action_items[2], (markdown::ActionItem{"Ben", "Draft notes (due 2024-06-01)", "2024-06-01", "open", {}}));

  ASSERT_EQ(fm.intents.size(), 6u);
  EXPECT_EQ(fm.intents[0], (markdown::Intent{IntentKind::ActionItem, "Send the deck", "Ana", "done", "2024-05-10"}));
  EXPECT_EQ(fm.intents[1], (markdown::Intent{IntentKind::ActionItem, "Book  the ROOM.", {}, "done", {}}));
  EXPECT_EQ(fm.intents[3].kind, IntentKind::Decision);
  EXPECT_EQ(fm.intents[4].kind, IntentKind::OpenQuestion);
  EXPECT_EQ(fm.intents[5].kind, IntentKind::Commitment);
  EXPECT_EQ(fm.edited_sections, std::vector<std::string>{"Action Items"});
}

TEST_F(SectionEdit, AnAmbiguousMatchIsNoMatch) {
  // Two old items share the key, so the unboxed line takes neither's status.
  std::string twice = note;
  const auto at = twice.find("decisions:\n");
  twice.insert(at, "- assignee: Ben\n  task: book the room\n  status: done\n");
  put(path, twice);
  ASSERT_EQ(error_text(update_ai_section(path, "Action Items", "- [ ] @Ana: Send the deck\n- [x] Book the room",
                                         "- Book the room")),
            "<saved>");
  const auto fm = frontmatter_of(read(path));
  ASSERT_EQ(fm.action_items.size(), 1u);
  EXPECT_EQ(fm.action_items[0].status, "open");
}

TEST_F(SectionEdit, DecisionsKeepTheirDetailsByMatchingKey) {
  ASSERT_EQ(error_text(update_ai_section(path, "Decisions", "- [x] Ship on Friday",
                                         "- [x] ship on friday.\n- Hire a tester")),
            "<saved>");
  const auto fm = frontmatter_of(read(path));
  ASSERT_EQ(fm.decisions.size(), 2u);
  EXPECT_EQ(fm.decisions[0].id, "d-1");
  EXPECT_EQ(fm.decisions[0].topic, "release");
  EXPECT_EQ(fm.decisions[0].text, "ship on friday.");
  EXPECT_EQ(fm.decisions[1].id, std::nullopt);
  EXPECT_EQ(fm.decisions[1].topic, "hire tester");  // a new decision gets the summary's topic
  ASSERT_EQ(fm.intents.size(), 6u);
  EXPECT_EQ(fm.intents[2], (markdown::Intent{IntentKind::Decision, "ship on friday.", {}, "decided", {}}));
  EXPECT_EQ(fm.intents[3], (markdown::Intent{IntentKind::Decision, "Hire a tester", {}, "decided", {}}));
}

TEST_F(SectionEdit, QuestionAndCommitmentEditsReplaceOnlyTheirKind) {
  const auto before = frontmatter_of(note).intents;
  ASSERT_EQ(error_text(update_ai_section(path, "Open Questions", "- Who owns QA?", "- Who owns QA?\n- @Ben: Budget?")),
            "<saved>");
  auto fm = frontmatter_of(read(path));
  ASSERT_EQ(fm.intents.size(), 6u);
  EXPECT_EQ(std::vector(fm.intents.begin(), fm.intents.begin() + 3), std::vector(before.begin(), before.begin() + 3));
  EXPECT_EQ(fm.intents[3].kind, IntentKind::Commitment);
  EXPECT_EQ(fm.intents[4], (markdown::Intent{IntentKind::OpenQuestion, "Who owns QA?", {}, "open", {}}));
  EXPECT_EQ(fm.intents[5], (markdown::Intent{IntentKind::OpenQuestion, "Budget?", "Ben", "open", {}}));
  EXPECT_EQ(fm.action_items, frontmatter_of(note).action_items);

  put(path, read(path) + "\n## Commitments\n\n- Ben reviews the draft\n");
  ASSERT_EQ(error_text(update_ai_section(path, "commitments", "- Ben reviews the draft", "- @Ana: Send notes by Monday")),
            "<saved>");
  fm = frontmatter_of(read(path));
  ASSERT_EQ(fm.intents.size(), 6u);
  EXPECT_EQ(fm.intents[3].kind, IntentKind::OpenQuestion);
  EXPECT_EQ(fm.intents[5], (markdown::Intent{IntentKind::Commitment, "Send notes by Monday", "Ana", "open", "Monday"}));
  EXPECT_EQ(fm.edited_sections, (std::vector<std::string>{"Open Questions", "Commitments"}));
}

TEST_F(SectionEdit, NotesThatCannotBeEdited) {
  struct Case {
    const char* what;
    std::string content;
    std::string section;
    std::string expected;
  };
  const Case cases[] = {
      {"two Decisions headings", std::string(frontmatter) + "\n## Decisions\n\n- a\n\n## Decisions\n\n- b\n",
       "Decisions",
       "ambiguous document: found 2 '## Decisions' sections; refusing to operate on an ambiguous file"},
      {"no front matter", std::string(body), "Summary", "This file has no meeting details."},
      {"section gone", std::string(frontmatter) + "\n## Summary\n\nx\n", "Commitments",
       "That section isn't in this meeting anymore."},
  };
  for (const Case& c : cases) {
    put(path, c.content);
    EXPECT_EQ(error_text(update_ai_section(path, c.section, "- a", "- new")), c.expected) << c.what;
    EXPECT_EQ(read(path), c.content) << c.what;
  }
  EXPECT_NE(error_text(update_ai_section(dir / "missing.md", "Summary", "", "x")), "<saved>");
}

}  // namespace
}  // namespace orvane::note::section_edit
