#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <set>

#include "orvane/config/call_apps.hpp"
#include "orvane/config/config.hpp"
#include "seam.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::read_text;
using test_support::write_text;

// A file that already carries every one-time marker, so only the migration under test runs.
const std::string settled =
    "[transcription]\nauto_languages_default_migrated = true\n\n"
    "[live_transcript]\nrecording_sidecar_default_migrated = true\n\n"
    "[call_detection]\nknown_apps_version = 1\noffers_default_version = 1\n\n"
    "[summarization]\nengine = \"ollama\"\n\n"
    "[palette]\nshortcut_enabled = true\n";

class ConfigMigrate : public ::testing::Test {
 protected:
  void SetUp() override { config::CALL_OFFERS_TURNED_ON_BY_MIGRATION = false; }
  TempDir dir;
  ScopedEnv home{"HOME", dir.path().string()};
  ScopedEnv data{"ORVANE_DATA_DIR", (dir / "data").string()};
  fs::path path = dir / "config.toml";

  config::Config migrate(const std::string& text) {
    write_text(path, text);
    return config::Config::load_with_migrations_from(path);
  }

  // The names in the folder but the data directory.
  std::set<std::string> entries() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir.path()))
      if (e.path().filename() != "data") out.insert(e.path().filename());
    return out;
  }
};

TEST_F(ConfigMigrate, NoFileAndMalformedFileAreLeftAlone) {
  EXPECT_EQ(config::Config::load_with_migrations_from(path), config::Config{});
  EXPECT_FALSE(fs::exists(path));

  // The second is one toml++ alone reads but the TOML editor refuses: no migration may
  // rewrite it.
  for (const std::string text : {"[transcription\n", "[transcription]\nengine = \"apple-speech\"\n\xCE\xBC = 1\n"}) {
    write_text(path, text);
    EXPECT_EQ(config::Config::load_with_migrations_from(path), config::Config{});
    EXPECT_EQ(read_text(path), text);
    for (const auto& e : fs::directory_iterator(dir.path()))
      EXPECT_FALSE(e.path().filename().string().starts_with("config.toml.invalid-"));
  }
}

TEST_F(ConfigMigrate, SettledFileIsNotRewritten) {
  config::Config c = migrate(settled);
  EXPECT_EQ(read_text(path), settled);
  EXPECT_EQ(c.summarization.engine, "ollama");
}

TEST_F(ConfigMigrate, AppleSpeechEngineMovesToLiveBackend) {
  config::Config c = migrate("# mine\n[transcription]\nengine = \"Apple-Speech\"\n");
  EXPECT_EQ(c.transcription.engine, "whisper");
  EXPECT_EQ(c.live_transcript.backend, "apple-speech");
  auto reread = config::Config::load_strict_from(path);
  ASSERT_TRUE(reread);
  EXPECT_EQ(reread->transcription.engine, "whisper");
  EXPECT_EQ(reread->live_transcript.backend, "apple-speech");
  // The user's comment survives; the later migrations applied on top.
  EXPECT_TRUE(read_text(path).starts_with("# mine\n[transcription]\nengine = \"whisper\"\n")) << read_text(path);
  EXPECT_EQ(reread->call_detection.known_apps_version, 1u);
  EXPECT_EQ(config::Config::load_with_migrations_from(path), *reread);
}

TEST_F(ConfigMigrate, DesktopOnlyKeyVariableIsClearedInPlace) {
  std::string text = settled;
  text.replace(text.find("engine = \"ollama\"\n"), 18,
               "engine = \"ollama\"\nopenai_compatible_api_key_env = \"ORVANE_OPENAI_COMPATIBLE_API_KEY\" # set by the app\n");
  config::Config c = migrate(text);
  EXPECT_EQ(c.summarization.openai_compatible_api_key_env, "");
  std::string after = read_text(path);
  EXPECT_NE(after.find("openai_compatible_api_key_env = \"\" # set by the app\n"), std::string::npos) << after;
  EXPECT_NE(after.find("[transcription]\nauto_languages_default_migrated = true\n"), std::string::npos) << after;
  config::Config::load_with_migrations_from(path);
  EXPECT_EQ(read_text(path), after);  // the marker is gone: nothing runs again
}

