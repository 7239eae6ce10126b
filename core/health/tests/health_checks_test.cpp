// The health checks over fake device, screen, audio-probe and ffmpeg layers, real files
// in a temporary folder and a fake calendar helper script: the eleven items in order and
// each check's states and texts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "orvane/config/config.hpp"
#include "orvane/health/checks.hpp"
#include "orvane/speakers/diarize_models.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::health {
namespace {

namespace fs = std::filesystem;
namespace sab = capture::system_audio_backend;
using orvane::test_support::read_text;
using orvane::test_support::TempDir;
using orvane::test_support::write_script;
using orvane::test_support::write_text;

class HealthChecks : public ::testing::Test {
 protected:
  HealthChecks() {
    config.output_dir = dir / "meetings";
    config.transcription.model_path = dir / "models";
    config.diarization.model_path = dir / "diarization";
    config.watch.paths.clear();
    fs::create_directories(config.transcription.model_path);
    probes.input_device_count = [this] { return devices; };
    probes.screen_permission = [this] {
      ++screen_probes;
      return screen_granted;
    };
    probes.system_audio = [](const config::Config&) { return capture::health::SystemAudioProbeOutcome{}; };
    probes.calendar_helper = [this] { return helper; };
    probes.compressed_audio = [](const config::Config&) {
      return HealthItem{"Compressed audio imports", "ready", "stand-in", true};
    };
  }

  void touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    write_text(path, "x");
  }

  TempDir dir;
  config::Config config;
  Probes probes;
  std::size_t devices = 1;
  bool screen_granted = true;
  int screen_probes = 0;
  std::optional<fs::path> helper;
};

TEST_F(HealthChecks, CheckAllGivesElevenItemsInOrder) {
  const std::vector<std::pair<std::string, bool>> expected{{"Speech model", false},
                                                           {"VAD model", true},
                                                           {"Compressed audio imports", true},
                                                           {"Speaker diarization", true},
                                                           {"Microphone & audio input", false},
                                                           {"System audio capture", true},
                                                           {"Screen recording", true},
                                                           {"Calendar access", true},
                                                           {"Watcher folders", true},
                                                           {"Meeting output folder", false},
                                                           {"Disk space", false}};
  for (bool everything_on : {false, true}) {
    SCOPED_TRACE(everything_on);
    config.screen_context.enabled = everything_on;
    config.calendar.enabled = everything_on;
    config.transcription.engine = everything_on ? "parakeet" : "auto";
    devices = everything_on ? 0 : 2;
    const auto items = check_all(config, probes);
    ASSERT_EQ(items.size(), expected.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      EXPECT_EQ(items[i].label, expected[i].first) << i;
      EXPECT_EQ(items[i].optional, expected[i].second) << i;
      EXPECT_TRUE(items[i].state == "ready" || items[i].state == "attention") << items[i].label;
    }
  }
  // The screen probe ran only for the run with screen context enabled.
  EXPECT_EQ(screen_probes, 1);
}

TEST_F(HealthChecks, SpeechModelNamesTheConfiguredAndResolvedBackend) {
  const fs::path file = config.transcription.model_path / "ggml-small.bin";
  const std::string path = file.string();
  struct Case {
    const char* engine;
    bool present;
    std::string state;
    std::string detail_start;  // whole detail when `whole`
    bool whole;
  };
  const std::string apple =
      "Configured backend: Apple Speech (retained preference); its authenticated byte transport is not selectable "
      "until signed runtime acceptance passes. ";
  const Case cases[] = {
      {"auto", true, "ready", "small is installed at " + path + ".", true},
      {"auto", false, "attention", "small is not installed yet. Run `pellum setup` to download it.", true},
      {"PARAKEET", true, "ready", "Configured backend: Parakeet (retained preference); Parakeet unavailable", false},
      {"PARAKEET", false, "attention", "Configured backend: Parakeet (retained preference); Parakeet unavailable",
       false},
      {"parakeet ", false, "attention", "small is not installed yet. Run `pellum setup` to download it.", true},
      {"apple-speech", true, "ready",
       apple + "Resolved backend: Whisper. Whisper model small is installed at " + path + ".", true},
      {"apple-speech", false, "attention",
       apple + "Resolved backend: Whisper and model small is not installed at " + path +
           ". Run `pellum setup --model small` to download it.",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.engine) + (c.present ? " present" : " missing"));
    fs::remove(file);
    if (c.present) touch(file);
    config.transcription.engine = c.engine;
    const auto item = model_status(config);
    EXPECT_EQ(item.label, "Speech model");
    EXPECT_EQ(item.state, c.state);
    if (c.whole)
      EXPECT_EQ(item.detail, c.detail_start);
    else
      EXPECT_TRUE(item.detail.starts_with(c.detail_start)) << item.detail;
  }
  // The Parakeet texts end as the Whisper texts of a configured backend do.
  config.transcription.engine = "PARAKEET";
  EXPECT_TRUE(model_status(config).detail.ends_with(". Run `pellum setup --model small` to download it."));
  touch(file);
  EXPECT_TRUE(model_status(config).detail.ends_with("Resolved backend: Whisper. Whisper model small is installed at " +
                                                    path + "."));
}

