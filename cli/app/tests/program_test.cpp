// The real binary in a temporary home: the failure report and status, the restricted
// gate and strict loading, results that cannot be written, `setup`'s routing and its
// model download against a loopback hub, `logs`, and the log rotated at start-up.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <fstream>
#include <map>

#include "loopback_hub.hpp"
#include "orvane/speakers/speaker_models.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/processes.hpp"
#include "program.hpp"

namespace orvane::cli_app {
namespace {

namespace fs = std::filesystem;
using testing::Home;
using testing::Outcome;

using testing::slurp;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(Program, RestrictedGateAndItsRefusal) {
  Home home;
  const Outcome denied = home.run({"paths"}, {{"ORVANE_CLI_RESTRICTED_POLICY", "DENY\n"}});
  EXPECT_EQ(denied.code(), 1);
  EXPECT_EQ(denied.out, "");
  EXPECT_EQ(denied.err, "Error: local path inventory is unavailable under the active assistant policy\n");
  const Outcome logs = home.run({"logs"}, {{"ORVANE_CLI_RESTRICTED_POLICY", " deny "}});
  EXPECT_EQ(logs.err, "Error: local logs are unavailable under the active assistant policy\n");
  const Outcome longer = home.run({"paths"}, {{"ORVANE_CLI_RESTRICTED_POLICY", "denying"}});
  EXPECT_EQ(longer.code(), 0);
  EXPECT_EQ(longer.out, "config_path: " + home.config().string() + "\norvane_dir: " + home.data().string() +
                            "\noutput_dir: " + (home.root() / "meetings").string() + "\n");
}

// A value the command reads itself after parsing is refused as the parser refuses one
// (`search -s notadate`): "error: ...", the command's usage, status 2, nothing run.
TEST(Program, AValueReadAfterParsingIsAUsageError) {
  Home home;
  const auto usage = [](const std::string& error, const std::string& line) {
    return "error: " + error + "\n\nUsage: pellum " + line + "\n\nFor more information, try '--help'.\n";
  };
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"search", "x", "-s", "notadate"},
       usage("invalid value 'notadate' for '--since <SINCE>': expected a date as YYYY-MM-DD (for example 2026-03-17), "
             "or a date and time as YYYY-MM-DDTHH:MM:SS",
             "search [OPTIONS] <QUERY>")},
      {{"events", "--since", "yesterday"},
       usage("invalid --since value 'yesterday' (expected YYYY-MM-DD or RFC3339)", "events [OPTIONS]")},
      {{"transcript", "--since", "abc"},
       usage("invalid --since value: 'abc'. Use a line number (42) or duration (5m, 30s)", "transcript [OPTIONS]")},
      {{"transcript", "--since", "99999999999999999999m"},
       usage("invalid duration: 99999999999999999999m", "transcript [OPTIONS]")},
      {{"cleanup", "--older-than", "5x"},
       usage("invalid duration '5x'; use values like 14d or 30d", "cleanup [OPTIONS]")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    const Outcome r = home.run(c.args);
    EXPECT_EQ(r.code(), 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(Program, AMalformedSettingsFileIsStrictOnlyWhereItMustBe) {
  Home home;
  home.write_config("[transcription\nmodel = 1\n");
  const Outcome strict = home.run({"paths"}, {{"ORVANE_CLI_RESTRICTED_POLICY", "deny"}});
  EXPECT_EQ(strict.code(), 1);
  EXPECT_TRUE(strict.err.starts_with("Error: Pellum config exists but is malformed")) << strict.err;
  EXPECT_EQ(slurp(home.config()), "[transcription\nmodel = 1\n") << "a strict load changes nothing";
  const Outcome bridge = home.run({"meetings-root"});
  EXPECT_EQ(bridge.code(), 1) << "the bridge always loads strictly";
  const Outcome list = home.run({"setup", "--list"});
  EXPECT_EQ(list.code(), 0) << list.err;
  EXPECT_TRUE(has(list.err, "Available whisper models:\n"));
  const Outcome lenient = home.run({"paths"});
  EXPECT_EQ(lenient.code(), 0) << "the lenient load sets the file aside and uses the defaults";
}

TEST(Program, TheContainmentMarkerNeedsAnAuthorizedInput) {
  Home home;
  const Outcome r = home.run({"setup", "--list"}, {{"ORVANE_MCP_OUTER_PROCESS_GROUP", "123"}});
  EXPECT_EQ(r.code(), 1);
  EXPECT_EQ(r.err, "Error: outer process containment requires authorized input\n");
}

TEST(Program, AResultThatCannotBeWrittenFailsAndAClosedPipeEndsQuietly) {
  Home home;
  const Outcome full = home.run({"paths"}, {}, "/dev/full");
  EXPECT_EQ(full.code(), 1);
  EXPECT_EQ(full.err, "Error: could not write the result\n\nCaused by:\n    No space left on device (os error 28)\n");
  const Outcome closed = home.run({"paths", "--json"}, {}, std::nullopt, true);
  EXPECT_EQ(closed.code(), 0);
  EXPECT_EQ(closed.err, "");
}

TEST(Program, SetupRoutesByTheFirstMatchingOption) {
  Home home;
  test_support::LoopbackHub hub([](int fd, const std::string&) {
    test_support::send_all(fd, testing::response("404 Not Found", "Content-Length: 0\r\n", ""));
  });
  const std::map<std::string, std::string> env = {{"ORVANE_MODEL_HUB_URL", hub.base()}};
  // The VAD model is in place, so `--vad` succeeds without a download.
  fs::create_directories(home.data() / "models");
  std::ofstream(home.data() / "models" / "ggml-silero-v6.2.0.bin") << "vad";
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string part;     // in standard error
    std::string absent;   // never in standard error
  } cases[] = {
      {{"setup", "--vad", "--list", "--model", "tiny"}, 0, "Silero VAD model download step finished.\n",
       "Available whisper models"},
      {{"setup", "--demo", "--parakeet"}, 0, "Demo corpus ready at: ", "Parakeet"},
      {{"setup", "--parakeet", "--list"}, 1,
       "(unavailable because the Parakeet process cannot receive secure private audio on this platform)",
       "Available whisper models"},
      {{"setup", "--parakeet", "--parakeet-model", "tdt-1b"}, 1,
       "Error: unknown parakeet model: tdt-1b. Available: tdt-ctc-110m, tdt-600m\n", ""},
      {{"setup", "--sherpa-model", "pindrel"}, 1, "compiled without the sherpa engine", "Downloading"},
      {{"setup", "--sherpa"}, 1, "Nothing was downloaded and your config was not changed.", ""},
      {{"setup", "--model", "foo"}, 1,
       "Setup selection: --model selected Whisper foo.\nError: unknown model: foo. Available: tiny, base, small, "
       "medium, large-v3, large-v3-turbo-q5_0\n",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1]);
    const Outcome r = home.run(c.args, env);
    EXPECT_EQ(r.code(), c.code) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(has(r.err, c.part)) << r.err;
    if (!c.absent.empty()) {
      EXPECT_FALSE(has(r.err, c.absent)) << r.err;
    }
  }
  EXPECT_FALSE(fs::exists(home.config())) << "no route here changes the settings";
}

// After setup, what is ready and the one step for what is not: dictation and the live
// transcript use the dictation model (base), not the meeting model just installed.
TEST(Program, SetupSaysWhatIsReadyAndWhatNeedsWhichModel) {
  Home home;
  const fs::path models = home.data() / "models";
  fs::create_directories(models);
  // Complete-sized files are kept as installed; the VAD model is in place.
  fs::resize_file((std::ofstream(models / "ggml-tiny.bin"), models / "ggml-tiny.bin"), 73'400'320);
  std::ofstream(models / "ggml-silero-v6.2.0.bin") << "vad";
  const Outcome first = home.run({"setup", "--model", "tiny"}, {{"PULSE_SERVER", "unix:/nonexistent"}});
  EXPECT_EQ(first.code(), 0) << first.err;
  const std::string config = home.config().string();
  EXPECT_TRUE(has(first.err,
                  "\nReady: recording, `pellum process` and imports transcribe with Whisper tiny.\n"
                  "Not ready: `pellum dictate` needs Whisper base: run `pellum setup --model base` (it becomes the "
                  "meeting model too; `pellum setup --model tiny` switches back), or use tiny for it: model = \"tiny\" "
                  "under [dictation] in " + config + ".\n"
                  "Not ready: the live transcript needs Whisper base: run `pellum setup --model base` (it becomes the "
                  "meeting model too; `pellum setup --model tiny` switches back), or use tiny for it: model = \"tiny\" "
                  "under [dictation] in " + config + ".\n"))
      << first.err;

  fs::resize_file((std::ofstream(models / "ggml-base.bin"), models / "ggml-base.bin"), 141'557'760);
  const Outcome second = home.run({"setup", "--model", "tiny"}, {{"PULSE_SERVER", "unix:/nonexistent"}});
  EXPECT_EQ(second.code(), 0) << second.err;
  EXPECT_TRUE(has(second.err, "Ready: `pellum dictate` (Whisper base).\nReady: the live transcript (Whisper base).\n"))
      << second.err;
}

// Offline, the VAD download is the whole of `setup --vad`: its failure is the command's.
TEST(Program, SetupVadThatDownloadsNothingFails) {
  Home home;
  test_support::LoopbackHub hub([](int fd, const std::string&) {
    test_support::send_all(fd, testing::response("404 Not Found", "Content-Length: 0\r\n", ""));
  });
  const Outcome r = home.run({"setup", "--vad"}, {{"ORVANE_MODEL_HUB_URL", hub.base()}});
  const fs::path models = home.data() / "models";
  EXPECT_EQ(r.code(), 1) << r.err;
  EXPECT_TRUE(has(r.err, "Warning: VAD model download failed (")) << r.err;
  EXPECT_TRUE(has(r.err, "Error: the Silero VAD model was not installed in " + models.string() +
                             ". Run `pellum setup --vad` again once the network is reachable, or copy "
                             "ggml-silero-v6.2.0.bin into that folder.\n"))
      << r.err;
  EXPECT_FALSE(has(r.err, "download step finished")) << r.err;
  EXPECT_FALSE(fs::exists(models / "ggml-silero-v6.2.0.bin"));
}

TEST(Program, SherpaIntoAManagedFolderIsRefused) {
  Home home;
  const fs::path managed = home.root() / "pindrel-v0.1.0-int8";
  home.write_config("[transcription]\nsherpa_model_dir = \"" + managed.string() + "\"\n");
  const Outcome r = home.run({"setup", "--sherpa"});
  EXPECT_EQ(r.code(), 1);
  EXPECT_TRUE(has(r.err, "Error: Refusing an unverified sherpa download into manifest-managed directory " +
                             managed.string() + "."))
      << r.err;
}

TEST(Program, DiarizationNeedsAKnownModelSet) {
  Home home;
  home.write_config("[diarization]\nmodel = \"\"\n");
  const Outcome r = home.run({"setup", "--diarization"});
  EXPECT_EQ(r.code(), 1);
  EXPECT_EQ(r.err, "Error: unknown diarization model: . Available: legacy, community-1\n");
}

// In a build without pinned speaker models nothing is fetched: files placed by hand are
// checked and reported, the rest named with their folder, which is made owner-only.
TEST(Program, DiarizationChecksPlacedFilesAndNamesTheRest) {
  if (!speakers::speaker_setup::built_in_catalogue().files.empty())
    GTEST_SKIP() << "this build was given speaker model files to download";
  const std::string model(1'572'864, 'm');  // 1.5 MiB
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::map<std::string, std::string> placed;  // file name: bytes, or "->" for a link
    std::string missing;                        // the files the refusal names
    std::vector<std::string> lines;             // each said, in order
    std::string error = {};                     // another refusal
  };
  const std::vector<Case> cases = {
      {"nothing placed",
       {},
       {},
       "segmentation-3.0.onnx, wespeaker_en_voxceleb_CAM++.onnx",
       {"Diarization model set: legacy\nEmbedding model: wespeaker_en_voxceleb_CAM++_v0.3 "
        "(wespeaker_en_voxceleb_CAM++.onnx)\n"}},
      {"one too small, the other whole",
       {"--model", "community-1"},
       {{"segmentation-community-1.onnx", "partial"}, {"embedding-community-1.onnx", model}},
       "segmentation-community-1.onnx",
       {"Already downloaded: embedding-community-1.onnx (1.5 MB)\n"}},
      {"both whole",
       {"--model", "legacy"},
       {{"segmentation-3.0.onnx", model}, {"wespeaker_en_voxceleb_CAM++.onnx", model}},
       "",
       {"Already downloaded: segmentation-3.0.onnx (1.5 MB)\nAlready downloaded: wespeaker_en_voxceleb_CAM++.onnx "
        "(1.5 MB)\n\nAll diarization models are installed.\n",
        "  [diarization]\n  engine = \"onnx\"\n  model = \"legacy\"\n  # embedding_model = \"cam++-lm\"  # or "
        "\"cam++\" for the lighter original\n"}},
      {"a link at a name",
       {},
       {{"segmentation-3.0.onnx", "->"}},
       "",
       {},
       "Speaker model destination could not be opened safely."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Home home;
    const fs::path models = home.root() / "speaker models";
    home.write_config("[diarization]\nmodel_path = \"" + models.string() + "\"\n");
    for (const auto& [file, bytes] : c.placed) {
      fs::create_directories(models);
      if (bytes == "->") fs::create_symlink(home.root() / "elsewhere.onnx", models / file);
      else std::ofstream(models / file, std::ios::binary) << bytes;
    }
    std::vector<std::string> args = {"setup", "--diarization"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome r = home.run(args);
    EXPECT_EQ(r.out, "");
    for (const auto& line : c.lines) EXPECT_TRUE(has(r.err, line)) << r.err;
    if (c.placed.empty()) {
      EXPECT_EQ(orvane::test_support::mode_of(models), 0700u) << "made owner-only";
    }
    if (!c.error.empty()) {
      EXPECT_EQ(r.code(), 1);
      EXPECT_TRUE(has(r.err, "Error: " + c.error + "\n")) << r.err;
    } else if (!c.missing.empty()) {
      EXPECT_EQ(r.code(), 1);
      EXPECT_TRUE(has(r.err,
                      "Error: Speaker model downloads are unavailable until this build's model files are "
                      "pinned (an https address and a SHA-256 digest for each). Until then, copy each file "
                      "that is missing from " +
                          models.string() + ", or not a whole model there, into that folder yourself: " + c.missing +
                          " (each a regular ONNX file of 1 to 512 MiB, not a link).\n"))
          << r.err;
    } else {
      EXPECT_EQ(r.code(), 0) << r.err;
    }
    EXPECT_FALSE(has(r.err, "Downloading")) << r.err;
  }
}

TEST(Program, AModelWithTheWrongDigestIsRemovedAndTheSettingsStay) {
  Home home;
  home.write_config("# mine\n[transcription]\nmodel = \"base\"  # keep\n");
  test_support::LoopbackHub hub([](int fd, const std::string&) {
    test_support::send_all(fd, testing::response("200 OK", "Content-Length: 5\r\n", "hello"));
  });
  const Outcome r = home.run({"setup", "--model", "tiny"}, {{"ORVANE_MODEL_HUB_URL", hub.base()}});
  EXPECT_EQ(r.code(), 1);
  EXPECT_TRUE(has(r.err, "does not match its published SHA-1")) << r.err;
  EXPECT_FALSE(fs::exists(home.data() / "models" / "ggml-tiny.bin"));
  EXPECT_FALSE(fs::exists(home.data() / "models" / "ggml-tiny.partial"));
  EXPECT_EQ(slurp(home.config()), "# mine\n[transcription]\nmodel = \"base\"  # keep\n");
  struct stat st{};
  ASSERT_EQ(::stat((home.data() / "models" / ".orvane-model-setup.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Program, DemoCorpusTwice) {
  Home home;
  const Outcome first = home.run({"setup", "--demo"});
  EXPECT_EQ(first.code(), 0);
  EXPECT_EQ(first.out, "");
  EXPECT_TRUE(first.err.starts_with("Demo corpus ready at: " + (home.data() / "demo").string() +
                                    " (5 fixture meetings)\nAdd this entry to your AI agent's MCP settings"))
      << first.err;
  const Outcome second = home.run({"setup", "--demo"});
  EXPECT_TRUE(second.err.starts_with("Demo corpus already ready at: " + (home.data() / "demo").string() +
                                     "\nAdd this entry"))
      << second.err;
  // The instructions come both times, the same.
  EXPECT_EQ(first.err.substr(first.err.find('\n')), second.err.substr(second.err.find('\n')));
}

TEST(Program, ExtendWithoutARecordingSaysSoWithoutTheErrorReport) {
  Home home;
  const Outcome r = home.run({"extend"});
  EXPECT_EQ(r.code(), 1);
  EXPECT_EQ(r.err, "No active recording to extend.\n");
  EXPECT_FALSE(fs::exists(home.data() / "extend.sentinel"));
  // A process holding the recording's file stands in for the recorder.
  orvane::test_support::LockHolder recorder(home.data() / "recording.pid");
  const Outcome extended = home.run({"extend"});
  EXPECT_EQ(extended.code(), 0) << extended.err;
  EXPECT_EQ(extended.err, "Recording extended \u2014 auto-stop timers reset.\n");
  EXPECT_TRUE(fs::exists(home.data() / "extend.sentinel"));
}

TEST(Program, LogsShowTheTail) {
  Home home;
  fs::create_directories(home.data() / "logs");
  std::ofstream(home.data() / "logs" / "orvane.log")
      << "{\"level\":\"info\",\"step\":\"a\"}\r\n{\"level\":\"error\",\"step\":\"b\"}\n"
         "{\"level\":\"info\",\"msg\":\"ERROR in text\"}\n{\"level\":\"info\",\"step\":\"d\"}\n";
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"logs", "--lines", "2"}, "{\"level\":\"info\",\"msg\":\"ERROR in text\"}\n{\"level\":\"info\",\"step\":\"d\"}\n"},
      {{"logs", "--lines", "0"}, ""},
      {{"logs", "--errors"}, "{\"level\":\"error\",\"step\":\"b\"}\n{\"level\":\"info\",\"msg\":\"ERROR in text\"}\n"},
      // The error lines are picked before the last ones are kept.
      {{"logs", "--errors", "--lines", "1"}, "{\"level\":\"info\",\"msg\":\"ERROR in text\"}\n"},
      {{"logs", "--lines", "9"},
       "{\"level\":\"info\",\"step\":\"a\"}\n{\"level\":\"error\",\"step\":\"b\"}\n{\"level\":\"info\",\"msg\":\"ERROR "
       "in text\"}\n{\"level\":\"info\",\"step\":\"d\"}\n"},
  };
  for (const auto& c : cases) {
    const Outcome r = home.run(c.args);
    EXPECT_EQ(r.code(), 0) << r.err;
    EXPECT_EQ(r.out, c.out) << c.args.back();
  }
}

TEST(Program, AnOldLogIsRotatedAtStart) {
  Home home;
  const fs::path logs = home.data() / "logs";
  fs::create_directories(logs);
  std::ofstream(logs / "orvane.log") << "{}\n";
  const auto two_days_ago = fs::file_time_type::clock::now() - std::chrono::hours(48);
  fs::last_write_time(logs / "orvane.log", two_days_ago);
  std::ofstream(logs / "orvane.2000-01-01.log") << "{}\n";
  EXPECT_EQ(home.run({"paths"}).code(), 0);
  EXPECT_FALSE(fs::exists(logs / "orvane.log"));
  EXPECT_FALSE(fs::exists(logs / "orvane.2000-01-01.log"));
  std::size_t dated = 0;
  for (const auto& entry : fs::directory_iterator(logs)) dated += entry.path().filename().string().starts_with("orvane.20");
  EXPECT_EQ(dated, 1u);
}

}  // namespace
}  // namespace orvane::cli_app
