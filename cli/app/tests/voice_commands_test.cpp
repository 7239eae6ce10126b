// `pellum voices` and `pellum voice` on a store the test fills: listings, the typed
// DELETE both removals of everyone ask for, revoking one person, the restricted policy
// refusing every removal before the store is read, and `delete-all` refused with
// nothing changed while another connection holds the store, leaving no voiceprint in
// the file when it succeeds.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "program.hpp"
#include "commands/voice.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/speakers/voice_profiles.hpp"
#include "orvane/test_support/pulse_server.hpp"

namespace orvane::cli_app {
namespace voice_commands_test {

namespace fs = std::filesystem;
namespace vs = speakers::voice;
using testing::Home;
using testing::Outcome;
using testing::slurp;

// A voiceprint whose bytes are easy to look for in the file.
std::vector<float> voiceprint(float seed) {
  std::vector<float> e(64);
  for (std::size_t i = 0; i < e.size(); ++i) e[i] = seed + static_cast<float>(i) * 0.0101f;
  return e;
}

std::string blob_text(const std::vector<float>& e) {
  const auto blob = vs::embedding_blob(e);
  return {reinterpret_cast<const char*>(blob.data()), blob.size()};
}

class VoiceCommands : public ::testing::Test {
 protected:
  Home home;
  fs::path meetings = home.meetings_folder();
  fs::path database = home.data() / "voices.db";

  void enroll(const std::string& slug, const std::string& name, float seed, const std::string& model = "m") {
    auto db = vs::open_db_at(database);
    ASSERT_TRUE(db) << db.error().text();
    vs::NewVoiceSample sample;
    sample.person_slug = slug;
    sample.name = name;
    sample.embedding = voiceprint(seed);
    sample.model_id = model;
    ASSERT_TRUE(vs::insert_voice_sample(*db, sample));
  }
  std::int64_t live_samples() {
    auto db = vs::open_db_at(database);
    return db->query_int("SELECT count(*) FROM voice_samples WHERE revoked_at IS NULL").value_or(-1);
  }
  // The program with `input` as its standard input.
  Outcome run(const std::vector<std::string>& args, const std::string& input,
              const std::map<std::string, std::string>& env = {}) {
    const fs::path file = home.root() / "stdin.txt";
    std::ofstream(file, std::ios::binary) << input;
    const int fd = ::open(file.c_str(), O_RDONLY);
    auto outcome = home.start(args, env, std::nullopt, false, fd).finish();
    ::close(fd);
    return outcome;
  }
};

TEST(VoiceText, DatesAndEnrollmentLines) {
  EXPECT_EQ(voice_date("2026-01-05T09:00:00+00:00"), "2026-01-05");
  EXPECT_EQ(voice_date("2026-01"), "2026-01");
  EXPECT_EQ(voice_date("2026-01-0\xc3\xa9xx"), "2026-01-0\xc3\xa9xx");  // the cut would split a character
  vs::VoiceEnrollment e{"ada", "Ada", "m", 3, "t", std::nullopt, std::nullopt};
  EXPECT_EQ(voice_enrollment_text(e), "  Ada (ada) — 3 sample(s), model m\n    Last match: no stored match evidence\n");
  e.similarity = 0.81234f;
  EXPECT_EQ(voice_enrollment_text(e), "  Ada (ada) — 3 sample(s), model m\n    Last match: 0.812\n");
  e.top2_margin = 0.2f;
  EXPECT_EQ(voice_enrollment_text(e), "  Ada (ada) — 3 sample(s), model m\n    Last match: 0.812, top-two margin 0.200\n");
}

TEST_F(VoiceCommands, ListingsOfAnEmptyAndAFilledStore) {
  auto run = home.run({"voices"});
  ASSERT_EQ(run.code(), 0) << run.err;
  EXPECT_EQ(run.err, "No voice profiles enrolled.\nRun: pellum enroll\n");
  run = home.run({"voices", "--json"});
  EXPECT_EQ(nlohmann::json::parse(run.out), nlohmann::json::array());
  run = home.run({"voice", "status"});
  EXPECT_EQ(run.out, "Self enrollment: unknown ([identity] name is not configured).\nOther enrolled people/models: 0\n"
                     "No active voice profiles. Run `pellum voice enroll` to create one.\n");

  enroll("ada", "Ada", 0.1f);
  enroll("bob", "Bob", 0.2f);
  enroll("ada", "Ada", 0.3f, "other-model");
  home.write_config("output_dir = \"" + meetings.string() + "\"\n[identity]\nname = \"Ada\"\n");
  run = home.run({"voice", "status"});
  ASSERT_EQ(run.code(), 0) << run.err;
  EXPECT_EQ(run.out, "You (Ada) are enrolled.\n"
                     "  Ada (ada) — 1 sample(s), model m\n    Last match: no stored match evidence\n"
                     "  Ada (ada) — 1 sample(s), model other-model\n    Last match: no stored match evidence\n"
                     "Other enrolled people/models: 1\n");
  run = home.run({"voices", "--json"});
  const auto listed = nlohmann::ordered_json::parse(run.out);
  ASSERT_EQ(listed.size(), 3u);
  std::vector<std::string> keys;
  for (const auto& [key, _] : listed[0].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"person_slug", "name", "enrolled_at", "updated_at", "sample_count",
                                            "source", "model_version"}));
  const std::string json_listing = run.out;
  run = home.run({"voices"});
  EXPECT_TRUE(run.err.starts_with("Voice profiles:\n")) << run.err;
  EXPECT_EQ(run.out, json_listing) << "a pipe gets the JSON beside the report";
  EXPECT_NE(run.err.find("    enrolled: "), std::string::npos);
  EXPECT_EQ(run.err.find("T"), std::string::npos) << "dates only: " << run.err;
}

