// The tray's section paste over a small library, a fake clipboard, a fake window probe
// and fake keys: which note is taken, which section, and what reaches the window.
#include "orvane/desktop_dictation/section_paste.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "orvane/config/config.hpp"
#include "orvane/platform_test_support/accessibility_fake.hpp"
#include "orvane/platform_test_support/clipboard_board_fake.hpp"
#include "orvane/platform_test_support/window_probe_fake.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/processes.hpp"

namespace orvane::desktop_dictation::commands {

using desktop_state::LatestOutput;

namespace {

namespace fs = std::filesystem;
using test_support::ScopedEnv;
using test_support::TempDir;

constexpr std::uint32_t editor_window = 0x3400005;

class SectionPaste : public ::testing::Test {
 protected:
  SectionPaste() {
    fs::create_directories(meetings_);
    fs::create_directories(dir_ / "home");
    std::ofstream(config_path_) << "output_dir = \"" << meetings_.string() << "\"\n";
    probe_.set(platform::desktop_context::FrontmostApp{"Editor", "org.gnome.TextEditor", test_support::other_pid(), 7},
               std::nullopt);
    probe_.follow_activations(true);
    services_.settings = std::make_shared<const desktop_state::Settings>(config_path_);
    services_.board = &board_;
    services_.probe = &probe_;
    services_.keys = &keys_;
    services_.sleep = [](std::chrono::milliseconds) {};
  }
  fs::path note(const std::string& name, const std::string& frontmatter, const std::string& body) {
    const fs::path path = meetings_ / name;
    std::ofstream(path) << "---\n" << frontmatter << "---\n\n" << body;
    return path;
  }
  std::string clipboard() const { return board_.content().empty() ? "" : board_.content().front().data; }

