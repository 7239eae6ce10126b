// `pellum get`: the note as stored, the JSON view with confirmed speakers, the note
// changing between the view's two reads, and the audited restricted override.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "program.hpp"
#include "orvane/base/text/shell.hpp"
#include "commands/get.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/util/seam.hpp"
#include "orvane/graph/overlays.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::cli_app {

struct GetSeam;

namespace {

namespace fs = std::filesystem;
using testing::Home;

constexpr std::string_view get_fixture_standup =
    "---\ntitle: Standup\ntype: meeting\ndate: 2026-03-17T09:00:00+00:00\nduration: 15m\n"
    "speaker_map:\n  - speaker_label: SPEAKER_0\n    name: Speaker 0\n    confidence: low\n    source: llm\n"
    "---\n\n## Transcript\n\n[SPEAKER_0 0:01] hello\n";
constexpr std::string_view get_fixture_board =
    "---\ntitle: Board\ntype: meeting\ndate: 2026-03-18T09:00:00+00:00\nsensitivity: restricted\n---\n\nSecret\n";
constexpr std::string_view get_fixture_calendar =
    "---\ntitle: Review\ntype: meeting\ndate: 2026-03-19T09:00:00+00:00\ncalendar_association:\n"
    "  id: ev-1\n  account: me@example.com\n  calendar_id: work\n  start: 2026-03-19T09:00:00Z\n---\n\nBody\n";

struct GetView : ::testing::Test {
  orvane::test_support::TempDir dir;
  orvane::test_support::ScopedEnv data{"ORVANE_DATA_DIR", (dir / "data").string()};
  orvane::test_support::ScopedEnv home{"ORVANE_HOME", (dir / "data").string()};
  orvane::test_support::ScopedEnv policy{"ORVANE_CLI_RESTRICTED_POLICY", std::nullopt};
  config::Config config;
  void SetUp() override {
    config.output_dir = dir / "meetings";
    fs::create_directories(config.output_dir);
    fs::create_directories(dir / "data");
  }
  fs::path write(const std::string& name, std::string_view text) {
    const fs::path path = config.output_dir / name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  CliResult<std::string> get(cli_tree::Get options, const SourceConfirmationLoader& load = none) {
    return get_meeting_output(options, config, load);
  }
  static CliResult<std::vector<speakers::overlays::SpeakerConfirmation>> none(const fs::path&, const fs::path&,
                                                                              std::string_view) {
    return std::unexpected(CliError("no store"));
  }
};

TEST_F(GetView, RawPrintsTheNoteAndOneNewline) {
  write("2026-03-17-standup-2.md", get_fixture_board);
  write("2026-03-17-standup.md", get_fixture_standup);
  for (bool compact : {false, true}) {
    auto text = get({.slug = "2026-03-17-standup", .compact_json = compact});
    ASSERT_TRUE(text) << text.error().message();
    EXPECT_EQ(*text, std::string(get_fixture_standup) + "\n");  // the exact stem, not "-standup-2"
  }
}

TEST_F(GetView, JsonViewKeysAndOverlay) {
  const fs::path path = write("2026-03-17-standup.md", get_fixture_standup);
  fs::path asked_store;
  const SourceConfirmationLoader confirmed = [&](const fs::path& store, const fs::path& note, std::string_view text) {
    asked_store = store;
    EXPECT_EQ(note, fs::canonical(path));
    EXPECT_EQ(text, get_fixture_standup);
    speakers::overlays::SpeakerConfirmation c;
    c.speaker_label = "SPEAKER_0";
    c.name = "Maya Chen";
    return CliResult<std::vector<speakers::overlays::SpeakerConfirmation>>(std::vector{c});
  };
  auto text = get({.slug = "standup", .json = true}, confirmed);
  ASSERT_TRUE(text) << text.error().message();
  const auto view = nlohmann::ordered_json::parse(*text);
  std::vector<std::string> keys;
  for (const auto& [key, value] : view.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"body", "frontmatter", "overlay_applied", "overlay_source_sha256", "path",
                                            "raw_markdown"}));
  EXPECT_EQ(asked_store, dir / "data" / "overlays.db");
  EXPECT_EQ(view["overlay_applied"], true);
  // sha256 of the note's bytes, as `sha256sum` gives it.
  EXPECT_EQ(view["overlay_source_sha256"], "944d84dacc346538d469a7fdc604f8d9f5a107995cd880acfc0fab84b8cd3a50");
  EXPECT_EQ(view["raw_markdown"], get_fixture_standup);
  EXPECT_EQ(view["body"], "\n## Transcript\n\n[SPEAKER_0 0:01] hello\n");
  EXPECT_EQ(view["path"], fs::canonical(path).string());
  const auto& speaker = view["frontmatter"]["speaker_map"][0];
  EXPECT_EQ(speaker["name"], "Maya Chen");
  EXPECT_EQ(speaker["source"], "manual");
  EXPECT_EQ(view["frontmatter"]["title"], "Standup");
  EXPECT_EQ(orvane::test_support::read_text(path), get_fixture_standup);  // the note is not touched

