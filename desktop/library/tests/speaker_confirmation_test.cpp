// Speaker confirmations over a small library and a real correction store: refusals that
// record nothing (a note outside the library among them), and a confirmation made
// through a roundabout path that the meeting view finds under the note's own path. The
// vocabulary person as a table over a real vocabulary file, and an edit the command
// line makes while the desktop saves that survives.
#include "orvane/desktop_library/speaker_confirmation.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "orvane/config/config.hpp"
#include "orvane/desktop_library/meeting_detail.hpp"
#include "orvane/graph/overlay_set.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/transcribe/vocabulary.hpp"

namespace orvane::desktop_library::commands {
namespace {

namespace fs = std::filesystem;
namespace voc = transcribe::vocabulary;
using namespace std::chrono_literals;
using test_support::read_text;
using test_support::write_text;

std::string spoken_note(std::string_view title) {
  return "---\ntitle: " + std::string(title) +
         "\ntype: meeting\ndate: 2026-03-05T09:00:00Z\nspeaker_map:\n- speaker_label: SPEAKER_1\n  name: Speaker 1\n"
         "  confidence: low\n  source: diarization\n---\n\n## Transcript\n\n[SPEAKER_1 0:01] hello\n";
}

struct SpeakerRig {
  test_support::TempDir root;
  fs::path home = fs::canonical(root.path()) / "home";
  fs::path meetings = home / "meetings";
  fs::path note = meetings / "2026-03-05-sync.md";
  fs::path config = home / "config.toml";
  fs::path store = home / ".orvane" / "overlays.db";
  test_support::ScopedEnv home_env{"HOME", home.string()};
  test_support::ScopedEnv store_env{"ORVANE_HOME", (home / ".orvane").string()};

  SpeakerRig() {
    fs::create_directories(meetings / "sub");
    write_text(config, "output_dir = \"" + meetings.string() + "\"\n");
    write_text(note, spoken_note("Sync"));
  }
  std::string confirm(const fs::path& path, std::string_view label = "SPEAKER_1", std::string_view name = "Ana") {
    auto done = confirm_speaker(desktop_state::Settings(config), path.string(), label, name);
    return done ? *done : done.error().text();
  }
  std::size_t stored(const fs::path& path) const {
    if (!fs::exists(store)) return 0;
    auto found = graph::overlays::load_speaker_confirmations_for_meeting_at(store, path, read_text(path));
    EXPECT_TRUE(found) << found.error().text();
    return found ? found->size() : 0;
  }
};

TEST(ConfirmSpeaker, RefusalsRecordNothing) {
  SpeakerRig rig;
  const fs::path outside = rig.home / "elsewhere.md";
  write_text(outside, spoken_note("Elsewhere"));
  write_text(rig.meetings / "bare.md", "## Transcript\n\nhello\n");
  const std::string m = rig.meetings.string();
  struct Case {
    fs::path path;
    std::string label;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {rig.meetings / "gone.md", "SPEAKER_1", "Meeting not found: " + m + "/gone.md"},
      {outside, "SPEAKER_1", outside.string() + " is outside the meetings directory " + m},
      {rig.meetings / "bare.md", "SPEAKER_1", "Meeting has no frontmatter"},
      {rig.note, "speaker_1", "Speaker 'speaker_1' not found in speaker_map"},
      {rig.note, "SPEAKER_1 ", "Speaker 'SPEAKER_1 ' not found in speaker_map"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string() + " " + c.label);
    EXPECT_EQ(rig.confirm(c.path, c.label), c.answer);
  }
  EXPECT_EQ(rig.stored(outside), 0u);
  EXPECT_EQ(rig.stored(rig.note), 0u);
  EXPECT_EQ(read_text(outside), spoken_note("Elsewhere"));
}

TEST(ConfirmSpeaker, ARoundaboutPathIsKeyedByTheNoteTheMeetingViewReads) {
  SpeakerRig rig;
  fs::create_symlink(rig.note, rig.meetings / "sub" / "alias.md");
  EXPECT_EQ(rig.confirm(rig.meetings / "sub" / ".." / "sub" / "alias.md"), "Confirmed: SPEAKER_1 = Ana");
  EXPECT_EQ(read_text(rig.note), spoken_note("Sync"));  // the note itself is never rewritten

  auto found = graph::overlays::load_speaker_confirmations_for_meeting_at(rig.store, rig.note, read_text(rig.note));
  ASSERT_TRUE(found) << found.error().text();
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].meeting_path, rig.note.string());
  EXPECT_EQ((*found)[0].reversible_to, "Speaker 1");
  EXPECT_EQ((*found)[0].note, "desktop confirm");

