// The AI application connector commands in a temporary home: the refusals in their
// order, the client log's names, and sharing meetings (canonical paths, the limit, a
// renamed note, a note gone or restricted).
#include "orvane/desktop_accounts/connector_rows.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "orvane/agents/mcp_selection.hpp"
#include "orvane/base/fmt_extern.hpp"
#include "orvane/config/config.hpp"
#include "orvane/note/meeting_id.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::desktop_accounts::connector {
namespace connector_commands_test {

namespace fs = std::filesystem;
namespace mcp = agents::pellum_mcp;
using test_support::write_text;

std::string note_text(int n, std::string_view extra = "") {
  return fmt::format("---\ntitle: Meeting {}\ntype: meeting\ndate: 2026-03-{:02}T09:00:00+01:00\n{}---\n\nBody\n",
                     n, 1 + n % 28, extra);
}

class Connector : public ::testing::Test {
 protected:
  Connector() {
    fs::create_directories(home_);
    fs::create_directories(meetings_);
    config::Config config;
    config.output_dir = meetings_;
    EXPECT_TRUE(config.save_to(tmp_ / "config.toml"));
    services_.program_folder = [this] { return std::optional<fs::path>(bin_); };
    services_.home = [this] { return std::optional<fs::path>(home_); };
    services_.settings = std::make_shared<const desktop_state::Settings>(tmp_ / "config.toml");
    services_.selection_path = [this] { return tmp_ / "agent/mcp-selection.json"; };
    services_.places = [this] { return PathPlaces{home_, tmp_ / "scratch", {}}; };
  }

  fs::path note(const std::string& name, const std::string& text) {
    write_text(meetings_ / name, text);
    return meetings_ / name;
  }

