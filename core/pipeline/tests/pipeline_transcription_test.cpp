// Native-call resolution on sox-made stems, the quiet-capture verdicts, and the
// transcription roads through a stub transcriber.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "orvane/pipeline/meeting_run.hpp"
#include "orvane/pipeline/transcript_first.hpp"
#include "orvane/transcribe/vocabulary.hpp"
#include "pipeline_transcription.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::pipeline {
namespace {

namespace fs = std::filesystem;
using capture::stem_probe::StemStateKind;
using test_support::TempDir;

transcribe::BatchTranscript transcript_text(std::string text) {
  transcribe::BatchTranscript out;
  out.text = std::move(text);
  return out;
}

void sox(const fs::path& out, const std::string& effect, const std::string& options = "") {
  const std::string command =
      "sox " + options + " -n -r 16000 -c 1 -b 16 '" + out.string() + "' " + effect + " 2>/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

TEST(QuietCaptureVerdict, Table) {
  using R = NothingToTranscribeReason;
  struct Case {
    StemStateKind voice;
    double voice_secs;
    StemStateKind system;
    double system_secs;
    std::optional<R> verdict;
  };
  const Case cases[] = {
      {StemStateKind::DigitallySilent, 14.9, StemStateKind::DigitallySilent, 10, R::NoSpeech},
      {StemStateKind::BelowSpeechFloor, 20, StemStateKind::Missing, 0, R::CallAudioSilent},
      {StemStateKind::Empty, 0, StemStateKind::DigitallySilent, 20, R::MicrophoneSilent},
      {StemStateKind::BelowSpeechFloor, 20, StemStateKind::BelowSpeechFloor, 20, R::NoSpeech},
      {StemStateKind::Missing, 0, StemStateKind::DigitallySilent, 20, R::MicrophoneSilent},
      {StemStateKind::Missing, 0, StemStateKind::Missing, 0, std::nullopt},
      {StemStateKind::Invalid, 20, StemStateKind::DigitallySilent, 20, std::nullopt},
      {StemStateKind::DigitallySilent, 20, StemStateKind::Usable, 20, std::nullopt},
  };
  for (const Case& c : cases) {
    capture::stem_probe::StemProbe voice{c.voice, "", c.voice_secs};
    capture::stem_probe::StemProbe system{c.system, "", c.system_secs};
    EXPECT_EQ(quiet_capture_verdict(voice, system), c.verdict)
        << static_cast<int>(c.voice) << "/" << static_cast<int>(c.system) << " " << c.voice_secs;
  }
}

TEST(CaptureExtension, Table) {
  const std::tuple<const char*, std::optional<std::string_view>, const char*> cases[] = {
      {"/a/call.MOV", std::nullopt, "mov"}, {"/a/call.wav", std::nullopt, "wav"}, {"/a/.mov", std::nullopt, ""},
      {"/a/call", std::nullopt, ""},        {"/a/..", std::nullopt, ""},          {"/a/x.wav", "MOV", "mov"},
  };
  for (const auto& [path, declared, extension] : cases) EXPECT_EQ(capture_extension(path, declared), extension) << path;
}

TEST(NativeCallInput, WhatIsNotANativeCall) {
  TempDir dir;
  sox(dir / "call.wav", "synth 1 sine 440");
  // A capital MOV is a native call, but with neither stem on disk the movie itself is
  // transcribed; a declared extension never makes a native call.
  for (const auto& [path, declared] : std::vector<std::pair<fs::path, std::optional<std::string_view>>>{
           {dir / "call.MOV", std::nullopt}, {dir / "call.wav", std::nullopt}, {dir / "call.mov", "mov"}}) {
    auto resolved = resolve_native_call_input(path, declared, true);
    ASSERT_TRUE(resolved) << resolved.error().text();
    EXPECT_TRUE(std::holds_alternative<NotNativeCall>(*resolved)) << path;
  }
}

TEST(NativeCallInput, BothStemsUsableAreMixedLater) {
  TempDir dir;
  test_support::write_text(dir / "call.mov", "not a movie");
  sox(dir / "call.voice.wav", "synth 3 sine 440");
  sox(dir / "call.system.wav", "synth 3 sine 660");
  auto resolved = resolve_native_call_input(dir / "call.mov", std::nullopt, true);
  ASSERT_TRUE(resolved) << resolved.error().text();
  const auto* pending = std::get_if<PendingStemMix>(&*resolved);
  ASSERT_NE(pending, nullptr);
  EXPECT_EQ(pending->voice.filename(), "call.voice.wav");
  EXPECT_EQ(pending->system.filename(), "call.system.wav");
}

TEST(NativeCallInput, OneUsableStemSurvivesWithAHealthWarning) {
  TempDir dir;
  test_support::write_text(dir / "call.mov", "not a movie");
  sox(dir / "call.voice.wav", "synth 3 sine 440");
  auto resolved = resolve_native_call_input(dir / "call.mov", std::nullopt, false);
  ASSERT_TRUE(resolved) << resolved.error().text();
  const auto* surviving = std::get_if<SurvivingStem>(&*resolved);
  ASSERT_NE(surviving, nullptr);
  EXPECT_EQ(surviving->stem.filename(), "call.voice.wav");
  EXPECT_FALSE(surviving->health.capture_warnings.empty());
}

TEST(NativeCallInput, SilentCallIsAnEmptyRecording) {
  // sox dithers silence into noise below the speech floor unless told not to (-D).
  const std::pair<const char*, const char*> cases[] = {{"-D", "the microphone sent no sound"},
                                                       {"", "the call audio was silent"}};
  for (const auto& [options, reason] : cases) {
    TempDir dir;
    test_support::write_text(dir / "call.mov", "not a movie");
    sox(dir / "call.voice.wav", "trim 0 20", options);
    auto resolved = resolve_native_call_input(dir / "call.mov", std::nullopt, false);
    ASSERT_FALSE(resolved);
    EXPECT_EQ(resolved.error().text(), std::string("nothing to transcribe: no speech was recorded (") + reason + ")");
  }
}

// A silent call on the job road: what the user wrote during it is kept as a note that
// runs as long as the call and says why nothing was heard, however few words the
// settings take for speech; with nothing written there is nothing to keep.
TEST(NativeCallInput, ASilentCallKeepsTheLinesTheUserWrote) {
  struct Case {
    const char* name;
    std::optional<std::string> notes;
    std::optional<std::uint64_t> min_words;
  };
  const Case cases[] = {{"lines written", "- Ask Dana about the budget", std::nullopt},
                        {"lines written, any word counting as speech", "- Ask Dana about the budget", 0},
                        {"nothing written", std::nullopt, std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const test_support::ScopedEnv data("ORVANE_DATA_DIR", (dir / "data").string());
    test_support::write_text(dir / "call.mov", "not a movie");
    sox(dir / "call.voice.wav", "trim 0 20", "-D");
    config::Config config;
    config.output_dir = dir / "out";
    if (c.min_words) config.transcription.min_words = *c.min_words;
    CaptureContext context;
    context.user_notes = c.notes;
    PipelineServices services;
    services.diarizer = nullptr;
    bool transcribed = false;
    services.transcriber.transcribe_path = [&](const fs::path&, note::markdown::ContentType, const config::Config&,
                                               const transcribe::DecodeHints&) -> TranscribeResult {
      transcribed = true;
      return transcript_text("");
    };
    MeetingRun run = job_run(dir / "call.mov", note::markdown::ContentType::Meeting, std::nullopt, config, context);
    auto done = advance(run, services, jobs::RunStage::Transcribe);
    EXPECT_FALSE(transcribed) << "a call without speech is not transcribed";
    if (!c.notes) {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error().text(), "nothing to transcribe: no speech was recorded (the microphone sent no sound)");
      EXPECT_FALSE(fs::exists(dir / "out"));
      continue;
    }
    ASSERT_TRUE(done) << done.error().text();
    ASSERT_NE(run.transcribed.note, nullptr);
    EXPECT_TRUE(run.transcribed.empty);
    const auto& fm = run.transcribed.note->frontmatter;
    EXPECT_EQ(fm.status, note::markdown::OutputStatus::NoSpeech);
    EXPECT_EQ(fm.duration, "20s") << "the call's length, not the length of a transcription that never ran";
    EXPECT_EQ(fm.diagnosis, "audio: 20.0s, the microphone sent no sound");
    const std::string text = test_support::read_text(run.transcribed.note->note);
    EXPECT_NE(text.find("Ask Dana about the budget"), std::string::npos) << text;
    EXPECT_NE(text.find("No speech detected in this recording."), std::string::npos) << text;
  }
}

TEST(NativeCallInput, StemsThatAreNeitherUsableNorQuiet) {
  TempDir dir;
  test_support::write_text(dir / "call.mov", "not a movie");
  test_support::write_text(dir / "call.voice.wav", "RIFF but not a wave file at all, just text padding it out");
  sox(dir / "call.system.wav", "trim 0 20", "-D");
  auto resolved = resolve_native_call_input(dir / "call.mov", std::nullopt, false);
  ASSERT_FALSE(resolved);
  EXPECT_TRUE(resolved.error().text().starts_with(
      "native call capture cannot be transcribed: native call stem validation failed for "))
      << resolved.error().text();
}

TEST(AppleSpeechBackend, OnlyTheExactNameInAnyCase) {
  EXPECT_EQ(resolved_apple_speech_backend("Apple-Speech"), "whisper");
  EXPECT_EQ(resolved_apple_speech_backend("apple-speech"), "whisper");
  EXPECT_EQ(resolved_apple_speech_backend("apple-speech-2"), "apple-speech-2");
  EXPECT_EQ(resolved_apple_speech_backend("parakeet"), "parakeet");
}

// A transcriber that reports which road was taken.
struct StubRoads {
  std::vector<std::string> calls;
  std::optional<std::string> format_hint;
  PipelineServices services() {
    PipelineServices s;
    s.transcriber.transcribe_path = [this](const fs::path& path, note::markdown::ContentType, const config::Config&,
                                           const transcribe::DecodeHints& hints) -> TranscribeResult {
      calls.push_back("path:" + path.filename().string());
      format_hint = hints.format_hint;
      return transcript_text("[0:00] hello\n");
    };
    s.transcriber.transcribe_capability = [this](const fs::path& path, note::markdown::ContentType, const config::Config&,
                                                 const transcribe::DecodeHints& hints) -> TranscribeResult {
      calls.push_back(storage::is_capability_path(path) ? "capability" : "capability?" + path.string());
      format_hint = hints.format_hint;
      return transcript_text("[0:00] private\n");
    };
    return s;
  }
};

storage::AuthorizedAudio authorized_wav(std::string_view bytes) {
  auto audio = storage::register_private_audio("t", ".wav");
  EXPECT_TRUE(audio);
  {
    auto writer = audio->writer_lease();
    EXPECT_TRUE(writer);
    EXPECT_TRUE(writer->write(std::as_bytes(std::span(bytes.data(), bytes.size()))));
  }
  EXPECT_TRUE(audio->seal());
  std::string path = audio->path();
  return storage::AuthorizedAudio{std::move(*audio), path, "wav", bytes.size()};
}

TEST(TranscribeReusingLiveText, Roads) {
  config::Config config;
  StubRoads stub;
  const auto services = stub.services();
  PipelineAudio plain = NotNativeCall{};
  ASSERT_TRUE(transcribe_reusing_live_text(plain, "/rec/a.wav", nullptr, note::markdown::ContentType::Meeting, config, {},
                                           "a.wav", services));
  PipelineAudio stem = SurvivingStem{"/rec/a.voice.wav", {}};
  ASSERT_TRUE(transcribe_reusing_live_text(stem, "/rec/a.mov", nullptr, note::markdown::ContentType::Meeting, config, {},
                                           "a.mov", services));
  PipelineAudio sealed = authorized_wav("RIFFdata");
  auto text = transcribe_reusing_live_text(sealed, "/rec/a.mov", nullptr, note::markdown::ContentType::Meeting, config, {},
                                           "a.mov", services);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->text, "[0:00] private\n");
  EXPECT_EQ(stub.format_hint, "wav");
  EXPECT_EQ(stub.calls, (std::vector<std::string>{"path:a.wav", "path:a.voice.wav", "capability"}));
}

TEST(TranscribeReusingLiveText, CoveredRecordingReusesLiveTextOnly) {
  TempDir data;
  test_support::ScopedEnv data_dir("ORVANE_DATA_DIR", data.path().string());
  config::Config config;
  StubRoads stub;
  auto services = stub.services();
  services.transcriber.plan_live_reuse = [](const fs::path&, note::markdown::ContentType, const config::Config&,
                                const transcribe::DecodeHints&) -> std::optional<LiveReuse> {
    return LiveReuse{transcript_text("[0:00] live\n"), 3, 1, 1200};
  };
  PipelineAudio audio = PendingStemMix{"/missing/a.voice.wav", "/missing/a.system.wav", "/missing/a.mov"};
  auto text = transcribe_reusing_live_text(audio, "/missing/a.mov", nullptr, note::markdown::ContentType::Meeting, config,
                                           {}, "a.mov", services);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->text, "[0:00] live\n");
  EXPECT_TRUE(stub.calls.empty());
  EXPECT_TRUE(std::holds_alternative<PendingStemMix>(audio));  // no mix was needed
  // The reuse is a step of the step log, in this test's data folder.
  EXPECT_NE(test_support::read_text(data / "logs" / "orvane.log").find("\"step\":\"live_transcript_reused\""),
            std::string::npos);
}