TEST_F(ConfigMigrate, PaletteSectionIsAddedAfterOneBlankLine) {
  std::string text = settled.substr(0, settled.find("[palette]")) ;
  text.erase(text.find_last_not_of('\n') + 1);
  text += "\n\n\n";
  migrate(text);
  std::string want = text.substr(0, text.find_last_not_of('\n') + 1) +
                     "\n\n[palette]\nshortcut_enabled = true\nshortcut = \"CmdOrCtrl+Shift+K\"\n";
  EXPECT_EQ(read_text(path), want);
}

TEST_F(ConfigMigrate, PaletteInAnyFormIsNotDuplicated) {
  const std::string forms[] = {
      "[palette] # mine\nshortcut_enabled = false\n",
      "[ palette ]\nshortcut_enabled = false\n",
      "palette = { shortcut_enabled = false }\n",
      "palette.shortcut_enabled = false\n",
  };
  std::string head = settled.substr(0, settled.find("[palette]"));
  for (const auto& form : forms) {
    std::string text = form + "\n" + head;  // root-level forms must come first
    config::Config c = migrate(text);
    EXPECT_FALSE(c.palette.shortcut_enabled) << form;
    EXPECT_EQ(read_text(path), text) << form;
    EXPECT_TRUE(config::Config::load_strict_from(path)) << form;
  }
}

