// The installed `pellum`, run as a user runs it with every provider key variable exported:
// no program it starts on its roads gets one of them (`health`'s ffmpeg and calendar
// helper, `transcribe x.ogg`'s ffmpeg, the agent `resummarize --apply` runs, the
// post-record hook), while the rest of the user's environment reaches each as before.
// The keys are not taken from the list the program strips (that list would hold itself):
// they are every variable the variables' declaration says holds a provider key, and, for
// every setting of the schema that names a key's variable, its default and a name of the
// user's own. Each program is a spy that records its environment and does what the real
// one would be asked.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine_home.hpp"
#include "orvane/base/path_variables.hpp"
#include "orvane/base/text/lines.hpp"
#include "orvane/config/config.hpp"
#include "orvane/jobs/job_files.hpp"
#include "orvane/jobs/store.hpp"
#include "program.hpp"
#include "support_audio.hpp"

namespace orvane::cli_app {
namespace child_environment_test {

namespace fs = std::filesystem;
using testing::Home;
using testing::Outcome;
using testing::slurp;

// The spy's first lines: its environment, whole, in `reports` under its name and pid.
std::string recording(const fs::path& reports, const std::string& name) {
  const std::string report = (reports / name).string() + "-$$";
  return "env > \"" + report + ".part\" && mv \"" + report + ".part\" \"" + report + "\"\n";
}

// The provider key variables, as declared apart from the list under test: the variables
// the house's declaration says hold a provider key, and for each setting of the schema
// whose key names a key's variable ("…api_key_env"), its dotted key and its default.
struct DeclaredKeys {
  std::vector<std::string> variables;
  std::vector<std::pair<std::string, std::string>> settings;  // dotted key, default (may be empty)
};

DeclaredKeys declared_keys() {
  DeclaredKeys out;
  for (const auto& other : base::other_variables)
    if (other.holds == "a provider key") out.variables.emplace_back(other.name);
  const auto document = config::write_document(config::Config{});
  EXPECT_TRUE(document);
  const std::string text = document ? *document : std::string();
  std::string section;
  for (std::string_view line : base::text::lines(text)) {
    if (line.starts_with("[")) {
      section = std::string(line.substr(1, line.find(']') - 1));
      continue;
    }
    const auto eq = line.find(" = ");
    if (eq == std::string_view::npos || !line.substr(0, eq).ends_with("api_key_env")) continue;
    std::string value(line.substr(eq + 3));
    if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
    out.settings.emplace_back((section.empty() ? "" : section + ".") + std::string(line.substr(0, eq)), value);
    if (!value.empty()) out.variables.push_back(value);
  }
  return out;
}

// Each report's variables, by the report's name.
std::map<std::string, std::map<std::string, std::string>> reports_in(const fs::path& reports) {
  std::map<std::string, std::map<std::string, std::string>> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(reports, ec)) {
    if (entry.path().extension() == ".part") continue;
    auto& env = out[entry.path().filename().string()];
    const std::string text = slurp(entry.path());
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t end = std::min(text.find('\n', at), text.size());
      const std::string line = text.substr(at, end - at);
      if (const auto eq = line.find('='); eq != std::string::npos) env[line.substr(0, eq)] = line.substr(eq + 1);
      at = end + 1;
    }
  }
  return out;
}