  // No confirmations (or an unreadable store): no digest; --compact-json drops the text.
  auto plain = get({.slug = "standup", .json = true, .compact_json = true});
  ASSERT_TRUE(plain);
  const auto compact = nlohmann::ordered_json::parse(*plain);
  EXPECT_EQ(compact["overlay_applied"], false);
  EXPECT_TRUE(compact["overlay_source_sha256"].is_null());
  EXPECT_FALSE(compact.contains("raw_markdown"));
  EXPECT_EQ(compact.size(), 5u);
  EXPECT_EQ(compact["frontmatter"]["speaker_map"][0]["name"], "Speaker 0");
}

TEST_F(GetView, CalendarAssociationIsASortedObject) {
  write("2026-03-19-review.md", get_fixture_calendar);
  auto with = get({.slug = "review", .json = true});
  ASSERT_TRUE(with) << with.error().message();
  const auto view = nlohmann::ordered_json::parse(*with);
  const auto& association = view["frontmatter"]["calendar_association"];
  std::vector<std::string> keys;
  for (const auto& [key, value] : association.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"account", "calendar_id", "id", "start"}));
  EXPECT_EQ(association["id"], "ev-1");

  write("2026-03-17-standup.md", get_fixture_standup);
  auto without = get({.slug = "standup", .json = true});
  ASSERT_TRUE(without);
  EXPECT_FALSE(nlohmann::ordered_json::parse(*without)["frontmatter"].contains("calendar_association"));
}

TEST_F(GetView, ANoteChangedBetweenTheReadsPrintsNothing) {
  const fs::path path = write("2026-03-17-standup.md", get_fixture_standup);
  base::util::Seam<GetSeam>::ScopedHook hook([&](std::string_view point) {
    if (point == "get.before_reread") std::ofstream(path, std::ios::app) << "x";
  });
  auto text = get({.slug = "standup", .json = true});
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message(), "meeting changed while preparing the response");
}