TEST(TranscribeReusingLiveText, PendingStemsAreMixedOnlyWhenLiveTextDidNotCover) {
  TempDir dir;
  test_support::write_script(dir / "ffmpeg", "printf 'abcdef'");
  test_support::ScopedEnv ffmpeg("ORVANE_FFMPEG", (dir / "ffmpeg").string());
  config::Config config;
  StubRoads stub;
  const auto services = stub.services();
  PipelineAudio audio = PendingStemMix{dir / "a.voice.wav", dir / "a.system.wav", dir / "a.mov"};
  auto text = transcribe_reusing_live_text(audio, dir / "a.mov", nullptr, note::markdown::ContentType::Meeting, config, {},
                                           "a.mov", services);
  ASSERT_TRUE(text) << text.error().text();
  EXPECT_EQ(stub.calls, std::vector<std::string>{"capability"});
  EXPECT_EQ(stub.format_hint, "wav");
  const auto* mixed = std::get_if<storage::AuthorizedAudio>(&audio);
  ASSERT_NE(mixed, nullptr);  // the mix replaced the pending pair
  EXPECT_EQ(mixed->length, 50u);

  // A failed mix is the native-call error, passed on unchanged.
  test_support::write_script(dir / "ffmpeg", "echo 'no such stem' >&2; exit 1");
  PipelineAudio failing = PendingStemMix{dir / "a.voice.wav", dir / "a.system.wav", dir / "a.mov"};
  const auto refused = transcribe_reusing_live_text(failing, dir / "a.mov", nullptr, note::markdown::ContentType::Meeting,
                                                    config, {}, "a.mov", services);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(std::holds_alternative<TranscribeError::NativeCaptureStemMixUnavailable>(refused.error().value));
  EXPECT_NE(refused.error().text().find("): no such stem."), std::string::npos) << refused.error().text();
}