TEST(ChildEnvironment, NoRoadOfTheProgramGivesAChildAProviderKey) {
  Home home;
  ASSERT_EQ(testing::set_up_engine_home(home), "");
  const orvane::test_support::ScopedEnv data("ORVANE_DATA_DIR", home.data().string());
  const fs::path prefix = home.root() / "prefix";
  ASSERT_EQ(orvane::test_support::run_tool({"/usr/bin/cmake", "--install", PELLUM_BUILD_DIR, "--prefix", prefix.string()}),
            "");
  home.use_program(prefix / "bin" / "pellum");

  const fs::path reports = home.root() / "reports";
  fs::create_directories(reports);
  const fs::path spies = home.root() / "spies";
  const fs::path ffmpeg = orvane::test_support::write_script(
      spies / "ffmpeg", recording(reports, "ffmpeg") + "exec /usr/bin/ffmpeg \"$@\"");
  const fs::path claude = orvane::test_support::write_script(
      spies / "claude", recording(reports, "agent") +
                            "cat > /dev/null\nprintf 'KEY POINTS:\\n- Receipts are due [0:01]\\n\\nACTION ITEMS:\\n- "
                            "Ann: file them\\n'");
  const fs::path hook = orvane::test_support::write_script(spies / "hook", recording(reports, "hook"));
  // The installed calendar helper answers as one without access would.
  orvane::test_support::write_script(prefix / "libexec" / "pellum" / "pellum-calsnap",
                                     recording(reports, "calsnap") + "echo denied");

  const fs::path notes = home.root() / "notes";
  fs::create_directories(notes);
  // Each setting that names a key's variable names one of the user's own.
  const DeclaredKeys declared = declared_keys();
  ASSERT_FALSE(declared.variables.empty());
  ASSERT_FALSE(declared.settings.empty());
  std::vector<std::string> keys = declared.variables;
  std::map<std::string, std::string> sections = {
      {"summarization", "engine = \"agent\"\nagent_command = \"" + claude.string() + "\"\n"},
      {"calendar", "enabled = true\n"},
      {"hooks", "post_record = \"" + hook.string() + "\"\n"},
  };
  for (const auto& [key, default_name] : declared.settings) {
    const auto dot = key.rfind('.');
    const std::string own = "MY_" + std::to_string(keys.size()) + "_KEY";
    sections[key.substr(0, dot)] += key.substr(dot + 1) + " = \"" + own + "\"\n";
    keys.push_back(own);
  }
  std::string settings = slurp(home.config());
  for (const auto& [section, lines] : sections) settings += "[" + section + "]\n" + lines;
  home.write_config(settings);
  ASSERT_TRUE(config::Config::load_strict_from(home.config()));

  std::map<std::string, std::string> env = {
      {"ORVANE_FFMPEG", ffmpeg.string()}, {"PELLUM_TEST_MARK", "kept"}, {"SPDLOG_LEVEL", "off"}};
  for (const std::string& key : keys) env[key] = "sk-secret-" + key;

  // health: ffmpeg -version and the calendar helper's --status.
  EXPECT_EQ(home.run({"health", "--json"}, env).err, "");

  // transcribe x.ogg: decoded through ffmpeg.
  const fs::path speech = home.root() / "speech.wav";
  const fs::path clip = home.root() / "x.ogg";
  orvane::test_support::speech_wav(speech, "Receipts are due on Friday.");
  ASSERT_EQ(orvane::test_support::run_tool({"/usr/bin/sox", speech.string(), "-r", "16000", clip.string()}), "");
  const Outcome transcribed = home.run({"transcribe", clip.string(), "--json"}, env);
  EXPECT_EQ(transcribed.code(), 0) << transcribed.err;

  // resummarize --apply under engine = "agent".
  const fs::path note = notes / "2026-12-29-expenses.md";
  orvane::test_support::write_text(note, "---\ntitle: Expenses\ntype: meeting\ndate: 2026-12-29T09:00:00+00:00\n---\n\n"
                                         "## Transcript\n\n[0:01] Ann: receipts are due\n");
  const Outcome resummarized = home.run({"resummarize", note.string(), "--apply"}, env);
  EXPECT_EQ(resummarized.code(), 0) << resummarized.err;

  // The post-record hook, run by the worker for a meeting whose speaker pass was deferred.
  jobs::ProcessingJob job;
  job.id = "job-1";
  job.created_at = base::timefmt::DateTime{2026, 12, 29, 10, 0, 0, 0, 0};
  job.audio_path = home.root() / "call.wav";
  job.state = jobs::JobState::Complete;
  job.output_path = note;
  job.speakers_pending = true;
  ASSERT_TRUE(jobs::write_job_to(jobs::job_archive_path("job-1"), job));
  const Outcome worker = home.run({"process-queue"}, env);
  EXPECT_EQ(worker.code(), 0) << worker.err;

  const auto seen = reports_in(reports);
  std::set<std::string> programs;
  for (const auto& [report, _] : seen) programs.insert(report.substr(0, report.find('-')));
  EXPECT_EQ(programs, (std::set<std::string>{"agent", "calsnap", "ffmpeg", "hook"}));
  EXPECT_GE(seen.size(), 5u) << "ffmpeg for health and for the decode, and the three others";
  for (const auto& [report, child] : seen) {
    SCOPED_TRACE(report);
    for (const std::string& key : keys) EXPECT_FALSE(child.contains(key)) << key;
    EXPECT_EQ(child.contains("PELLUM_TEST_MARK") ? child.at("PELLUM_TEST_MARK") : "", "kept");
  }
}

}  // namespace child_environment_test
}  // namespace orvane::cli_app
