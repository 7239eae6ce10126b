// The meeting deletion's file work on a small library: the Library checks, the refusal
// while a dictation runs elsewhere, archiving with and without audio (twice under one
// name), deleting for good, and both claims released on every one of those paths.
#include "orvane/desktop/meeting_delete_work.hpp"

#include <gtest/gtest.h>

#include "orvane/base/data_files.hpp"
#include "orvane/config/config.hpp"
#include "orvane/copilot/relay_server.hpp"
#include "orvane/desktop/recording_blocker.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::desktop::commands {
namespace {

namespace fs = std::filesystem;
using test_support::write_text;

struct DeleteRig {
  test_support::TempDir root;
  fs::path home = fs::canonical(root.path()) / "home";
  fs::path meetings = home / "meetings";
  fs::path data = home / ".orvane";
  test_support::ScopedEnv home_env{"HOME", home.string()};
  test_support::ScopedEnv data_env{"ORVANE_DATA_DIR", data.string()};
  AppState state = make_app_state({}, {}, {});
  std::shared_ptr<ResummarizeSlot> slot = std::make_shared<ResummarizeSlot>();
  std::vector<std::string> forgotten;
  MeetingDeleteServices services;

  DeleteRig() {
    fs::create_directories(meetings / ".hidden");
    fs::create_directories(data);
    write_text(meetings / "a.MD", "# a\n");
    write_text(meetings / "a.wav", "RIFF");
    write_text(meetings / ".hidden" / "h.md", "# h\n");
    write_text(home / "outside.md", "# o\n");
    fs::create_symlink(home / "outside.md", meetings / "out.md");
    services.load_config = [this] {
      config::Config config;
      config.output_dir = meetings;
      return config;
    };
    services.meeting_share_key = [](const fs::path& note) { return note.filename().string(); };
    services.forget_share = [this](const std::string& key) { forgotten.push_back(key); };
  }

  std::expected<std::string, note::meeting_delete::DeleteError> run(const fs::path& path, bool with_audio, bool force) {
    auto gate = shortcut_manager::gate_meeting_delete(until, state);
    EXPECT_TRUE(gate);
    auto claim = claim_resummarize_slot(slot, path);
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

  shortcut_manager::ShortcutCaptureUntil until;
};

TEST(MeetingDeleteWork, RefusalsChangeNothing) {
  DeleteRig rig;
  EXPECT_EQ(DeleteRig::text(rig.run(rig.meetings / "out.md", true, true)), outside_library);
  EXPECT_EQ(DeleteRig::text(rig.run(rig.meetings / ".hidden" / "h.md", true, true)), choose_library_note);
  EXPECT_EQ(DeleteRig::text(rig.run(rig.meetings / "a.wav", true, true)), choose_library_note);
  EXPECT_EQ(DeleteRig::text(rig.run(rig.meetings / "gone.md", true, true)), "No such file or directory");

  // A dictation of the command-line program.
  write_text(rig.data / std::string(base::data_files::dictation_pid), std::to_string(test_support::own_pid()));
  EXPECT_EQ(DeleteRig::text(rig.run(rig.meetings / "a.MD", true, true)), meeting_delete_refusal);
  fs::remove(rig.data / std::string(base::data_files::dictation_pid));

  {
    auto capture = copilot::IdleCaptureDeletionReservation::acquire();
    ASSERT_TRUE(capture);
    EXPECT_EQ(DeleteRig::text(rig.run(rig.meetings / "a.MD", true, true)),
              "another local process is starting or stopping the capture relay");
  }
  EXPECT_TRUE(fs::exists(rig.meetings / "a.MD"));
  EXPECT_TRUE(fs::exists(rig.meetings / "a.wav"));
  EXPECT_TRUE(rig.forgotten.empty());
}

TEST(MeetingDeleteWork, ArchivingTwiceUnderOneNameKeepsBothCopies) {
  DeleteRig rig;
  ASSERT_EQ(DeleteRig::text(rig.run(rig.meetings / "a.MD", true, false)), "Archived: a");
  EXPECT_EQ(test_support::read_text(rig.meetings / "archive" / "a.MD"), "# a\n");
  EXPECT_TRUE(fs::exists(rig.meetings / "archive" / "a.wav"));
  EXPECT_EQ(test_support::mode_of(rig.meetings / "archive"), 0700u);

  write_text(rig.meetings / "a.MD", "# a again\n");
  write_text(rig.meetings / "a.wav", "RIFF2");
  ASSERT_EQ(DeleteRig::text(rig.run(rig.meetings / "a.MD", false, false)), "Archived: a");
  EXPECT_EQ(test_support::read_text(rig.meetings / "archive" / "a.MD"), "# a\n");
  EXPECT_EQ(test_support::read_text(rig.meetings / "archive" / "a (2).MD"), "# a again\n");
  EXPECT_TRUE(fs::exists(rig.meetings / "a.wav"));  // without audio it stays
  EXPECT_EQ(rig.forgotten, (std::vector<std::string>{"a.MD", "a.MD"}));
}

TEST(MeetingDeleteWork, ForceDeletesForGoodAndForgetsTheLatestOutput) {
  DeleteRig rig;
  rig.state.latest_output->set(LatestOutput{"note", "a", (rig.meetings / "a.MD").string(), "", std::nullopt});
  ASSERT_EQ(DeleteRig::text(rig.run(rig.meetings / "a.MD", true, true)), "Deleted: a");
  EXPECT_FALSE(fs::exists(rig.meetings / "a.MD"));
  EXPECT_FALSE(fs::exists(rig.meetings / "a.wav"));
  EXPECT_EQ(rig.state.latest_output->get(), std::nullopt);
  EXPECT_EQ(rig.forgotten, std::vector<std::string>{"a.MD"});
}

}  // namespace
}  // namespace orvane::desktop::commands