// Every start-up migration against the key it brings up to date, as a file may hold it:
// left out, written with the default of the older version the migration was made for,
// and written with another value. A value the file writes is the user's, whoever wrote
// it: it stays, in the file and in the record, and only the migration's marker, version
// or missing section is added; a key left out reads as today's default. The legacy engine
// value "apple-speech", which meant the live transcript's engine, moves to the key that
// holds it now, and the desktop's own key-variable marker, which every load already
// ignores, is cleared. A migration added later fails here until it has its rows.
TEST_F(ConfigMigrate, AMigrationChangesOnlyAValueTheFileLeavesOut) {
  using Check = std::function<std::string(const config::Config&)>;
  struct Form {
    std::string what;
    std::string line;     // what the file holds of the key; empty when it leaves it out
    Check check;          // of the migrated record: a failure's words, or empty
    bool kept = true;     // the line stays in the file as written
  };
  struct Row {
    std::string migration;
    std::string made;     // `settled` with the migration due: this text in it...
    std::string as;       // ...written as this, "{}" where the key's line goes
    std::vector<Form> forms;
  };
  std::vector<std::string> version_zero_apps;
  for (const auto& app : config::call_apps::known_call_apps())
    if (app.since_version == 0) version_zero_apps.emplace_back(app.name);
  std::string old_apps = "apps = [";
  for (const auto& app : version_zero_apps) old_apps += (old_apps.ends_with("[") ? "\"" : ", \"") + app + "\"";
  old_apps += "]\n";
  const auto is = [](auto got, auto want, std::string what) {
    return got == want ? std::string() : what + " is not what the file says";
  };
  const std::vector<Row> rows = {
      {"live transcript backend", "[transcription]\n", "[transcription]\n{}",
       {{"left out", "", [&](const config::Config& c) { return is(c.live_transcript.backend, config::Config{}.live_transcript.backend, "backend"); }},
        {"the older default", "engine = \"whisper\"\n", [&](const config::Config& c) { return is(c.transcription.engine, std::string("whisper"), "engine"); }},
        {"the legacy live engine, moved", "engine = \"apple-speech\"\n",
         [&](const config::Config& c) {
           return is(c.transcription.engine, std::string("whisper"), "engine") +
                  is(c.live_transcript.backend, std::string("apple-speech"), "backend");
         },
         false}}},
      {"sparse summarization", "engine = \"ollama\"\n", "{}",
       {{"left out", "", [&](const config::Config& c) { return is(c.summarization.engine, std::string("auto"), "engine"); }},
        {"the older default", "engine = \"auto\"\n", [&](const config::Config& c) { return is(c.summarization.engine, std::string("auto"), "engine"); }},
        {"another value", "engine = \"ollama\"\n", [&](const config::Config& c) { return is(c.summarization.engine, std::string("ollama"), "engine"); }}}},
      {"desktop-only key variable", "engine = \"ollama\"\n", "engine = \"ollama\"\n{}",
       {{"left out", "", [&](const config::Config& c) { return is(c.summarization.openai_compatible_api_key_env, std::string(), "variable"); }},
        {"the desktop's marker, cleared", "openai_compatible_api_key_env = \"ORVANE_OPENAI_COMPATIBLE_API_KEY\"\n",
         [&](const config::Config& c) { return is(c.summarization.openai_compatible_api_key_env, std::string(), "variable"); }, false},
        {"another value", "openai_compatible_api_key_env = \"MY_KEY\"\n",
         [&](const config::Config& c) { return is(c.summarization.openai_compatible_api_key_env, std::string("MY_KEY"), "variable"); }}}},
      {"palette section", "[palette]\nshortcut_enabled = true\n", "{}",
       {{"left out", "", [&](const config::Config& c) { return is(c.palette.shortcut_enabled, true, "shortcut_enabled"); }},
        {"the older default", "[palette]\nshortcut_enabled = true\n", [&](const config::Config& c) { return is(c.palette.shortcut_enabled, true, "shortcut_enabled"); }},
        {"another value", "[palette]\nshortcut_enabled = false\n", [&](const config::Config& c) { return is(c.palette.shortcut_enabled, false, "shortcut_enabled"); }}}},
      {"recording sidecar", "recording_sidecar_default_migrated = true\n", "{}",
       {{"left out", "", [&](const config::Config& c) { return is(c.live_transcript.recording_sidecar, true, "recording_sidecar"); }},
        {"the older default", "recording_sidecar = false\n", [&](const config::Config& c) { return is(c.live_transcript.recording_sidecar, false, "recording_sidecar"); }},
        {"another value", "recording_sidecar = true\n", [&](const config::Config& c) { return is(c.live_transcript.recording_sidecar, true, "recording_sidecar"); }}}},
      {"automatic languages", "auto_languages_default_migrated = true\n", "{}",
       {{"left out", "", [&](const config::Config& c) { return is(c.transcription.auto_languages, std::vector<std::string>{}, "auto_languages"); }},
        {"the older default", "auto_languages = [\"es\", \"en\"]\n",
         [&](const config::Config& c) { return is(c.transcription.auto_languages, std::vector<std::string>{"es", "en"}, "auto_languages"); }},
        {"another value", "auto_languages = [\"en\"]\n",
         [&](const config::Config& c) { return is(c.transcription.auto_languages, std::vector<std::string>{"en"}, "auto_languages"); }}}},
      {"known call applications", "known_apps_version = 1\n", "{}",
       {{"left out", "", [&](const config::Config& c) { return is(c.call_detection.apps, config::Config{}.call_detection.apps, "apps"); }},
        {"the older default", old_apps, [&](const config::Config& c) { return is(c.call_detection.apps, version_zero_apps, "apps"); }},
        {"another value", "apps = [\"zoom.us\"]\n",
         [&](const config::Config& c) { return is(c.call_detection.apps, std::vector<std::string>{"zoom.us"}, "apps"); }}}},
      {"call offers", "offers_default_version = 1\n", "{}",
       {{"left out", "", [&](const config::Config& c) { return is(c.call_detection.enabled, true, "enabled"); }},
        {"the older default of an old first launch", "enabled = false\n", [&](const config::Config& c) { return is(c.call_detection.enabled, false, "enabled"); }},
        {"another value", "enabled = true\n", [&](const config::Config& c) { return is(c.call_detection.enabled, true, "enabled"); }}}},
  };
  {
    std::vector<std::string_view> covered;
    for (const Row& row : rows) covered.push_back(row.migration);
    EXPECT_EQ(covered, config::Config::migrations()) << "a start-up migration needs its rows here";
  }
  for (const Row& row : rows)
    for (const Form& form : row.forms) {
      SCOPED_TRACE(row.migration + ", " + form.what);
      std::string text = settled;
      std::string as = row.as;
      as.replace(as.find("{}"), 2, form.line);
      text.replace(text.find(row.made), row.made.size(), as);
      config::CALL_OFFERS_TURNED_ON_BY_MIGRATION = false;
      const config::Config c = migrate(text);
      EXPECT_EQ(form.check(c), "");
      const std::string after = read_text(path);
      if (form.kept && !form.line.empty()) EXPECT_NE(after.find(form.line), std::string::npos) << after;
      auto reread = config::Config::load_strict_from(path);
      ASSERT_TRUE(reread);
      EXPECT_EQ(form.check(*reread), "") << after;
      EXPECT_FALSE(config::CALL_OFFERS_TURNED_ON_BY_MIGRATION);
      config::Config::load_with_migrations_from(path);
      EXPECT_EQ(read_text(path), after) << "the second start changed the file";
    }
}