TEST_F(HealthChecks, SpeechModelThroughALinkAndWithANulByte) {
  fs::create_symlink(dir / "elsewhere.bin", config.transcription.model_path / "ggml-small.bin");
  EXPECT_EQ(model_status(config).state, "attention");  // a dangling link is missing
  touch(dir / "elsewhere.bin");
  EXPECT_EQ(model_status(config).state, "ready");
  config.transcription.model = std::string("small\0x", 7);
  EXPECT_EQ(model_status(config).state, "attention");
}

TEST_F(HealthChecks, VadModelCandidates) {
  const fs::path models = config.transcription.model_path;
  const std::string missing =
      "Silero VAD not installed. Run `pellum setup --vad` to download it. Without it, non-English audio may produce "
      "transcription loops.";
  struct Case {
    const char* vad;
    std::vector<const char*> files;
    std::string detail;
  };
  const Case cases[] = {
      {"", {}, "Disabled (vad_model is empty). Energy-based silence detection will be used."},
      {"silero-v6.2.0",
       {"ggml-silero-v6.2.0.bin"},
       "Silero VAD installed at " + (models / "ggml-silero-v6.2.0.bin").string() + "."},
      {"silero-v6.2.0",
       {"ggml-silero-vad.bin"},
       "Silero VAD installed at " + (models / "ggml-silero-vad.bin").string() + "."},
      {"silero-v6.2.0",
       {"ggml-silero-v6.2.0.bin", "ggml-silero-vad.bin"},
       "Silero VAD installed at " + (models / "ggml-silero-v6.2.0.bin").string() + "."},
      {"Silero", {"ggml-silero-vad.bin"}, missing},
      {"Silero", {"ggml-Silero.bin"}, "Silero VAD installed at " + (models / "ggml-Silero.bin").string() + "."},
      {"silero-v6.2.0", {}, missing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.vad);
    fs::remove_all(models);
    fs::create_directories(models);
    for (const char* name : c.files) touch(models / name);
    config.transcription.vad_model = c.vad;
    const auto item = vad_model_status(config);
    EXPECT_EQ(item.detail, c.detail);
    EXPECT_EQ(item.state, c.detail == missing ? "attention" : "ready");
    EXPECT_TRUE(item.optional);
  }
}

TEST_F(HealthChecks, DiarizationByEngineAndModelSet) {
  struct Case {
    const char* engine;
    const char* model;
    std::string state;
    std::string detail;
  };
  const Case cases[] = {
      {"none", "legacy", "ready", "Disabled. Remove `diarization.engine = \"none\"` from config to auto-detect."},
      {"None", "legacy", "ready", "Using None engine."},
      {"onnx", "legacy", "ready", "Using onnx engine."},
      {"auto", "legacy", "ready",
       "Model set 'legacy' not installed — diarization will be skipped. This build downloads no speaker models; "
       "`pellum setup --diarization --model legacy` says which files to put where."},
      {"auto", "no-such-set", "ready",
       "Model set 'legacy' not installed — diarization will be skipped. This build downloads no speaker models; "
       "`pellum setup --diarization --model legacy` says which files to put where."},
      {"pyannote-rs", "community-1", "attention",
       "Model set 'community-1' not installed. This build downloads no speaker models; `pellum setup --diarization "
       "--model community-1` says which files to put where."},
      {"pyannote-rs", "Community-1", "attention",
       "Model set 'legacy' not installed. This build downloads no speaker models; `pellum setup --diarization "
       "--model legacy` says which files to put where."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.engine) + " " + c.model);
    config.diarization.engine = c.engine;
    config.diarization.model = c.model;
    const auto item = diarization_status(config);
    EXPECT_EQ(item.state, c.state);
    EXPECT_EQ(item.detail, c.detail);
  }
}

