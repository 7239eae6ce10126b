// The library's delete and discard commands: the question answered OK and Cancel
// through the fake shell, a forced deletion that asks nothing, a refusal of the gate
// that keeps the note and leaves both claims free, and a discard under a recorder that
// stops or does not.
#include "orvane/desktop_library/meeting_archive.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "orvane/config/config.hpp"
#include "orvane/desktop_test_support/fake_shell.hpp"
#include "orvane/note/artifact_paths.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::desktop_library::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::write_text;

struct CommandRig {
  test_support::TempDir root;
  fs::path home = fs::canonical(root.path()) / "home";
  fs::path meetings = home / "meetings";
  test_support::ScopedEnv home_env{"HOME", home.string()};
  test_support::ScopedEnv data_env{"ORVANE_DATA_DIR", (home / ".orvane").string()};
  desktop_state::AppState state = desktop_state::make_app_state({}, {}, {});
  desktop_test_support::FakeShell shell;
  DeleteMeetingServices services;

  CommandRig() {
    fs::create_directories(meetings);
    fs::create_directories(home / ".orvane");
    write_text(meetings / "Standup.md", "---\ntitle: Standup\ntype: meeting\ndate: 2026-03-17T09:00:00+01:00\n---\n\nBody\n");
    services.shell = [this] { return &shell; };
    config::Config config;
    config.output_dir = meetings;
    EXPECT_TRUE(config.save_to(home / "config.toml"));
    services.work.settings = std::make_shared<const desktop_state::Settings>(home / "config.toml");
  }

  // Runs the command on a task's thread and answers its question, if it asks one.
  desktop_dispatch::Answer run(bool force, std::optional<bool> answer, bool with_audio = false) {
    auto call = std::async(std::launch::async, [&] {
      return delete_meeting(state, services, (meetings / "Standup.md").string(), with_audio, force);
    });
    if (answer) {
      while (!shell.answer_question(*answer)) std::this_thread::sleep_for(5ms);
    }
    auto done = call.get();
    EXPECT_FALSE(state.recording_starting->load());
    EXPECT_FALSE(state.resummarize_slot->path);
    return done;
  }
};

TEST(DeleteMeetingCommand, CancelKeepsTheNoteAndOkArchivesIt) {
  CommandRig rig;
  EXPECT_EQ(rig.run(false, false), desktop_dispatch::success("\"Cancelled\""));
  EXPECT_TRUE(fs::exists(rig.meetings / "Standup.md"));
  ASSERT_EQ(rig.shell.questions().size(), 1u);
  EXPECT_EQ(rig.shell.questions()[0],
            (std::pair<std::string, std::string>{"Archive Meeting",
                                                 "Archive \"Standup\"?\nIt will be moved to the archive folder."}));

  EXPECT_EQ(rig.run(false, true), desktop_dispatch::success("\"Archived: Standup\""));
  EXPECT_TRUE(fs::exists(rig.meetings / "archive" / "Standup.md"));
}

// The question names an audio recording only where one lies beside the note and goes
// with it: each kind of audio the archive moves, and none (a typed note, an import).
TEST(DeleteMeetingCommand, TheQuestionNamesAudioOnlyWhereTheNoteHasSome) {
  const std::string with = "Archive \"Standup\" and its audio recording?\nThey will be moved to the archive folder.";
  const std::string without = "Archive \"Standup\"?\nIt will be moved to the archive folder.";
  CommandRig probe;
  const fs::path note = probe.meetings / "Standup.md";
  std::vector<fs::path> audio;
  for (const fs::path& candidate : note::meeting_audio_artifact_paths(note))
    if (candidate != note::meeting_embeddings_sidecar_path(note)) audio.push_back(candidate.filename());
  ASSERT_GE(audio.size(), 3u);
  std::vector<std::pair<std::optional<fs::path>, std::string>> cases = {{std::nullopt, without},
                                                                        {note::meeting_embeddings_sidecar_path(note).filename(), without}};
  for (const fs::path& name : audio) cases.emplace_back(name, with);
  for (const auto& [beside, question] : cases) {
    CommandRig rig;
    if (beside) write_text(rig.meetings / *beside, "RIFF");
    EXPECT_EQ(rig.run(false, false, true), desktop_dispatch::success("\"Cancelled\""));
    ASSERT_EQ(rig.shell.questions().size(), 1u);
    EXPECT_EQ(rig.shell.questions()[0].second, question) << (beside ? beside->string() : "nothing beside");
    // Archived without its audio, the note goes alone: the question says so.
    if (beside && question == with) {
      EXPECT_EQ(rig.run(false, false, false), desktop_dispatch::success("\"Cancelled\""));
      EXPECT_EQ(rig.shell.questions().back().second, without);
    }
  }
}

