// The installed `pellum`, run as a user runs it with every provider key variable the
// settings declare exported (their own names included): no program it starts on its
// roads gets one of them (`health`'s ffmpeg and calendar helper, `transcribe x.ogg`'s
// ffmpeg, the agent `resummarize --apply` runs, the post-record hook), while the rest of
// the user's environment reaches each as before. Each program is a spy that records its
// environment and does what the real one would be asked.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine_home.hpp"
#include "orvane/config/config.hpp"
#include "orvane/config/key_variables.hpp"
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
  std::string settings = slurp(home.config());
  settings += "[summarization]\nengine = \"agent\"\nagent_command = \"" + claude.string() +
              "\"\nopenai_compatible_api_key_env = \"MY_GATEWAY_KEY\"\n[voice_live]\napi_key_env = \"MY_VOICE_KEY\"\n"
              "[calendar]\nenabled = true\n[hooks]\npost_record = \"" +
              hook.string() + "\"\n";
  home.write_config(settings);
  const auto loaded = config::Config::load_strict_from(home.config());
  ASSERT_TRUE(loaded);
  const std::vector<std::string> keys = config::provider_key_variables(*loaded);
  ASSERT_TRUE(std::ranges::find(keys, "MY_GATEWAY_KEY") != keys.end() && std::ranges::find(keys, "MY_VOICE_KEY") != keys.end());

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