  auto detail = meeting_detail(rig.note, config::Config::load_from(rig.config));
  ASSERT_TRUE(detail) << detail.error().text();
  ASSERT_EQ(detail->speaker_map.size(), 1u);
  EXPECT_EQ(detail->speaker_map[0]["name"], "Ana");
}

struct VocabularyRig {
  test_support::TempDir dir;
  fs::path file = dir.path() / "vocabulary.toml";
  std::string remember(std::string_view name) {
    auto done = remember_vocabulary_person(file, name);
    return done ? json::dump(to_json(*done)) : done.error().text();
  }
};

TEST(RememberVocabularyPerson, KnownNamesWriteNothingAndNewOnesArePeople) {
  VocabularyRig rig;
  const std::string known =
      "# people I meet\n[[entries]]\nid = \"person-ana\"\nkind = \"person\"\ncanonical = \"Ana Lima\"\n"
      "aliases = [\"Ana Maria Lima\"]\n\n[[entries]]\nkind = \"organization\"\ncanonical = \"Acme\"\n";
  write_text(rig.file, known);
  EXPECT_EQ(rig.remember("  ana   MARIA lima "),
            R"({"entryId":"person-ana","canonical":"Ana Lima","alreadyExists":true,"note":"Ana Lima is already in )"
            R"(vocabulary. Future transcripts, search, and live graph answers can use it; existing raw transcripts )"
            R"(stay unchanged."})");
  EXPECT_EQ(read_text(rig.file), known);

  // Only an organization knows the name: a person is added beside it.
  EXPECT_EQ(
      rig.remember(" Acme "),
      R"({"entryId":"person-acme","canonical":"Acme","alreadyExists":false,"note":"Saved Acme to vocabulary. )"
      R"(Future transcripts, search, and live graph answers can use it; existing raw transcripts stay unchanged."})");
  auto store = voc::load_at(rig.file);
  ASSERT_TRUE(store) << store.error().text();
  ASSERT_EQ(store->entries.size(), 3u);
  const auto person = std::ranges::find(store->entries, "person-acme", &voc::VocabularyEntry::id);
  ASSERT_NE(person, store->entries.end());
  EXPECT_EQ(person->priority, voc::VocabularyPriority::High);
  EXPECT_EQ(person->source, voc::VocabularySource::SpeakerConfirmation);
}

TEST(RememberVocabularyPerson, PlaceholdersAreRefusedAndAMissingFileIsMade) {
  VocabularyRig rig;
  const std::string refusal = "Choose a specific person name before saving vocabulary.";
  for (const char* name : {"", " \t", "Speaker 2", "speaker_10", "SPEAKER-3", "unknown", " Unknown   Speaker "}) {
    EXPECT_EQ(rig.remember(name), refusal) << name;
  }
  EXPECT_FALSE(fs::exists(rig.file));
  for (const char* name : {"Speaker", "Speakers", "Speakerine Ott"}) {
    EXPECT_NE(rig.remember(name), refusal) << name;
  }
  auto store = voc::load_at(rig.file);
  ASSERT_TRUE(store) << store.error().text();
  EXPECT_EQ(store->entries.size(), 3u);
}

// `pellum vocabulary add` holds the file while the desktop asks to remember a name: the
// desktop waits for the lock and saves over the command line's entry, not its own read.
TEST(RememberVocabularyPerson, AConcurrentCommandLineEditIsKept) {
  VocabularyRig rig;
  std::atomic<bool> inside = false;
  std::thread command_line([&] {
    auto saved = voc::update_at(rig.file, [&](voc::VocabularyStore& store) -> voc::Result<void> {
      inside = true;
      std::this_thread::sleep_for(200ms);
      voc::VocabularyEntry term;
      term.canonical = "Quelvar";
      store.entries.push_back(term);
      return {};
    });
    EXPECT_TRUE(saved);
  });
  while (!inside) std::this_thread::sleep_for(1ms);
  const std::string answer = rig.remember("Bruno Diaz");
  command_line.join();
  EXPECT_NE(answer.find(R"("alreadyExists":false)"), std::string::npos) << answer;
  auto store = voc::load_at(rig.file);
  ASSERT_TRUE(store) << store.error().text();
  std::vector<std::string> names;
  for (const auto& entry : store->entries) names.push_back(entry.canonical);
  EXPECT_EQ(names, (std::vector<std::string>{"Bruno Diaz", "Quelvar"}));
}

}  // namespace
}  // namespace orvane::desktop_library::commands
