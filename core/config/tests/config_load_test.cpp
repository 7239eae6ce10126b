#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <optional>

#include "load_warning.hpp"
#include "orvane/config/config.hpp"
#include "orvane/test_support/captured_log.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::read_text;
using test_support::write_text;

class ConfigLoad : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedEnv home{"HOME", dir.path().string()};
  ScopedEnv data{"ORVANE_DATA_DIR", (dir / "data").string()};
  fs::path path = dir / "config.toml";

  std::vector<fs::path> copies() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir.path()))
      if (e.path().filename().string().starts_with("config.toml.invalid-")) out.push_back(e.path());
    return out;
  }
};

TEST(ConfigPaths, EnvironmentOverrides) {
  struct Case {
    std::optional<std::string> home, data_dir, config_path, xdg;
    std::string want_data, want_config;
  };
  const Case cases[] = {
      {"/h", std::nullopt, std::nullopt, std::nullopt, "/h/.orvane", "/h/.config/orvane/config.toml"},
      {"/h", "/srv/x", std::nullopt, std::nullopt, "/srv/x", "/h/.config/orvane/config.toml"},
      {"/h", "data", std::nullopt, std::nullopt, "/h/.orvane", "/h/.config/orvane/config.toml"},
      {"/h", "", "", "", "/h/.orvane", "/h/.config/orvane/config.toml"},
      {"/h", std::nullopt, "rel/c.toml", "/x", "/h/.orvane", "rel/c.toml"},
      {"/h", std::nullopt, std::nullopt, "/x", "/h/.orvane", "/x/orvane/config.toml"},
      {"", std::nullopt, std::nullopt, std::nullopt, ".orvane", ".config/orvane/config.toml"},
  };
  for (const auto& c : cases) {
    ScopedEnv h("HOME", c.home), d("ORVANE_DATA_DIR", c.data_dir), p("ORVANE_CONFIG_PATH", c.config_path),
        x("XDG_CONFIG_HOME", c.xdg);
    EXPECT_EQ(base::data_dir(), fs::path(c.want_data));
    EXPECT_EQ(config::Config::config_path(), fs::path(c.want_config));
  }
}

TEST(ConfigPaths, DefaultOutputDirFollowsHome) {
  ScopedEnv h("HOME", "/Users/ada");
  EXPECT_EQ(config::Config{}.output_dir, fs::path("/Users/ada/meetings"));
  ScopedEnv empty("HOME", "");
  EXPECT_EQ(config::Config{}.output_dir, fs::path("meetings"));
}

// "~/" is the home in every path setting, scalar, optional or listed; only "~" alone or
// followed by "/" is.
TEST_F(ConfigLoad, PathSettingsBeginningWithTildeAreInTheHome) {
  const fs::path home = dir.path();
  write_text(path,
             "output_dir = \"~/notes-here\"\n[daily_notes]\npath = \"~//daily\"\n[knowledge]\npath = \"~\"\n"
             "[vault]\npath = \"~other/vault\"\n[watch]\npaths = [\"~/in\", \"/srv/~/in\"]\n"
             "[mobile_capture]\ninbox = \"~/phone\"\n[security]\nallowed_audio_dirs = [\"a~/b\", \"~/audio\"]\n"
             "[transcription]\nmodel_path = \"~/models\"\n");
  auto loaded = config::Config::load_strict_from(path);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->output_dir, home / "notes-here");
  EXPECT_EQ(loaded->daily_notes.path, home / "daily");
  EXPECT_EQ(loaded->knowledge.path, home);
  EXPECT_EQ(loaded->vault.path, fs::path("~other/vault"));
  EXPECT_EQ(loaded->watch.paths, (std::vector<fs::path>{home / "in", "/srv/~/in"}));
  EXPECT_EQ(loaded->mobile_capture.inbox, home / "phone");
  EXPECT_EQ(loaded->security.allowed_audio_dirs, (std::vector<fs::path>{"a~/b", home / "audio"}));
  EXPECT_EQ(loaded->transcription.model_path, home / "models");

  // A save that changes another setting keeps what the user wrote.
  loaded->summarization.engine = "ollama";
  ASSERT_TRUE(loaded->save_to(path));
  const std::string saved = read_text(path);
  EXPECT_NE(saved.find("output_dir = \"~/notes-here\""), std::string::npos) << saved;
  EXPECT_NE(saved.find("paths = [\"~/in\", \"/srv/~/in\"]"), std::string::npos) << saved;
}