TEST_F(GetView, FailuresAndTheirTexts) {
  write("2026-03-18-board.md", get_fixture_board);
  write("2026-03-20-bare.md", "no front matter\n");
  const fs::path bare = fs::canonical(config.output_dir / "2026-03-20-bare.md");
  const fs::path outside = dir / "outside.md";
  std::ofstream(outside) << get_fixture_standup;
  fs::create_symlink(outside, config.output_dir / "link.md");
  const fs::path escaping = fs::relative(config.output_dir, fs::current_path()) / ".." / "outside.md";
  const auto beyond = [&](const fs::path& path) {
    return path.string() + " is outside the meetings folder (" + config.output_dir.string() +
           "); only notes inside it can be read";
  };
  struct Case {
    std::string slug;
    std::string error;
  } cases[] = {
      {"retro", "no meeting found matching slug or path: retro"},
      {"re\x1b[2Jtro", "no meeting found matching slug or path: re\\x1B[2Jtro"},  // shown, not sent
      {"board", "I/O error: meeting is restricted; an explicit audited override is required"},
      {"bare", "I/O error: " + bare.string() + ": it has no front matter; repair it, or remove it with `pellum delete " +
                   base::text::shell_quote(bare.native()) + " --force`"},
      // Names an existing file, so it is read as a path, and refused as one: nothing
      // outside the meetings folder is read, however the path gets there.
      {outside.string(), beyond(outside)},
      {"/etc/passwd", beyond("/etc/passwd")},
      {escaping.string(), beyond(escaping)},
      // A link in the folder is named for what it is, and not followed.
      {(config.output_dir / "link.md").string(),
       "I/O error: " + (config.output_dir / "link.md").string() +
           ": it is a symbolic link, which readers do not follow; put the note itself in its place, or remove the link "
           "with `pellum delete " +
           base::text::shell_quote((config.output_dir / "link.md").native()) + " --force`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.slug);
    auto text = get({.slug = c.slug});
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().message(), c.error);
  }
  auto allowed = get({.slug = "board", .include_restricted = true});
  ASSERT_TRUE(allowed) << allowed.error().message();
  EXPECT_EQ(*allowed, std::string(get_fixture_board) + "\n");
}

// The program itself: the override is audited before the read, and refused outright
// under a denying assistant policy.
struct GetProgram : ::testing::Test {
  Home home;
  fs::path meetings = home.meetings_folder();
  void SetUp() override {
    std::ofstream(meetings / "2026-03-18-board.md") << get_fixture_board;
    std::ofstream(meetings / "2026-03-17-standup.md") << get_fixture_standup;
  }
  std::string events() const { return orvane::test_support::read_text(home.data() / "events.jsonl"); }
};

TEST_F(GetProgram, RestrictedOverrideIsRecordedOrRefused) {
  const auto denied =
      home.run({"get", "standup", "--include-restricted"}, {{"ORVANE_CLI_RESTRICTED_POLICY", " Deny "}});
  EXPECT_EQ(denied.code(), 1);
  EXPECT_EQ(denied.out, "");
  EXPECT_EQ(denied.err, "Error: restricted meeting access is unavailable in this assistant session (cli.get)\n");
  EXPECT_FALSE(fs::exists(home.data() / "events.jsonl"));

  const auto plain = home.run({"get", "standup"}, {{"ORVANE_CLI_RESTRICTED_POLICY", "deny"}});
  EXPECT_EQ(plain.code(), 0) << plain.err;
  EXPECT_EQ(plain.out, std::string(get_fixture_standup) + "\n");
  EXPECT_EQ(plain.err, "");

  // Recorded before the read, so also when the read then fails.
  const fs::path outside = home.root() / "outside.md";
  std::ofstream(outside) << get_fixture_standup;
  const auto refused = home.run({"get", outside.string(), "--include-restricted"});
  EXPECT_EQ(refused.code(), 1);
  EXPECT_EQ(refused.err, "Error: " + outside.string() + " is outside the meetings folder (" + meetings.string() +
                            "); only notes inside it can be read\n");
  const auto allowed = home.run({"get", "board", "--include-restricted"});
  EXPECT_EQ(allowed.code(), 0) << allowed.err;
  EXPECT_EQ(allowed.out, std::string(get_fixture_board) + "\n");
  const std::string log = events();
  std::size_t overrides = 0;
  for (std::size_t at = 0; (at = log.find("\"sensitivity.override\"", at)) != std::string::npos; ++at) ++overrides;
  EXPECT_EQ(overrides, 2u) << log;
  EXPECT_NE(log.find("\"surface\":\"cli.get\""), std::string::npos) << log;
}