  test_support::TempDir tmp_;
  fs::path home_ = tmp_ / "home";
  fs::path meetings_ = tmp_ / "meetings";
  fs::path bin_ = tmp_ / "usr/bin";
  ConnectorServices services_;
};

TEST_F(Connector, ChangesAreRefusedInOrder) {
  struct Case {
    std::string name;
    bool program;
    std::string app;
    bool confirmed;
    std::string preview;  // the expected failures; empty: it works
    std::string connect;
    std::string disconnect;
  };
  const std::string missing(connector_missing);
  const std::vector<Case> cases = {
      {"unconfirmed beats an unknown id", true, "nope", false, "Unknown AI app \u201cnope\u201d",
       "Confirm the change first.", "Confirm the change first."},
      {"no program: disconnect still works", false, "cursor", true, missing, missing, ""},
      {"ids are exact", true, "Cursor", true, "Unknown AI app \u201cCursor\u201d", "Unknown AI app \u201cCursor\u201d",
       "Unknown AI app \u201cCursor\u201d"},
      {"known app", true, "cursor", true, "", "", ""},
  };
  for (const Case& c : cases) {
    fs::remove_all(bin_);
    if (c.program) test_support::write_script(bin_ / "pellum", "exit 0");
    auto preview = preview_app(services_, c.app);
    EXPECT_EQ(preview ? "" : preview.error().text(), c.preview) << c.name;
    auto connected = connect_app(services_, c.app, c.confirmed);
    EXPECT_EQ(connected ? "" : connected.error().text(), c.connect) << c.name;
    auto disconnected = disconnect_app(services_, c.app, c.confirmed);
    EXPECT_EQ(disconnected ? "" : disconnected.error().text(), c.disconnect) << c.name;
  }
  EXPECT_TRUE(fs::exists(home_ / ".cursor/mcp.json"));
}

TEST_F(Connector, TheClientLogCountsEachAppsNamesAndListsTheRest) {
  fs::create_directories(tmp_ / "agent");
  write_text(tmp_ / "agent/mcp-clients.json",
             R"({"clients":{"Claude Desktop":{"version":"1","first_seen":"a","last_seen":"2026-01-01T10:00:00+01:00"},)"
             R"("claude-ai":{"version":"2","first_seen":"a","last_seen":"2026-02-01T10:00:00+01:00"},)"
             R"("Zed":{"version":"0.9","first_seen":"a","last_seen":"2026-01-05T10:00:00+01:00"}}})");
  auto status = ai_apps(services_);
  ASSERT_TRUE(status) << status.error().text();
  EXPECT_FALSE(status->server_ready);
  EXPECT_EQ(status->json_snippet, std::nullopt);
  ASSERT_EQ(status->apps.size(), 4u);
  EXPECT_EQ(status->apps[0].last_used, "2026-02-01T10:00:00+01:00");
  EXPECT_EQ(status->apps[1].last_used, std::nullopt);
  ASSERT_EQ(status->other_clients.size(), 1u);
  EXPECT_EQ(status->other_clients[0].name, "Zed");

  const std::vector<std::pair<std::string, std::optional<std::string>>> names = {
      {"CLAUDE-AI", "claude-desktop"}, {"Claude Code", "claude-code"}, {"cursor-vscode", "cursor"},
      {"codex-mcp-client", "codex"},   {"claude", std::nullopt},       {"", std::nullopt}};
  for (const auto& [name, app] : names)
    EXPECT_EQ(client_app(name).transform([](std::string_view v) { return std::string(v); }), app) << name;

  services_.home = [] { return std::optional<fs::path>(); };
  EXPECT_EQ(ai_apps(services_).error().text(), "Could not find home directory");
}

TEST_F(Connector, SharingStoresTheCanonicalNoteAndReplacesAnOlderName) {
  const fs::path a = note("a.md", note_text(1));
  fs::create_directories(tmp_ / "elsewhere");
  fs::create_symlink(a, tmp_ / "elsewhere/link.md");
  auto shared = set_meeting_shared(services_, (tmp_ / "elsewhere/link.md").string(), true);
  ASSERT_TRUE(shared) << shared.error().text();
  EXPECT_EQ(*shared, (std::vector<std::string>{fs::canonical(a).string()}));
  // Already shared: nothing changes.
  EXPECT_EQ(set_meeting_shared(services_, a.string(), true), *shared);

  // The same meeting under a new name takes the old one's place.
  fs::rename(a, meetings_ / "renamed.md");
  auto renamed = set_meeting_shared(services_, (meetings_ / "renamed.md").string(), true);
  ASSERT_TRUE(renamed) << renamed.error().text();
  EXPECT_EQ(*renamed, (std::vector<std::string>{fs::canonical(meetings_ / "renamed.md").string()}));

  // Renamed again, and given an id of its own since: the name it was shared under, gone,
  // held an id it was handed out for before, and gives way all the same.
  const fs::path again = meetings_ / "again.md";
  fs::rename(meetings_ / "renamed.md", again);
  write_text(again, *note::markdown::with_meeting_id(test_support::read_text(again), "0123456789abcdef"));
  auto own = set_meeting_shared(services_, again.string(), true);
  ASSERT_TRUE(own) << own.error().text();
  EXPECT_EQ(*own, (std::vector<std::string>{fs::canonical(again).string()}));

  // A path that is gone is removed by its text.
  const std::string gone = fs::canonical(again).string();
  fs::remove(again);
  EXPECT_EQ(set_meeting_shared(services_, gone, false), std::vector<std::string>{});

  for (const fs::path& refused : {tmp_ / "elsewhere/outside.md", meetings_ / "notes.txt"}) {
    write_text(refused, note_text(2));
    EXPECT_EQ(set_meeting_shared(services_, refused.string(), true).error().text(), std::string(not_a_meeting))
        << refused;
  }
}

// Two notes written by hand on one day share what an id stands on: sharing one gives
// each an id of its own, so sharing the other, or the first under a new name, never
// stops sharing the other; each is shared under the id its note holds.
TEST_F(Connector, SharingOneOfTwoNotesOfOneDayNeverStopsSharingTheOther) {
  const auto handwritten = [](std::string_view title) {
    return fmt::format("---\ntitle: {}\ntype: meeting\ndate: 2026-03-04\n---\n\n## Notes\n\n- {}\n", title, title);
  };
  const fs::path a = note("standup.md", handwritten("Standup")), b = note("review.md", handwritten("Review"));
  ASSERT_EQ(mcp::derive_meeting_id(test_support::read_text(a)), mcp::derive_meeting_id(test_support::read_text(b)));
  ASSERT_TRUE(set_meeting_shared(services_, a.string(), true));
  auto both = set_meeting_shared(services_, b.string(), true);
  ASSERT_TRUE(both) << both.error().text();
  EXPECT_EQ(*both, (std::vector<std::string>{fs::canonical(a).string(), fs::canonical(b).string()}));
  fs::rename(a, meetings_ / "standup-renamed.md");
  auto renamed = set_meeting_shared(services_, (meetings_ / "standup-renamed.md").string(), true);
  ASSERT_TRUE(renamed) << renamed.error().text();
  // The renamed one goes on in its place, under the id it was shared under.
  EXPECT_EQ(*renamed, (std::vector<std::string>{fs::canonical(meetings_ / "standup-renamed.md").string(),
                                                fs::canonical(b).string()}));
  const auto selection = mcp::read_selection(tmp_ / "agent/mcp-selection.json");
  ASSERT_TRUE(selection);
  for (const fs::path& path : {fs::path(b), meetings_ / "standup-renamed.md"})
    EXPECT_EQ(selection->ids.at(fs::canonical(path).string()), mcp::derive_meeting_id(test_support::read_text(path)))
        << path;
  EXPECT_NE(selection->ids.at(fs::canonical(b).string()),
            selection->ids.at(fs::canonical(meetings_ / "standup-renamed.md").string()));
}

// A shared note moved in a file manager, or moved into the archive: Settings lists the
// moved one where it is now, available, under the id it was shared under, the meeting
// view finds it shared, and stopping it there stops it; the archived one is listed as
// such and no longer shared.
TEST_F(Connector, AMovedSharedNoteIsStillSharedAndAnArchivedOneIsNot) {
  const fs::path a = note("standup.md", note_text(1)), b = note("review.md", note_text(2));
  ASSERT_TRUE(set_meeting_shared(services_, a.string(), true));
  ASSERT_TRUE(set_meeting_shared(services_, b.string(), true));
  const auto ids = mcp::read_selection(tmp_ / "agent/mcp-selection.json")->ids;
  fs::create_directories(meetings_ / "2026");
  fs::create_directories(meetings_ / "archive");
  const fs::path moved = fs::canonical(meetings_ / "2026") / "standup.md";
  const fs::path archived = fs::canonical(meetings_ / "archive") / "review.md";
  fs::rename(a, moved);
  fs::rename(b, archived);

  auto listed = shared_meetings(services_);
  ASSERT_TRUE(listed) << listed.error().text();
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].path, moved.string());
  EXPECT_EQ((*listed)[0].meeting_id, ids.at(fs::weakly_canonical(meetings_ / "standup.md").string()));
  EXPECT_TRUE((*listed)[0].available);
  EXPECT_EQ((*listed)[1].path, archived.string());
  EXPECT_FALSE((*listed)[1].available);
  EXPECT_TRUE((*listed)[1].archived);
  EXPECT_EQ(selected_meetings(services_), (std::vector<std::string>{moved.string()}));

  ASSERT_TRUE(set_meeting_shared(services_, moved.string(), false));
  EXPECT_EQ(selected_meetings(services_), std::vector<std::string>{});
}

