// The dictation history's commands on a real history file and real recovery recordings:
// the copies and their refusals, the newest record, copy-again, deleting a record or
// only its audio, the start-up scan for recordings a quit left behind, re-transcribing
// saved audio (straight in, and as a preview accepted later or refused because the
// record changed meanwhile) with a test engine, the audio for the player, and the small
// answers around pasting: the destination, the paste's refusals, the pending paste's
// sentences and the notices.
#include "orvane/desktop_dictation/dictation_history.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <fstream>

#include "orvane/base/text/encoding.hpp"
#include "orvane/desktop_dictation/text_delivery.hpp"
#include "orvane/desktop_main/clipboard_delivery.hpp"
#include "orvane/desktop_test_support/fake_shell.hpp"
#include "orvane/dictation/recovery_audio.hpp"
#include "orvane/platform_test_support/accessibility_fake.hpp"
#include "orvane/platform_test_support/clipboard_board_fake.hpp"
#include "orvane/platform_test_support/window_probe_fake.hpp"
#include "orvane/test_support/data_dir.hpp"
#include "orvane/test_support/processes.hpp"

namespace orvane::desktop_dictation::commands {
namespace dictation_history_test {

namespace fs = std::filesystem;
namespace dm = dictation::dictation_memory;
namespace ti = text_insertion;
using desktop_state::text_insertion::InsertionResult;

// A recovery recording of `samples` 16 kHz samples in the private folder.
fs::path recording(std::size_t samples) {
  auto capture = dictation::DictationRecoveryCapture::create();
  EXPECT_TRUE(capture);
  const std::vector<float> audio(samples, 0.1f);
  EXPECT_TRUE(capture->append_samples(audio));
  return *std::move(*capture).finish();
}

class History : public test_support::DataDirTest {
 protected:
  History() {
    system_.frontmost = [] { return std::optional<desktop_state::text_insertion::TargetContext>(); };
    system_.services_for =
        [](const std::optional<desktop_state::text_insertion::TargetContext>&) -> ti::InsertionServices {
      throw std::logic_error("a copy never reaches a field");
    };
    system_.board = &board_;
    services_.state = state_;
    services_.settings = std::make_shared<const desktop_state::Settings>(tmp_ / "config.toml");
    services_.insert_text = [this](const InsertionRequest& request) {
      requests_.push_back(request);
      return ti::insert_text(system_, request);
    };
    services_.copy_to_target = [this](std::string_view text) {
      copied_again_.emplace_back(text);
      return ti::copy_only(&board_, text, std::nullopt);
    };
    services_.recent_remote_copy = [this] { return remote_copy_; };
  }

  // A record appended to the history, captured `age` seconds ago.
  DictationMemoryRecord add(DictationMemoryRecord fields, int age = 60) {
    auto record = dm::new_record(std::move(fields), base::timefmt::Clock::now() - std::chrono::seconds(age));
    EXPECT_TRUE(dm::append_record(record));
    // As the history reads it back.
    return stored(record.id).value_or(record);
  }
  DictationMemoryRecord add_text(std::string cleaned, std::string raw, int age = 60) {
    DictationMemoryRecord fields;
    fields.cleaned_text = std::move(cleaned);
    fields.raw_text = std::move(raw);
    fields.engine_id = "whisper";
    fields.insertion = {"typed", "native_ax", true, false, "Typed dictation into the active app."};
    return add(std::move(fields), age);
  }
  DictationMemoryRecord add_audio(std::size_t samples = 16'000, std::optional<std::string> app = std::nullopt,
                                  int age = 60) {
    DictationMemoryRecord fields;
    fields.raw_text = "first words";
    fields.cleaned_text = "First words.";
    fields.engine_id = "whisper";
    fields.insertion = {"failed", "clipboard_only", false, false, "Could not insert or copy your dictation."};
    fields.recovery_audio_path = recording(samples);
    if (app) fields.target_context = dm::DictationTargetContext{"linux", app};
    return add(std::move(fields), age);
  }
  std::optional<DictationMemoryRecord> stored(std::string_view id) {
    auto found = dm::find_record(id);
    EXPECT_TRUE(found);
    return found ? *found : std::nullopt;
  }
  void settings(const std::string& toml) { put(tmp_ / "config.toml", toml); }

