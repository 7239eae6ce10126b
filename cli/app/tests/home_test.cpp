// Which home `pellum` works in: the one installed beside `pellum-app` works in the
// desktop's home unless the variables name other places, any other keeps ~/.orvane, and
// `pellum paths` says which and why. Then the hand-over of `pellum record` to a running
// desktop program, against a stand-in that answers the queue as the program does.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <vector>
#include <thread>

#include <nlohmann/json.hpp>

#include "commands/record_handover.hpp"
#include "program.hpp"
#include "support_audio.hpp"
#include "orvane/base/data_files.hpp"
#include "orvane/base/path_variables.hpp"
#include "orvane/base/util/file_lock.hpp"
#include "orvane/config/path_settings.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::cli_app {
namespace home_test {

namespace fs = std::filesystem;
namespace control = dictation::desktop_control;
using namespace std::chrono_literals;
using testing::Home;
using testing::Outcome;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// `pellum` linked into a folder of its own, with a `pellum-app` beside it when asked.
fs::path install(const Home& home, bool with_desktop) {
  const fs::path bin = home.root() / (with_desktop ? "installed/bin" : "alone/bin");
  if (fs::exists(bin / "pellum")) return bin / "pellum";
  fs::create_directories(bin);
  if (::link(PELLUM_BINARY, (bin / "pellum").c_str()) != 0) fs::copy_file(PELLUM_BINARY, bin / "pellum");
  if (with_desktop) test_support::write_script(bin / "pellum-app", "exit 0");
  return bin / "pellum";
}

TEST(Home, ThePellumBesideTheDesktopWorksInItsHomeAndPathsSaysWhy) {
  Home home;
  const fs::path desktop_home = home.root() / ".pellum";
  const std::map<std::string, std::string> unset = {
      {"ORVANE_DATA_DIR", ""},
      {"ORVANE_HOME", ""},
      {"ORVANE_CONFIG_PATH", ""},
      {"XDG_CONFIG_HOME", (home.root() / ".config").string()}};
  struct Case {
    std::string name;
    bool beside_desktop;
    bool variables;
    fs::path data;
    fs::path config;
    std::string source;
    std::string why;
  } cases[] = {
      {"beside pellum-app", true, false, desktop_home, desktop_home / "config.toml", "desktop",
       "the desktop program's home " + desktop_home.string() + ": this pellum is installed beside " +
           (home.root() / "installed/bin/pellum-app").string()},
      {"beside pellum-app, the variables win", true, true, home.data(), home.config(), "variables",
       home.data().string() + ", as ORVANE_DATA_DIR"},
      {"another pellum", false, false, home.root() / ".orvane", home.root() / ".config/orvane/config.toml", "default",
       "the default " + (home.root() / ".orvane").string() + ": ORVANE_DATA_DIR is not set"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    home.use_program(install(home, c.beside_desktop));
    const auto env = c.variables ? std::map<std::string, std::string>{} : unset;
    const Outcome text = home.run({"paths"}, env);
    ASSERT_EQ(text.code(), 0) << text.err;
    EXPECT_TRUE(text.out.starts_with("config_path: " + c.config.string() + "\norvane_dir: " + c.data.string() + "\n"))
        << text.out;
    EXPECT_TRUE(text.err.starts_with("pellum paths: " + c.why)) << text.err;
    const Outcome json = home.run({"paths", "--json"}, env);
    const auto data = nlohmann::json::parse(json.out, nullptr, false)["data"];
    EXPECT_EQ(data.value("orvane_dir", ""), c.data.string()) << json.out;
    EXPECT_EQ(data.value("home_source", ""), c.source) << json.out;
    EXPECT_TRUE(data.value("home_reason", "").starts_with(c.why)) << json.out;
    EXPECT_EQ(json.err, "");
  }
  // Another `pellum` names the desktop's library once there is one, and how to reach it.
  fs::create_directories(desktop_home);
  const Outcome hint = home.run({"paths"}, unset);
  EXPECT_TRUE(has(hint.err, "The desktop program keeps its library in " + desktop_home.string() +
                                "; to work in it, run: export ORVANE_DATA_DIR="))
      << hint.err;
}

// Every variable `paths` can name as the reason for a place, set alone or none at all,
// on the pellum `make install` lays beside pellum-app and on one alone: what it says names
// a variable as set only when it is (an unset one only as not set, or in a command it
// suggests), and names the one that chose the data directory and the settings file. The
// rows are the declared path variables and the state home.
TEST(Home, PathsSaysTrulyWhichVariableChoseEachPlace) {
  Home home;
  const fs::path prefix = home.root() / "prefix";
  ASSERT_EQ(orvane::test_support::run_tool({"/usr/bin/cmake", "--install", PELLUM_BUILD_DIR, "--prefix", prefix.string()}),
            "");
  std::vector<std::string> variables = {"ORVANE_HOME"};
  for (const auto& variable : base::path_variables)
    if (variable.name != "HOME") variables.emplace_back(variable.name);
  std::map<std::string, std::string> unset;
  for (const std::string& name : variables) unset[name] = "";
  // What a sentence may say of a variable that is not set.
  const auto claims_of = [](std::string said, const std::string& name) {
    for (const std::string& allowed :
         {name + " is not set", "neither " + name + " nor ", " nor " + name + " is set", " " + name + "="})
      for (auto at = said.find(allowed); at != std::string::npos; at = said.find(allowed))
        said.erase(at, allowed.size());
    return has(said, name);
  };
  // What a set variable chose, as `paths` must say it; none: it chooses neither place.
  const std::map<std::string, std::string> chose = {
      {"ORVANE_DATA_DIR", ", as ORVANE_DATA_DIR says"},
      {"ORVANE_CONFIG_PATH", ": ORVANE_CONFIG_PATH names it."},
      {"XDG_CONFIG_HOME", ": ORVANE_CONFIG_PATH is not set, and XDG_CONFIG_HOME names its folder."},
  };
  std::vector<std::optional<std::string>> rows = {std::nullopt};
  for (const std::string& name : variables) rows.emplace_back(name);
  const fs::path alone = install(home, false);
  for (const fs::path& program : {prefix / "bin" / "pellum", alone}) {
    home.use_program(program);
    for (const auto& row : rows) {
      SCOPED_TRACE(program.string() + (row ? ", " + *row + " set" : ", no variable set"));
      auto env = unset;
      if (row) env[*row] = (home.root() / ("set-" + std::to_string(row->size()))).string();
      const Outcome text = home.run({"paths"}, env);
      ASSERT_EQ(text.code(), 0) << text.err;
      const auto data = nlohmann::json::parse(home.run({"paths", "--json"}, env).out, nullptr, false)["data"];
      const std::string said =
          text.err + "\n" + data.value("home_reason", "") + "\n" + data.value("config_reason", "");
      for (const std::string& name : variables)
        if (name != row) EXPECT_FALSE(claims_of(said, name)) << name << " is not set:\n" << said;
      // Beside pellum-app, with none of its own variables set, the desktop's home and
      // settings file are this pellum's, whatever XDG_CONFIG_HOME says.
      const bool desktop = program != alone &&
                           (!row || (*row != "ORVANE_DATA_DIR" && *row != "ORVANE_HOME" && *row != "ORVANE_CONFIG_PATH"));
      if (desktop) EXPECT_TRUE(has(said, ": the desktop program's, in its home.")) << said;
      if (row && chose.contains(*row) && !desktop) EXPECT_TRUE(has(said, chose.at(*row))) << said;
    }
  }
}

// A settings file where the person may have written one, which this pellum does not
// read, is named by `paths` and `health` beside the one it reads.
TEST(Home, PathsAndHealthNameASettingsFileThatIsNotRead) {
  Home home;
  const fs::path ordinary = home.root() / ".config/orvane/config.toml";
  const fs::path desktop = home.root() / ".pellum/config.toml";
  const std::map<std::string, std::string> unset = {
      {"ORVANE_DATA_DIR", ""},
      {"ORVANE_HOME", ""},
      {"ORVANE_CONFIG_PATH", ""},
      {"XDG_CONFIG_HOME", (home.root() / ".config").string()}};
  for (const fs::path& file : {ordinary, desktop}) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "output_dir = \"" << (home.root() / "written").string() << "\"\n";
  }
  struct Case {
    bool beside_desktop;
    fs::path read, unread;
  } cases[] = {{true, desktop, ordinary}, {false, ordinary, desktop}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.read);
    home.use_program(install(home, c.beside_desktop));
    const std::string note =
        "the settings file " + c.unread.string() + " exists but is not read: this pellum reads " + c.read.string() + ".";
    const Outcome text = home.run({"paths"}, unset);
    ASSERT_EQ(text.code(), 0) << text.err;
    EXPECT_TRUE(has(text.err, "\npellum paths: Note: " + note + "\n")) << text.err;
    const auto data = nlohmann::json::parse(home.run({"paths", "--json"}, unset).out, nullptr, false)["data"];
    EXPECT_EQ(data["unread_config_paths"], nlohmann::json::array({c.unread.string()})) << data.dump();
    const Outcome health = home.run({"health"}, unset);
    EXPECT_TRUE(has(health.err, "  ! Settings file\n    " + note + "\n")) << health.err;
  }
  // With neither file there, nothing is named.
  fs::remove(ordinary);
  fs::remove(desktop);
  home.use_program(install(home, false));
  const Outcome quiet = home.run({"paths"}, unset);
  EXPECT_FALSE(has(quiet.err, "Note:")) << quiet.err;
}