// A copy of a shared note, made in a file manager or by a sync tool, writes the note's
// id, or holds the same as it by its facts: sharing the copy never unshares the note,
// and each is shared under an id of its own that its note holds, unless the copy cannot
// be given one (its `meeting_id` is the user's own text), when it is shared beside the
// note under the next free form of the id.
TEST_F(Connector, SharingACopyOfASharedNoteNeverUnsharesTheNote) {
  const std::string plain = "---\ntitle: Standup\ntype: meeting\ndate: 2026-03-04\n---\n\n## Notes\n\n- ship\n";
  const std::string keyed = "---\ntitle: Standup\ntype: meeting\ndate: 2026-03-04\nmeeting_id: \"0123456789abcdef\"\n---\n"
                            "\n## Notes\n\n- ship\n";
  const struct {
    const char* what;
    std::string original, copy;
    std::string copy_name;
    bool own_id;  // the copy can be given an id of its own
  } cases[] = {
      {"a copy of a note that writes no id", plain, plain, "copies/standup.md", true},
      {"a copy of a note that writes its id", keyed, keyed, "copies/standup.md", true},
      {"a sync tool's conflicted copy", keyed, keyed + "- and a line added on the phone\n",
       "standup (conflicted copy 2026-03-05).md", true},
      {"a copy whose meeting_id is the user's own", plain,
       std::string(plain).insert(plain.find("---\n\n"), "meeting_id: draft\n"), "copies/standup.md", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(meetings_);
    fs::remove_all(tmp_ / "agent");
    fs::create_directories(meetings_ / "copies");
    const fs::path original = fs::canonical(note("standup.md", c.original));
    ASSERT_TRUE(set_meeting_shared(services_, original.string(), true));
    const std::string original_id = mcp::read_selection(tmp_ / "agent/mcp-selection.json")->ids.at(original.string());
    const fs::path copy = fs::canonical(note(c.copy_name, c.copy));
    ASSERT_EQ(mcp::derive_meeting_id(test_support::read_text(copy)), original_id);

    auto both = set_meeting_shared(services_, copy.string(), true);
    ASSERT_TRUE(both) << both.error().text();
    EXPECT_EQ(*both, (std::vector<std::string>{original.string(), copy.string()}));
    const auto selection = mcp::read_selection(tmp_ / "agent/mcp-selection.json");
    ASSERT_TRUE(selection);
    // The note keeps the id it was shared under, which the AI apps were given.
    EXPECT_EQ(selection->ids.at(original.string()), original_id);
    const std::string copy_id = selection->ids.at(copy.string());
    EXPECT_NE(copy_id, original_id);
    if (c.own_id) {
      EXPECT_EQ(copy_id, mcp::derive_meeting_id(test_support::read_text(copy)));
      EXPECT_NE(mcp::derive_meeting_id(test_support::read_text(original)), copy_id);
    } else {
      EXPECT_EQ(copy_id, original_id + "-2");
    }
    // Taking the copy back leaves the note shared.
    EXPECT_EQ(set_meeting_shared(services_, copy.string(), false), (std::vector<std::string>{original.string()}));
  }
}

TEST_F(Connector, AtMostAHundredMeetingsAndARestrictedOneIsUnavailable) {
  for (int n = 0; n < 100; ++n)
    ASSERT_TRUE(set_meeting_shared(services_, note(fmt::format("m{}.md", n), note_text(n, fmt::format("captured_at: 2026-04-01T10:{:02}:{:02}+01:00\n", n / 60, n % 60))).string(), true));
  const std::string before = test_support::read_text(tmp_ / "agent/mcp-selection.json");
  auto refused = set_meeting_shared(services_, note("m100.md", note_text(100, "captured_at: 2026-05-01T10:00:00+01:00\n")).string(), true);
  EXPECT_EQ(refused.error().text(), "At most 100 meetings can be shared with AI apps");
  EXPECT_EQ(test_support::read_text(tmp_ / "agent/mcp-selection.json"), before);
  EXPECT_EQ(selected_meetings(services_)->size(), 100u);

  note("m0.md", note_text(0, "sensitivity: restricted\n"));
  auto entries = shared_meetings(services_);
  ASSERT_TRUE(entries) << entries.error().text();
  ASSERT_EQ(entries->size(), 100u);
  EXPECT_FALSE((*entries)[0].available);
  EXPECT_EQ((*entries)[0].title, "m0");
  EXPECT_EQ((*entries)[0].date, std::nullopt);
  EXPECT_TRUE((*entries)[1].available);
  EXPECT_EQ((*entries)[1].title, "Meeting 1");
}

}  // namespace connector_commands_test
}  // namespace orvane::desktop_accounts::connector