  std::shared_ptr<desktop_state::AppState> state_ = std::make_shared<desktop_state::AppState>(
      desktop_state::make_app_state(config::Config{}, config::Config{}, desktop_state::ActivationState{}));
  platform::clipboard::FakeBoard board_;
  ti::SystemInsertion system_;
  std::vector<desktop_state::text_insertion::InsertionRequest> requests_;
  std::vector<std::string> copied_again_;
  std::optional<std::string> remote_copy_;
  HistoryServices services_;
};

TEST_F(History, EachCopyAnswersItsOutcomeOrItsRefusal) {
  DictationMemoryRecord voice_edit;
  voice_edit.cleaned_text = "Ship it Friday.";
  voice_edit.raw_text = "ship it thursday scratch that friday";
  voice_edit.pre_command_text = "Ship it Thursday.";
  const auto edited = add(voice_edit);
  const auto plain = add_text("Hello there.", "  hello there ");
  const auto spaces = add_text("", "   ");
  DictationMemoryRecord blank_edit = voice_edit;
  blank_edit.pre_command_text = "  ";
  const auto blank_pre = add(blank_edit, 90);

  using Copy = std::expected<desktop_state::text_insertion::InsertionOutcome, HistoryError> (*)(const HistoryServices&,
                                                                                                std::string_view);
  struct Case {
    const char* name;
    Copy copy;
    std::string id;
    std::optional<std::string> copied;  // none: refused
    std::string answer;                 // the outcome's message, or the refusal
  };
  const std::vector<Case> cases{
      {"cleaned", copy_dictation, plain.id, "Hello there.", "Copied dictation to the clipboard."},
      {"raw, as stored", copy_raw_dictation, plain.id, "  hello there ", "Copied dictation to the clipboard."},
      {"before the voice edit", copy_pre_command_dictation, edited.id, "Ship it Thursday.",
       "Copied dictation to the clipboard."},
      {"an empty text is a failed outcome", copy_dictation, spaces.id, "", "Dictation produced no text to insert."},
      {"raw of only spaces", copy_raw_dictation, spaces.id, std::nullopt,
       "Raw text is not available yet. Reprocess the saved audio first."},
      {"no voice edit", copy_pre_command_dictation, plain.id, std::nullopt, "This dictation has no voice edit to undo."},
      {"a blank voice edit", copy_pre_command_dictation, blank_pre.id, std::nullopt,
       "This dictation has no voice edit to undo."},
      {"unknown id", copy_dictation, "dict-nope", std::nullopt, "Dictation was not found in local history."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    board_.set_content({});
    requests_.clear();
    const auto got = c.copy(services_, c.id);
    if (!c.copied) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text(), c.answer);
      EXPECT_TRUE(requests_.empty());
      continue;
    }
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(got->message, c.answer);
    ASSERT_EQ(requests_.size(), 1u);
    EXPECT_FALSE(requests_[0].native_allowed);
    EXPECT_FALSE(requests_[0].restore_clipboard);
    EXPECT_FALSE(requests_[0].captured_target);
    if (c.copied->empty()) {
      EXPECT_EQ(got->outcome, desktop_state::text_insertion::InsertionResult::failed);
      EXPECT_TRUE(board_.content().empty());
    } else {
      EXPECT_EQ(got->outcome, desktop_state::text_insertion::InsertionResult::copied);
      EXPECT_EQ(got->method, desktop_state::text_insertion::InsertionMethod::clipboard_only);
      EXPECT_EQ(board_.read_text(), c.copied);
    }
  }

  // A history that does not read is named, for every lookup.
  put("dictation-history.json", "[{ not json");
  const auto broken = copy_dictation(services_, plain.id);
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().text().starts_with("Could not load dictation history: ")) << broken.error().text();
  EXPECT_EQ(latest_dictation().error().text().substr(0, 34), "Could not load dictation history: ");
}

