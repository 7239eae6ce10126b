// The meeting deletion's file work on a small library: the Library checks, the refusal
// while a dictation runs elsewhere, archiving (with and without audio, backups along, a
// name the archive holds refused, a failure partway rolled back, a kill at each step
// settled by the next request), deleting for good, and both claims released on every
// one of those paths.
#include "orvane/desktop_library/meeting_delete_work.hpp"

#include <gtest/gtest.h>

#include <cctype>

#include "orvane/base/data_files.hpp"
#include "orvane/config/config.hpp"
#include "orvane/copilot/relay_server.hpp"
#include "orvane/desktop_recording/recording_blocker.hpp"
#include "orvane/jobs/cleanup.hpp"
#include "orvane/jobs/job_files.hpp"
#include "orvane/jobs/store.hpp"
#include "orvane/note/meeting_mutation.hpp"
#include "orvane/note/resummarize_backups.hpp"
#include "orvane/search/authorized_meeting.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/kill_at.hpp"
#include "orvane/storage/pid.hpp"

namespace orvane::desktop_library::commands {
namespace {

namespace fs = std::filesystem;
using test_support::read_text;
using test_support::write_text;

constexpr std::string_view note_text = "---\ntitle: A\ntype: meeting\ndate: 2026-03-17T09:00:00+01:00\n---\n\nBody\n";

struct DeleteRig {
  test_support::TempDir root;
  fs::path home = fs::canonical(root.path()) / "home";
  fs::path meetings = home / "meetings";
  fs::path data = home / ".orvane";
  test_support::ScopedEnv home_env{"HOME", home.string()};
  test_support::ScopedEnv data_env{"ORVANE_DATA_DIR", data.string()};
  desktop_state::AppState state = desktop_state::make_app_state({}, {}, {});
  std::shared_ptr<desktop_state::commands::ResummarizeSlot> slot =
      std::make_shared<desktop_state::commands::ResummarizeSlot>();
  std::vector<std::string> forgotten;
  MeetingDeleteServices services;

  DeleteRig() {
    fs::create_directories(meetings / ".hidden");
    fs::create_directories(data);
    write_text(meetings / "a.md", std::string(note_text));
    write_text(meetings / "a.wav", "RIFF");
    write_text(backup(), "# a before\n");
    write_text(meetings / ".hidden" / "h.md", "# h\n");
    write_text(home / "outside.md", "# o\n");
    fs::create_symlink(home / "outside.md", meetings / "out.md");
    config::Config config;
    config.output_dir = meetings;
    EXPECT_TRUE(config.save_to(home / "config.toml"));
    services.settings = std::make_shared<const desktop_state::Settings>(home / "config.toml");
    services.meeting_share_key = [](const fs::path& note) { return note.filename().string(); };
    services.forget_share = [this](const std::string& key) { forgotten.push_back(key); };
  }

  fs::path note() const { return meetings / "a.md"; }
  fs::path backup() const { return note::resummarize_backup_path(meetings / "a.md", 1700000000); }
  fs::path archived(const fs::path& file) const { return meetings / "archive" / file.filename(); }
  // The note, its recording and its backup, each with the text it was written with.
  std::vector<std::pair<fs::path, std::string>> meeting() const {
    return {{note(), std::string(note_text)}, {meetings / "a.wav", "RIFF"}, {backup(), "# a before\n"}};
  }
  bool journal_left() const {
    auto location = note::meeting_mutation::mutation_location(note());
    for (const auto& entry : fs::directory_iterator(meetings / note::meeting_mutation::mutation_dir_name))
      if (entry.path().filename().native().starts_with(location->key + ".archive")) return true;
    return false;
  }
  // Hidden names the archive's moves pass through.
  std::vector<fs::path> claims() const {
    std::vector<fs::path> found;
    for (const fs::path& folder : {meetings, meetings / "archive"})
      if (fs::exists(folder))
        for (const auto& entry : fs::directory_iterator(folder))
          if (entry.path().filename().native().starts_with(search::claim_prefix)) found.push_back(entry.path());
    return found;
  }

