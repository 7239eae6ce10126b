// The real `pellum-app-dev` answers the Recent Dictations view from its main window's
// page: a recording a quit left behind is a recoverable record once the program has
// started; a past dictation is copied, its raw words copied, its audio played and then
// deleted while its text stays, an undo with nothing to take back falls back to the
// newest record's raw words, and the record goes. Under Xvfb with a session bus.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include <nlohmann/json.hpp>

#include "app_home.hpp"
#include "orvane/dictation/memory.hpp"
#include "orvane/dictation/recovery_audio.hpp"
#include "orvane/test_support/dbus_session.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/xvfb.hpp"

namespace orvane::desktop_app {
namespace {

namespace fs = std::filesystem;
namespace dm = dictation::dictation_memory;
using testing::AppHome;
using namespace std::chrono_literals;

constexpr std::string_view history_script = R"js(
const wait = (ms) => new Promise((done) => setTimeout(done, ms));
// The start-up scan runs beside the page.
let records = [];
for (const until = Date.now() + 20000; Date.now() < until; await wait(100)) {
  records = (await call('cmd_recent_dictations', { limit: 10 })).answer || [];
  if (records.some((r) => r.insertion.outcome === 'recoverable')) break;
}
const recoverable = records.find((r) => r.insertion.outcome === 'recoverable');
const copied = await call('cmd_copy_dictation', { id });
const raw = await call('cmd_copy_raw_dictation', { id });
const audio = await call('cmd_dictation_audio', { id });
const destination = await call('cmd_dictation_history_destination', {});
const deletedAudio = await call('cmd_delete_dictation_audio', { id });
const noAudio = await call('cmd_delete_dictation_audio', { id });
const undo = await call('cmd_undo_last_dictation', {});
const deleted = await call('cmd_delete_dictation_history_record', { id });
const gone = await call('cmd_copy_dictation', { id });
return {
  recoverable: recoverable ? recoverable.insertion.message : null,
  copied: [copied.answer && copied.answer.outcome, copied.answer && copied.answer.message],
  raw: raw.answer && raw.answer.outcome,
  audio: typeof audio.answer === 'string' && audio.answer.startsWith('data:audio/wav;base64,UklGR'),
  destination: destination.answer,
  deletedAudio: deletedAudio.answer,
  noAudio: noAudio.error,
  undo: undo.answer || undo.error,
  deleted,
  gone: gone.error,
};
)js";

TEST(DictationHistoryProgram, TheRecentDictationsViewIsAnsweredByTheProgram) {
  test_support::Xvfb x;
  test_support::DbusSession session;
  AppHome home;
  home.use_cores(1);
  fs::create_directories(home.data());
  std::string id;
  {
    // Made as the program's own history: its data directory is this home's.
    test_support::ScopedEnv data("ORVANE_DATA_DIR", home.data().string());
    const std::vector<float> samples(8'000, 0.1f);
    auto kept = dictation::DictationRecoveryCapture::create();
    ASSERT_TRUE(kept);
    ASSERT_TRUE(kept->append_samples(samples));
    dm::DictationMemoryRecord fields;
    fields.raw_text = "ship it friday";
    fields.cleaned_text = "Ship it Friday.";
    fields.engine_id = "whisper";
    fields.insertion = {"failed", "clipboard_only", false, false, "Could not insert or copy your dictation."};
    fields.recovery_audio_path = *std::move(*kept).finish();
    const auto record = dm::new_record(fields);
    id = record.id;
    ASSERT_TRUE(dm::append_record(record));
    auto orphan = dictation::DictationRecoveryCapture::create();
    ASSERT_TRUE(orphan);
    ASSERT_TRUE(orphan->append_samples(samples));
    ASSERT_TRUE(std::move(*orphan).finish());
  }
  const std::string script = "const id = " + nlohmann::json(id).dump() + ";\n" + std::string(history_script);

  const auto run = home.run_page_script(PELLUM_APP_DEV_BINARY, script,
                                        {{"DISPLAY", x.display()}, {"XDG_RUNTIME_DIR", home.runtime_dir().string()}},
                                        60s);
  ASSERT_FALSE(run.report.is_null()) << run.err;
  const auto expected = nlohmann::json{
      {"recoverable", "Pellum closed before this dictation finished. Its private audio is ready to reprocess."},
      {"copied", {"copied", "Copied dictation to the clipboard."}},
      {"raw", "copied"},
      {"audio", true},
      {"destination", {{"appName", nullptr}, {"ready", false}}},
      {"deletedAudio", "Deleted the saved recovery audio. Text history was kept."},
      {"noAudio", "\"This dictation has no saved recovery audio.\""},
      // Nothing to take back, and the newest record, the recoverable one, has no words yet.
      {"undo", "\"Raw text is not available yet. Reprocess the saved audio first.\""},
      {"deleted", {{"answer", nullptr}}},
      {"gone", "\"Dictation was not found in local history.\""},
  };
  EXPECT_EQ(run.report, expected) << run.report.dump();
}

}  // namespace
}  // namespace orvane::desktop_app