TEST_F(History, TheLastDictationIsTheNewestRecord) {
  EXPECT_EQ(copy_last_dictation(services_).error().text(), "There is no recent dictation yet.");
  EXPECT_EQ(restore_raw_last_dictation(services_).error().text(), "There is no recent dictation yet.");
  EXPECT_FALSE(fs::exists(dm::history_path()));

  add_text("Older.", "older", 300);
  add_text("Newer.", "newer words", 10);
  add_text("Middle.", "middle", 100);
  ASSERT_TRUE(copy_last_dictation(services_));
  EXPECT_EQ(board_.read_text(), "Newer.");
  ASSERT_TRUE(restore_raw_last_dictation(services_));
  EXPECT_EQ(board_.read_text(), "newer words");

  // Audio only: nothing to restore yet.
  DictationMemoryRecord audio_only;
  audio_only.recovery_audio_path = recording(16'000);
  add(audio_only, 1);
  EXPECT_EQ(restore_raw_last_dictation(services_).error().text(),
            "Raw text is not available yet. Reprocess the saved audio first.");
}

TEST_F(History, CopyAgainTakesTheRemoteCopyThenTheNewestTextAndNeverFails) {
  const auto nothing = desktop_dictation::commands::copy_dictation_again(services_);
  EXPECT_EQ(nothing.outcome, desktop_state::text_insertion::InsertionResult::failed);
  EXPECT_EQ(nothing.message, desktop_state::text_insertion::could_not_insert_or_copy);
  EXPECT_EQ(nothing.diagnostic, "copy_again: no dictation available");

  put("dictation-history.json", "[{ not json");
  EXPECT_EQ(copy_dictation_again(services_).diagnostic, "copy_again: no dictation available");
  ASSERT_TRUE(fs::remove(file("dictation-history.json")));

  add_text("   ", "", 10);  // a blank newest text is no text
  EXPECT_EQ(copy_dictation_again(services_).outcome, desktop_state::text_insertion::InsertionResult::failed);
  add_text("Newest words.", "newest words", 5);
  EXPECT_EQ(copy_dictation_again(services_).outcome, desktop_state::text_insertion::InsertionResult::copied);
  remote_copy_ = "sent to the remote desktop";
  EXPECT_EQ(copy_dictation_again(services_).outcome, desktop_state::text_insertion::InsertionResult::copied);
  EXPECT_EQ(copied_again_, (std::vector<std::string>{"Newest words.", "sent to the remote desktop"}));
}

TEST_F(History, DeletingTheAudioKeepsTheTextAndDeletingTheRecordTakesBoth) {
  const auto text_only = add_text("Kept.", "kept");
  const auto with_audio = add_audio();
  const fs::path audio = *with_audio.recovery_audio_path;

  EXPECT_EQ(delete_dictation_audio(text_only.id).error().text(), "This dictation has no saved recovery audio.");
  EXPECT_EQ(stored(text_only.id), text_only);
  EXPECT_EQ(delete_dictation_audio("dict-nope").error().text(), "Dictation was not found in local history.");

  EXPECT_EQ(delete_dictation_audio(with_audio.id), "Deleted the saved recovery audio. Text history was kept.");
  const auto kept = stored(with_audio.id);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->recovery_audio_path, std::nullopt);
  EXPECT_EQ(kept->cleaned_text, "First words.");
  EXPECT_FALSE(fs::exists(audio));
  EXPECT_EQ(delete_dictation_audio(with_audio.id).error().text(), "This dictation has no saved recovery audio.");

  const auto second = add_audio();
  ASSERT_TRUE(delete_dictation_history_record(second.id));
  EXPECT_EQ(stored(second.id), std::nullopt);
  EXPECT_FALSE(fs::exists(*second.recovery_audio_path));
  EXPECT_TRUE(delete_dictation_history_record("dict-nope"));
  EXPECT_EQ(stored(text_only.id), text_only);
}