TEST_F(HealthChecks, DiarizationWithTheModelsInstalled) {
  // Model files pass the size check from 1 MiB on; sparse files are enough.
  config.diarization.model = "unknown-set";  // looked up as the legacy set
  config::DiarizationConfig legacy = config.diarization;
  legacy.model = "legacy";
  fs::create_directories(config.diarization.model_path);
  for (auto name : {speakers::diarize::segmentation_model_for_config(legacy).file_name,
                    speakers::diarize::embedding_model_for_config(legacy).file_name}) {
    const fs::path file = config.diarization.model_path / std::string(name);
    write_text(file, "");
    fs::resize_file(file, 2u << 20);
  }
  for (auto [engine, mode] : {std::pair{"auto", "auto-detected"}, std::pair{"pyannote-rs", "enabled"}}) {
    config.diarization.engine = engine;
    const auto item = diarization_status(config);
    EXPECT_EQ(item.state, "ready");
    EXPECT_EQ(item.detail,
              std::string("pyannote-rs model set 'legacy' installed (") + mode + "). Meetings will identify speakers.");
  }
}

TEST_F(HealthChecks, MicrophoneCount) {
  EXPECT_EQ(mic_status(0).state, "attention");
  EXPECT_EQ(mic_status(0).detail, "No audio input devices detected. Check hardware and system settings.");
  EXPECT_TRUE(mic_status(1).detail.starts_with("1 audio input device detected. Device presence"));
  EXPECT_TRUE(mic_status(3).detail.starts_with("3 audio input devices detected. Device presence"));
  EXPECT_EQ(mic_status(2).detail,
            "2 audio input devices detected. Device presence does not confirm usable signal; if enrollment reports "
            "silence, check the microphone's mute and input level (`pellum devices` lists the inputs).");
  EXPECT_EQ(mic_status(3).state, "ready");
  EXPECT_FALSE(mic_status(3).optional);
}

TEST_F(HealthChecks, SystemAudioOutcomes) {
  namespace ch = capture::health;
  sab::SystemAudioProbeReport heard;
  heard.observed = {48000, 0.25f, 0.03125f};
  sab::SystemAudioProbeReport silent = heard;
  silent.failure_kind = sab::ProbeFailure::Silent;
  silent.observed = {48000, 0.0f, 0.0f};
  sab::SystemAudioProbeReport starved;
  starved.failure_kind = sab::ProbeFailure::SourceStarved;
  const sab::RouteDescription named{"loopback-device", "call.monitor"};
  const sab::RouteDescription unnamed{"loopback-device", std::nullopt};
  struct Case {
    ch::SystemAudioProbeOutcome outcome;
    std::string state;
    std::string detail;
  };
  const Case cases[] = {
      {ch::NotConfigured{}, "ready",
       "No system-audio source configured. Room and memo recordings use microphone capture only."},
      {ch::StartFailed{"no such source"}, "attention", "System-audio probe could not start: no such source"},
      {ch::Probed{named, heard}, "ready",
       "Probe on 'call.monitor' captured signal: 48000 frame(s), max RMS 0.2500, avg RMS 0.0312."},
      {ch::Probed{unnamed, silent}, "attention",
       "Probe on 'configured system-audio route' found Silent: 48000 frame(s), max RMS 0.0000, avg RMS 0.0000."},
      {ch::Probed{named, starved}, "attention",
       "Probe on 'call.monitor' found SourceStarved: 0 frame(s), max RMS 0.0000, avg RMS 0.0000."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.detail);
    const auto item = check_system_audio_capture(c.outcome);
    EXPECT_EQ(item.label, "System audio capture");
    EXPECT_EQ(item.state, c.state);
    EXPECT_EQ(item.detail, c.detail);
    EXPECT_TRUE(item.optional);
  }
}

TEST_F(HealthChecks, ScreenRecording) {
  const auto permission = probes.screen_permission;
  EXPECT_EQ(screen_recording_status(config, permission).detail,
            "Screen-context capture disabled. Enable with [screen_context] enabled = true in config.toml.");
  EXPECT_EQ(screen_probes, 0);
  config.screen_context.enabled = true;
  config.screen_context.interval_secs = 45;
  const auto granted = screen_recording_status(config, permission);
  EXPECT_EQ(granted.state, "ready");
  EXPECT_NE(granted.detail.find("screenshots every 45s."), std::string::npos) << granted.detail;
  screen_granted = false;
  const auto refused = screen_recording_status(config, permission);
  EXPECT_EQ(refused.state, "attention");
  EXPECT_NE(refused.detail.find("X11"), std::string::npos) << refused.detail;
  EXPECT_EQ(refused.detail.find("System Settings"), std::string::npos);
}