TEST(DeleteMeetingCommand, ForceAsksNothingAndARefusalKeepsTheNote) {
  CommandRig rig;
  rig.state.processing_active->store(true);
  EXPECT_EQ(rig.run(true, std::nullopt),
            desktop_dispatch::failure_text("Wait until recording and processing finish to delete this."));
  EXPECT_TRUE(fs::exists(rig.meetings / "Standup.md"));
  rig.state.processing_active->store(false);
  {
    auto resummarizing =
        desktop_state::commands::claim_resummarize_slot(rig.state.resummarize_slot, "/elsewhere/Retro.md");
    ASSERT_TRUE(resummarizing);
    EXPECT_EQ(delete_meeting(rig.state, rig.services, (rig.meetings / "Standup.md").string(), false, true),
              desktop_dispatch::failure_text(
                  "A resummarize is already in progress for /elsewhere/Retro.md. Please wait for it to finish."));
    EXPECT_FALSE(rig.state.recording_starting->load());
  }

  EXPECT_EQ(rig.run(true, std::nullopt), desktop_dispatch::success("\"Deleted: Standup\""));
  EXPECT_FALSE(fs::exists(rig.meetings / "Standup.md"));
  EXPECT_TRUE(rig.shell.questions().empty());
}

// The running recording writes Standup.md; the stop is asked and the recording ends
// (or never does) as the case says.
struct DiscardRig : CommandRig {
  NoteDiscardServices discard;
  bool running = true;
  bool stops = true;
  bool refused = false;
  int stop_requests = 0;

  // The capture this program records now, or 0 when the recording is another process's.
  std::uint64_t capture = 7;

  explicit DiscardRig(std::uint64_t capture_running = 7) : capture(capture_running) {
    state.discard_capture->begin(capture);
    discard.recording_running = [this] { return running; };
    discard.recording_note = [this] { return std::optional<std::string>((meetings / "Standup.md").string()); };
    discard.request_stop = [this]() -> std::expected<void, LibraryError> {
      ++stop_requests;
      if (refused) return std::unexpected(LibraryError::RecordingNotStopped{"Not recording"});
      if (stops) running = false;
      return {};
    };
    discard.stop_wait = 50ms;
    discard.poll = 5ms;
    discard.work = services.work;
  }
};

TEST(DiscardNote, TheRecordingOfTheNoteStopsFirstAndALiveRecorderKeepsIt) {
  {
    DiscardRig rig;
    ASSERT_TRUE(run_note_discard(rig.state, rig.discard, (rig.meetings / "Standup.md").string()));
    EXPECT_EQ(rig.stop_requests, 1);
    EXPECT_TRUE(rig.state.discard_capture->asked(rig.capture)) << "the discard is the running capture's";
    EXPECT_FALSE(fs::exists(rig.meetings / "Standup.md"));
  }
  {
    // A recorder that does not stop in time: nothing is deleted and its capture is kept.
    DiscardRig rig;
    rig.stops = false;
    const auto refused = run_note_discard(rig.state, rig.discard, (rig.meetings / "Standup.md").string());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "Wait until recording and processing finish to delete this.");
    EXPECT_TRUE(fs::exists(rig.meetings / "Standup.md"));
    EXPECT_FALSE(rig.state.discard_capture->asked(rig.capture));
  }
  {
    // Another note's recording is left alone.
    DiscardRig rig;
    write_text(rig.meetings / "Other.md", "# other\n");
    ASSERT_TRUE(run_note_discard(rig.state, rig.discard, (rig.meetings / "Other.md").string()));
    EXPECT_EQ(rig.stop_requests, 0);
    EXPECT_FALSE(fs::exists(rig.meetings / "Other.md"));
    EXPECT_TRUE(fs::exists(rig.meetings / "Standup.md"));
  }
}

// The discard goes with the capture it was asked for: whatever became of that stop (it
// failed, it was not ours to discard, the recorder never ended), the next capture this
// program records is kept.
TEST(DiscardNote, ItsDiscardNeverReachesALaterCapture) {
  struct Case {
    const char* name;
    std::uint64_t running;  // 0: the recording is another process's
    bool refused;
    bool stops;
  };
  for (const Case c : {Case{"the stop found nothing to stop", 7, true, true},
                       Case{"the recorder did not end in time", 7, false, false},
                       Case{"the recording was another process's", 0, false, true},
                       Case{"the capture it was for has ended", 7, false, true}}) {
    SCOPED_TRACE(c.name);
    DiscardRig rig(c.running);
    rig.refused = c.refused;
    rig.stops = c.stops;
    (void)run_note_discard(rig.state, rig.discard, (rig.meetings / "Standup.md").string());
    auto& discard = *rig.state.discard_capture;
    discard.end(c.running);
    const std::uint64_t next = discard.draw();
    discard.begin(next);
    EXPECT_FALSE(discard.take(next)) << "the next capture was thrown away";
  }
}

}  // namespace
}  // namespace orvane::desktop_library::commands
