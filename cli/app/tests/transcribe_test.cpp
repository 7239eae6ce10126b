// `pellum transcribe`: the speaker labelling, stamps and text cleaning as tables, and
// the real binary on a random-weight model (its words are noise, so only the shape of
// the output is checked).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "engine_home.hpp"
#include "program.hpp"
#include "commands/transcribe.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "support_audio.hpp"

namespace orvane::cli_app {
namespace {

namespace fs = std::filesystem;
using testing::Home;
using testing::Outcome;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

TEST(LabelSegments, Table) {
  struct Case {
    const char* name;
    double start, end;
    std::vector<SpeakerTurn> turns;
    std::optional<std::string> speaker;
  };
  const std::vector<Case> cases = {
      {"one turn covers it", 1, 3, {{"S1", 0, 5}}, "S1"},
      {"two turns, one label", 1, 3, {{"S1", 0, 2}, {"S1", 2, 5}}, "S1"},
      {"two labels overlap", 1, 3, {{"S1", 0, 2}, {"S2", 2, 5}}, "UNKNOWN"},
      {"touching at the start is no overlap", 2, 3, {{"S1", 0, 2}}, std::nullopt},
      {"touching at the end is no overlap", 2, 3, {{"S1", 3, 4}, {"S2", 1, 2}}, std::nullopt},
      {"no turn near", 10, 11, {{"S1", 0, 2}}, std::nullopt},
      {"start equal to end", 2, 2, {{"S1", 0, 5}}, std::nullopt},
      {"reversed segment", 3, 1, {{"S1", 0, 5}}, std::nullopt},
      {"negative start", -1, 1, {{"S1", 0, 5}}, std::nullopt},
      {"not finite", nan, 1, {{"S1", 0, 5}}, std::nullopt},
      {"infinite end", 1, inf, {{"S1", 0, 5}}, std::nullopt},
      {"broken turns are ignored", 1, 3, {{"S1", 0, 5}, {"S2", 2, 1}, {"S3", nan, 4}, {"S4", -1, 2}, {"S5", 2, 2}},
       "S1"},
      {"only broken turns", 1, 3, {{"S2", 3, 1}, {"S3", 0, inf}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto labelled = label_segments({{c.start, c.end, "words"}}, c.turns);
    ASSERT_EQ(labelled.size(), 1u);
    EXPECT_EQ(labelled[0].speaker, c.speaker);
    EXPECT_EQ(labelled[0].text, "words");
  }
  // No diarization at all: every segment is kept, none labelled.
  const auto plain = label_segments({{0, 1, "a"}, {1, 2, "b"}}, {});
  ASSERT_EQ(plain.size(), 2u);
  EXPECT_FALSE(plain[0].speaker || plain[1].speaker);
}

TEST(TimeStamp, Table) {
  const std::vector<std::pair<double, std::string>> cases = {
      {75.9, "1:15"}, {0, "0:00"}, {9.99, "0:09"}, {-3, "0:00"}, {3600.5, "60:00"}, {nan, "0:00"}, {599, "9:59"}};
  for (const auto& [secs, stamp] : cases) EXPECT_EQ(time_stamp(secs), stamp) << secs;
}

TEST(StrippedTranscriptText, DropsStampsAndBlankLines) {
  EXPECT_EQ(stripped_transcript_text("[0:01] hello\n[no close\n   \n[0:02]   world  \n"), "hello\n[no close\nworld");
  EXPECT_EQ(stripped_transcript_text(""), "");
  EXPECT_EQ(stripped_transcript_text("[0:01]\n"), "");
}

// A home whose settings point at a random-weight model; diarization finds nobody. The
// model's short text context ends each decoding of its noise after a few words; with
// the released one, every fallback temperature decodes noise ten times as long.
class TranscribeCommand : public ::testing::Test {
 protected:
  Home home;
  fs::path audio = home.root() / "clip.wav";

  void SetUp() override {
    ASSERT_EQ(testing::set_up_engine_home(home, "", {.text_ctx = 64}), "");
    // Speech padded with silence and cut to exactly 3.2 s.
    orvane::test_support::speech_wav(home.root() / "speech.wav", "The release moves to Friday.");
    orvane::test_support::silence_wav(home.root() / "gap.wav", 4.0);
    orvane::test_support::join_wavs({home.root() / "speech.wav", home.root() / "gap.wav"}, home.root() / "long.wav");
    ASSERT_EQ(orvane::test_support::run_tool({"/usr/bin/sox", (home.root() / "long.wav").string(), audio.string(),
                                         "trim", "0", "3.2"}),
              "");
  }

  Outcome run(const std::vector<std::string>& args) const { return home.run(args); }

  std::vector<std::string> notes() const {
    std::vector<std::string> names;
    if (!fs::exists(home.root() / "notes")) return names;
    for (const auto& entry : fs::recursive_directory_iterator(home.root() / "notes"))
      names.push_back(entry.path().string());
    return names;
  }
};

std::vector<std::string> keys_of(const nlohmann::ordered_json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// One recording, three outputs. The JSON envelope in its order with the duration of
// the 3.2 s file; diarization finding nobody leaves every segment unlabelled. Plain
// output is the transcript as transcription returns it; with --diarize it becomes one
// stamped line per segment.
TEST_F(TranscribeCommand, JsonPlainAndDiarizedOutput) {
  const Outcome r = run({"transcribe", audio.string(), "--json", "--diarize", "--language", "de"});
  ASSERT_EQ(r.code(), 0) << r.err;
  const auto envelope = nlohmann::ordered_json::parse(r.out);
  EXPECT_EQ(keys_of(envelope), (std::vector<std::string>{"ok", "command", "data", "meta"}));
  EXPECT_EQ(envelope["ok"], true);
  EXPECT_EQ(envelope["command"], "transcribe");
  EXPECT_EQ(keys_of(envelope["meta"]), (std::vector<std::string>{"schemaVersion", "generatedAt"}));
  const auto& data = envelope["data"];
  EXPECT_EQ(keys_of(data), (std::vector<std::string>{"text", "language", "segments", "duration_ms"}));
  EXPECT_EQ(data["duration_ms"], 3200);
  EXPECT_EQ(data["language"], "de");
  std::string joined;
  std::string stamped;
  for (const auto& segment : data["segments"]) {
    EXPECT_EQ(keys_of(segment), (std::vector<std::string>{"start", "end", "text"}));  // no speaker
    joined += (joined.empty() ? "" : "\n") + segment["text"].get<std::string>();
    stamped += "[" + time_stamp(segment["start"].get<double>()) + "] " + segment["text"].get<std::string>() + "\n";
  }
  if (!data["segments"].empty()) {
    EXPECT_EQ(data["text"], joined);
  }
  EXPECT_TRUE(r.out.ends_with("}\n"));

  // Unlabelled lines come with the reason on standard error, never without one.
  EXPECT_NE(r.err.find("Speakers were not separated: diarization is disabled (`[diarization] engine = \"none\"`).\n"),
            std::string::npos)
      << r.err;

  const Outcome plain = run({"transcribe", audio.string()});
  ASSERT_EQ(plain.code(), 0) << plain.err;
  EXPECT_TRUE(plain.out.ends_with("\n"));
  EXPECT_EQ(plain.err, "Transcribing...\n");  // off a terminal: the stage, no log lines
  // Diarization asked for without the speaker models: the reason names them and their folder.
  std::string settings = testing::slurp(home.config());
  settings.replace(settings.rfind("engine = \"none\""), 15, "engine = \"auto\"");
  home.write_config(settings);
  const Outcome diarized = run({"transcribe", audio.string(), "--diarize"});
  ASSERT_EQ(diarized.code(), 0) << diarized.err;
  EXPECT_EQ(diarized.out, data["segments"].empty() ? plain.out : stamped);
  EXPECT_NE(diarized.err.find("Speakers were not separated: the speaker models are not installed "
                              "(segmentation-3.0.onnx and wespeaker_en_voxceleb_CAM++.onnx in " +
                              (home.data() / "models/diarization").string() +
                              ", which this build does not download; `pellum setup --diarization` says how to "
                              "add them).\n"),
            std::string::npos)
      << diarized.err;
  EXPECT_TRUE(notes().empty());  // no note, nothing summarized
}

TEST_F(TranscribeCommand, MissingFileFailsWithNothingOnStandardOutput) {
  const std::string missing = (home.root() / "nowhere.wav").string();
  const Outcome r = run({"transcribe", missing, "--json"});
  EXPECT_EQ(r.code(), 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("Error: file not found: " + missing + "\n"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace orvane::cli_app