// A meetings folder written "~/…" is in the home; a relative one is refused with the
// reason by the commands that read the settings, before anything is made.
TEST(Home, TheMeetingsFolderSettingIsInTheHomeOrRefused) {
  Home home;
  home.write_config("output_dir = \"~/notes-here\"\n");
  const Outcome paths = home.run({"paths"});
  ASSERT_EQ(paths.code(), 0) << paths.err;
  EXPECT_TRUE(has(paths.out, "\noutput_dir: " + (home.root() / "notes-here").string() + "\n")) << paths.out;

  home.write_config("output_dir = \"notes-here\"\n");
  const std::string why = "Error: the meetings folder \"notes-here\" (output_dir in " + home.config().string() +
                          ") is a relative path, so it would be another folder in every folder pellum is started "
                          "from; write it as an absolute path or begin it with ~/\n";
  for (const auto& args : std::vector<std::vector<std::string>>{{"paths"}, {"list"}, {"meetings-root"}}) {
    const Outcome run = home.run(args);
    EXPECT_EQ(run.code(), 1) << args[0];
    EXPECT_EQ(run.err, why) << args[0];
    EXPECT_EQ(run.out, "") << args[0];
  }
  EXPECT_FALSE(fs::exists(fs::current_path() / "notes-here"));
}