TEST_F(ConfigLoad, MissingFileGivesDefaultsAndWritesNothing) {
  auto loaded = config::Config::load_strict_from(path);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, config::Config{});
  EXPECT_EQ(loaded->summarization.engine, "none");  // no file: no load adjustments
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(config::Config::load_from(path), config::Config{});
  EXPECT_FALSE(config::Config::load_problem() && config::Config::load_problem()->path == path);
}

TEST_F(ConfigLoad, StrictMessages) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"output_dir = 5\n", "Pellum config exists but is malformed at line 1, column 14."},
      {"a = 1\nb = 2\nc = \"é\" x\n", "Pellum config exists but is malformed at line 3, column 9."},
      {"[privacy]\nhide_from_screen_share = \"yes\"\n", "Pellum config exists but is malformed at line 2, column 26."},
      {"=\n", "Pellum config exists but is malformed at line 1, column 1."},
  };
  for (const auto& c : cases) {
    write_text(path, c.text);
    auto loaded = config::Config::load_strict_from(path);
    ASSERT_FALSE(loaded) << c.text;
    EXPECT_EQ(loaded.error().message(), c.message) << c.text;
  }
}

TEST_F(ConfigLoad, UnreadableFiles) {
  fs::create_symlink(dir / "nowhere.toml", path);
  EXPECT_EQ(config::Config::load_strict_from(path).error().message(), "Pellum config could not be read safely (NotFound).");
  EXPECT_EQ(config::Config::load_from(path), config::Config{});
  EXPECT_TRUE(copies().empty());
  ASSERT_TRUE(config::Config::load_problem());
  EXPECT_FALSE(config::Config::load_problem()->kept_as);
  fs::remove(path);

  fs::create_directory(path);
  EXPECT_EQ(config::Config::load_strict_from(path).error().message(), "Pellum config could not be read safely (IsADirectory).");
  fs::remove(path);

  write_text(path, "output_dir = \"\xff\"\n");
  EXPECT_EQ(config::Config::load_strict_from(path).error().message(), "Pellum config could not be read safely (InvalidData).");
  config::Config::load_from(path);
  EXPECT_EQ(copies().size(), 1u);  // copies are made from bytes
}

TEST_F(ConfigLoad, FifoIsRefusedInsteadOfBlocking) {
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  auto loaded = config::Config::load_strict_from(path);
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(std::holds_alternative<config::ConfigLoadError::Unreadable>(loaded.error().reason));
}

TEST_F(ConfigLoad, LenientLoadKeepsOneByteIdenticalCopy) {
  const std::string bad = "[recording\nsilence_threshold = 3\n";
  write_text(path, bad);
  config::Config first = config::Config::load_from(path);
  EXPECT_EQ(first, config::Config{});
  EXPECT_EQ(read_text(path), bad);  // the bad file itself is untouched
  auto kept = copies();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(read_text(kept[0]), bad);
  EXPECT_EQ(fs::status(kept[0]).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  auto problem = config::Config::load_problem();
  ASSERT_TRUE(problem);
  EXPECT_EQ(problem->path, path);
  EXPECT_EQ(problem->message, "Pellum config exists but is malformed at line 1, column 11.");
  EXPECT_EQ(problem->kept_as, kept[0]);

  config::Config::load_from(path);  // same content: the existing copy is found, none added
  EXPECT_EQ(copies().size(), 1u);

  write_text(path, "[recording\n# another bad text\n");  // different text in the same second gets "-1"
  config::Config::load_from(path);
  EXPECT_EQ(copies().size(), 2u);

  write_text(path, "");
  config::Config::load_from(path);
  EXPECT_FALSE(config::Config::load_problem());  // a successful load clears the slot
}

// Runs `body` on a thread with a 256 KiB stack: loading settings must not depend on a
// deep stack, whatever the file holds.
void on_small_stack(const std::function<void()>& body) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 256u << 10), 0);
  pthread_t thread;
  auto run = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&body)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// A file the TOML editor could never save is no settings file: every load refuses it