TEST_F(History, RecordingsAQuitLeftBehindBecomeRecoverableOnce) {
  const auto referenced = add_audio();
  const fs::path orphan = recording(8'000);  // 0.5 s
  const fs::path too_short = recording(800);

  // A dictation another process runs may still be writing them.
  test_support::LockHolder other(file("dictation.pid"));
  EXPECT_EQ(scan_orphaned_dictation_audio(tmp_ / "config.toml"), 0u);
  EXPECT_EQ(dm::load_recent(0)->size(), 1u);
  EXPECT_TRUE(fs::exists(too_short));
  other.kill();

  EXPECT_EQ(scan_orphaned_dictation_audio(tmp_ / "config.toml"), 1u);
  EXPECT_FALSE(fs::exists(too_short));
  const auto records = dm::load_recent(0);
  ASSERT_TRUE(records);
  ASSERT_EQ(records->size(), 2u);
  std::size_t recoverable = 0;
  for (const auto& record : *records) {
    if (record.id == referenced.id) continue;
    ++recoverable;
    EXPECT_EQ(record.insertion.outcome, "recoverable");
    EXPECT_EQ(fs::canonical(*record.recovery_audio_path), fs::canonical(orphan));
  }
  EXPECT_EQ(recoverable, 1u);
  EXPECT_EQ(scan_orphaned_dictation_audio(tmp_ / "config.toml"), 0u);
}

TEST_F(History, ADeliveryRetiresAudioThatArrivedAndRecordsTheRest) {
  struct Case {
    const char* name;
    desktop_state::text_insertion::InsertionResult result;
    bool inserted;  // the insertion path, else the clipboard path
    const char* history_policy;
    const char* bundle_id;
    bool audio_kept;
    bool recorded;
    bool verified;
  };
  const std::vector<Case> cases{
      {"typed", desktop_state::text_insertion::InsertionResult::typed, true, "recent", "org.gnome.gedit", false, true,
       true},
      {"copied by the clipboard path", desktop_state::text_insertion::InsertionResult::copied, false, "recent",
       "org.gnome.gedit", false, true, true},
      {"copied instead of inserted", desktop_state::text_insertion::InsertionResult::copied, true, "recent",
       "org.gnome.gedit", true, true, true},
      {"blocked", desktop_state::text_insertion::InsertionResult::blocked, true, "recent", "org.gnome.gedit", true,
       true, true},
      {"failed", desktop_state::text_insertion::InsertionResult::failed, true, "recent", "org.gnome.gedit", true, true,
       true},
      {"typed, history off", desktop_state::text_insertion::InsertionResult::typed, true, "off", "org.gnome.gedit",
       false, false, false},
      {"failed, history off: the audio stays reachable", desktop_state::text_insertion::InsertionResult::failed, true,
       "off", "org.gnome.gedit", true, true, true},
      {"copied for a remote desktop", desktop_state::text_insertion::InsertionResult::copied, false, "recent",
       "org.remmina.Remmina", false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path audio = recording(16'000);
    desktop_state::text_insertion::InsertionOutcome outcome;
    outcome.outcome = c.result;
    outcome.verified = true;
    outcome.message = "its message";
    outcome.target = desktop_state::text_insertion::TargetContext{
        .app_name = "app", .bundle_id = c.bundle_id, .process_id = test_support::other_pid(), .window = 7};
    config::Config config;
    config.dictation.history_policy = c.history_policy;
    dictation_session::DictationResult result;
    result.text = c.name;
    result.raw_text = "raw";
    remember_delivered_dictation(result, outcome, retire_delivered_recovery_audio(audio, outcome, c.inserted), config);

    EXPECT_EQ(fs::exists(audio), c.audio_kept);
    const auto records = dm::load_recent(0);
    ASSERT_TRUE(records);
    const auto found = std::ranges::find(*records, std::string(c.name), &DictationMemoryRecord::cleaned_text);
    ASSERT_EQ(found != records->end(), c.recorded);
    if (!c.recorded) continue;
    EXPECT_EQ(found->recovery_audio_path.has_value(), c.audio_kept);
    EXPECT_EQ(found->insertion.verified, c.verified);
    EXPECT_EQ(found->insertion.message, "its message");
    EXPECT_EQ(found->target_context, (dm::DictationTargetContext{"linux", "app"}));
  }
}

TEST_F(History, AnUndoWithNothingToTakeBackCopiesTheNewestRawWords) {
  state_->dictation_active->store(true);
  EXPECT_EQ(undo_last_dictation(services_).error().text(), "Finish dictating before undoing text.");
  state_->dictation_active->store(false);
  EXPECT_EQ(undo_last_dictation(services_).error().text(), "There is no recent dictation yet.");
  add_text("Ship it Friday.", "ship it friday");
  EXPECT_EQ(undo_last_dictation(services_),
            "The field changed or could not be verified. Copied the original words instead.");
  EXPECT_EQ(board_.read_text(), "ship it friday");
}

// ---- Reprocessing -------------------------------------------------------------------------

class Reprocess : public History {
 protected:
  Reprocess() {
    services_.reprocess = [this](const fs::path& audio, const config::Config& config, dictation::DictationTargetKind kind)
        -> std::expected<dictation_session::DictationResult, OrvaneError> {
      seen_.push_back({audio, config.dictation.experience.writing_style, config.dictation.cleanup_engine, kind});
      if (failure_) return std::unexpected(*failure_);
      dictation_session::DictationResult result;
      result.raw_text = "second words";
      result.text = text_;
      result.engine = "whisper";
      result.model = "base";
      result.destination = "insert";
      result.duration_secs = 1.0;
      result.file_path = "/elsewhere/dictation.md";
      return result;
    };
  }
  struct Seen {
    fs::path audio;
    std::string style;
    std::string cleanup;
    dictation::DictationTargetKind kind;
  };
  std::vector<Seen> seen_;
  std::optional<OrvaneError> failure_;
  std::string text_ = "Second words.";
};

TEST_F(Reprocess, AReprocessingReplacesTheRecordAndKeepsTheFirstTranscript) {
  EXPECT_EQ(reprocess_dictation(services_, add_text("No audio.", "no audio").id, false).error().text(),
            "This dictation has no saved recovery audio.");
  EXPECT_TRUE(seen_.empty());

  const auto earlier = add_audio();
  const auto first = reprocess_dictation(services_, earlier.id, false);
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_TRUE(first->recovered);
  EXPECT_EQ(first->text, "Second words.");
  EXPECT_EQ(first->message, recovered_message);
  EXPECT_EQ(json::dump(json::write(*first)),
            R"({"recovered":true,"text":"Second words.","message":")" + std::string(recovered_message) + R"("})");
  auto now = stored(earlier.id);
  ASSERT_TRUE(now);
  EXPECT_EQ(now->raw_text, "second words");
  EXPECT_EQ(now->cleaned_text, "Second words.");
  EXPECT_EQ(now->insertion, (dm::DictationInsertionMemory{"recovered", "retranscribe", false, false,
                                                          std::string(recovered_message)}));
  EXPECT_EQ(now->recovery_audio_path, earlier.recovery_audio_path);
  EXPECT_EQ(now->file_path, std::nullopt);  // the engine's own file is not taken over
  EXPECT_TRUE(fs::exists(*earlier.recovery_audio_path));
  const dm::OriginalDictationTranscript original{"first words", "First words.", "whisper", earlier.insertion};
  EXPECT_EQ(now->original_transcript, original);

  text_ = "Third words.";
  ASSERT_TRUE(reprocess_dictation(services_, earlier.id, false));
  now = stored(earlier.id);
  EXPECT_EQ(now->cleaned_text, "Third words.");
  EXPECT_EQ(now->original_transcript, original);
}

TEST_F(Reprocess, NoSpeechAndEngineFailuresLeaveTheRecordAlone) {
  const auto earlier = add_audio();
  struct Case {
    OrvaneError error;
    std::string answer;
  };
  const std::vector<Case> cases{
      {TranscribeError(TranscribeError::NothingToTranscribe{}),
       "No speech was found in the saved audio. Your saved text is unchanged."},
      {TranscribeError(TranscribeError::EmptyTranscript{2}),
       "No speech was found in the saved audio. Your saved text is unchanged."},
      {TranscribeError(TranscribeError::EmptyAudio{}),
       "No speech was found in the saved audio. Your saved text is unchanged."},
      {TranscribeError(TranscribeError::ModelLoadError{"bad model"}), "Could not reprocess saved dictation audio: "},
  };
  for (const auto& c : cases) {
    failure_ = c.error;
    const auto got = reprocess_dictation(services_, earlier.id, false);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().text().starts_with(c.answer)) << got.error().text();
    EXPECT_EQ(stored(earlier.id), earlier);
  }
}

TEST_F(Reprocess, TheStyleAndKindAreTheTargetApplications) {
  struct Case {
    const char* name;
    std::string toml;
    std::optional<std::string> app;
    std::string style;
    std::string cleanup;
    dictation::DictationTargetKind kind;
  };
  using K = dictation::DictationTargetKind;
  const std::vector<Case> cases{
      {"no clean-up is literal", "[dictation]\ncleanup_engine = \"none\"\n[dictation.experience]\nwriting_style = \"casual\"\n",
       "gedit", "literal", "none", K::unknown},
      {"a chat is casual", "", "Slack", "casual", "rules", K::chat},
      {"a rule keeps its style, in any case",
       "[dictation.experience]\ntarget_rules = [{ target = \"app:SLACK\", mode = \"chat\", style = \"natural\" }]\n",
       "Slack", "natural", "rules", K::chat},
      {"no target", "", std::nullopt, "natural", "rules", K::unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    settings(c.toml);
    seen_.clear();
    const auto earlier = add_audio(16'000, c.app);
    ASSERT_TRUE(reprocess_dictation(services_, earlier.id, false));
    ASSERT_EQ(seen_.size(), 1u);
    EXPECT_EQ(seen_[0].audio, *earlier.recovery_audio_path);
    EXPECT_EQ(seen_[0].style, c.style);
    EXPECT_EQ(seen_[0].cleanup, c.cleanup);
    EXPECT_EQ(seen_[0].kind, c.kind);
  }
}

TEST_F(Reprocess, APreviewIsAcceptedInTheMainWindowOnlyWhileItsRecordIsUnchanged) {
  const auto earlier = add_audio();
  const auto preview = reprocess_dictation(services_, earlier.id, true);
  ASSERT_TRUE(preview) << preview.error().text();
  EXPECT_FALSE(preview->recovered);
  ASSERT_TRUE(preview->candidate_id);
  EXPECT_TRUE(preview->candidate_id->starts_with("recovery-preview-"));
  EXPECT_EQ(preview->raw_text, "second words");
  EXPECT_EQ(preview->message, "Preview ready. Review the text before replacing the saved transcript.");
  EXPECT_EQ(stored(earlier.id), earlier);

  EXPECT_EQ(accept_dictation_recovery(*preview->candidate_id, "palette").error().text(),
            "Review recovery in the main Pellum window.");
  EXPECT_EQ(accept_dictation_recovery(*preview->candidate_id, "main"),
            "Saved the recovered transcript. The original text and audio are still available. Nothing was pasted.");
  const auto now = stored(earlier.id);
  EXPECT_EQ(now->cleaned_text, "Second words.");
  ASSERT_TRUE(now->original_transcript);
  EXPECT_EQ(now->original_transcript->cleaned_text, "First words.");
  EXPECT_EQ(accept_dictation_recovery(*preview->candidate_id, "main").error().text(),
            "This preview expired. Retranscribe the saved audio again.");

  // The record changed after the preview was made: it is not overwritten, and the
  // preview stays for another try.
  const auto other = add_audio();
  const auto stale = reprocess_dictation(services_, other.id, true);
  ASSERT_TRUE(stale && stale->candidate_id);
  ASSERT_TRUE(delete_dictation_audio(other.id));
  const auto changed = stored(other.id);
  const std::string refusal = "Could not save recovered text: This dictation changed. Refresh it and preview recovery again.";
  EXPECT_EQ(accept_dictation_recovery(*stale->candidate_id, "main").error().text(), refusal);
  EXPECT_EQ(stored(other.id), changed);
  EXPECT_EQ(accept_dictation_recovery(*stale->candidate_id, "main").error().text(), refusal);
}

TEST_F(Reprocess, TheLastDictationIsReprocessedInPlace) {
  EXPECT_EQ(reprocess_last_dictation(services_).error().text(), "There is no recent dictation yet.");
  const auto earlier = add_audio();
  const auto got = reprocess_last_dictation(services_);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_TRUE(got->recovered);
  EXPECT_EQ(stored(earlier.id)->cleaned_text, "Second words.");
}

TEST_F(History, TheSavedAudioGoesOnlyToTheMainWindow) {
  const auto with_audio = add_audio(1'000);  // 44 + 2,000 bytes: not a multiple of three
  EXPECT_EQ(dictation_audio(with_audio.id, "palette").error().text(), "Listen to recovery audio in the main Pellum window.");
  EXPECT_EQ(dictation_audio(add_text("Text.", "text").id, "main").error().text(), "This dictation has no saved audio.");
  EXPECT_EQ(dictation_audio("dict-nope", "main").error().text(), "This dictation is no longer in history.");

  std::ifstream in(*with_audio.recovery_audio_path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_NE(bytes.size() % 3, 0u);
  const auto url = dictation_audio(with_audio.id, "main");
  ASSERT_TRUE(url) << url.error().text();
  EXPECT_EQ(*url, "data:audio/wav;base64," + base::text::base64(bytes));
  EXPECT_EQ(url->back(), '=');
}

// ---- Pasting again --------------------------------------------------------------------------

class Pasting : public History {
 protected:
  Pasting() {
    services_.probe = &probe_;
    services_.own_app_id = "com.pellum.desktop";
    services_.insert_text = [this](const InsertionRequest& request) {
      requests_.push_back(request);
      InsertionOutcome out;
      out.outcome = desktop_state::text_insertion::InsertionResult::typed;
      out.message = "Typed dictation into the active app.";
      return out;
    };
    probe_.follow_activations(true);
  }
  void open_history_from(std::optional<platform::desktop_context::FrontmostApp> app) {
    probe_.set(std::move(app), std::nullopt);
    show_dictation_history(services_);
  }
  const platform::desktop_context::FrontmostApp gedit_{"gedit", "org.gnome.gedit", test_support::other_pid(), 7};
  platform::desktop_context::FakeWindowProbe probe_;
};

TEST_F(Pasting, TheHistoryPastesOnlyIntoAnotherApplicationsWindow) {
  struct Case {
    const char* name;
    std::optional<platform::desktop_context::FrontmostApp> front;
    std::string destination;
  };
  const std::vector<Case> cases{
      {"nothing in front", std::nullopt, R"({"ready":false,"appName":null})"},
      {"our own window", platform::desktop_context::FrontmostApp{"pellum-app", "com.pellum.desktop", ::getpid(), 3},
       R"({"ready":false,"appName":null})"},
      {"our own identifier", platform::desktop_context::FrontmostApp{"pellum-app", "com.pellum.desktop", 99, 3},
       R"({"ready":false,"appName":null})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    open_history_from(c.front);
    EXPECT_EQ(json::dump(dictation_history_destination(services_)), c.destination);
    EXPECT_EQ(paste_dictation_from_history(services_, "hello").error().text(),
              "Open Recent Dictations from its shortcut while your destination app is active. You can also copy this "
              "text.");
  }
  EXPECT_TRUE(requests_.empty());

  open_history_from(gedit_);
  EXPECT_EQ(json::dump(dictation_history_destination(services_)), R"({"ready":true,"appName":"gedit"})");
  probe_.set(platform::desktop_context::FrontmostApp{"pellum-app", "com.pellum.desktop", ::getpid(), 3}, std::nullopt);
  const auto pasted = paste_dictation_from_history(services_, "hello");
  ASSERT_TRUE(pasted) << pasted.error().text();
  EXPECT_EQ(probe_.activations(), (std::vector<std::uint32_t>{7}));
  ASSERT_EQ(requests_.size(), 1u);
  EXPECT_EQ(requests_[0].text, "hello");
  ASSERT_TRUE(requests_[0].captured_target);
  EXPECT_EQ(requests_[0].captured_target->window, 7u);
  EXPECT_EQ(requests_[0].captured_target->process_id, test_support::other_pid());
  EXPECT_TRUE(requests_[0].native_allowed);  // no field was captured to compare with
  EXPECT_FALSE(requests_[0].restore_clipboard);
}

TEST_F(Pasting, OpeningTheHistoryBringsUpTheMainWindowWithIt) {
  desktop_test_support::FakeShell shell;
  services_.shell = [&shell]() -> desktop_state::Shell* { return &shell; };
  open_history_from(gedit_);  // no main window yet: nothing to show
  EXPECT_TRUE(shell.emitted().empty());
  ASSERT_TRUE(shell.create_window({.label = "main", .page = "pellum.html"}));
  open_history_from(gedit_);
  EXPECT_TRUE(shell.window("main")->visible);
  EXPECT_TRUE(shell.window("main")->focused);
  ASSERT_EQ(shell.emitted().size(), 1u);
  EXPECT_EQ(shell.emitted()[0].event, "orvane://show-dictation-history");
  EXPECT_EQ(shell.emitted()[0].payload, "null");
  EXPECT_EQ(shell.emitted()[0].target, "main");
}

TEST_F(Pasting, TheHistoryRefusesWhatItShouldNotPaste) {
  open_history_from(gedit_);
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> refusal;
  };
  const std::vector<Case> cases{
      {"only spaces", " \n\t ", "Choose a non-empty dictation to paste."},
      {"over 65,536 bytes", std::string(65'537, 'a'), "Choose a non-empty dictation to paste."},
      {"exactly 65,536 bytes", std::string(65'536, 'a'), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = paste_dictation_from_history(services_, c.text);
    EXPECT_EQ(got.has_value(), !c.refusal);
    if (c.refusal) {
      EXPECT_EQ(got.error().text(), *c.refusal);
    }
  }
  EXPECT_EQ(requests_.size(), 1u);

  state_->dictation_active->store(true);
  EXPECT_EQ(paste_dictation_from_history(services_, "hello").error().text(), "Finish the active capture before pasting.");
  state_->dictation_active->store(false);

  // The window manager does not bring the window back: nothing is pasted anywhere.
  probe_.follow_activations(false);
  probe_.set(platform::desktop_context::FrontmostApp{"kate", "org.kde.kate", 77, 9}, std::nullopt);
  EXPECT_EQ(paste_dictation_from_history(services_, "hello").error().text(),
            "Could not switch back to the app you were using. Copy the dictation and paste it there.");
  EXPECT_EQ(requests_.size(), 1u);
}

TEST_F(Pasting, ThePendingPasteSaysWhatToDoWhenItCannot) {
  platform::accessibility::FakeAccessibility layer;
  services_.fields = dictation_field::FieldRunner{[](storage::native_guard::MainJob job) { job(); }, &layer, nullptr};
  const TargetContext gedit{
      .app_name = "gedit", .bundle_id = "org.gnome.gedit", .process_id = test_support::other_pid(), .window = 7};
  EXPECT_EQ(paste_pending_dictation(services_).error().text(), "Paste it with Ctrl+V.");
  state_->dictation_target->set(desktop_state::PendingDictationTarget{gedit, std::chrono::steady_clock::now()});

  struct Case {
    const char* name;
    bool trusted;
    bool posting;
    std::optional<platform::desktop_context::FrontmostApp> front;
    std::optional<std::string> name_of_target;
    std::optional<std::string> refusal;
  };
  const std::vector<Case> cases{
      {"accessibility off", false, true, gedit_, "gedit",
       "Pasting is still off. Turn on your desktop\u2019s accessibility support for Pellum first."},
      {"no key posting", true, false, gedit_, "gedit", "Quit and reopen Pellum, then paste with Ctrl+V."},
      {"another app in front", true, true, platform::desktop_context::FrontmostApp{"kate", "org.kde.kate", 77, 9},
       "gedit", "Go back to gedit, then choose Paste."},
      {"another app, the target unnamed", true, true,
       platform::desktop_context::FrontmostApp{"kate", "org.kde.kate", 77, 9}, " ",
       "Go back to your app, then choose Paste."},
      {"another window of the target", true, true,
       platform::desktop_context::FrontmostApp{"gedit", "org.gnome.gedit", test_support::other_pid(), 8}, "gedit",
       "Go back to gedit, then choose Paste."},
      {"the target in front", true, true, gedit_, "gedit", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    layer.is_trusted = c.trusted;
    layer.posting = c.posting;
    layer.acts.clear();
    probe_.set(c.front, std::nullopt);
    auto target = gedit;
    target.app_name = c.name_of_target;
    state_->dictation_target->set(desktop_state::PendingDictationTarget{target, std::chrono::steady_clock::now()});
    const auto got = paste_pending_dictation(services_);
    EXPECT_EQ(got.has_value(), !c.refusal);
    if (c.refusal) {
      EXPECT_EQ(got.error().text(), *c.refusal);
      EXPECT_TRUE(layer.acts.empty());
    } else {
      EXPECT_EQ(layer.acts, (std::vector<std::string>{"paste 7"}));
    }
    // The target stays for the next try.
    EXPECT_TRUE(state_->dictation_target->get());
  }
}

TEST(HistoryNotices, ThePasteLastNoticeNamesWhatIsMissing) {
  const auto outcome = [](desktop_state::text_insertion::InsertionResult result) {
    desktop_state::text_insertion::InsertionOutcome out;
    out.outcome = result;
    out.message = "its own message";
    return std::expected<InsertionOutcome, HistoryError>(out);
  };
  const std::string instead =
      "Copied your last dictation instead of pasting it. Paste it with Ctrl+V. To paste it for you, allow "
      "Accessibility in Pellum Settings \u2192 Dictation \u2192 Access.";
  struct Case {
    std::expected<desktop_state::text_insertion::InsertionOutcome, HistoryError> result;
    bool access;
    std::optional<std::string> notice;
  };
  const std::vector<Case> cases{
      {std::unexpected(HistoryError::Message{"There is no recent dictation yet."}), true,
       "There is no recent dictation yet."},
      {outcome(desktop_state::text_insertion::InsertionResult::typed), false, std::nullopt},
      {outcome(desktop_state::text_insertion::InsertionResult::pasted), false, std::nullopt},
      {outcome(desktop_state::text_insertion::InsertionResult::failed), false, "its own message"},
      {outcome(desktop_state::text_insertion::InsertionResult::copied), true, "its own message"},
      {outcome(desktop_state::text_insertion::InsertionResult::copied), false, instead},
      {outcome(desktop_state::text_insertion::InsertionResult::blocked), false, instead},
  };
  for (const auto& c : cases) EXPECT_EQ(paste_access_check(c.result, c.access), c.notice);
}

TEST(HistoryNotices, TheShortcutNoticeAndTheDictationBlocker) {
  EXPECT_EQ(shortcut_off_message("Could not register shortcut: Ctrl+Alt+V is held by another program"),
            "Saved, but it is off: your desktop or another app is using these keys (Ctrl+Alt+V is held by another "
            "program). Choose other keys, or turn it on to try again.");
  EXPECT_EQ(shortcut_off_message("no X11 display"),
            "Saved, but it is off: your desktop or another app is using these keys (no X11 display). Choose other "
            "keys, or turn it on to try again.");

  const auto config = [](std::string destination, bool auto_paste) {
    config::Config c;
    c.dictation.destination = std::move(destination);
    c.dictation.auto_paste = auto_paste;
    return c;
  };
  const std::string paste = "Turn on your desktop\u2019s accessibility support for Pellum before starting dictation into another app.";
  const std::string keys = "Pellum cannot watch the keyboard in this session (global shortcuts need X11), so this "
                           "dictation shortcut cannot be enabled.";
  struct Case {
    config::Config config;
    bool check_keys;
    bool paste_access;
    bool listen_access;
    std::optional<std::string> refusal;
  };
  const std::vector<Case> cases{
      {config("insert", false), false, false, true, paste},
      {config("clipboard", true), true, false, false, keys},
      {config("", true), false, false, false, std::nullopt},
      {config("file", false), false, false, true, std::nullopt},
      {config("file", true), false, false, true, paste},
      {config("insert", false), true, true, true, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(dictation_access_blocker(c.config, c.check_keys, c.paste_access, c.listen_access), c.refusal);
}

TEST(HistoryNotices, TheAccessibilityRowSaysWhatDictationIntoAnotherAppNeeds) {
  namespace cp = capture::permissions;
  const auto row = [](cp::MacPermissionKind kind, cp::PermissionStatus status) {
    cp::PermissionRow r;
    r.kind = kind;
    r.status = status;
    r.runtime_usable = true;
    r.required_for = {"reading fields"};
    r.detail = "as capture says";
    return r;
  };
  const std::string restart =
      "Accessibility is on, but your desktop has not made text insertion available to this running app. Quit and "
      "reopen Pellum, then check again.";
  const std::string turn_on =
      "Turn on your desktop\u2019s accessibility support (assistive technologies) to insert dictated text into another "
      "app.";
  struct Case {
    cp::PermissionStatus status;
    bool paste_access;
    bool usable;
    bool restart;
    std::string detail;
  };
  const std::vector<Case> cases{
      {cp::PermissionStatus::Granted, true, true, false, "as capture says"},
      {cp::PermissionStatus::Granted, false, false, true, restart},
      {cp::PermissionStatus::Denied, false, false, false, turn_on},
  };
  for (const auto& c : cases) {
    const auto rows = permission_rows_with_paste_access(
        {row(cp::MacPermissionKind::Microphone, cp::PermissionStatus::Granted),
         row(cp::MacPermissionKind::Accessibility, c.status)},
        c.paste_access);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], cp::row_json(row(cp::MacPermissionKind::Microphone, cp::PermissionStatus::Granted)));
    const auto& accessibility = rows[1];
    EXPECT_EQ(accessibility["requiredFor"],
              json::Json::array({"reading fields", "insert dictated text into another app"}));
    EXPECT_EQ(accessibility["runtimeUsable"], c.usable);
    EXPECT_EQ(accessibility["restartRecommended"], c.restart);
    EXPECT_EQ(accessibility["detail"], c.detail);
  }
}

}  // namespace dictation_history_test
}  // namespace orvane::desktop_dictation::commands