// Every path setting the schema declares follows the meetings folder's rule: "~/…" is
// in the home, a relative value is refused with its key and the reason before anything
// is made (the model folder and the knowledge base were taken from the working folder).
TEST(Home, EveryPathSettingIsInTheHomeOrRefused) {
  Home home;
  home.run_in(home.root());
  for (std::string key : config::path_setting_keys()) {
    SCOPED_TRACE(key);
    const bool list = key.ends_with("[]");
    if (list) key.resize(key.size() - 2);
    const auto setting = [&](const std::string& value) {
      const std::string written = list ? "[\"" + value + "\"]" : "\"" + value + "\"";
      const auto dot = key.rfind('.');
      home.write_config(dot == std::string::npos
                            ? key + " = " + written + "\n"
                            : "[" + key.substr(0, dot) + "]\n" + key.substr(dot + 1) + " = " + written + "\n");
    };
    setting("~/kept");
    const Outcome homed = home.run({"paths"});
    EXPECT_EQ(homed.code(), 0) << homed.err;
    setting("kept");
    const Outcome refused = home.run({"paths"});
    EXPECT_EQ(refused.code(), 1);
    EXPECT_EQ(refused.err, "Error: the " + std::string(key == "output_dir" ? "meetings folder" : "path") +
                               " \"kept\" (" + key + (list ? "[0]" : "") + " in " + home.config().string() +
                               ") is a relative path, so it would be another folder in every folder pellum is "
                               "started from; write it as an absolute path or begin it with ~/\n");
    EXPECT_FALSE(fs::exists(home.root() / "kept"));
  }
}

// Every variable that names a place: "~/…" is in the home; a relative value, or an empty
// HOME, is refused with the variable's name and the reason, where the program moved to
// another home without a word (ORVANE_DATA_DIR) or read the working folder.
TEST(Home, EveryPathVariableIsInTheHomeOrRefused) {
  Home home;
  for (const auto& variable : base::path_variables) {
    const std::string name(variable.name);
    const Outcome refused = home.run({"paths"}, {{name, "kept/here"}});
    EXPECT_EQ(refused.code(), 1) << name;
    EXPECT_TRUE(refused.err.starts_with("Error: " + name + " \"kept/here\" is a relative path")) << refused.err;
    EXPECT_EQ(refused.out, "") << name;
  }
  const Outcome empty_home = home.run({"paths"}, {{"HOME", ""}});
  EXPECT_EQ(empty_home.code(), 1);
  EXPECT_TRUE(empty_home.err.starts_with("Error: HOME is set but empty")) << empty_home.err;

  const Outcome moved = home.run({"paths"}, {{"ORVANE_DATA_DIR", "~/data2"}, {"ORVANE_CONFIG_PATH", "~/nowhere.toml"}});
  ASSERT_EQ(moved.code(), 0) << moved.err;
  EXPECT_TRUE(has(moved.out, "\norvane_dir: " + (home.root() / "data2").string() + "\n")) << moved.out;
  EXPECT_TRUE(moved.out.starts_with("config_path: " + (home.root() / "nowhere.toml").string() + "\n")) << moved.out;
  EXPECT_TRUE(has(moved.err, "pellum paths: Note: the settings file " + (home.root() / "nowhere.toml").string() +
                                 " that ORVANE_CONFIG_PATH names does not exist, so the defaults are in use.\n"))
      << moved.err;
}

