#include <gtest/gtest.h>
#include <sys/stat.h>

#include "atomic_write.hpp"
#include "orvane/config/config.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::read_text;
using test_support::write_text;

class ConfigSave : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedEnv home{"HOME", "/home/ada"};
  ScopedEnv data{"ORVANE_DATA_DIR", "/home/ada/.orvane"};
  fs::path path = dir / "orvane" / "config.toml";

  std::string canonical(const config::Config& c = config::Config{}) { return *config::write_document(c); }
  unsigned mode() const {
    struct stat st{};
    ::stat(path.c_str(), &st);
    return st.st_mode & 0777;
  }
};

// The canonical text of the defaults, hand-edited the ways people edit: comments,
// CRLF line ends, an inline and a dotted table, unknown keys in TOML 1.1 forms, an array
// of tables, a value in single quotes, a number written longer than toml++ reads alone.
std::string hand_edited(std::string text) {
  auto replace = [&](std::string_view from, std::string_view to) {
    auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
  };
  // Root-level inline and dotted tables must stand before the first header.
  replace("[privacy]\nhide_from_screen_share = true\n\n", "");
  replace("[notifications]\ncompletion_enabled = true\ncopilot_critical_enabled = false\n\n", "");
  replace("\n\n[transcription]",
          "\nprivacy = { hide_from_screen_share = true } # inline\n"
          "notifications.completion_enabled = true\nnotifications . copilot_critical_enabled = false\n"
          "\n[transcription]");
  replace("[recording]\n",
          "# Capture settings.\n[recording]\ncolour = \"blue\"\nstarts = 07:30  # no seconds\n"
          "label = \"caf\\xE9\"\nlimits = {\n  low = 1,\n  high = 2, # trailing comma\n}\n");
  replace("silence_threshold = 3\n", "silence_threshold = 0x" + std::string(100, '0') + "3\n");
  replace("capture_backend = \"loopback-device\"", "capture_backend = 'loopback-device'  # quoted my way");
  text += "\n[[extra.rules]] # unknown array of tables\nname = \"a\"\n\n[[extra.rules]]\nname = \"b\"\n";
  text = "# My settings\n" + text;
  std::string crlf;
  for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return crlf;
}

TEST_F(ConfigSave, NoFileWritesTheCanonicalTextPrivately) {
  config::Config c;
  ASSERT_TRUE(c.save_to(path));
  EXPECT_EQ(read_text(path), canonical());
  EXPECT_EQ(mode(), 0600u);
  ASSERT_TRUE(c.save_to(path));
  EXPECT_EQ(read_text(path), canonical());
  for (const auto& e : fs::directory_iterator(path.parent_path()))
    EXPECT_FALSE(e.path().filename().string().starts_with(".tmp")) << e.path();
}

TEST_F(ConfigSave, UnchangedSaveOfHandEditedFileIsByteIdentical) {
  const std::string text = hand_edited(canonical());
  fs::create_directories(path.parent_path());
  write_text(path, text);
  auto loaded = config::Config::load_strict_from(path);
  ASSERT_TRUE(loaded) << loaded.error().message();
  ASSERT_TRUE(loaded->save_to(path));
  EXPECT_EQ(read_text(path), text);
  // A record that was never loaded from this file compares against the file itself.
  config::Config fresh = *loaded;
  fresh.origin = {};
  ASSERT_TRUE(fresh.save_to(path));
  EXPECT_EQ(read_text(path), text);
}

TEST_F(ConfigSave, ChangedValueKeepsItsCommentAndEverythingElse) {
  const std::string text = hand_edited(canonical());
  fs::create_directories(path.parent_path());
  write_text(path, text);
  config::Config c = *config::Config::load_strict_from(path);
  c.recording.capture_backend = "core-audio-tap";
  c.privacy.hide_from_screen_share = false;
  c.notifications.completion_enabled = false;
  ASSERT_TRUE(c.save_to(path));
  std::string want = text;
  auto swap = [&](std::string_view from, std::string_view to) { want.replace(want.find(from), from.size(), to); };
  swap("capture_backend = 'loopback-device'  # quoted my way", "capture_backend = \"core-audio-tap\"  # quoted my way");
  swap("hide_from_screen_share = true }", "hide_from_screen_share = false }");
  swap("notifications.completion_enabled = true", "notifications.completion_enabled = false");
  EXPECT_EQ(read_text(path), want);
  EXPECT_EQ(*config::Config::load_strict_from(path), c);
}