TEST_F(VoiceCommands, RemovingEveryoneAsksForTheTypedWord) {
  enroll("ada", "Ada", 0.1f);
  enroll("bob", "Bob", 0.2f);
  struct Case {
    std::vector<std::string> args;
    const char* input;
    const char* cancelled;
  };
  const Case cases[] = {
      {{"voices", "--delete"}, "delete\n", "voice profile deletion cancelled"},
      {{"voices", "--delete"}, "", "voice profile deletion cancelled"},  // end of input
      {{"voice", "delete-all"}, "delete\n", "voice-data deletion cancelled"},
      {{"voice", "delete-all"}, "", "voice-data deletion cancelled"},
  };
  for (const auto& c : cases) {
    const auto run = this->run(c.args, c.input);
    EXPECT_NE(run.code(), 0) << c.args[0];
    EXPECT_NE(run.err.find(c.cancelled), std::string::npos) << run.err;
    EXPECT_EQ(live_samples(), 2) << c.args[0];
  }
  const auto shown = this->run({"voices", "--delete"}, "nope\n");
  EXPECT_NE(shown.err.find("  Bob (bob)\n  Ada (ada)\n"), std::string::npos) << shown.err;  // listed before asking, newest first

  const auto run = this->run({"voices", "--delete"}, "  DELETE  \n");  // trimmed first
  ASSERT_EQ(run.code(), 0) << run.err;
  EXPECT_NE(run.err.find("Deleted voice profile: Bob\nDeleted voice profile: Ada\n"), std::string::npos) << run.err;
  EXPECT_EQ(live_samples(), 0);
}

TEST_F(VoiceCommands, RemoveOnePerson) {
  enroll("ada", "Ada", 0.1f);
  enroll("bob", "Bob", 0.2f);
  auto run = home.run({"voice", "remove", " ada "});
  ASSERT_EQ(run.code(), 0) << run.err;
  EXPECT_EQ(run.out, "Revoked 1 voice sample/profile row(s) for `ada`.\n");
  EXPECT_EQ(live_samples(), 1);
  run = home.run({"voice", "remove", "ada"});
  EXPECT_NE(run.err.find("no active voice samples found for slug `ada`"), std::string::npos) << run.err;
  run = home.run({"voice", "remove", "  "});
  EXPECT_NE(run.err.find("person slug cannot be empty"), std::string::npos) << run.err;
}

TEST_F(VoiceCommands, RestrictedPolicyRefusesRemovalsBeforeReading) {
  const std::map<std::string, std::string> deny = {{"ORVANE_CLI_RESTRICTED_POLICY", "deny"}};
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{"voices", "--delete"}, "voice deletion is unavailable under the active assistant policy"},
      {{"voice", "remove", "ada"}, "voice profile removal is unavailable under the active assistant policy"},
      {{"voice", "delete-all"}, "voice-data deletion is unavailable under the active assistant policy"},
  };
  for (const auto& c : cases) {
    const auto run = this->run(c.args, "DELETE\n", deny);
    EXPECT_NE(run.code(), 0);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(database)) << "the store was opened";
  }
}

TEST_F(VoiceCommands, DeleteAllWaitsForExclusiveAccessAndLeavesNoVoiceprint) {
  enroll("ada", "Ada", 0.1f);
  const fs::path sidecar = meetings / "2026-01-05-sync.embeddings";
  std::ofstream(sidecar) << "speaker vectors";
  {
    // The desktop's connection: open, and it has read.
    auto held = vs::open_db_at(database);
    ASSERT_TRUE(held);
    ASSERT_TRUE(held->query_int("SELECT count(*) FROM voice_samples"));
    const auto run = this->run({"voice", "delete-all"}, "DELETE\n");
    EXPECT_NE(run.code(), 0);
    EXPECT_NE(run.err.find("locked"), std::string::npos) << run.err;
    EXPECT_EQ(held->query_int("SELECT count(*) FROM voice_samples").value_or(-1), 1);
    EXPECT_EQ(slurp(sidecar), "speaker vectors");
  }
  const auto run = this->run({"voice", "delete-all"}, "DELETE\n");
  ASSERT_EQ(run.code(), 0) << run.err;
  EXPECT_EQ(run.out, "Deleted 0 profile row(s), 1 sample(s), 1 active cache row(s), 1 sidecar(s), and 2 SQLite "
                     "WAL/SHM file(s).\n");
  EXPECT_FALSE(fs::exists(sidecar));
  EXPECT_FALSE(fs::exists(database.native() + "-wal"));
  EXPECT_FALSE(fs::exists(database.native() + "-shm"));
  EXPECT_EQ(slurp(database).find(blob_text(voiceprint(0.1f))), std::string::npos);
}