  std::expected<std::string, note::meeting_delete::DeleteError> run(const fs::path& path, bool with_audio, bool force) {
    auto gate = desktop_recording::shortcut_manager::gate_meeting_delete(until, state);
    EXPECT_TRUE(gate);
    auto claim = desktop_state::commands::claim_resummarize_slot(slot, path);
    EXPECT_TRUE(claim);
    MeetingDeleteClaims claims{std::move(*gate), std::move(*claim)};
    auto answer = run_meeting_delete({path.string(), with_audio, force, path.stem().string()}, std::move(claims),
                                     state, services);
    EXPECT_FALSE(state.recording_starting->load());
    EXPECT_FALSE(slot->path);
    return answer;
  }
  static std::string text(const std::expected<std::string, note::meeting_delete::DeleteError>& answer) {
    return answer ? *answer : answer.error().text();
  }

  desktop_recording::shortcut_manager::ShortcutCaptureUntil until;
};

TEST(MeetingDeleteWork, RefusalsChangeNothing) {
  DeleteRig rig;
  EXPECT_EQ(DeleteRig::text(rig.run(rig.meetings / "out.md", true, true)), outside_library);
  EXPECT_EQ(DeleteRig::text(rig.run(rig.meetings / ".hidden" / "h.md", true, true)), choose_library_note);
  EXPECT_EQ(DeleteRig::text(rig.run(rig.meetings / "a.wav", true, true)), choose_library_note);
  // Archiving needs the note the library shows: a note without its front matter is not one.
  write_text(rig.meetings / "bare.md", "# bare\n");
  EXPECT_EQ(DeleteRig::text(rig.run(rig.meetings / "bare.md", true, false)),
            "I/O error: meeting policy metadata is missing");
  EXPECT_EQ(read_text(rig.meetings / "bare.md"), "# bare\n");
  EXPECT_EQ(DeleteRig::text(rig.run(rig.meetings / "gone.md", true, true)), "No such file or directory");

  // A dictation of the command-line program.
  ASSERT_TRUE(storage::pid::create_pid_file(rig.data / std::string(base::data_files::dictation_pid)));
  EXPECT_EQ(DeleteRig::text(rig.run(rig.note(), true, true)), desktop_recording::commands::meeting_delete_refusal);
  ASSERT_TRUE(storage::pid::remove_pid_file(rig.data / std::string(base::data_files::dictation_pid)));

  {
    auto capture = copilot::IdleCaptureDeletionReservation::acquire();
    ASSERT_TRUE(capture);
    EXPECT_EQ(DeleteRig::text(rig.run(rig.note(), true, true)),
              "another local process is starting or stopping the capture relay");
  }
  EXPECT_TRUE(fs::exists(rig.note()));
  EXPECT_TRUE(fs::exists(rig.meetings / "a.wav"));
  EXPECT_TRUE(fs::exists(rig.backup()));
  EXPECT_TRUE(rig.forgotten.empty());
}

// Each case archives `a` and says where each of its files ends: in the archive, or
// still in the library with the text it had.
TEST(MeetingDeleteWork, ArchiveTable) {
  struct Case {
    std::string name;
    bool with_audio;
    std::function<void(DeleteRig&)> prepare;
    std::function<std::string(const DeleteRig&)> answer;
    bool note_moves;
    bool audio_moves;
  } cases[] = {
      {"with audio", true, [](DeleteRig&) {}, [](const DeleteRig&) { return std::string("Archived: a"); }, true, true},
      {"without audio, the backup still goes", false, [](DeleteRig&) {},
       [](const DeleteRig&) { return std::string("Archived: a"); }, true, false},
      {"the note's name taken in the archive", true,
       [](DeleteRig& rig) {
         fs::create_directories(rig.meetings / "archive");
         write_text(rig.meetings / "archive" / "a.md", "older");
       },
       [](const DeleteRig& rig) {
         return "the archive already holds " + (rig.meetings / "archive" / "a.md").native() + "; nothing was moved";
       },
       false, false},
      {"the backup's name taken in the archive", false,
       [](DeleteRig& rig) {
         fs::create_directories(rig.meetings / "archive");
         write_text(rig.archived(rig.backup()), "older");
       },
       [](const DeleteRig& rig) {
         return "the archive already holds " + rig.archived(rig.backup()).native() + "; nothing was moved";
       },
       false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeleteRig rig;
    c.prepare(rig);
    const bool taken = fs::exists(rig.meetings / "archive" / "a.md") || fs::exists(rig.archived(rig.backup()));
    EXPECT_EQ(DeleteRig::text(rig.run(rig.note(), c.with_audio, false)), c.answer(rig));
    for (const auto& [file, text] : rig.meeting()) {
      const bool moves = file == rig.meetings / "a.wav" ? c.audio_moves : c.note_moves;
      EXPECT_EQ(fs::exists(file), !moves) << file;
      if (moves) {
        EXPECT_EQ(read_text(rig.archived(file)), text) << file;
      } else {
        EXPECT_EQ(read_text(file), text) << file;
        if (!taken) {
          EXPECT_FALSE(fs::exists(rig.archived(file))) << file;
        }
      }
    }
    EXPECT_EQ(rig.forgotten, c.note_moves ? std::vector<std::string>{"a.md"} : std::vector<std::string>{});
    EXPECT_FALSE(rig.journal_left());
    EXPECT_TRUE(rig.claims().empty());
    if (!taken) {
      EXPECT_EQ(test_support::mode_of(rig.meetings / "archive"), 0700u);
    }
  }
}

// The note moves last; its name taken just before it would arrive puts the recording and
// the backup back, and the answer says where every file is.
TEST(MeetingDeleteWork, AnArchiveFailingPartwayIsRolledBack) {
  DeleteRig rig;
  int verified = 0;
  search::meeting_seam::ScopedHook hook([&](std::string_view point) {
    if (point == "transfer.verified" && ++verified == 3) write_text(rig.archived(rig.note()), "taken");
  });
  const std::string answer = DeleteRig::text(rig.run(rig.note(), true, false));
  EXPECT_TRUE(answer.starts_with("meeting artifact claim could not be promoted and was restored to " +
                                 rig.note().native()))
      << answer;
  EXPECT_NE(answer.find("the meeting's files are now at: " + rig.note().native()), std::string::npos) << answer;
  for (const auto& [file, text] : rig.meeting()) {
    EXPECT_EQ(read_text(file), text) << file;
    if (file != rig.note()) {
      EXPECT_FALSE(fs::exists(rig.archived(file))) << file;
    }
  }
  EXPECT_EQ(read_text(rig.meetings / "archive" / "a.md"), "taken");
  EXPECT_TRUE(rig.forgotten.empty());
  EXPECT_FALSE(rig.journal_left());
  EXPECT_TRUE(rig.claims().empty());
}

// ---- An archive killed at each step ----------------------------------------------

using Kill = test_support::KillPoint;

class ArchiveKilledAtAStep : public ::testing::TestWithParam<Kill> {};

// Killed anywhere, every file of the meeting is whole under one of its names; the next
// request for the same note leaves the meeting whole in the archive, backup and all,
// with nothing hidden left behind.
TEST_P(ArchiveKilledAtAStep, TheNextRequestLeavesTheMeetingWholeInTheArchive) {
  DeleteRig rig;
  ASSERT_TRUE(test_support::dies_at<search::meeting_seam>(GetParam(), [&] { return rig.run(rig.note(), true, false) ? 1 : 2; }))
      << GetParam().point << " was not reached";
  for (const auto& [file, text] : rig.meeting()) {
    int copies = 0;
    for (const fs::path& place : {file, rig.archived(file)})
      if (fs::exists(place)) {
        ++copies;
        EXPECT_EQ(read_text(place), text) << place;
      }
    for (const fs::path& claim : rig.claims())
      if (read_text(claim) == text) ++copies;
    EXPECT_EQ(copies, 1) << file;
  }
  ASSERT_EQ(DeleteRig::text(rig.run(rig.note(), true, false)), "Archived: a");
  for (const auto& [file, text] : rig.meeting()) {
    EXPECT_FALSE(fs::exists(file)) << file;
    EXPECT_EQ(read_text(rig.archived(file)), text) << file;
  }
  EXPECT_FALSE(rig.journal_left());
  EXPECT_TRUE(rig.claims().empty());
  EXPECT_EQ(read_text(rig.meetings / ".hidden" / "h.md"), "# h\n");
}

// Killed anywhere, the start-up's pass over the meetings folder settles the archive
// without anyone asking for the note again: the whole meeting is in the library or the
// whole meeting is in the archive, backup and all, nothing hidden left behind.
TEST_P(ArchiveKilledAtAStep, TheStartUpPassLeavesTheMeetingWholeInOnePlace) {
  DeleteRig rig;
  ASSERT_TRUE(test_support::dies_at<search::meeting_seam>(GetParam(), [&] { return rig.run(rig.note(), true, false) ? 1 : 2; }))
      << GetParam().point << " was not reached";
  config::Config config;
  config.output_dir = rig.meetings;
  const auto pass = search::recover_interrupted_archives(config);
  EXPECT_TRUE(pass.failures.empty()) << pass.failures.front();
  int in_library = 0, in_archive = 0;
  for (const auto& [file, text] : rig.meeting()) {
    if (fs::exists(file)) {
      ++in_library;
      EXPECT_EQ(read_text(file), text) << file;
    }
    if (fs::exists(rig.archived(file))) {
      ++in_archive;
      EXPECT_EQ(read_text(rig.archived(file)), text) << file;
    }
  }
  const int members = static_cast<int>(rig.meeting().size());
  EXPECT_TRUE((in_library == members && in_archive == 0) || (in_archive == members && in_library == 0))
      << in_library << " in the library, " << in_archive << " in the archive";
  EXPECT_FALSE(rig.journal_left());
  EXPECT_TRUE(rig.claims().empty());
  EXPECT_EQ(read_text(rig.meetings / ".hidden" / "h.md"), "# h\n");
  // Nothing is left to settle.
  EXPECT_EQ(search::recover_interrupted_archives(config).settled, 0u);
}

// The recording and the backup move first, then the note: three transfers.
INSTANTIATE_TEST_SUITE_P(
    ArchiveSteps, ArchiveKilledAtAStep,
    ::testing::Values(Kill{"archive.journaled"}, Kill{"transfer.claimed", 1}, Kill{"transfer.promoted", 1},
                      Kill{"transfer.verified", 2}, Kill{"transfer.claimed", 3}, Kill{"transfer.verified", 3},
                      Kill{"transfer.promoted", 3}, Kill{"archive.moved"}),
    [](const ::testing::TestParamInfo<Kill>& info) {
      std::string name;
      for (char c : info.param.point + "_" + std::to_string(info.param.occurrence))
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

TEST(MeetingDeleteWork, ForceDeletesForGoodAndForgetsTheLatestOutput) {
  DeleteRig rig;
  rig.state.latest_output->set(desktop_state::LatestOutput{"note", "a", (rig.note()).string(), "", std::nullopt});
  ASSERT_EQ(DeleteRig::text(rig.run(rig.note(), true, true)), "Deleted: a");
  EXPECT_FALSE(fs::exists(rig.note()));
  EXPECT_FALSE(fs::exists(rig.meetings / "a.wav"));
  EXPECT_FALSE(fs::exists(rig.backup()));
  EXPECT_EQ(rig.state.latest_output->get(), std::nullopt);
  EXPECT_EQ(rig.forgotten, std::vector<std::string>{"a.md"});
}

// Deleted for good with its audio, the meeting takes the capture its job left in the
// queue (a call that heard nothing: its `.mov`, both stems and the live manifest); its
// record stays. Without its audio, the capture stays.
TEST(MeetingDeleteWork, ForceWithAudioTakesTheCaptureItsJobLeft) {
  for (const bool with_audio : {false, true}) {
    SCOPED_TRACE(with_audio ? "with the audio" : "without the audio");
    DeleteRig rig;
    jobs::ProcessingJob job;
    job.id = jobs::new_job_id();
    job.audio_path = jobs::jobs_dir() / (job.id + ".mov");
    job.state = jobs::JobState::NothingToTranscribe;
    job.output_path = rig.note();
    job.created_at = jobs::now_local();
    job.finished_at = job.created_at;
    fs::create_directories(jobs::archive_dir());
    const auto files = jobs::capture_files(job.audio_path);
    for (const auto& file : files) write_text(file, "audio");
    ASSERT_TRUE(jobs::write_job_to(jobs::job_archive_path(job.id), job));
    ASSERT_EQ(DeleteRig::text(rig.run(rig.note(), with_audio, true)), "Deleted: a");
    for (const auto& file : files) EXPECT_EQ(fs::exists(file), !with_audio) << file.filename();
    EXPECT_TRUE(fs::exists(jobs::job_archive_path(job.id)));
  }
}

}  // namespace
}  // namespace orvane::desktop_library::commands