// A slug that several notes contain is refused with the candidates, as `delete`
// refuses it, rather than print whichever sorts first; an exact stem still wins.
TEST_F(GetProgram, AnAmbiguousSlugListsTheCandidates) {
  std::ofstream(meetings / "2026-03-19-planning.md") << get_fixture_standup;
  std::ofstream(meetings / "2026-03-20-planning.md") << get_fixture_standup;
  std::ofstream(meetings / "2026-03-21-planning-review.md") << get_fixture_standup;
  const auto got = home.run({"get", "planning"});
  EXPECT_EQ(got.code(), 1);
  EXPECT_EQ(got.out, "");
  const std::string m = fs::canonical(meetings).string();
  EXPECT_EQ(got.err, "Error: planning names 3 meetings; give the full file name or path of one:\n  " + m +
                         "/2026-03-19-planning.md\n  " + m + "/2026-03-20-planning.md\n  " + m +
                         "/2026-03-21-planning-review.md\n");
  const auto deleting = home.run({"delete", "planning"});
  EXPECT_EQ(deleting.code(), 1);
  EXPECT_EQ(deleting.err, got.err);
  const auto exact = home.run({"get", "2026-03-20-planning"});
  EXPECT_EQ(exact.code(), 0) << exact.err;
  EXPECT_EQ(exact.out, std::string(get_fixture_standup) + "\n");
}

// The real store: a confirmation written as the desktop writes it shows in the view of
// exactly that note text; a store past its budget is the note's own names, and says so.
TEST_F(GetProgram, JsonViewShowsAStoredConfirmation) {
  const fs::path note = meetings / "2026-03-17-standup.md";
  const fs::path store = home.data() / "overlays.db";
  auto written = graph::overlays::write_speaker_confirmation_at(store, note, "SPEAKER_0", "Maya Chen", "Speaker 0",
                                                                "desktop confirm");
  ASSERT_TRUE(written) << written.error().text();
  const auto name_shown = [&] {
    const auto got = home.run({"get", "standup", "--json"});
    EXPECT_EQ(got.code(), 0) << got.err;
    const auto view = nlohmann::json::parse(got.out);
    return std::pair(view["frontmatter"]["speaker_map"][0]["name"].get<std::string>(), got.err);
  };
  EXPECT_EQ(name_shown().first, "Maya Chen");

  {
    auto db = storage::sqlite::Connection::open(store, 5000);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec("UPDATE overlays SET note = '" + std::string(65'537, 'n') + "'"));
  }
  const auto [fallback, err] = name_shown();
  EXPECT_EQ(fallback, "Speaker 0");
  EXPECT_NE(err.find("speaker correction store exceeded its materialization budget"), std::string::npos) << err;

  {
    auto db = storage::sqlite::Connection::open(store, 5000);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec("UPDATE overlays SET note = 'desktop confirm'"));
  }
  EXPECT_EQ(name_shown().first, "Maya Chen");
  // A hand edit elsewhere leaves the speaker's lines as they were: the name stands.
  std::ofstream(note, std::ios::app) << "\nmore\n";
  EXPECT_EQ(name_shown(), std::pair(std::string("Maya Chen"), std::string()));
  // One of the speaker's own line sets the name aside, and says so.
  std::string edited(get_fixture_standup);
  edited.replace(edited.find("] hello"), 7, "] hello there");
  std::ofstream(note, std::ios::trunc) << edited;
  const auto [set_aside, said] = name_shown();
  EXPECT_EQ(set_aside, "Speaker 0");
  EXPECT_EQ(said, "Note: SPEAKER_0 was confirmed as Maya Chen on lines that have changed since; that name is set aside. "
                  "Confirm it again with: pellum confirm --meeting " + base::text::shell_quote(note.native()) +
                  " --speaker " + base::text::shell_quote("SPEAKER_0") + " --name 'Maya Chen'\n");
}

}  // namespace
}  // namespace orvane::cli_app