// where the editor's parser does, whether toml++ alone would read it or would exhaust
// the stack trying.
TEST_F(ConfigLoad, TextsTheEditorRefusesAreMalformedWhereItSays) {
  constexpr std::size_t n = 100'000;
  struct Case {
    const char* name;
    std::string text;
    std::string at;  // "line L, column C"
  };
  const Case cases[] = {
      {"Unicode bare key", "[recording]\n\xCE\xBC = \"x\"\n", "line 2, column 1"},
      {"hexadecimal float", "[diarization]\nthreshold = 0x1.8p1\n", "line 2, column 13"},
      {"dotted key", repeat("a.", n) + "a = 1\n", "line 1, column 257"},
      {"table header", "# deep\n[" + repeat("a.", n) + "a]\n", "line 2, column 258"},
      {"array of tables", "[[" + repeat("a.", n) + "a]]\n", "line 1, column 259"},
      {"arrays under an unknown key", "[recording]\nunknown = " + repeat("[", n) + repeat("]", n) + "\n",
       "line 2, column 137"},
      {"inline tables under an unknown key", "x = " + repeat("{a=", n) + "1" + repeat("}", n) + "\n",
       "line 1, column 195"},
      // Each path is short enough alone; together they nest too deeply.
      {"header, then a dotted key", "[" + repeat("a.", 99) + "a]\n" + repeat("b.", 99) + "b = 1\n",
       "line 2, column 1"},
      // 4 MB, and the array's 50,000th element the 50,001st value: "x = [" is five
      // columns and every element two.
      {"one array of 2,000,000 integers", "x = [" + repeat("1,", 2'000'000) + "1]\n",
       "line 1, column " + std::to_string(6 + 2 * 49'999)},
      // The header is the first node, the value on line L the (L)th: "k49999 = " is nine columns.
      {"200,000 keys of one table", "[recording]\n" + [] {
         std::string keys;
         for (int i = 0; i < 200'000; ++i) keys += "k" + std::to_string(i) + " = 1\n";
         return keys;
       }(),
       "line 50001, column 10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(path, c.text);
    for (const auto& copy : copies()) fs::remove(copy);
    std::string strict;
    std::optional<config::Config> lenient;
    on_small_stack([&] {
      auto loaded = config::Config::load_strict_from(path);
      strict = loaded ? "loaded" : loaded.error().message();
      lenient = config::Config::load_from(path);
    });
    const std::string message = "Pellum config exists but is malformed at " + c.at + ".";
    EXPECT_EQ(strict, message);
    ASSERT_TRUE(lenient);
    EXPECT_EQ(*lenient, config::Config{});
    auto kept = copies();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(read_text(kept[0]), c.text);
    EXPECT_EQ(read_text(path), c.text);
    auto problem = config::Config::load_problem();
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->message, message);
    EXPECT_EQ(problem->kept_as, kept[0]);
  }
}

// TOML 1.1 forms load, and values toml++ alone reads otherwise load as the editor reads
// them: toml++ refuses numbers and fractions of a second longer than its buffers, and
// drops the sign of "-nan".
TEST_F(ConfigLoad, ValidFilesLoadAsTheEditorReadsThem) {
  const std::string zeros(200, '0');
  const std::string text =
      "[recording]\n"
      "silence_threshold = 0x" + zeros + "7  # hexadecimal, zero-padded\n"
      "device = \"USB \\x41\"\n"
      "sources = {\n  voice = \"mic\",\n  call = \"system\", # trailing comma\n}\n"
      "quiet_from = 22:30\n"
      "marker = 07:30:00." + std::string(100, '5') + "\n"
      "[diarization]\n"
      "threshold = 0.5" + zeros + "1\n"
      "stem_correlation_threshold = -nan\n"
      "[voice]\n"
      "match_threshold = nan # not -nan\n";
  write_text(path, text);
  auto loaded = config::Config::load_strict_from(path);
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(loaded->recording.silence_threshold, 7u);
  EXPECT_EQ(loaded->recording.device, "USB A");
  ASSERT_TRUE(loaded->recording.sources);
  EXPECT_EQ(loaded->recording.sources->voice, "mic");
  EXPECT_EQ(loaded->recording.sources->call, "system");
  EXPECT_EQ(loaded->diarization.threshold, 0.5f);
  // toml++ alone drops the sign of "-nan".
  EXPECT_TRUE(std::isnan(loaded->diarization.stem_correlation_threshold));
  EXPECT_TRUE(std::signbit(loaded->diarization.stem_correlation_threshold));
  EXPECT_TRUE(std::isnan(loaded->voice.match_threshold));
  EXPECT_FALSE(std::signbit(loaded->voice.match_threshold));

  // A value of the wrong type after a long one is still reported where it stands.
  write_text(path, "[recording]\nsources = { extra = 0x" + zeros + "1, voice = 5 }\n");
  loaded = config::Config::load_strict_from(path);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message(), "Pellum config exists but is malformed at line 2, column 234.");
}

TEST_F(ConfigLoad, ProblemSlotClearsByComponents) {
  write_text(path, "x = [\n");
  config::Config::load_from(path);
  config::clear_load_problem(dir / "other.toml");
  EXPECT_TRUE(config::Config::load_problem());
  config::clear_load_problem(fs::path(dir.path().string() + "//config.toml"));
  EXPECT_FALSE(config::Config::load_problem());
}

// A long-running program loads its settings many times a second: a broken file is
// warned about once per change of it, and again once it broke anew after a mend.
TEST_F(ConfigLoad, ABrokenFileIsWarnedAboutOncePerChange) {
  test_support::CapturedWarnings log;
  const auto warnings = [&] {
    const std::string text = log.text();
    std::size_t n = 0;
    for (auto at = text.find("could not safely load config"); at != std::string::npos;
         at = text.find("could not safely load config", at + 1))
      ++n;
    return n;
  };
  // Written a while ago, as a file the user left broken is.
  const auto write_settled = [&](const std::string& text) {
    write_text(path, text);
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::minutes(1));
  };
  const struct {
    const char* what;
    std::function<void()> change;
    std::size_t loads;
    std::size_t warned;
  } steps[] = {
      {"broken", [&] { write_settled("x = [\n"); }, 3, 1},
      {"broken otherwise", [&] { write_settled("[recording\n"); }, 2, 2},
      {"mended", [&] { write_settled(""); }, 1, 2},
      {"broken again as at first", [&] { write_settled("x = [\n"); }, 2, 3},
  };
  for (const auto& step : steps) {
    step.change();
    for (std::size_t i = 0; i < step.loads; ++i) (void)config::Config::load_from(path);
    EXPECT_EQ(warnings(), step.warned) << step.what << "\n" << log.text();
    EXPECT_EQ(config::Config::load_problem().has_value(), std::string_view(step.what) != "mended") << step.what;
  }
  // Every refusal still names its copy.
  ASSERT_TRUE(config::Config::load_problem());
  EXPECT_TRUE(config::Config::load_problem()->kept_as);
}

// The file a lenient load refuses stays in place: the warning never says it moved, and
// names the copy by its plain path.
TEST(ConfigLoadWarning, SaysTheFileWasLeftAsItIsAndWhereItsCopyIs) {
  const struct {
    std::optional<fs::path> kept;
    std::string_view warning;
  } cases[] = {
      {fs::path("/home/ana/.orvane/config.toml.invalid-1"),
       "could not safely load config at /home/ana/.orvane/config.toml: Pellum config exists but is malformed. Using "
       "defaults; the file was left as it is and not rewritten (a copy is at "
       "/home/ana/.orvane/config.toml.invalid-1)."},
      {std::nullopt,
       "could not safely load config at /home/ana/.orvane/config.toml: Pellum config exists but is malformed. Using "
       "defaults; the file was left as it is and not rewritten (no copy could be kept)."},
      {fs::path("/tmp/a \"quoted\" name"),
       "could not safely load config at /home/ana/.orvane/config.toml: Pellum config exists but is malformed. Using "
       "defaults; the file was left as it is and not rewritten (a copy is at /tmp/a \"quoted\" name)."},
  };
  for (const auto& c : cases) {
    const std::string warning = config::lenient_load_warning("/home/ana/.orvane/config.toml",
                                                             "Pellum config exists but is malformed.", c.kept);
    EXPECT_EQ(warning, c.warning);
    EXPECT_EQ(warning.find("Some("), std::string::npos);
  }
  // A message without a full stop is not cut.
  EXPECT_EQ(config::lenient_load_warning("/c.toml", "unreadable", std::nullopt),
            "could not safely load config at /c.toml: unreadable. Using defaults; the file was left as it is and not "
            "rewritten (no copy could be kept).");
}

TEST_F(ConfigLoad, BareRelativeNameKeepsNoCopy) {
  fs::path cwd = fs::current_path();
  fs::current_path(dir.path());
  write_text("bad.toml", "x = [\n");
  EXPECT_FALSE(config::keep_invalid_copy("bad.toml"));
  config::Config::load_from("bad.toml");
  EXPECT_FALSE(config::Config::load_problem()->kept_as);
  fs::current_path(cwd);
}

TEST_F(ConfigLoad, ResetSetsAsideOnlyUnusableFiles) {
  write_text(path, "[privacy]\nhide_from_screen_share = false\n");
  ASSERT_TRUE(config::Config::reset_invalid_at(path));
  EXPECT_TRUE(fs::exists(path));
  EXPECT_TRUE(copies().empty());

  write_text(path, "privacy = 5\n");
  config::Config::load_from(path);
  ASSERT_TRUE(config::Config::reset_invalid_at(path));
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(copies().size(), 1u);
  EXPECT_FALSE(config::Config::load_problem());
}

TEST_F(ConfigLoad, LoadAdjustments) {
  struct Case {
    std::string text;
    std::string engine;
    std::string key_env;
  };
  const Case cases[] = {
      {"[summarization]\nprovider = \"x\"\n", "auto", ""},
      {"[summarization]\nengine=\"ollama\"\n", "ollama", ""},  // no space before = still counts
      {"[summarization] # mine\nengine = \"ollama\"\n", "ollama", ""},
      {"summarization.engine = \"ollama\"\n", "ollama", ""},
      {"summarization = { engine = \"ollama\" }\n", "ollama", ""},
      {"[summarization]\nengine = \"none\"\nopenai_compatible_api_key_env = \"ORVANE_OPENAI_COMPATIBLE_API_KEY\"\n",
       "none", ""},
      {"[summarization]\nengine = \"none\"\nopenai_compatible_api_key_env = 'ORVANE_OPENAI_COMPATIBLE_API_KEY'\n",
       "none", "ORVANE_OPENAI_COMPATIBLE_API_KEY"},
      {"[summarization]\nengine = \"none\"\nopenai_compatible_api_key_env = \"MY_KEY\"\n", "none", "MY_KEY"},
  };
  for (const auto& c : cases) {
    write_text(path, c.text);
    auto loaded = config::Config::load_strict_from(path);
    ASSERT_TRUE(loaded) << c.text;
    EXPECT_EQ(loaded->summarization.engine, c.engine) << c.text;
    EXPECT_EQ(loaded->summarization.openai_compatible_api_key_env, c.key_env) << c.text;
  }
}

TEST_F(ConfigLoad, CountdownSnapsToOfferedValues) {
  const std::pair<int, int> cases[] = {{0, 0}, {2, 0}, {3, 5}, {12, 5}, {14, 5}, {15, 0},
                                       {16, 5}, {17, 5}, {18, 30}, {20, 30}, {30, 30}, {500, 30}};
  for (auto [in, want] : cases) {
    write_text(path, "[call_detection]\ncall_end_stop_countdown_secs = " + std::to_string(in) + "\n");
    auto loaded = config::Config::load_strict_from(path);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->call_detection.call_end_stop_countdown_secs, static_cast<std::uint64_t>(want)) << in;
  }
}

