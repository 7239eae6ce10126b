// The speaker fields' front-matter rewrite: what it changes and keeps, and the note
// changed, replaced or unreadable under it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "orvane/note/frontmatter.hpp"
#include "orvane/note/layout.hpp"
#include "orvane/note/speaker_rewrite.hpp"
#include "orvane/storage/policy_fs/seam.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::note::markdown {
namespace {

namespace fs = std::filesystem;
using orvane::test_support::read_text;
using orvane::test_support::write_text;

constexpr std::string_view rewrite_body = "\n## Transcript\n\n[SPEAKER_1 0:01] hi\n---\nnot a fence to us\n";
const std::string rewrite_fixture =
    "---\ntitle: Sync\ntype: meeting\ndate: 2026-03-17T09:00:00+00:00\n"
    "audio_pin: kept-by-the-record\n"
    "speaker_map:\n- speaker_label: SPEAKER_1\n  name: Bo\n  confidence: low\n  source: llm\n"
    "\n\n---  trailing text on the fence line\n" + std::string(rewrite_body);

SpeakerMappingHealth rewrite_health() {
  SpeakerMappingHealth h;
  h.status = "ok";
  h.model = "ollama:llama3.2";
  h.diarized_speakers = 1;
  h.mapped_speakers = 1;
  h.attendees = 2;
  h.duration_ms = 12;
  h.last_run = "2026-03-18T10:00:00+01:00";
  return h;
}

struct SpeakerMapRewrite : ::testing::Test {
  orvane::test_support::TempDir dir;
  fs::path note = dir / "sync.md";
  void SetUp() override { write_text(note, rewrite_fixture); }
  note::markdown::Frontmatter front() const {
    auto fm = note::markdown::read_frontmatter(note::markdown::split_frontmatter(read_text(note)).frontmatter);
    EXPECT_TRUE(fm);
    return fm ? *fm : note::markdown::Frontmatter{};
  }
  std::size_t staged_left() const {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(dir.path()))
      if (e.path().filename().string().starts_with(".orvane-artifact-")) ++n;
    return n;
  }
};

TEST_F(SpeakerMapRewrite, ReplacesTheSpeakerFieldsAndKeepsTheRest) {
  ::chmod(note.c_str(), 0640);
  const std::vector<SpeakerAttribution> map = {{"SPEAKER_1", "Bo Chen", AttributionConfidence::Medium, "llm"}};
  ASSERT_TRUE(rewrite_frontmatter_speaker_map(note, map, rewrite_health()));
  const std::string text = read_text(note);
  // Exactly one line feed before the closing fence; the body as the split gave it.
  EXPECT_TRUE(text.ends_with("last_run: 2026-03-18T10:00:00+01:00\n---\n" + std::string(rewrite_body))) << text;
  EXPECT_EQ(text.find("trailing text on the fence line"), std::string::npos);
  // Keys the record does not know stay where they were (an audio pin must survive).
  EXPECT_NE(text.find("audio_pin: kept-by-the-record\n"), std::string::npos) << text;
  const auto fm = front();
  EXPECT_EQ(fm.speaker_map, map);
  EXPECT_EQ(fm.speaker_mapping, rewrite_health());
  EXPECT_EQ(fm.title, "Sync");
  struct stat st {};
  ASSERT_EQ(::stat(note.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(staged_left(), 0u);

  // The block alone: the map as the writer writes what it read.
  SpeakerMappingHealth skipped;
  skipped.status = "skipped";
  skipped.reason = "no attendees recorded to map against; add attendees: to the frontmatter and retry";
  ASSERT_TRUE(rewrite_frontmatter_speaker_health(note, skipped));
  EXPECT_EQ(front().speaker_map, map);
  EXPECT_EQ(front().speaker_mapping, skipped);
}

TEST_F(SpeakerMapRewrite, ANoteChangedUnderTheRewriteStaysAsItIs) {
  // An edit of the same length in place, and another file renamed over the note, both
  // after the new text is staged.
  for (const bool replace : {false, true}) {
    SCOPED_TRACE(replace);
    write_text(note, rewrite_fixture);
    std::string edited = rewrite_fixture;
    edited.replace(edited.find("hi\n"), 2, "ho");
    storage::policy_fs::seam::ScopedHook hook([&](std::string_view point) {
      if (point != "rewrite.staged") return;
      if (replace) {
        write_text(dir / "editor.tmp", edited);
        fs::rename(dir / "editor.tmp", note);
      } else {
        std::fstream(note, std::ios::binary | std::ios::in | std::ios::out) << edited;
      }
    });
    auto r = rewrite_frontmatter_speaker_health(note, rewrite_health());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "file changed on disk between staging and swap; rewrite aborted");
    EXPECT_EQ(read_text(note), edited);
    EXPECT_EQ(staged_left(), 0u);
  }
}

TEST_F(SpeakerMapRewrite, NotesItWillNotRewrite) {
  struct Case {
    std::string name;
    std::optional<std::string> text;  // none: no file
    std::string error;
  } cases[] = {
      {"no front matter", "just text\n", "rename refused: not a meeting file (no frontmatter)"},
      {"empty front matter", "---\n---\nbody\n", "rename refused: not a meeting file (no frontmatter)"},
      {"not the record", "---\ntitle: [unclosed\n---\nbody\n", "rename refused: frontmatter does not parse: "},
      {"missing", std::nullopt, "I/O error: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(note);
    if (c.text) write_text(note, *c.text);
    auto r = rewrite_frontmatter_speaker_health(note, rewrite_health());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text().starts_with(c.error)) << r.error().text();
    if (c.text) {
      EXPECT_EQ(read_text(note), *c.text);
    } else {
      EXPECT_FALSE(fs::exists(note));
    }
  }
}

}  // namespace
}  // namespace orvane::note::markdown