TEST_F(HealthChecks, CalendarThroughTheHelperStatus) {
  const std::string ready = "Calendar access is available for meeting suggestions.";
  const std::string unavailable =
      "Calendar access is unavailable. Meeting suggestions will be hidden. Disable with [calendar] enabled = false in "
      "config.toml.";
  const std::string timed_out = "Calendar check timed out. Meeting suggestions will be hidden.";
  EXPECT_EQ(calendar_status(config, probes).detail,
            "Calendar integration disabled. Enable with [calendar] enabled = true in config.toml.");
  config.calendar.enabled = true;
  probes.calendar_limit = std::chrono::seconds(3);  // long enough for a loaded machine, short for the hung case
  const fs::path args = dir / "args";
  struct Case {
    std::optional<std::string> body;  // none: no helper at all
    std::string detail;
  };
  const Case cases[] = {
      {"echo '{\"calendar_access\":\"full-access\"}'", ready},
      {"echo ' {\"calendar_access\": \"full-access\", \"extra\": 1} '", ready},
      {"echo '{\"calendar_access\":\"denied\"}'", unavailable},
      {"echo '{\"calendar_access\":\"not-determined\"}'", unavailable},
      {"echo '{\"calendar_access\":\"full-access\"}'; exit 1", unavailable},
      {"echo 'full-access'", unavailable},
      {"exit 2", unavailable},
      {"exec sleep 30", timed_out},
      {std::nullopt, timed_out},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.value_or("no helper"));
    fs::remove(args);
    helper.reset();
    if (c.body)
      helper =
          write_script(dir / "bin" / "pellum-calsnap", "printf '%s\\n' \"$@\" > '" + args.string() + "'\n" + *c.body);
    const auto item = calendar_status(config, probes);
    EXPECT_EQ(item.detail, c.detail);
    EXPECT_EQ(item.state, c.detail == ready ? "ready" : "attention");
    if (c.body) {
      EXPECT_EQ(read_text(args), "--status\n");
    }
  }
}

TEST_F(HealthChecks, WatchFolders) {
  EXPECT_EQ(watcher_status(config).detail,
            "No watch folders configured. Voice-memo ingestion is available but not set up.");
  fs::create_directories(dir / "a");
  fs::create_directories(dir / "b");
  config.watch.paths = {dir / "a"};
  EXPECT_EQ(watcher_status(config).detail, "1 watch folder ready.");
  config.watch.paths = {dir / "a", dir / "b"};
  EXPECT_EQ(watcher_status(config).detail, "2 watch folders ready.");
  config.watch.paths = {dir / "a", dir / "missing", dir / "b"};
  const auto item = watcher_status(config);
  EXPECT_EQ(item.state, "attention");
  EXPECT_EQ(item.detail, "2 of 3 watch folders exist. Missing folders will prevent inbox processing.");
  config.watch.paths = {fs::path(std::string((dir / "a").string() + std::string("\0", 1)))};
  EXPECT_EQ(watcher_status(config).detail,
            "0 of 1 watch folders exist. Missing folders will prevent inbox processing.");
}

TEST_F(HealthChecks, OutputFolderAndDiskSpace) {
  const auto missing = output_dir_status(config);
  EXPECT_EQ(missing.state, "attention");
  EXPECT_EQ(missing.detail,
            "Output folder " + config.output_dir.string() + " does not exist yet. Pellum will create it on demand.");
  // Measured at "/" instead: still a figure, not the could-not-determine text.
  EXPECT_TRUE(disk_space(config).detail.ends_with("GB free.") ||
              disk_space(config).detail.ends_with("Recordings may fail if disk fills up."));
  fs::create_directories(config.output_dir);
  EXPECT_EQ(output_dir_status(config).detail, "Meetings are stored in " + config.output_dir.string() + ".");
  EXPECT_EQ(output_dir_status(config).state, "ready");
  config.output_dir = dir / "not-utf8-\xff";
  fs::create_directories(config.output_dir);
  EXPECT_EQ(disk_space(config).detail, "Could not determine free disk space.");
  EXPECT_EQ(disk_space(config).state, "ready");
}

TEST(DiskSpaceItem, ComparesUnroundedAndPrintsOneDecimal) {
  struct Case {
    std::optional<double> gb;
    std::string state;
    std::string detail;
  };
  const Case cases[] = {
      {0.96, "attention", "1.0 GB free. Recordings may fail if disk fills up."}, {1.0, "ready", "1.0 GB free."},
      {0.0, "attention", "0.0 GB free. Recordings may fail if disk fills up."},  {123.456, "ready", "123.5 GB free."},
      {std::nullopt, "ready", "Could not determine free disk space."},
  };
  for (const auto& c : cases) {
    const auto item = disk_space_item(c.gb);
    EXPECT_EQ(item.label, "Disk space");
    EXPECT_EQ(item.state, c.state);
    EXPECT_EQ(item.detail, c.detail);
  }
}

}  // namespace
}  // namespace orvane::health