TEST_F(ConfigLoad, EnsureDirsBuildsThePrivateSkeleton) {
  config::Config config;
  config.output_dir = dir / "meetings";
  config.daily_notes.path = dir / "daily";
  ASSERT_TRUE(config.ensure_dirs());
  for (const char* sub : {"meetings", "meetings/memos", "data", "data/inbox", "data/inbox/processed",
                          "data/inbox/failed", "data/logs"})
    EXPECT_TRUE(fs::is_directory(dir / sub)) << sub;
  EXPECT_FALSE(fs::exists(dir / "daily"));  // daily notes are off
  EXPECT_TRUE(fs::is_regular_file(dir / "meetings/.metadata_never_index"));
  EXPECT_TRUE(fs::is_regular_file(dir / "data/.metadata_never_index"));
  EXPECT_EQ(fs::status(dir / "data").permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(dir / "data/logs").permissions() & fs::perms::all, fs::perms::owner_all);

  write_text(dir / "data/.metadata_never_index", "kept");
  ASSERT_TRUE(config.ensure_dirs());  // a second run changes nothing
  EXPECT_EQ(read_text(dir / "data/.metadata_never_index"), "kept");

  config.daily_notes.enabled = true;
  ASSERT_TRUE(config.ensure_dirs());
  EXPECT_TRUE(fs::is_directory(dir / "daily"));
}

