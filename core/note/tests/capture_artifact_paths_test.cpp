#include "orvane/note/artifact_paths.hpp"

#include <gtest/gtest.h>

namespace orvane::note {
namespace {

namespace fs = std::filesystem;

TEST(StemPaths, DerivesVoiceAndSystemStemsBesideTheRecording) {
  struct Case {
    fs::path input;
    std::optional<std::pair<fs::path, fs::path>> expected;
  };
  const Case cases[] = {
      {"/x/2026-01-02-call.wav", std::pair<fs::path, fs::path>{"/x/2026-01-02-call.voice.wav", "/x/2026-01-02-call.system.wav"}},
      {"/x/a.b.wav", std::pair<fs::path, fs::path>{"/x/a.b.voice.wav", "/x/a.b.system.wav"}},
      {"/x/.hidden", std::pair<fs::path, fs::path>{"/x/.hidden.voice.wav", "/x/.hidden.system.wav"}},
      {"/x/..", std::nullopt},
      {"/x/", std::nullopt},
      {"call.wav", std::pair<fs::path, fs::path>{"call.voice.wav", "call.system.wav"}},
      {"/x/bad\xff.wav", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(stem_paths_for(c.input), c.expected) << c.input;
}

TEST(MeetingAudioArtifactPaths, ListsRecordingStemsCallRecordingAndSidecarOnce) {
  const std::vector<fs::path> expected = {
      "/m/2026-01-02-call.wav",        "/m/2026-01-02-call.voice.wav", "/m/2026-01-02-call.system.wav",
      "/m/2026-01-02-call.mov",        "/m/.2026-01-02-call.embeddings",
  };
  EXPECT_EQ(meeting_audio_artifact_paths("/m/2026-01-02-call.md"), expected);
}

TEST(MeetingEmbeddingsSidecarPath, StripsEveryTrailingMarkdownExtension) {
  EXPECT_EQ(meeting_embeddings_sidecar_path("/m/a.md.md"), fs::path("/m/.a.embeddings"));
  EXPECT_EQ(meeting_embeddings_sidecar_path("/m/a.txt"), fs::path("/m/.a.txt.embeddings"));
}

}  // namespace
}  // namespace orvane::note
