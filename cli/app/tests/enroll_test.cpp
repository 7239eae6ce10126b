// `pellum enroll` and the voice sample recorder: the name prompt on a real terminal, the
// refusals that come before any recording, the analysis of a sample against a stand-in
// diarization engine, and where recorded samples live (owner-only, removed after use and
// on every failure: a sample with no microphone, one cut short when its microphone went,
// one in which nothing was heard).
#include <pty.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "program.hpp"
#include "commands/enroll.hpp"
#include "commands/voice_sample.hpp"
#include "orvane/config/config.hpp"
#include "orvane/speakers/diarize.hpp"
#include "orvane/speakers/diarize_models.hpp"
#include "orvane/speakers/voice_profiles.hpp"
#include "orvane/test_support/pulse_server.hpp"
#include "recording_audio.hpp"
#include "support_audio.hpp"

namespace orvane::cli_app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Home;
using testing::Outcome;

// Stand-ins that pass the model-file check (size, one link); never loaded here.
void install_enroll_models(const fs::path& dir) {
  fs::create_directories(dir);
  for (const char* name : {"segmentation-3.0.onnx", "wespeaker_en_voxceleb_CAM++.onnx"}) {
    { std::ofstream(dir / name, std::ios::binary).put('\0'); }
    fs::resize_file(dir / name, speakers::diarize::model_file_min_bytes);
  }
}

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

bool empty_dir(const fs::path& dir) { return fs::is_empty(dir); }

// The advice names what this machine lacks and where it goes: no download exists.
std::string models_missing(const Home& home) {
  return "Speaker diarization models aren't installed yet.\n"
         "This build downloads no speaker models. Put these files in " +
         (home.data() / "models/diarization").string() +
         "\n(the folder `[diarization] model_path` names in config.toml):\n"
         "  segmentation-3.0.onnx\n  wespeaker_en_voxceleb_CAM++.onnx\n"
         "Each must be a regular ONNX file of 1 to 512 MiB, not a link. `[diarization] model = \"community-1\"` "
         "takes segmentation-community-1.onnx and embedding-community-1.onnx instead.\n"
         "Then check them with:  pellum setup --diarization\n"
         "Then try:        pellum enroll\n"
         "Error: Diarization models required for voice enrollment.\n";
}