TEST_F(ConfigLoad, DataFoldersAreOwnerOnlyAndNeverALink) {
  config::Config config;
  config.output_dir = dir / "meetings";
  auto mode_of = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; };
  const char* skeleton[] = {"", "inbox", "inbox/processed", "inbox/failed", "logs"};
  const std::pair<mode_t, const char*> masks[] = {{0000, "data-umask-000"}, {0022, "data-umask-022"}};
  for (const auto& [mask, name] : masks) {
    const fs::path data = dir / name;
    config.output_dir = dir / (std::string(name) + "-notes") / "meetings";
    ScopedEnv env("ORVANE_DATA_DIR", data.string());
    const mode_t old_mask = ::umask(mask);
    auto made = config.ensure_dirs();
    ::umask(old_mask);
    ASSERT_TRUE(made) << made.error().text();
    for (const char* sub : skeleton) EXPECT_EQ(mode_of(data / sub), fs::perms::owner_all) << mask << " " << sub;
    // The notes' folders too, and every parent made on the way to them.
    for (const fs::path& notes : {config.output_dir.parent_path(), config.output_dir, config.output_dir / "memos"})
      EXPECT_EQ(mode_of(notes), fs::perms::owner_all) << mask << " " << notes;
  }

  // A meetings folder the user made keeps the mode the user gave it; what is made in it
  // is private.
  const fs::path users = dir / "users-meetings";
  fs::create_directories(users);
  fs::permissions(users, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  config.output_dir = users;
  {
    ScopedEnv env("ORVANE_DATA_DIR", (dir / "data-umask-000").string());
    const mode_t old_mask = ::umask(0);
    auto made = config.ensure_dirs();
    ::umask(old_mask);
    ASSERT_TRUE(made) << made.error().text();
  }
  EXPECT_EQ(mode_of(users), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  EXPECT_EQ(mode_of(users / "memos"), fs::perms::owner_all);
  config.output_dir = dir / "meetings";

  // A data directory someone opened up is made private again.
  const fs::path wide = dir / "data-umask-022";
  fs::permissions(wide, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  {
    ScopedEnv env("ORVANE_DATA_DIR", wide.string());
    ASSERT_TRUE(config.ensure_dirs());
  }
  EXPECT_EQ(mode_of(wide), fs::perms::owner_all);

  // A folder of the data directory that is a link is refused, and nothing is made where
  // it points.
  const fs::path elsewhere = dir / "elsewhere";
  for (const char* sub : {"inbox", "inbox/failed", "logs"}) {
    SCOPED_TRACE(sub);
    const fs::path data = dir / "linked";
    fs::remove_all(data);
    fs::remove_all(elsewhere);
    fs::create_directories(elsewhere);
    fs::create_directories((data / sub).parent_path());
    fs::create_directory_symlink(elsewhere, data / sub);
    ScopedEnv env("ORVANE_DATA_DIR", data.string());
    auto made = config.ensure_dirs();
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().kind(), IoErrorKind::FilesystemLoop);
    EXPECT_TRUE(fs::is_empty(elsewhere));
  }

  // Where the data directory itself lives is the user's choice, a link included.
  fs::remove_all(elsewhere);
  fs::create_directories(elsewhere);
  fs::create_directory_symlink(elsewhere, dir / "data-link");
  ScopedEnv env("ORVANE_DATA_DIR", (dir / "data-link").string());
  ASSERT_TRUE(config.ensure_dirs());
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(elsewhere / "inbox" / "failed")));
}

TEST_F(ConfigLoad, EnsureDirsStopsAtTheFirstFailure) {
  config::Config config;
  config.output_dir = dir / "meetings";
  write_text(config.output_dir, "a file");
  ScopedEnv other("ORVANE_DATA_DIR", (dir / "fresh").string());
  EXPECT_FALSE(config.ensure_dirs());
  EXPECT_FALSE(fs::exists(dir / "fresh"));
}

}  // namespace
}  // namespace orvane