// A sparse file stays sparse: a key it never had is written only when its value
// changed, a new section with its changed keys alone; defaults stay unsaid, so a
// later default (a folder made from another home) still reaches the user.
TEST_F(ConfigSave, ASparseFileGainsOnlyTheChangedKeys) {
  fs::create_directories(path.parent_path());
  const std::string sparse = "# sparse\n[recording]\ndevice = \"USB\" # mine\n";
  write_text(path, sparse);
  config::Config c = *config::Config::load_strict_from(path);
  ASSERT_TRUE(c.save_to(path));
  EXPECT_EQ(read_text(path), sparse);

  c.output_dir = "/home/ada/notes";
  c.recording.silence_reminder_secs = 60;
  c.vault.enabled = true;
  c.vault.path = "/home/ada/vault";
  ASSERT_TRUE(c.save_to(path));
  // Root keys must precede every header, so output_dir goes first.
  EXPECT_EQ(read_text(path), "output_dir = \"/home/ada/notes\"\n# sparse\n[recording]\ndevice = \"USB\" # mine\n"
                             "silence_reminder_secs = 60\n\n[vault]\nenabled = true\npath = \"/home/ada/vault\"\n");
  auto reread = config::Config::load_strict_from(path);
  ASSERT_TRUE(reread);
  EXPECT_EQ(*reread, c);
}

TEST_F(ConfigSave, ClearedOptionalDisappears) {
  fs::create_directories(path.parent_path());
  write_text(path, canonical() + "");
  config::Config c = *config::Config::load_strict_from(path);
  c.recording.device = "USB";
  ASSERT_TRUE(c.save_to(path));
  EXPECT_NE(read_text(path).find("device = \"USB\""), std::string::npos);
  c = *config::Config::load_strict_from(path);
  c.recording.device.reset();
  ASSERT_TRUE(c.save_to(path));
  EXPECT_EQ(read_text(path).find("device ="), std::string::npos);
}

TEST_F(ConfigSave, UnsafeFilesAreNeverOverwritten) {
  fs::create_directories(path.parent_path());
  const std::string message = "Pellum config could not be saved safely; existing file was left untouched.";
  write_text(path, "[recording\n");
  auto r = config::Config{}.save_to(path);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), IoErrorKind::InvalidData);
  EXPECT_EQ(r.error().text(), message);
  EXPECT_EQ(read_text(path), "[recording\n");

  write_text(path, "privacy = 5\n");  // TOML, but not a configuration
  EXPECT_EQ(config::Config{}.save_to(path).error().text(), message);

  fs::remove(path);
  write_text(dir / "real.toml", canonical());
  fs::create_symlink(dir / "real.toml", path);
  EXPECT_EQ(config::Config{}.save_to(path).error().text(), message);
  EXPECT_TRUE(fs::is_symlink(path));
}

TEST_F(ConfigSave, CountdownSnapIsWritten) {
  fs::create_directories(path.parent_path());
  std::string text = canonical();
  text.replace(text.find("call_end_stop_countdown_secs = 0"), 32, "call_end_stop_countdown_secs = 15");
  write_text(path, text);
  config::Config c = *config::Config::load_strict_from(path);
  ASSERT_TRUE(c.save_to(path));
  EXPECT_NE(read_text(path).find("call_end_stop_countdown_secs = 0\n"), std::string::npos);
}

