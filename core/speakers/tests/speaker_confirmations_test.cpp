// Speaker confirmations for one version of a note: only those made against exactly the
// bytes the caller holds survive the load.
#include <gtest/gtest.h>

#include "orvane/note/evidence.hpp"
#include "orvane/speakers/speaker_confirmations.hpp"

namespace orvane::speakers::overlays {
namespace {

SpeakerConfirmation confirmed(std::string label, std::string name, std::optional<std::string> revision) {
  SpeakerConfirmation c;
  c.meeting_path = "/m/standup.md";
  c.speaker_label = std::move(label);
  c.name = std::move(name);
  c.source_sha256 = std::move(revision);
  return c;
}

TEST(SpeakerConfirmationsForSource, KeepsOnlyTheExactRevision) {
  const std::string note = "---\ntitle: Standup\n---\n";
  const std::string edited = note + " ";
  const std::string empty_revision = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  const std::vector<SpeakerConfirmation> stored = {
      confirmed("SPEAKER_1", "Ana", note::evidence::evidence_hash(note)),
      confirmed("SPEAKER_2", "Ben", std::nullopt),
      confirmed("SPEAKER_3", "Cy", note::evidence::evidence_hash(edited)),
      confirmed("SPEAKER_4", "Di", note::evidence::evidence_hash(note)),
      confirmed("SPEAKER_5", "Ed", empty_revision),
  };
  const ConfirmationLoader load = [&](const std::filesystem::path& store, const std::filesystem::path& meeting,
                                      std::string_view) -> std::expected<std::vector<SpeakerConfirmation>, ConfirmationError> {
    EXPECT_EQ(store, "/home/overlays.db");
    EXPECT_EQ(meeting, "/m/standup.md");
    return stored;
  };
  const auto labels = [&](std::string_view bytes) {
    std::vector<std::string> out;
    const auto kept = load_speaker_confirmations_for_source_at("/home/overlays.db", "/m/standup.md", bytes, load);
    EXPECT_TRUE(kept);
    for (const auto& c : *kept) out.push_back(c.speaker_label);
    return out;
  };
  EXPECT_EQ(labels(note), (std::vector<std::string>{"SPEAKER_1", "SPEAKER_4"}));
  EXPECT_EQ(labels(edited), (std::vector<std::string>{"SPEAKER_3"}));
  EXPECT_EQ(labels(""), (std::vector<std::string>{"SPEAKER_5"}));
  EXPECT_EQ(labels("unseen"), (std::vector<std::string>{}));

  const ConfirmationLoader failing = [](const std::filesystem::path&, const std::filesystem::path&, std::string_view)
      -> std::expected<std::vector<SpeakerConfirmation>, ConfirmationError> {
    return std::unexpected(ConfirmationError::Failed{"store is unsafe"});
  };
  const auto failed = load_speaker_confirmations_for_source_at("/home/overlays.db", "/m/standup.md", note, failing);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "store is unsafe");
}

}  // namespace
}  // namespace orvane::speakers::overlays