TEST_F(ConfigMigrate, ReadOnlyFileIsMigratedInMemoryAndAgainNextTime) {
  std::string text = settled;
  text.replace(text.find("offers_default_version = 1"), 26, "enabled = false\noffers_default_version = 0");
  write_text(path, text);
  fs::permissions(path, fs::perms::owner_read);
  for (int start = 0; start < 2; ++start) {
    config::Config c = config::Config::load_with_migrations_from(path);
    EXPECT_EQ(c.call_detection.offers_default_version, 1u);
    EXPECT_FALSE(c.call_detection.enabled);
    EXPECT_EQ(read_text(path), text);
  }
}

TEST_F(ConfigMigrate, PendingTextIsWrittenAtomically) {
  std::string text = settled;
  text.replace(text.find("offers_default_version = 1"), 26, "offers_default_version = 0");
  write_text(path, text);
  struct stat before{};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  config::Config::load_with_migrations_from(path);
  struct stat after{};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_NE(before.st_ino, after.st_ino);  // replaced by rename, never truncated in place
  EXPECT_EQ(after.st_mode & 0777, 0600u);
}

// A change made while the migration ran is the user's: the file keeps it, the record
// still carries the migration, and the next start migrates the user's text.
TEST_F(ConfigMigrate, AFileChangedJustBeforeTheWriteKeepsTheChange) {
  std::string text = settled;
  text.replace(text.find("offers_default_version = 1"), 26, "enabled = false\noffers_default_version = 0");
  std::string mine = text;
  mine.replace(mine.find("shortcut_enabled = true"), 23, "shortcut_enabled = false # mine");
  {
    bool reached = false;
    config::seam::ScopedHook hook([&](std::string_view point) {
      if (point != "migrate.before_replace") return;
      reached = true;
      write_text(path, mine);
    });
    config::Config c = migrate(text);
    ASSERT_TRUE(reached);
    EXPECT_EQ(read_text(path), mine);
    EXPECT_EQ(entries(), std::set<std::string>{"config.toml"}) << "no temporary file is left";
    EXPECT_FALSE(c.call_detection.enabled);
    EXPECT_EQ(c.call_detection.offers_default_version, 1u);
  }
  config::Config next = config::Config::load_with_migrations_from(path);
  EXPECT_FALSE(next.palette.shortcut_enabled);
  std::string after = read_text(path);
  EXPECT_NE(after.find("shortcut_enabled = false # mine\n"), std::string::npos) << after;
  EXPECT_NE(after.find("enabled = false\noffers_default_version = 1\n"), std::string::npos) << after;
}