TEST(Home, OnlyOptionsARequestCarriesAreHandedOver) {
  cli_tree::Record plain;
  plain.title = "Standup";
  plain.call = true;
  plain.language = "de";
  EXPECT_TRUE(options_kept_here(plain).empty());
  cli_tree::Record local;
  local.context = "budget";
  local.source = {"mic"};
  local.template_ = "standup";
  EXPECT_EQ(options_kept_here(local), (std::vector<std::string_view>{"--context", "--source", "--template"}));
}

// The desktop program's side of the queue, run by a thread of this test: the program's
// instance lock held, a fresh heartbeat under this process's pid, and each request
// answered as `answer` says.
class HandOver : public ::testing::Test {
 protected:
  test_support::TempDir dir;
  test_support::ScopedEnv data{"ORVANE_DATA_DIR", dir.path().string()};
  std::optional<base::util::FileLock> running;
  void SetUp() override {
    auto taken = base::util::FileLock::take(dir.path() / base::data_files::desktop_instance_lock, 0ms);
    ASSERT_TRUE(taken) << taken.error().text();
    running.emplace(std::move(*taken));
    ASSERT_TRUE(control::write_desktop_app_status(control::current_desktop_app_status()));
  }
};

TEST_F(HandOver, TheProgramsAnswerIsTheCommandsResult) {
  struct Case {
    std::string name;
    bool accepted;
    std::string detail;
  } cases[] = {
      {"accepted", true, "Recording request accepted by the running Pellum desktop app."},
      {"refused", false, "Already recording (another process, PID 4242)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<control::StartRecordingRequest> seen;
    std::thread desktop([&] {
      for (int i = 0; i < 200 && !seen; ++i) {
        for (const auto& claimed : control::claim_pending_requests("1")) {
          seen = claimed.request.action;
          ASSERT_TRUE(control::write_response({claimed.request.id, {}, c.accepted, c.detail}));
          ASSERT_TRUE(control::finish_claimed_request(claimed.path));
        }
        std::this_thread::sleep_for(20ms);
      }
    });
    const control::StartRecordingRequest asked{storage::RecordingMode::Meeting, "call", "Standup", false, "de"};
    const auto result = hand_over_recording(test_support::own_pid(), asked, {.answer_within = 10s, .poll = 10ms});
    desktop.join();
    EXPECT_EQ(seen, asked);
    EXPECT_EQ(result.has_value(), c.accepted);
    if (!result) {
      EXPECT_EQ(result.error().message(), c.detail);
    }
    EXPECT_TRUE(fs::is_empty(control::responses_dir())) << "the answer is read once";
  }
}

TEST_F(HandOver, ARequestNobodyTookIsWithdrawnAndOneTakenIsReported) {
  const control::StartRecordingRequest asked{};
  const auto unanswered = hand_over_recording(test_support::own_pid(), asked, {.answer_within = 300ms, .poll = 10ms});
  ASSERT_FALSE(unanswered);
  EXPECT_TRUE(has(unanswered.error().message(), "Nothing was recorded: the running Pellum program did not answer"))
      << unanswered.error().message();
  EXPECT_TRUE(fs::is_empty(control::requests_dir())) << "it can never start a recording later";

  std::atomic<bool> taken = false;
  std::thread desktop([&] {
    for (int i = 0; i < 200 && !taken; ++i) {
      taken = !control::claim_pending_requests("1").empty();
      std::this_thread::sleep_for(10ms);
    }
  });
  const auto claimed = hand_over_recording(test_support::own_pid(), asked, {.answer_within = 1s, .poll = 10ms});
  desktop.join();
  ASSERT_FALSE(claimed);
  EXPECT_TRUE(has(claimed.error().message(), "The recording request was taken but")) << claimed.error().message();
}

}  // namespace home_test
}  // namespace orvane::cli_app