// Enrollment and the probe test record from a private PulseAudio server's default
// source, fed espeak-ng speech, and embed with the speaker tests' small hand-set graph.
// The source is a pipe each clip is written into whole once the program records from
// it, so every run hears the same seconds of speech however loaded the machine is:
// played in real time, the part heard hung on when the program started, and on most
// parts the hand-set graph finds the windows too unlike for one speaker.
TEST_F(VoiceCommands, EnrollStatusTestAndRemoveOnRecordedSpeech) {
  orvane::test_support::PulseServer server;
  const fs::path mic = server.pipe_source("speech-mic");
  ASSERT_TRUE(server.pactl({"set-default-source", "speech-mic"}).ok());
  const fs::path models = home.root() / "models";
  fs::create_directories(models);
  fs::copy_file(fs::path(PELLUM_ONNX_TEST_MODELS) / "band-embedding.onnx", models / "wespeaker_en_voxceleb_CAM++.onnx");
  home.write_config("output_dir = \"" + meetings.string() + "\"\n[identity]\nname = \"Jo Example\"\n"
                    "[diarization]\nmodel_path = \"" + models.string() + "\"\n");
  std::string words;
  for (int i = 0; i < 10; ++i) words += "We agreed to ship the new release on Friday. ";
  const fs::path speech = server.speech_file(words, "speech");
  const std::map<std::string, std::string> env = {{"TMPDIR", home.root().string()}, {"SPDLOG_LEVEL", "warn"}};
  // The program run with `args`, told 8 s of the speech from `from` s on once it records.
  const auto hearing = [&](const std::vector<std::string>& args, double from) {
    auto running = home.start(args, env);
    const auto ended = [&] {
      siginfo_t info{};
      return ::waitid(P_PID, static_cast<id_t>(running.pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool recording = false;
    while (!(recording = server.recorded_from("speech-mic")) && !ended() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (recording) server.feed(mic, speech, from, 8);
    return running.finish();
  };

  // Before any enrollment the probe has nothing to compare with and records nothing.
  auto run = home.run({"voice", "test"}, env);
  EXPECT_NE(run.err.find("no active profiles use model wespeaker_en_voxceleb_CAM++_v0.3; enroll first with "
                         "`pellum voice enroll`"),
            std::string::npos)
      << run.err;
  for (const char* seconds : {"0", "301"}) {
    run = home.run({"voice", "enroll", "--seconds", seconds}, env);
    EXPECT_NE(run.err.find("capture duration must be between 1 and 300 seconds"), std::string::npos) << run.err;
  }

  run = hearing({"voice", "enroll", "--seconds", "9"}, 0);
  ASSERT_EQ(run.code(), 0) << run.err;
  EXPECT_NE(run.err.find("Voice enrollment for Jo Example: speak naturally for 9 seconds. The voiceprint stays on "
                         "this device.\n"),
            std::string::npos)
      << run.err;
  EXPECT_TRUE(run.err.ends_with("Analyzing overlapping speech windows...\n")) << run.err;
  EXPECT_TRUE(run.out.starts_with("\nEnrolled: Jo Example (jo-example)\nSamples: 1\n"
                                  "Model: wespeaker_en_voxceleb_CAM++_v0.3\nQuality: "))
      << run.out;
  EXPECT_NE(run.out.find(" window consistency\n"), std::string::npos) << run.out;

  run = home.run({"voice", "status"}, env);
  EXPECT_TRUE(run.out.starts_with("You (Jo Example) are enrolled.\n  Jo Example (jo-example) — 1 sample(s), model "
                                  "wespeaker_en_voxceleb_CAM++_v0.3\n"))
      << run.out;
  EXPECT_NE(run.out.find("Other enrolled people/models: 0\n"), std::string::npos) << run.out;

  const std::string stored = slurp(database);
  run = hearing({"voice", "test"}, 9);
  ASSERT_EQ(run.code(), 0) << run.err;
  EXPECT_NE(run.err.find("Speak naturally for 8 seconds to test voice matching.\n"), std::string::npos) << run.err;
  EXPECT_TRUE(run.out.starts_with("Match: Jo Example (jo-example)\nSimilarity: ")) << run.out;
  EXPECT_NE(run.out.find("[wespeaker_en_voxceleb_CAM++_v0.3]\n"), std::string::npos) << run.out;
  EXPECT_EQ(live_samples(), 1);  // the probe is never stored

  run = home.run({"voice", "remove", "jo-example"}, env);
  ASSERT_EQ(run.code(), 0) << run.err;
  EXPECT_EQ(run.out, "Revoked 1 voice sample/profile row(s) for `jo-example`.\n");
  run = home.run({"voice", "list"}, env);
  EXPECT_EQ(run.out, "No active voice profiles.\n");
}

}  // namespace voice_commands_test
}  // namespace orvane::cli_app