TEST(TranscribeAuthorizedAudio, Revalidation) {
  config::Config config;
  StubRoads stub;
  const auto services = stub.services();
  auto empty = storage::register_private_audio("t", ".wav");
  ASSERT_TRUE(empty && empty->seal());
  std::string path = empty->path();
  storage::AuthorizedAudio hollow{std::move(*empty), path, "wav", 0};
  auto refused = transcribe_authorized_audio(hollow, note::markdown::ContentType::Memo, config, {}, services);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "unsupported audio format: authorized audio failed revalidation: unsupported audio format: authorized "
            "process input rejected: retained audio capability is empty");

  storage::AuthorizedAudio mp3 = authorized_wav("ID3");
  mp3.extension = "mp3";
  EXPECT_EQ(transcribe_authorized_audio(mp3, note::markdown::ContentType::Memo, config, {}, services).error().text(),
            "unsupported audio format: authorized private processing currently supports bounded WAV input only");
  EXPECT_TRUE(stub.calls.empty());

  auto fresh = storage::register_private_audio("t", ".wav");
  ASSERT_TRUE(fresh && fresh->seal());
  auto admitted = storage::authorized_audio_from_registration(std::move(*fresh));
  ASSERT_FALSE(admitted);
  EXPECT_EQ(admitted.error().text(),
            "unsupported audio format: authorized process input rejected: retained internal audio capability is empty");
}

TEST(VocabularyForDecodeHints, AbsentEmptyBrokenOrEntries) {
  orvane::test_support::TempDir home;
  orvane::test_support::ScopedEnv orvane_home{"ORVANE_HOME", home.path().string()};
  const fs::path file = transcribe::vocabulary::vocabulary_path();
  EXPECT_FALSE(load_vocabulary_for_decode_hints());
  ASSERT_TRUE(transcribe::vocabulary::save_at(file, {}));
  EXPECT_FALSE(load_vocabulary_for_decode_hints());
  orvane::test_support::write_text(file, "[[entries\n");
  ASSERT_FALSE(transcribe::vocabulary::load());
  EXPECT_FALSE(load_vocabulary_for_decode_hints());
  transcribe::vocabulary::VocabularyStore store;
  transcribe::vocabulary::VocabularyEntry entry;
  entry.id = "1";
  entry.canonical = "Pellum";
  store.entries.push_back(entry);
  ASSERT_TRUE(transcribe::vocabulary::save_at(file, store));
  const auto entries = load_vocabulary_for_decode_hints();
  ASSERT_TRUE(entries);
  EXPECT_EQ(entries->at(0).canonical, "Pellum");
}

}  // namespace
}  // namespace orvane::pipeline