TEST(EnrollProgram, TheNameTypedAtTheTerminalIsSavedWithTheCommentsKept) {
  Home home;
  const fs::path tmp = home.root() / "tmp";
  fs::create_directories(tmp);
  home.write_config(
      "# my settings\n[transcription]\nlanguage = \"en\"  # spoken at work\n\n[identity]\n# who I am\n"
      "email = \"jo@example.com\"\n");
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  const std::string typed = "  Jo Example \t\n";
  ASSERT_EQ(::write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  // Diagnostics at their usual level would interleave with the prompt.
  auto running = home.start({"enroll"}, {{"TMPDIR", tmp.string()}, {"SPDLOG_LEVEL", "warn"}}, std::nullopt, false,
                            slave);
  ::close(slave);
  const Outcome r = running.finish();
  ::close(master);

  EXPECT_EQ(r.code(), 1);
  EXPECT_EQ(r.err, "Your name isn't set yet. This is needed so Pellum knows which speaker is you.\n"
                   "What's your name? Saved your name to " +
                       home.config().string() + "\n" + models_missing(home));
  const std::string saved = testing::slurp(home.config());
  for (const char* kept : {"# my settings\n", "language = \"en\"  # spoken at work\n", "# who I am\n",
                           "email = \"jo@example.com\"\n", "name = \"Jo Example\"\n"})
    EXPECT_NE(saved.find(kept), std::string::npos) << kept << " missing from\n" << saved;
  EXPECT_EQ(config::Config::load_from(home.config()).identity.name, "Jo Example");
  EXPECT_TRUE(empty_dir(tmp)) << "nothing is recorded without the models";
  EXPECT_TRUE(!fs::exists(home.data() / "voices.db"));
}

// Every refusal comes before a sample is recorded or a setting is written.
TEST(EnrollProgram, RefusalsBeforeAnyRecording) {
  struct Case {
    const char* name;
    std::string settings;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    bool models = true;
    std::string err_tail;
    std::string typed = {};
  } cases[] = {
      {"restricted policy", "", {"enroll"}, {{"ORVANE_CLI_RESTRICTED_POLICY", " Deny "}}, true,
       "Error: voice enrollment is unavailable under the active assistant policy\n"},
      {"no name typed", "# mine\n", {"enroll"}, {}, true,
       "What's your name? Error: Name is required for voice enrollment.\n"},
      {"a name with no letters or digits", "[identity]\nname = \"!!\"\n", {"enroll"}, {}, true,
       "Error: The name \"!!\" has no letters or digits to name a voice profile; set [identity] name in "},
      {"a typed name with no letters or digits", "# mine\n", {"enroll"}, {}, true,
       "What's your name? Error: The name \"- .\" has no letters or digits", " - . \n"},
      {"models missing", "[identity]\nname = \"Jo\"\n", {"enroll", "--file", "/no/such.wav"}, {}, false,
       "models missing"},
      {"file missing", "[identity]\nname = \"Jo\"\n", {"enroll", "--file", "/no/such.wav"}, {}, true,
       "\n  \u25c9 Voice Enrollment  for Jo\n\n"
       "Error: File not found: /no/such.wav\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Home home;
    const fs::path tmp = home.root() / "tmp";
    fs::create_directories(tmp);
    home.write_config(c.settings);
    if (c.models) install_enroll_models(home.data() / "models/diarization");
    auto env = c.env;
    env["TMPDIR"] = tmp.string();
    std::ofstream(home.root() / "typed", std::ios::binary) << c.typed;
    const int typed = ::open((home.root() / "typed").c_str(), O_RDONLY);
    const Outcome r = home.start(c.args, env, std::nullopt, false, typed).finish();
    ::close(typed);
    EXPECT_EQ(r.code(), 1);
    if (c.err_tail == "models missing")
      EXPECT_EQ(r.err, models_missing(home));
    else if (c.err_tail.ends_with("\n"))
      EXPECT_TRUE(r.err.ends_with(c.err_tail)) << r.err;
    else
      EXPECT_NE(r.err.find(c.err_tail), std::string::npos) << r.err;
    EXPECT_EQ(testing::slurp(home.config()), c.settings);
    EXPECT_TRUE(empty_dir(tmp));
    EXPECT_FALSE(fs::exists(home.data() / "voices.db"));
  }
}

// A voice sample is the microphone's or nothing: with none there (the server's default
// input an output's monitor), every command that records one says so before it asks
// anyone to speak, records nothing, leaves no sample and never says it captured one.
TEST(EnrollProgram, WithNoMicrophoneEveryVoiceSampleSaysThereIsNone) {
  ORVANE_SKIP_PULSE_UNDER_TSAN();
  orvane::test_support::PulseServer server;
  ASSERT_NO_FATAL_FAILURE(testing::unplug_the_microphone(server));
  server.load_module({"module-sine", "sink=speakers", "frequency=700"});
  for (const std::vector<std::string>& args :
       std::initializer_list<std::vector<std::string>>{{"enroll", "--duration", "2"}, {"voice", "enroll", "--seconds", "2"}}) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    Home home;
    const fs::path tmp = home.root() / "tmp";
    fs::create_directories(tmp);
    home.write_config("[identity]\nname = \"Jo\"\n");
    install_enroll_models(home.data() / "models/diarization");
    std::ofstream(home.root() / "typed", std::ios::binary) << "\n";
    const int typed = ::open((home.root() / "typed").c_str(), O_RDONLY);
    const Outcome r = home.start(args, {{"TMPDIR", tmp.string()}, {"PULSE_SERVER", server.server()}}, std::nullopt,
                                 false, typed)
                          .finish();
    ::close(typed);
    EXPECT_EQ(r.code(), 1) << r.err;
    EXPECT_NE(r.err.find("No microphone is there: the default input, speakers.monitor, is an output's monitor, never "
                         "recorded in its place. Plug in a microphone and try again."),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("Recording captured"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Analyzing"), std::string::npos) << r.err;
    // Nobody is asked to start, or told to speak, to a microphone that is not there, and no
    // sample is left.
    EXPECT_EQ(r.err.find("Press Enter"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Speak now!"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("speak naturally"), std::string::npos) << r.err;
    EXPECT_TRUE(empty_dir(tmp));
    EXPECT_FALSE(server.recorded_from("speakers.monitor"));
    EXPECT_FALSE(fs::exists(home.data() / "voices.db"));
  }
}

// Beside a sensitive meeting nothing is recorded, and enrollment says so before it asks
// the user to start.
TEST(EnrollProgram, BesideASensitiveMeetingItRefusesBeforeAskingToStart) {
  Home home;
  const fs::path tmp = home.root() / "tmp";
  fs::create_directories(tmp);
  home.write_config("[identity]\nname = \"Jo\"\n");
  install_enroll_models(home.data() / "models/diarization");
  ASSERT_EQ(home.run({"sensitive", "start", "--title", "Board"}).code(), 0);
  std::ofstream(home.root() / "typed", std::ios::binary) << "\n";
  const int typed = ::open((home.root() / "typed").c_str(), O_RDONLY);
  const Outcome r = home.start({"enroll", "--duration", "2"}, {{"TMPDIR", tmp.string()}}, std::nullopt, false, typed).finish();
  ::close(typed);
  EXPECT_EQ(r.code(), 1) << r.err;
  EXPECT_NE(r.err.find("\"Board\""), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Press Enter"), std::string::npos) << r.err;
  EXPECT_TRUE(empty_dir(tmp));
}

// The handler itself, with a stand-in diarization engine on this thread.
class EnrollAnalysis : public ::testing::Test {
 protected:
  EnrollAnalysis() {
    install_enroll_models(dir / "models");
    config.diarization.model_path = dir / "models";
    config.identity.name = "Dr. Zod-Mar\u00eda O'Neil";
    orvane::test_support::tone_wav(sample, 1.0);
  }
  ~EnrollAnalysis() override { speakers::diarize::testing::worker_seam() = {}; }

  void engine_gives(speakers::diarize::DiarizeResult<speakers::diarize::DiarizationResult> outcome) {
    speakers::diarize::testing::worker_seam() = {
        [outcome](auto&&...) { return outcome; }, std::chrono::seconds(30)};
  }
  static speakers::diarize::DiarizationResult speakers(std::vector<std::vector<float>> embeddings) {
    speakers::diarize::DiarizationResult r;
    for (std::size_t i = 0; i < embeddings.size(); ++i) {
      const std::string label = "SPEAKER_" + std::to_string(i);
      r.segments.push_back({label, static_cast<double>(i), static_cast<double>(i) + 1.0});
      r.speaker_embeddings[label] = embeddings[i];
    }
    r.num_speakers = embeddings.size();
    return r;
  }
  // Standard error of one run, and its outcome.
  std::pair<CliResult<>, std::string> enroll() {
    cli_tree::Enroll options;
    options.file = sample;
    ::testing::internal::CaptureStderr();
    auto result = run_enroll(options, config, [] { return std::expected<std::string, IoError>(""); });
    return {std::move(result), ::testing::internal::GetCapturedStderr()};
  }
  std::optional<::orvane::speakers::voice::StoredVoiceProfile> stored(std::string_view slug) {
    auto db = ::orvane::speakers::voice::open_db_at(::orvane::speakers::voice::db_path());
    return ::orvane::speakers::voice::load_profile(*db, slug).value();
  }

  orvane::test_support::TempDir dir;
  orvane::test_support::ScopedEnv data{"ORVANE_DATA_DIR", (dir / "data").string()};
  fs::path sample = dir / "me.wav";
  config::Config config;
  const std::string slug = "dr-zod-mar\u00eda-o-neil";
};

TEST_F(EnrollAnalysis, OneVoiceIsBlendedIntoTheProfile) {
  engine_gives(speakers({{1.0f, 0.0f}}));
  auto [first, err] = enroll();
  ASSERT_TRUE(first) << first.error().report();
  EXPECT_NE(err.find("  Using audio file: " + sample.string() + "\n"), std::string::npos) << err;
  // Standard error is a file here: the report comes without colour.
  EXPECT_NE(err.find("Samples:  1\n"), std::string::npos) << err;
  EXPECT_NE(err.find("Model:    wespeaker_en_voxceleb_CAM++_v0.3\n"), std::string::npos) << err;
  EXPECT_NE(err.find(" Your lines show as [Dr. Zod-Mar\u00eda O'Neil] instead of [SPEAKER_X]\n"),
            std::string::npos)
      << err;

  engine_gives(speakers({{0.0f, 1.0f}}));
  auto [second, err2] = enroll();
  ASSERT_TRUE(second) << second.error().report();
  EXPECT_NE(err2.find("Samples:  2\n"), std::string::npos) << err2;
  EXPECT_EQ(stored(slug), (::orvane::speakers::voice::StoredVoiceProfile{slug, "Dr. Zod-Mar\u00eda O'Neil", {0.5f, 0.5f}, 2}));
  EXPECT_TRUE(fs::exists(sample)) << "a file given by the user is never removed";
}

TEST_F(EnrollAnalysis, AnUnusableSampleChangesNoProfile) {
  engine_gives(speakers({{1.0f, 0.0f}}));
  ASSERT_TRUE(enroll().first);
  const auto before = stored(slug);

  struct Case {
    const char* name;
    speakers::diarize::DiarizeResult<speakers::diarize::DiarizationResult> outcome;
    std::string message;
  } cases[] = {
      {"two voices", speakers({{0.0f, 1.0f}, {1.0f, 1.0f}}),
       "Could not isolate one consistent speaker for enrollment. No profile was changed. Record a clear sample with "
       "only you speaking, then try again. For help: " + std::string(enrollment_help_address)},
      {"no speech", speakers::diarize::DiarizationResult{},
       "No speech detected in the recording.\n\nTry again:\n- Make sure your mic is not muted\n- Speak at normal "
       "volume\n- Reduce background noise\n- Check your mic: pellum devices"},
      {"engine failed", std::unexpected(speakers::diarize::diarize_failed("boom")),
       "Could not analyze the recording. Make sure you spoke clearly and your mic is working.\n"
       "Check with: pellum devices"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    engine_gives(c.outcome);
    auto [result, err] = enroll();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), c.message);
    EXPECT_EQ(stored(slug), before);
  }
}

// A sample in which nothing was heard is no voice, whatever a model would make of it:
// refused before the model is asked, and no profile is touched.
TEST_F(EnrollAnalysis, ASilentSampleIsRefusedBeforeAnyModelLooksAtIt) {
  engine_gives(speakers({{1.0f, 0.0f}}));
  ASSERT_TRUE(enroll().first);
  const auto before = stored(slug);
  orvane::test_support::silence_wav(sample, 6.0);
  bool asked = false;
  speakers::diarize::testing::worker_seam() = {[&](auto&&...) -> speakers::diarize::DiarizeResult<
                                                                   speakers::diarize::DiarizationResult> {
                                                 asked = true;
                                                 return speakers({{0.0f, 1.0f}});
                                               },
                                               std::chrono::seconds(30)};
  auto [result, err] = enroll();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message().rfind("Nothing was heard in the recording, so no voice profile was saved: "
                                           "microphone captured no usable signal (peak level 0/100)",
                                           0),
            0u)
      << result.error().message();
  EXPECT_FALSE(asked);
  EXPECT_EQ(err.find("Voice profile saved"), std::string::npos) << err;
  EXPECT_EQ(stored(slug), before);
}

}  // namespace
}  // namespace orvane::cli_app

namespace orvane::cli_app {
namespace {

// Recording against a private PulseAudio server, samples under a private TMPDIR.
class EnrollRecording : public ::testing::Test {
 protected:
  EnrollRecording() {
    fs::create_directories(tmp);
    config.live_transcript.recording_sidecar = false;
    config.call_detection.apps = {};
  }
  std::vector<fs::path> entries() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(tmp)) found.push_back(entry.path());
    return found;
  }
  orvane::test_support::TempDir dir;
  orvane::test_support::ScopedEnv data{"ORVANE_DATA_DIR", (dir / "data").string()};
  fs::path tmp = dir / "tmp";
  config::Config config;
};

TEST_F(EnrollRecording, ARecordedSampleIsPrivateWhileAnalysedAndRemovedAfter) {
  orvane::test_support::PulseServer server;
  server.load_module({"module-sine", "sink=micsink", "frequency=300"});
  orvane::test_support::ScopedEnv temp{"TMPDIR", tmp.string()};
  install_enroll_models(dir / "models");
  config.diarization.model_path = dir / "models";
  config.identity.name = "Jo Example";
  unsigned file_mode = 0, dir_mode = 0;
  std::string analysed;
  speakers::diarize::testing::worker_seam() = {
      [&](const fs::path& audio, auto&&...) -> speakers::diarize::DiarizeResult<speakers::diarize::DiarizationResult> {
        file_mode = mode_of(audio);
        dir_mode = mode_of(audio.parent_path());
        analysed = audio.string();
        speakers::diarize::DiarizationResult r;
        r.segments = {{"SPEAKER_0", 0, 1}};
        r.speaker_embeddings["SPEAKER_0"] = {1.0f};
        r.num_speakers = 1;
        return r;
      },
      std::chrono::seconds(30)};
  cli_tree::Enroll options;
  options.duration = 4;
  int enters = 0;
  ::testing::internal::CaptureStderr();
  auto result = run_enroll(options, config, [&] {
    ++enters;
    return std::expected<std::string, IoError>("");
  });
  const std::string err = ::testing::internal::GetCapturedStderr();
  speakers::diarize::testing::worker_seam() = {};
  ASSERT_TRUE(result) << result.error().report() << err;
  EXPECT_EQ(enters, 1);
  EXPECT_NE(err.find("  Ready? Press Enter to start recording...\n  \u25cf REC  Speak now!  (4s)\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(file_mode, 0600u);
  EXPECT_EQ(dir_mode, 0700u);
  EXPECT_EQ(fs::path(analysed).parent_path().parent_path(), tmp);
  EXPECT_TRUE(fs::path(analysed).parent_path().filename().string().starts_with(
      "pellum-voice-" + std::to_string(::getpid()) + "-"));
  EXPECT_EQ(fs::path(analysed).filename(), "voice.wav");
  EXPECT_TRUE(entries().empty()) << "the sample and its folder are gone";
}

// Every way a sample fails to be one ends the command with a sentence saying why, on a
// line of its own, never saves a profile, and leaves nothing of the sample behind: with no
// sound server or no microphone it ends before "Speak now!"; a microphone that goes
// halfway cuts the sample short, and a microphone that hears nothing gives a sample of
// silence.
TEST_F(EnrollRecording, EveryFailedSampleSaysWhyAndLeavesNothingBehind) {
  ORVANE_SKIP_PULSE_UNDER_TSAN();
  struct Case {
    const char* name;
    bool server, microphone, tone, unplug_while_recording;
    bool speak_now;
    std::string says;
  };
  const Case cases[] = {
      {"no sound server", false, false, false, false, false, "Enrollment capture failed; nothing was kept"},
      {"no microphone", true, false, true, false, false, "No microphone is there"},
      {"the microphone goes halfway", true, true, true, true, true, "went away during the voice sample"},
      {"a microphone that hears nothing", true, true, false, false, true, "Nothing was heard in the recording"},
  };
  install_enroll_models(dir / "models");
  config.diarization.model_path = dir / "models";
  config.identity.name = "Jo";
  speakers::diarize::testing::worker_seam() = {
      [](auto&&...) -> speakers::diarize::DiarizeResult<speakers::diarize::DiarizationResult> {
        speakers::diarize::DiarizationResult r;
        r.segments = {{"SPEAKER_0", 0, 1}};
        r.speaker_embeddings["SPEAKER_0"] = {1.0f};
        r.num_speakers = 1;
        return r;
      },
      std::chrono::seconds(30)};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<orvane::test_support::ScopedEnv> no_server;
    std::optional<orvane::test_support::PulseServer> server;
    if (c.server) {
      server.emplace();
      if (!c.microphone) ASSERT_NO_FATAL_FAILURE(testing::unplug_the_microphone(*server));
      if (c.tone) server->load_module({"module-sine", "sink=" + std::string(c.microphone ? "micsink" : "speakers"),
                                       "frequency=300"});
    } else {
      no_server.emplace("PULSE_SERVER", "unix:" + (dir / "no-server").string());
    }
    orvane::test_support::ScopedEnv temp{"TMPDIR", tmp.string()};
    std::thread unplug;
    if (c.unplug_while_recording)
      unplug = std::thread([&] {
        for (int i = 0; i < 600 && server->readers_of("mic") == 0; ++i) std::this_thread::sleep_for(50ms);
        std::this_thread::sleep_for(1500ms);
        testing::unplug_the_microphone(*server);
      });
    cli_tree::Enroll options;
    options.duration = 6;
    ::testing::internal::CaptureStderr();
    auto result = run_enroll(options, config, [] { return std::expected<std::string, IoError>(""); });
    const std::string err = ::testing::internal::GetCapturedStderr();
    if (unplug.joinable()) unplug.join();
    ASSERT_FALSE(result) << err;
    EXPECT_NE(result.error().report().find(c.says), std::string::npos) << result.error().report();
    EXPECT_EQ(err.find("Speak now!") != std::string::npos, c.speak_now) << err;
    // What the command said has ended its line: the refusal is printed on a line of its own.
    EXPECT_TRUE(err.ends_with("\n")) << err;
    EXPECT_EQ(err.find("Voice profile saved"), std::string::npos) << err;
    EXPECT_TRUE(entries().empty()) << "the sample was left in " << entries().front();
    EXPECT_FALSE(fs::exists(dir / "data/voices.db"));
  }
  speakers::diarize::testing::worker_seam() = {};
}

TEST_F(EnrollRecording, TheVoiceSampleRecorder) {
  {
    orvane::test_support::ScopedEnv temp{"TMPDIR", tmp.string()};
    for (std::uint64_t seconds : {0u, 301u}) {
      auto refused = record_voice_sample(seconds, config);
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error().message(), "capture duration must be between 1 and 300 seconds");
    }
    orvane::test_support::ScopedEnv no_server{"PULSE_SERVER", "unix:" + (dir / "no-server").string()};
    bool ready = false;
    auto failed = record_voice_sample(1, config, [&](const std::string&) { ready = true; });
    ASSERT_FALSE(failed);
    EXPECT_FALSE(ready) << "a sample that cannot be recorded is never announced";
    EXPECT_TRUE(entries().empty()) << "a failed capture takes its folder with it";
  }
  orvane::test_support::PulseServer server;
  server.load_module({"module-sine", "sink=micsink", "frequency=300"});
  orvane::test_support::ScopedEnv temp{"TMPDIR", tmp.string()};
  fs::path folder;
  {
    auto sample = record_voice_sample(4, config);
    ASSERT_TRUE(sample) << sample.error().report();
    folder = sample->dir();
    EXPECT_TRUE(folder.filename().string().starts_with("pellum-voice-" + std::to_string(::getpid()) + "-"));
    EXPECT_EQ(folder.parent_path(), tmp);
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(mode_of(sample->wav()), 0600u);
    EXPECT_GT(fs::file_size(sample->wav()), 44u);
  }
  EXPECT_FALSE(fs::exists(folder));
}

}  // namespace
}  // namespace orvane::cli_app