// A migrated text that would not read back as settings, whether it is not TOML or
// holds a value of the wrong type, is never written; the migration stays in memory.
TEST_F(ConfigMigrate, AMigratedTextThatDoesNotReadBackIsNotWritten) {
  std::string text = settled;
  text.replace(text.find("offers_default_version = 1"), 26, "enabled = false\noffers_default_version = 0");
  const std::pair<std::string, std::function<void(std::string&)>> cases[] = {
      {"a table defined twice", [](std::string& t) { t += "[call_detection]\n"; }},
      {"a number as text",
       [](std::string& t) { t.replace(t.find("offers_default_version = 1"), 26, "offers_default_version = \"1\""); }},
  };
  for (const auto& [name, spoil] : cases) {
    config::seam::ScopedFilter filter(spoil);
    config::Config c = migrate(text);
    EXPECT_EQ(read_text(path), text) << name;
    EXPECT_EQ(entries(), std::set<std::string>{"config.toml"}) << name;
    EXPECT_EQ(c.call_detection.offers_default_version, 1u) << name;
  }
  config::Config::load_with_migrations_from(path);
  EXPECT_NE(read_text(path).find("offers_default_version = 1\n"), std::string::npos) << read_text(path);
}

TEST_F(ConfigMigrate, SymlinkedConfigIsNotRewritten) {
  std::string text = settled;
  text.replace(text.find("offers_default_version = 1"), 26, "offers_default_version = 0");
  write_text(dir / "real.toml", text);
  fs::create_symlink(dir / "real.toml", path);
  config::Config c = config::Config::load_with_migrations_from(path);
  EXPECT_EQ(c.call_detection.offers_default_version, 1u);
  EXPECT_EQ(read_text(dir / "real.toml"), text);
  EXPECT_TRUE(fs::is_symlink(path));
}

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

TEST(ConfigMigrateMarkers, MarkersInAnyTomlFormCount) {
  test_support::TempDir dir;
  test_support::ScopedEnv home("HOME", dir.path().string());
  auto path = dir / "config.toml";
  // Dotted and inline forms of the one-time markers: nothing may run again.
  const std::string text =
      "live_transcript.recording_sidecar = false\n"
      "live_transcript.recording_sidecar_default_migrated = true\n"
      "transcription = { auto_languages = [\"es\", \"en\"], auto_languages_default_migrated = true }\n"
      "summarization.engine=\"ollama\"\n"
      "[call_detection] # versions\n"
      "known_apps_version = 1\n"
      "offers_default_version = 1\n"
      "[palette]\n";
  test_support::write_text(path, text);
  config::Config c = config::Config::load_with_migrations_from(path);
  EXPECT_FALSE(c.live_transcript.recording_sidecar);
  EXPECT_EQ(c.transcription.auto_languages, (std::vector<std::string>{"es", "en"}));
  EXPECT_EQ(c.summarization.engine, "ollama");
  EXPECT_EQ(test_support::read_text(path), text);
}

TEST(ConfigMigrateMarkers, InlineSectionSkipsTheEdit) {
  test_support::TempDir dir;
  test_support::ScopedEnv home("HOME", dir.path().string());
  auto path = dir / "config.toml";
  const std::string text =
      "live_transcript = { recording_sidecar = false }\n"
      "transcription = { auto_languages_default_migrated = true }\n"
      "[summarization]\nengine = \"ollama\"\n"
      "[call_detection]\nknown_apps_version = 1\noffers_default_version = 1\n[palette]\n";
  test_support::write_text(path, text);
  config::Config c = config::Config::load_with_migrations_from(path);
  // The sidecar migration cannot edit an inline table, so it leaves file and record alone.
  EXPECT_FALSE(c.live_transcript.recording_sidecar);
  EXPECT_EQ(test_support::read_text(path), text);
}

}  // namespace
}  // namespace orvane
