// The import commands called as the library page calls them, with the fake shell's file
// chooser answered by the test: the pick kept as the selection, the preview, the apply
// that tells the pages once, and every failure's `import.*` code.
#include "orvane/desktop_library/meeting_import.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/desktop_dispatch/grants.hpp"
#include "orvane/desktop_test_support/fake_invoke.hpp"
#include "orvane/desktop_test_support/fake_shell.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::desktop_library::meeting_import {
namespace {

namespace dd = desktop_dispatch;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using desktop_test_support::FakeInvoke;
using Json = nlohmann::json;

const std::string header = "document_id,document_title,document_created,summary,notes,transcript\n";
const std::string two_meetings = header + "1,Weekly sync,2024-03-01T09:00:00Z,,some notes,\n" +
                                 "2,Retro,2024-03-02T10:00:00Z,,more notes,\n";

TEST(ImportUserError, EachTextTakesTheFirstRuleItMatches) {
  struct Case {
    std::string text;
    const char* code;
  };
  const Case cases[] = {
      {"The file is larger than 256 MB.", "import.too_large"},
      {"The file changed after the preview. Choose it again to review what will be imported.", "import.changed"},
      {"The export is MISSING GRANOLA COLUMNS: document_id", "import.not_an_export"},
      {"/tmp/x is not a file", "import.not_an_export"},
      {"Could not save this meeting.", "import.save_failed"},
      {std::string(no_selection), "import.unreadable"},
      {std::string(no_local_file), "import.unreadable"},
      {"The file panel could not open: no window is open", "import.unreadable"},
      {"Could not read the export: bad_alloc", "import.unreadable"},
      {std::string(nothing_selected), "import.failed"},
      {"The import stopped: worker gone", "import.failed"},
      // A worker's text that names an earlier cause keeps that cause's code.
      {"The import stopped: No space left on device", "import.save_failed"},
  };
  for (const Case& c : cases) {
    const UserError error = import_user_error(c.text);
    EXPECT_EQ(error.code, c.code) << c.text;
    EXPECT_EQ(error.detail, c.text);
  }
  EXPECT_EQ(import_user_error("x").message, "The import didn’t finish. Nothing was lost; Retry.");
}

struct ImportRig : ::testing::Test {
  test_support::TempDir home;
  fs::path config = home / "config.toml";
  fs::path meetings = home / "meetings";
  fs::path export_csv = home / "exports" / "granola.csv";
  test_support::ScopedTz tz{"UTC"};
  desktop_test_support::FakeShell shell;
  std::shared_ptr<desktop_state::Guarded<desktop_state::ImportSelection>> selection =
      std::make_shared<desktop_state::Guarded<desktop_state::ImportSelection>>();
  dd::Rows rows;
  dd::Grants grants = *dd::Grants::parse(
      R"({"main":{"pages":["pellum.html"],"commands":["cmd_import_choose_files","cmd_import_preview",)"
      R"("cmd_import_apply"]}})");
  dd::Managed managed;
  FakeInvoke invoke{rows, grants, managed, {.workers = 1}};

  ImportRig() {
    test_support::write_text(config, "output_dir = \"" + meetings.string() + "\"\n");
    fs::create_directories(meetings);
    fs::create_directories(export_csv.parent_path());
    test_support::write_text(export_csv, two_meetings);
    managed.manage(selection);
    bind_meeting_import_rows(rows, {[this] { return &shell; }, std::make_shared<const desktop_state::Settings>(config),
                                    [this] { return &invoke.runtime(); }});
  }

  // Starts the pick, answers the chooser with `picked` and waits for the command.
  dd::Answer choose(std::vector<desktop_state::PickedFile> picked) {
    auto call = invoke.start("cmd_import_choose_files", Json::object());
    while (!shell.answer_file_choice(picked)) {
      invoke.loop().run_pending();
      std::this_thread::sleep_for(2ms);
    }
    invoke.loop().run_until([&] { return !FakeInvoke::snapshot(call).empty(); });
    auto answers = FakeInvoke::snapshot(call);
    return answers.size() == 1 ? answers.front().answer : dd::Answer{false, ""};
  }
  dd::Answer call(const char* name, const Json& payload) { return invoke.answer(name, payload); }