  TempDir dir_;
  ScopedEnv home_{"HOME", dir_.path().string()};
  ScopedEnv store_{"ORVANE_HOME", (dir_ / "home").string()};
  ScopedEnv data_{"ORVANE_DATA_DIR", (dir_ / "data").string()};
  ScopedEnv isolated_{"PELLUM_ISOLATED_STATE", "1"};
  fs::path meetings_ = dir_ / "meetings";
  fs::path config_path_ = dir_ / "config.toml";
  ScopedEnv config_env_{"ORVANE_CONFIG_PATH", config_path_.string()};
  desktop_state::AppState state_ = desktop_state::make_app_state({}, {}, {});
  platform::clipboard::FakeBoard board_;
  platform::desktop_context::FakeWindowProbe probe_;
  platform::accessibility::FakeAccessibility keys_;
  SectionPasteServices services_;
};

const std::string meeting = "title: Standup\ntype: meeting\ndate: 2026-03-02T09:00:00Z\n";

TEST_F(SectionPaste, AnEmptyLibraryHasNothingEvenForAPayloadItDoesNotKnow) {
  for (const char* payload : {"summary", "Summary"}) {
    const auto pasted = paste_meeting_section(state_, payload, std::nullopt, services_);
    ASSERT_FALSE(pasted);
    EXPECT_EQ(pasted.error().text(), "No saved meetings or memos yet.");
  }
  EXPECT_EQ(board_.writes, 0);
}

TEST_F(SectionPaste, TheSavedLatestOutputOrElseTheNewestNoteAndItsFirstSectionOfThatName) {
  note("b.md", "title: Review\ntype: meeting\ndate: 2026-03-03T09:00:00Z\n",
                               "## SUMMARY\n\nShipped the beta.\n\n## Transcript\n\n## Transcript\n\nlater\n");
  const fs::path older = note("a.md", meeting, "intro\n## Summary\n Planned the launch. \n");
  struct Case {
    const char* name;
    std::optional<LatestOutput> latest;
    const char* payload;
    std::string answer;  // the message; a failure starts with "!"
  };
  const Case cases[] = {
      {"no latest output: the newest note", std::nullopt, "summary",
       "Copied the latest summary to the clipboard. Switch to your app and paste."},
      {"a saved latest output", LatestOutput{"saved", "Standup", older.string(), "", {}}, "summary",
       "Copied the latest summary to the clipboard. Switch to your app and paste."},
      {"an empty latest output is passed over", LatestOutput{"empty", "Standup", older.string(), "", {}},
       "summary", "Copied the latest summary to the clipboard. Switch to your app and paste."},
      {"the payload is exact", std::nullopt, "Summary",
       "!Unsupported paste payload: Summary. Use 'summary' or 'transcript'."},
      {"the first Transcript is empty, and no other note has one", std::nullopt, "transcript",
       "!None of your notes has a Transcript yet."},
  };
  const std::string expected_text[] = {"Shipped the beta.", "Planned the launch.", "Shipped the beta.", "", ""};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    state_.latest_output->set(c.latest);
    board_.set_content({});
    const auto pasted = paste_meeting_section(state_, c.payload, std::nullopt, services_);
    EXPECT_EQ(pasted ? *pasted : "!" + pasted.error().text(), c.answer);
    EXPECT_EQ(clipboard(), expected_text[i]);
  }
  EXPECT_TRUE(keys_.acts.empty());
}

// The newest note without the section (a memo kept without AI notes, the latest
// output or not) is passed over for the newest one that has it; none having it is said,
// and so is the cap on the notes read.
TEST_F(SectionPaste, TheLatestNoteThatHasTheSectionIsTaken) {
  note("a.md", meeting, "## Summary\nPlanned the launch.\n\n## Transcript\nWe plan.\n");
  const fs::path memo = note("b.md", "title: Thought\ntype: memo\ndate: 2026-03-04T09:00:00Z\n",
                             "## Transcript\nBuy milk.\n");
  note("c.md", "title: Draft\ntype: memo\ndate: 2026-03-05T09:00:00Z\n", "## Summary\n\n## Transcript\nHm.\n");
  struct Case {
    const char* name;
    std::optional<LatestOutput> latest;
    const char* payload;
    std::string clipboard;
  };
  const Case cases[] = {
      {"the newest notes have none", std::nullopt, "summary", "Planned the launch."},
      {"the latest output has none", LatestOutput{"transcript-saved", "Thought", memo.string(), "", {}}, "summary",
       "Planned the launch."},
      {"the latest output has it", LatestOutput{"transcript-saved", "Thought", memo.string(), "", {}}, "transcript",
       "Buy milk."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state_.latest_output->set(c.latest);
    board_.set_content({});
    const auto pasted = paste_meeting_section(state_, c.payload, std::nullopt, services_);
    ASSERT_TRUE(pasted) << pasted.error().text();
    EXPECT_EQ(clipboard(), c.clipboard);
  }

  state_.latest_output->set(std::nullopt);
  services_.notes_looked_at = 2;
  auto pasted = paste_meeting_section(state_, "summary", std::nullopt, services_);
  ASSERT_FALSE(pasted);
  EXPECT_EQ(pasted.error().text(), "None of your latest 2 notes has a Summary yet.");
  fs::remove(meetings_ / "a.md");
  services_.notes_looked_at = 200;
  board_.set_content({});
  pasted = paste_meeting_section(state_, "summary", std::nullopt, services_);
  ASSERT_FALSE(pasted);
  EXPECT_EQ(pasted.error().text(), "None of your notes has a Summary yet.");
  EXPECT_EQ(clipboard(), "");
}

TEST_F(SectionPaste, ARestrictedNoteIsTakenToo) {
  note("secret.md", meeting + "sensitivity: restricted\n", "## Summary\nKept close.\n");
  const auto pasted = desktop_dictation::commands::paste_meeting_section(state_, "summary", std::nullopt, services_);
  ASSERT_TRUE(pasted) << pasted.error().text();
  EXPECT_EQ(clipboard(), "Kept close.");
}

TEST_F(SectionPaste, TheWindowInFrontIsAskedForwardAndPastedIntoOnlyThrough) {
  note("a.md", meeting, "## Summary\nPlanned the launch.\n");
  const PasteTarget editor{"Editor", editor_window};

  auto pasted = desktop_dictation::commands::paste_meeting_section(state_, "summary", editor, services_);
  ASSERT_TRUE(pasted) << pasted.error().text();
  EXPECT_EQ(*pasted, "Copied the latest summary and pasted it into Editor.");
  EXPECT_EQ(probe_.activations(), std::vector<std::uint32_t>{editor_window});
  EXPECT_EQ(keys_.acts, std::vector<std::string>{"paste " + std::to_string(editor_window)});
  EXPECT_EQ(clipboard(), "Planned the launch.");

  // The keys refuse (another window came forward): the text stays on the clipboard.
  keys_.paste_result = platform::accessibility::invalid_element;
  pasted = desktop_dictation::commands::paste_meeting_section(state_, "summary", editor, services_);
  ASSERT_FALSE(pasted);
  EXPECT_EQ(pasted.error().text(),
            "Paste automation failed (the window is no longer in front). Pellum already copied the text to your "
            "clipboard.");
  EXPECT_EQ(clipboard(), "Planned the launch.");

  // A blank name is no target.
  keys_.acts.clear();
  pasted = desktop_dictation::commands::paste_meeting_section(
      state_, "summary", desktop_dictation::commands::PasteTarget{"  ", editor_window}, services_);
  ASSERT_TRUE(pasted);
  EXPECT_EQ(*pasted, "Copied the latest summary to the clipboard. Switch to your app and paste.");
  EXPECT_TRUE(keys_.acts.empty());
}

TEST(FrontmostTarget, OurOwnWindowAndNamelessOnesAreNoTarget) {
  platform::desktop_context::FakeWindowProbe probe;
  using App = platform::desktop_context::FrontmostApp;
  const struct {
    std::optional<App> app;
    std::optional<desktop_dictation::commands::PasteTarget> target;
  } cases[] = {
      {App{" Editor\n", std::nullopt, test_support::other_pid(), 9},
       desktop_dictation::commands::PasteTarget{"Editor", 9}},
      {App{"Editor", std::nullopt, test_support::other_pid(), 0}, std::nullopt},
      {App{"Pellum", std::nullopt, test_support::other_pid(), 9}, std::nullopt},
      {App{"pellum-app", std::nullopt, static_cast<std::int32_t>(::getpid()), 9}, std::nullopt},
      {App{std::nullopt, std::nullopt, test_support::other_pid(), 9}, std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    probe.set(c.app, std::nullopt);
    EXPECT_EQ(frontmost_target(probe), c.target);
  }
}

}  // namespace
}  // namespace orvane::desktop_dictation::commands