TEST_F(ConfigSave, KeysChangedByAnotherProcessAfterLoadSurvive) {
  fs::create_directories(path.parent_path());
  write_text(path, canonical());
  config::Config mine = *config::Config::load_strict_from(path);
  config::Config theirs = *config::Config::load_strict_from(path);
  theirs.recording.silence_threshold = 9;
  ASSERT_TRUE(theirs.save_to(path));
  mine.recording.max_duration_secs = 60;
  ASSERT_TRUE(mine.save_to(path));
  auto now = config::Config::load_strict_from(path);
  ASSERT_TRUE(now);
  EXPECT_EQ(now->recording.silence_threshold, 9u);
  EXPECT_EQ(now->recording.max_duration_secs, 60u);
}

TEST_F(ConfigSave, MissingOptionalKeyEditedElsewhereIsNotReverted) {
  fs::create_directories(path.parent_path());
  write_text(path, canonical());
  config::Config mine = *config::Config::load_strict_from(path);
  config::Config theirs = mine;
  theirs.recording.device = "USB";
  ASSERT_TRUE(theirs.save_to(path));
  mine.palette.shortcut = "CmdOrCtrl+K";
  ASSERT_TRUE(mine.save_to(path));
  auto now = config::Config::load_strict_from(path);
  EXPECT_EQ(now->recording.device, "USB");
  EXPECT_EQ(now->palette.shortcut, "CmdOrCtrl+K");
}

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

TEST(ConfigReplaceFile, ConcurrentChangeFailsAndKeepsTheOtherWritersText) {
  test_support::TempDir dir;
  auto path = dir / "config.toml";
  test_support::write_text(path, "a = 1\n");
  auto r = config::replace_file(path, "a = 2\n", std::string("a = 1\n"),
                                [&] { test_support::write_text(path, "a = 3\n"); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), IoErrorKind::WouldBlock);
  EXPECT_EQ(r.error().text(), "Pellum config changed during save; reload before retrying.");
  EXPECT_EQ(test_support::read_text(path), "a = 3\n");
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1u);  // the temporary file is gone

  // A file that appears while an absent one was expected is a change too.
  auto fresh = dir / "new.toml";
  r = config::replace_file(fresh, "a = 2\n", std::nullopt, [&] { test_support::write_text(fresh, "b = 1\n"); });
  ASSERT_FALSE(r);
  EXPECT_EQ(test_support::read_text(fresh), "b = 1\n");
}

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

TEST(ConfigSaveArrays, ArrayOfTablesIsKeptWhenUnchangedAndReplacedWhole) {
  test_support::TempDir dir;
  test_support::ScopedEnv home("HOME", "/home/ada");
  auto path = dir / "config.toml";
  std::string text = *config::write_document(config::Config{});
  const std::string hooks =
      "\n# Where finished meetings go.\n"
      "[[automations.webhooks]]\nid = \"a\"  # first\nname = \"Team\"\nurl = 'https://example.com/a'\n"
      "\n[[automations.webhooks]]\nid = \"b\"\nname = \"Me\"\nurl = \"https://example.com/b\"\nenabled = false\n";
  auto at = text.find("\n[mobile_capture]");
  ASSERT_NE(at, std::string::npos);
  text.insert(at, hooks);
  test_support::write_text(path, text);

  config::Config c = *config::Config::load_strict_from(path);
  ASSERT_EQ(c.automations.webhooks.size(), 2u);
  ASSERT_TRUE(c.save_to(path));
  EXPECT_EQ(test_support::read_text(path), text);

  c.automations.webhooks.pop_back();
  ASSERT_TRUE(c.save_to(path));
  auto reread = config::Config::load_strict_from(path);
  ASSERT_TRUE(reread);
  EXPECT_EQ(reread->automations.webhooks, c.automations.webhooks);
  std::string after = test_support::read_text(path);
  EXPECT_EQ(after.find("\"Me\""), std::string::npos);
  EXPECT_LT(after.find("[[automations.webhooks]]"), after.find("[mobile_capture]"));  // where the old entries stood
}

}  // namespace
}  // namespace orvane