  static Json parsed(const dd::Answer& answer) { return Json::parse(answer.json); }
  // "code: detail" of a failure, "ok" for a success.
  static std::string failure(const dd::Answer& answer) {
    if (answer.ok) return "ok";
    const Json error = parsed(answer);
    return error.value("code", "?") + ": " + error.value("detail", "?");
  }
  std::size_t library_changes() const {
    std::size_t n = 0;
    for (const auto& e : shell.emitted()) n += e.event == "artifacts:changed" && e.payload == "null";
    return n;
  }
  std::vector<std::string> keys(const Json& preview) const {
    std::vector<std::string> out;
    for (const auto& item : preview["items"]) out.push_back(item["key"]);
    return out;
  }
};

TEST_F(ImportRig, NothingIsPreviewedOrImportedBeforeAPick) {
  EXPECT_EQ(failure(call("cmd_import_preview", Json::object())), "import.unreadable: Choose an export file first.");
  // The missing selection is told before the empty ticks.
  EXPECT_EQ(failure(call("cmd_import_apply", {{"token", "t"}, {"selected", Json::array()}})),
            "import.unreadable: Choose an export file first.");
  EXPECT_TRUE(shell.file_choices().empty());
}

TEST_F(ImportRig, APickIsPreviewedAndKeptThroughACancelAndARemotePick) {
  const dd::Answer picked = choose({{export_csv, "file://" + export_csv.string()}, {std::nullopt, "smb://nas/x.csv"}});
  ASSERT_TRUE(picked.ok) << picked.json;
  const Json preview = parsed(picked);
  EXPECT_EQ(keys(preview), (std::vector<std::string>{"granola:2", "granola:1"}));  // newest first
  EXPECT_EQ(preview["counts"]["new"], 2);
  EXPECT_EQ(preview["files"].size(), 1u);  // the remote pick is not kept
  ASSERT_EQ(shell.file_choices().size(), 1u);
  EXPECT_EQ(shell.file_choices()[0].first, "Choose your Granola export");
  ASSERT_EQ(shell.file_choices()[0].second.size(), 1u);
  EXPECT_EQ(shell.file_choices()[0].second[0].name, "Granola export (CSV)");
  EXPECT_EQ(shell.file_choices()[0].second[0].extensions, (std::vector<std::string>{"csv", "CSV"}));

  EXPECT_EQ(choose({}), dd::success("null"));
  EXPECT_EQ(failure(choose({{std::nullopt, "sftp://host/granola.csv"}})),
            "import.unreadable: Choose a file on this computer.");
  // Neither the cancel nor the refused pick replaced the selection.
  const dd::Answer again = call("cmd_import_preview", Json::object());
  ASSERT_TRUE(again.ok) << again.json;
  EXPECT_EQ(parsed(again)["token"], preview["token"]);
}

TEST_F(ImportRig, AChooserThatCannotOpenIsUnreadable) {
  shell.fail_label("choose_files");
  auto answer = call("cmd_import_choose_files", Json::object());
  EXPECT_EQ(failure(answer), "import.unreadable: The file panel could not open: choose_files failed");
}

TEST_F(ImportRig, AnApplyWritesTheTickedMeetingsAndTellsThePagesOnce) {
  const Json preview = parsed(choose({{export_csv, ""}}));
  EXPECT_EQ(failure(call("cmd_import_apply", {{"token", preview["token"]}, {"selected", Json::array()}})),
            "import.failed: Select at least one meeting to import.");

  const dd::Answer applied = call("cmd_import_apply", {{"token", preview["token"]}, {"selected", keys(preview)}});
  ASSERT_TRUE(applied.ok) << applied.json;
  const Json result = parsed(applied);
  ASSERT_EQ(result["imported"].size(), 2u);
  for (const auto& item : result["imported"]) EXPECT_TRUE(fs::exists(item["path"].get<std::string>())) << item;
  EXPECT_EQ(library_changes(), 1u);

  // The same export again: everything is skipped, so the pages are not told again.
  const Json second = parsed(call("cmd_import_apply", {{"token", preview["token"]}, {"selected", keys(preview)}}));
  EXPECT_TRUE(second["imported"].empty());
  EXPECT_EQ(second["skipped"].size(), 2u);
  EXPECT_EQ(library_changes(), 1u);
}

TEST_F(ImportRig, AnExportEditedAfterThePreviewIsNotImported) {
  const Json preview = parsed(choose({{export_csv, ""}}));
  test_support::write_text(export_csv, two_meetings + "3,Planning,2024-03-03T11:00:00Z,,notes,\n");
  EXPECT_EQ(failure(call("cmd_import_apply", {{"token", preview["token"]}, {"selected", keys(preview)}})),
            "import.changed: The file changed after the preview. Choose it again to review what will be imported.");
  EXPECT_EQ(library_changes(), 0u);
  for (const auto& entry : fs::recursive_directory_iterator(meetings))
    EXPECT_NE(entry.path().extension(), ".md") << entry.path();
}

}  // namespace
}  // namespace orvane::desktop_library::meeting_import
