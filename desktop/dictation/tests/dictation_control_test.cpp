// Dictation sessions in a temporary data directory over a scripted engine that needs no
// microphone and no model: it reports the core's events, feeds text through the core's
// own completion, may hold at one event until the user stops or cancels, keep a recovery
// recording, yield to a recording or fail. Then the phases every window saw, the events,
// the clipboard and the history; the start's refusals; and the notices of 33.174's table.
#include "orvane/desktop_dictation/dictation_control.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fmt/core.h>
#include <mutex>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvane/desktop_dictation/dictation_overlay.hpp"
#include "orvane/desktop_dictation/dictation_rows.hpp"
#include "orvane/desktop_dictation/text_delivery.hpp"
#include "orvane/desktop_test_support/fake_shell.hpp"
#include "orvane/dictation/memory.hpp"
#include "orvane/dictation/recovery_audio.hpp"
#include "orvane/dictation_session/startup.hpp"
#include "orvane/platform_test_support/accessibility_fake.hpp"
#include "orvane/platform_test_support/window_probe_fake.hpp"
#include "orvane/test_support/data_dir.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/processes.hpp"

namespace orvane::desktop_dictation::commands {
namespace {

namespace fs = std::filesystem;
namespace ds = dictation_session;
namespace ev = dictation_session::event;
namespace dm = dictation::dictation_memory;
using desktop_test_support::FakeShell;
using test_support::ScopedEnv;
using test_support::write_text;

template <class Pred>
bool eventually(Pred pred) {
  // Bounded so a broken test ends; no assertion rests on how long this takes.
  for (int i = 0; i < 30'000 && !pred(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return pred();
}

// What the scripted engine does. The events it reports before the text, in order:
// Listening, Accumulating, Partial, Processing; `hold_at` waits for the stop flag
// right before the event of that index.
struct Script {
  std::vector<std::string> texts{"hello world from the scripted engine"};
  std::optional<std::size_t> hold_at{};
  bool model_missing = false;
  bool keep_audio = false;
  bool yield = false;
  std::optional<OrvaneError> fails{};
};

struct Engine {
  std::mutex mutex;
  Script script;
  std::atomic<bool> holding{false};
  std::atomic<int> runs{0};
};

std::expected<void, OrvaneError> scripted(Engine& engine, std::atomic<bool>& stop, const config::Config& config,
                                          const ds::DictationSessionOptions& options, const ds::EventSink& sink,
                                          const ds::DeliveryTarget& delivery) {
  ++engine.runs;
  Script script;
  {
    const std::lock_guard lock(engine.mutex);
    script = engine.script;
  }
  if (script.model_missing) {
    sink(ev::ModelMissing{{"base", "/models/ggml-base.bin", "pellum models download base"}});
    return {};
  }
  if (script.keep_audio) {
    auto capture = dictation::DictationRecoveryCapture::create();
    if (!capture) return std::unexpected(OrvaneError(capture.error()));
    const std::vector<float> second(16'000, 0.1f);
    (void)capture->append_samples(second);
    auto path = std::move(*capture).finish();
    if (!path) return std::unexpected(OrvaneError(path.error()));
    const std::lock_guard lock(options.recovery_path->mutex);
    options.recovery_path->path = *path;
  }
  sink(ev::Engine{true});
  const std::vector<ds::DictationEvent> before{ev::Listening{}, ev::Accumulating{}, ev::Partial{" hello wor "},
                                               ev::Processing{}};
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (script.hold_at == i) {
      engine.holding.store(true);
      (void)eventually([&] { return stop.load(); });
    }
    if (options.cancel->load()) {
      sink(ev::Cancelled{});
      return {};
    }
    sink(before[i]);
  }
  if (script.fails) return std::unexpected(*script.fails);
  std::vector<ds::DictationResult> accumulated;
  for (const auto& text : script.texts) {
    ds::complete_dictation(config, text, 1.5, options, accumulated, delivery);
    sink(ev::Success{});
  }
  ds::finish_accumulated_session(config, options, accumulated, delivery, sink);
  if (script.yield) sink(ev::Yielded{});
  return {};
}

// An insertion that keeps each text it is asked to write in `inserted` and answers that
// it copied it.
auto keeping(std::vector<std::string>& inserted) {
  return [&inserted](const desktop_state::text_insertion::InsertionRequest& request) {
    inserted.push_back(request.text);
    desktop_state::text_insertion::InsertionOutcome out;
    out.outcome = desktop_state::text_insertion::InsertionResult::copied;
    out.target = request.captured_target;
    return out;
  };
}

class DictationControl : public test_support::DataDirTest {
 protected:
  DictationControl()
      : home_("HOME", tmp_.path().string()), config_env_("ORVANE_CONFIG_PATH", (tmp_ / "config.toml").string()) {
    fs::create_directories(tmp_ / "meetings");
    write_config("");
    (void)shell_.create_window({.label = "main", .page = "pellum.html"});
    services_.shell = [this] { return &shell_; };
    services_.state = state_;
    services_.settings = std::make_shared<const desktop_state::Settings>(tmp_ / "config.toml");
    services_.preflight_microphone = [this] { return preflight_; };
    services_.gate_checks.recording_elsewhere = [] { return false; };
    services_.gate_checks.dictation_elsewhere = [] { return false; };
    services_.copy_text = [this](std::string_view text) -> std::expected<void, text_insertion::InsertionError> {
      const std::lock_guard lock(mutex_);
      if (clipboard_fails_) return std::unexpected(text_insertion::InsertionError::ClipboardRefused{"no clipboard here"});
      clipboard_.emplace_back(text);
      return {};
    };
    services_.capture_target = [this](const config::Config&) { return captured_; };
    services_.log_focus = [this](std::string_view step,
                                 const std::optional<desktop_state::text_insertion::TargetContext>&,
                                 std::optional<bool>, std::optional<std::string>) {
      const std::lock_guard lock(mutex_);
      focus_steps_.emplace_back(step);
    };
    services_.spawn = [this](std::function<void()> work) {
      const std::lock_guard lock(mutex_);
      threads_.emplace_back(std::move(work));
      return true;
    };
    services_.run_core = [engine = engine_](std::atomic<bool>& stop, const config::Config& config,
                                            const ds::DictationSessionOptions& options, const ds::EventSink& sink,
                                            const ds::DeliveryTarget& delivery) {
      return scripted(*engine, stop, config, options, sink, delivery);
    };
  }
  ~DictationControl() override {
    state_->dictation_stopping->store(true);
    join_sessions();
  }

  void write_config(const std::string& dictation) {
    write_text(tmp_ / "config.toml", fmt::format("output_dir = \"{}\"\n[dictation]\ndaily_note_log = false\n{}",
                                                 (tmp_ / "meetings").string(), dictation));
  }
  void script(Script s) {
    const std::lock_guard lock(engine_->mutex);
    engine_->script = std::move(s);
  }
  void join_sessions() {
    std::vector<std::thread> threads;
    {
      const std::lock_guard lock(mutex_);
      threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
  }
  // Starts, and when the script holds, waits until the engine is there.
  void start_session() {
    ASSERT_EQ(start_dictation(services_), "Dictation started");
    bool holds = false;
    {
      const std::lock_guard lock(engine_->mutex);
      holds = engine_->script.hold_at.has_value();
    }
    if (holds) {
      ASSERT_TRUE(eventually([&] { return engine_->holding.load(); }));
    }
  }

  std::vector<std::string> payloads(std::string_view event) const {
    std::vector<std::string> found;
    for (const auto& e : shell_.emitted())
      if (e.event == event) found.push_back(e.payload);
    return found;
  }
  std::vector<std::string> phases() const {
    std::vector<std::string> found;
    for (const auto& p : payloads("dictation:state")) found.push_back(nlohmann::json::parse(p).get<std::string>());
    return found;
  }
  std::vector<dm::DictationMemoryRecord> history() const {
    return dm::load_recent(0).value_or(std::vector<dm::DictationMemoryRecord>{});
  }

  ScopedEnv home_;
  ScopedEnv config_env_;
  FakeShell shell_;
  std::shared_ptr<desktop_state::AppState> state_ =
      std::make_shared<desktop_state::AppState>(desktop_state::make_app_state({}, {}, {}));
  std::shared_ptr<Engine> engine_ = std::make_shared<Engine>();
  capture::MicrophonePreflight preflight_;
  CapturedTarget captured_;
  DictationServices services_;
  mutable std::mutex mutex_;
  std::vector<std::string> clipboard_;
  bool clipboard_fails_ = false;
  std::vector<std::string> focus_steps_;
  std::vector<std::thread> threads_;
};

// ---- The main road ----

TEST_F(DictationControl, APhaseForEachStepThenOneCopyThatSaysItWasCopied) {
  script({.hold_at = 3});
  start_session();
  EXPECT_TRUE(state_->dictation_active->load());
  ASSERT_EQ(stop_dictation(*state_), "Dictation stop requested");
  join_sessions();

  EXPECT_EQ(phases(), (std::vector<std::string>{"starting", "listening", "accumulating", "processing", "copied"}));
  const auto insertions = payloads("dictation:insertion");
  ASSERT_EQ(insertions.size(), 1u);
  EXPECT_EQ(insertions[0],
            R"({"outcome":"copied","method":"clipboard_only","verified":true,"delivery":"clipboard",)"
            R"("clipboardRestored":false,"targetContext":null,"message":"Copied dictation to the clipboard."})");
  const auto results = payloads("dictation:result");
  ASSERT_EQ(results.size(), 1u);
  ASSERT_EQ(clipboard_.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(results[0]).get<std::string>(), clipboard_[0]);
  EXPECT_NE(clipboard_[0].find("world"), std::string::npos);

  // The session is over and the program may dictate again.
  EXPECT_FALSE(state_->dictation_active->load());
  EXPECT_EQ(state_->dictation_phase->get(), no_capture_style);
  const auto records = history();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].insertion.outcome, "copied");
  EXPECT_EQ(records[0].cleaned_text, clipboard_[0]);
  // The overlay was built for the session and shows the copy until the page dismisses it.
  const auto overlay = shell_.window("dictation-overlay");
  ASSERT_TRUE(overlay);
  EXPECT_FALSE(overlay->spec.accept_focus);
  EXPECT_EQ(payloads("dictation:engine"), (std::vector<std::string>{R"({"warm":true})"}));
  EXPECT_EQ(payloads("dictation:partial"), (std::vector<std::string>{R"(" hello wor ")"}));
}

TEST_F(DictationControl, TheOverlayStateTravelsWithEveryPhase) {
  script({.texts = {}});
  start_session();
  join_sessions();
  const auto overlays = payloads("dictation:overlay");
  ASSERT_EQ(overlays.size(), phases().size());
  std::uint64_t last = 0;
  for (std::size_t i = 0; i < overlays.size(); ++i) {
    const auto o = nlohmann::json::parse(overlays[i]);
    EXPECT_EQ(o["state"], phases()[i]);
    EXPECT_GT(o["revision"].get<std::uint64_t>(), last);
    last = o["revision"].get<std::uint64_t>();
    EXPECT_TRUE(o["captureStyle"].is_null());
  }
}

TEST_F(DictationControl, AStopAtAnyPointStillDeliversTheText) {
  // Once stop is asked, a late listening or speech event reads as processing; before it,
  // a processing event leaves the phase alone.
  const std::vector<std::vector<std::string>> expected{
      {"starting", "processing", "processing", "processing", "copied"},
      {"starting", "listening", "processing", "processing", "copied"},
      {"starting", "listening", "accumulating", "processing", "copied"},
      {"starting", "listening", "accumulating", "processing", "copied"},
  };
  for (std::size_t at = 0; at < expected.size(); ++at) {
    SCOPED_TRACE(at);
    const std::size_t before = phases().size();
    script({.hold_at = at});
    engine_->holding.store(false);
    start_session();
    ASSERT_EQ(stop_dictation(*state_), "Dictation stop requested");
    join_sessions();
    const auto all = phases();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), expected[at]);
  }
  EXPECT_EQ(payloads("dictation:insertion").size(), 4u);
  EXPECT_EQ(clipboard_.size(), 4u);
}

TEST_F(DictationControl, ACancelAtAnyPointDeliversNothingAndClosesTheOverlay) {
  for (std::size_t at = 0; at < 4; ++at) {
    SCOPED_TRACE(at);
    script({.hold_at = at});
    engine_->holding.store(false);
    start_session();
    ASSERT_EQ(cancel_dictation(*state_), "Dictation cancellation requested");
    join_sessions();
    EXPECT_EQ(phases().back(), "cancelled");
    EXPECT_FALSE(shell_.window("dictation-overlay")->visible);
    EXPECT_FALSE(services_.session->get().has_value());
    EXPECT_FALSE(state_->dictation_active->load());
    EXPECT_FALSE(state_->dictation_cancelled->load());
  }
  EXPECT_TRUE(payloads("dictation:insertion").empty());
  EXPECT_TRUE(clipboard_.empty());
  EXPECT_TRUE(history().empty());
}

TEST_F(DictationControl, AnOverlayDismissedFirstLeavesTheCancelNothingToClean) {
  script({.texts = {}, .hold_at = 0});
  start_session();
  dismiss_dictation_overlay(services_);
  ASSERT_EQ(cancel_dictation(*state_), "Dictation cancellation requested");
  join_sessions();
  EXPECT_EQ(phases().back(), "cancelled");
  const std::lock_guard lock(mutex_);
  EXPECT_EQ(std::count(focus_steps_.begin(), focus_steps_.end(), "cancel_cleanup_already_consumed"), 1);
  EXPECT_EQ(std::count(focus_steps_.begin(), focus_steps_.end(), "finish_overlay_lifecycle_start"), 1);
}

// The overlay closes itself a moment after an outcome; its request can arrive once the
// next dictation has begun, and then is the last dictation's, not this one's.
TEST_F(DictationControl, TheOverlaysDismissalOfOneDictationLeavesTheNextOneAlone) {
  const auto revision = [&] {
    return state_->dictation_overlay_state->with(
        [](const desktop_state::DictationOverlayState& overlay) { return overlay.revision; });
  };
  const auto steps = [&](std::string_view step) {
    const std::lock_guard lock(mutex_);
    return std::count(focus_steps_.begin(), focus_steps_.end(), step);
  };
  captured_.target = TargetContext{.app_name = "gedit", .bundle_id = "org.gnome.gedit", .process_id = 1};
  ASSERT_TRUE(shell_.show_window("main"));
  script({.texts = {"first words"}});
  start_session();
  join_sessions();
  ASSERT_TRUE(shell_.window("main")->visible);
  const auto first_end = revision();

  script({.texts = {"second words"}, .hold_at = 1});
  start_session();
  ASSERT_FALSE(shell_.window("main")->visible);
  dismiss_dictation_overlay(services_, first_end);
  EXPECT_TRUE(shell_.window("dictation-overlay")->visible) << "the running dictation lost its overlay";
  EXPECT_FALSE(shell_.window("main")->visible) << "the main window came back while the dictation runs";
  EXPECT_TRUE(services_.session->get().has_value());
  EXPECT_EQ(steps("overlay_dismiss_stale"), 1);
  EXPECT_EQ(steps("finish_overlay_lifecycle_start"), 0);

  ASSERT_EQ(stop_dictation(*state_), "Dictation stop requested");
  join_sessions();
  EXPECT_EQ(payloads("dictation:insertion").size(), 2u);
  // The second dictation's own ending, and an overlay that saw no snapshot, close it.
  for (const std::optional<std::uint64_t> seen : {std::optional(revision()), std::optional<std::uint64_t>()}) {
    show_dictation_overlay(shell_, config::Config{});
    services_.session->set(DictationSession{captured_.target, false, std::nullopt, revision()});
    dismiss_dictation_overlay(services_, seen);
    EXPECT_FALSE(shell_.window("dictation-overlay")->visible);
    EXPECT_FALSE(services_.session->get().has_value());
  }
  EXPECT_EQ(steps("overlay_dismiss_stale"), 1);
}

TEST_F(DictationControl, AYieldToARecordingStaysTheLastWord) {
  script({.texts = {}, .yield = true});
  start_session();
  join_sessions();
  EXPECT_EQ(phases().back(), "yielded");
  EXPECT_TRUE(payloads("dictation:insertion").empty());
}

TEST_F(DictationControl, AMissingModelIsShownWithWhatInstallsIt) {
  script({.model_missing = true});
  start_session();
  join_sessions();
  EXPECT_EQ(phases(), (std::vector<std::string>{"starting", "model-missing"}));
  const auto missing = payloads("dictation:model-missing");
  ASSERT_EQ(missing.size(), 1u);
  const auto p = nlohmann::json::parse(missing[0]);
  EXPECT_EQ(p["model"], "base");
  EXPECT_EQ(p["expectedPath"], "/models/ggml-base.bin");
  EXPECT_TRUE(p["sizeHint"].is_string());
  EXPECT_EQ(p["setupCommand"], "pellum models download base");
  EXPECT_TRUE(history().empty());
}

// ---- What a session leaves when nothing reached the target ----

// A dictation with no microphone to open says what the session knows, and keeps it in the
// overlay's state: an overlay that opens after the event reads it there, never the
// fall-back "restart Pellum".
TEST_F(DictationControl, AFailureStaysInTheOverlaysStateWithWhatTheSessionKnew) {
  script({.fails = OrvaneError(
              CaptureError(IoError(IoErrorKind::NotFound, std::string(dictation_session::no_microphone_text))))});
  start_session();
  join_sessions();
  EXPECT_EQ(phases().back(), "error");
  ASSERT_EQ(payloads("dictation:error").size(), 1u);
  const auto overlay = state_->dictation_overlay_state->get();
  ASSERT_TRUE(overlay.command_failure) << "an overlay opened now would not know why";
  EXPECT_EQ(overlay.command_failure->label, "Microphone unavailable");
  EXPECT_EQ(overlay.command_failure->detail, dictation_session::no_microphone_text);
  EXPECT_EQ(nlohmann::json::parse(payloads("dictation:error")[0])["detail"], dictation_session::no_microphone_text);
}

TEST_F(DictationControl, AFailureKeepsItsAudioAsARecoverableRecord) {
  script({.keep_audio = true, .fails = OrvaneError(TranscribeError(TranscribeError::ModelLoadError{"bad file"}))});
  start_session();
  join_sessions();
  const auto errors = payloads("dictation:error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(errors[0])["reason"], "model_load");
  const auto records = history();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].insertion.outcome, "recoverable");
  EXPECT_EQ(records[0].insertion.method, "recovery_audio");
  EXPECT_EQ(records[0].insertion.message.find("Captured audio is safe after a dictation failure."), 0u);
  EXPECT_EQ(records[0].engine_id, "whisper:base");
  ASSERT_TRUE(records[0].recovery_audio_path);
  EXPECT_TRUE(fs::exists(*records[0].recovery_audio_path));
  EXPECT_EQ(payloads("dictation:recovery"), (std::vector<std::string>{fmt::format(R"({{"id":"{}"}})", records[0].id)}));
  EXPECT_EQ(phases().back(), "recoverable");
  // The notice comes before the record that can be reprocessed.
  const auto emitted = shell_.emitted();
  const auto at = [&](std::string_view name) {
    return std::find_if(emitted.begin(), emitted.end(), [&](const auto& e) { return e.event == name; });
  };
  EXPECT_LT(at("dictation:error"), at("dictation:recovery"));
}

TEST_F(DictationControl, EndingsWithoutDeliveryTable) {
  struct Case {
    const char* name;
    Script script;
    const char* phase;
    std::size_t records;
  };
  const std::vector<Case> cases{
      {"normal end, audio kept", {.texts = {}, .keep_audio = true}, "recoverable", 1},
      {"failure, no audio",
       {.texts = {}, .fails = OrvaneError(CaptureError(CaptureError::DeviceNotFound{}))},
       "error",
       0},
      {"delivered, audio retired", {.keep_audio = true}, "copied", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dm::history_path());
    script(c.script);
    start_session();
    join_sessions();
    EXPECT_EQ(phases().back(), c.phase);
    const auto records = history();
    ASSERT_EQ(records.size(), c.records);
    if (std::string_view(c.phase) == "copied") {
      EXPECT_EQ(records[0].insertion.outcome, "copied");
      EXPECT_FALSE(records[0].recovery_audio_path);
    }
  }
}

TEST_F(DictationControl, AClipboardThatFailsIsAnErrorWithTheHistorySentence) {
  clipboard_fails_ = true;
  script({});
  start_session();
  join_sessions();
  EXPECT_EQ(phases().back(), "error");
  const auto insertions = payloads("dictation:insertion");
  ASSERT_EQ(insertions.size(), 1u);
  const auto p = nlohmann::json::parse(insertions[0]);
  EXPECT_EQ(p["outcome"], "failed");
  EXPECT_EQ(p["delivery"], "none");
  EXPECT_EQ(p["message"], "Could not insert or copy your dictation. Open Recent dictations to copy it.");
}

// The insertion path: the target is checked before anything is typed (here nothing
// proves the field, so the text is copied with that sentence), and the polish that
// comes afterwards replaces the copy.
TEST_F(DictationControl, TheInsertionPathChecksTheTargetThenThePolishReplacesTheCopy) {
  const TargetContext gedit{
      .app_name = "gedit", .bundle_id = "org.gnome.gedit", .process_id = test_support::other_pid(), .window = 7};
  platform::desktop_context::FakeWindowProbe probe;
  probe.set(platform::desktop_context::FrontmostApp{gedit.app_name, gedit.bundle_id, test_support::other_pid(), 7},
            std::nullopt);
  platform::accessibility::FakeAccessibility layer;
  std::vector<desktop_state::text_insertion::InsertionRequest> requests;
  text_insertion::DeliveryServices insertion;
  insertion.fields.poster = [](storage::native_guard::MainJob job) { job(); };
  insertion.fields.layer = &layer;
  insertion.restore.probe = &probe;
  insertion.insert_text = [&](const desktop_state::text_insertion::InsertionRequest& request) {
    {
      const std::lock_guard lock(mutex_);
      requests.push_back(request);
      clipboard_.push_back(request.text);
    }
    desktop_state::text_insertion::InsertionOutcome out;
    out.outcome = desktop_state::text_insertion::InsertionResult::copied;
    out.method = desktop_state::text_insertion::InsertionMethod::clipboard_only;
    out.verified = true;
    out.target = request.captured_target;
    return out;
  };
  services_.insertion = insertion;
  services_.polish = [](std::string_view, const DictationDelivery&) { return std::optional<std::string>("Polished."); };
  captured_.target = gedit;
  script({});
  start_session();
  join_sessions();

  const auto seen = phases();
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[seen.size() - 2], "inserting");
  EXPECT_EQ(seen.back(), "copied");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_FALSE(requests[0].native_allowed);
  EXPECT_EQ(requests[0].captured_target, gedit);
  const auto insertions = payloads("dictation:insertion");
  ASSERT_EQ(insertions.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(insertions[0])["message"], text_insertion::unverified_copied);
  ASSERT_EQ(clipboard_.size(), 2u);
  EXPECT_EQ(clipboard_.back(), "Polished.");
  EXPECT_EQ(payloads("dictation:preview").size(), 2u);
  EXPECT_EQ(payloads("dictation:result"), (std::vector<std::string>{R"("Polished.")"}));
  const auto records = history();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].cleaned_text, "Polished.");
  ASSERT_TRUE(records[0].target_context);
  EXPECT_EQ(records[0].target_context->app_name, "gedit");
}

// Whatever became of the words, the dictation is in the history before any window hears
// its outcome (the words, the insertion's report, the phase it ends in): a program that
// quits once the outcome shows keeps it. Each outcome the insertion answers, and the
// clipboard destination's copy.
TEST_F(DictationControl, TheDictationIsInTheHistoryBeforeItsOutcomeIsShown) {
  using desktop_state::text_insertion::InsertionResult;
  struct Case {
    const char* name;
    std::optional<InsertionResult> inserted;  // none: the clipboard destination
    const char* phase;
  };
  const std::vector<Case> cases{
      {"typed", InsertionResult::typed, "typed"},       {"pasted", InsertionResult::pasted, "pasted"},
      {"copied", InsertionResult::copied, "copied"},    {"blocked", InsertionResult::blocked, "blocked"},
      {"failed", InsertionResult::failed, "error"},     {"the clipboard destination", std::nullopt, "copied"},
  };
  const TargetContext gedit{
      .app_name = "gedit", .bundle_id = "org.gnome.gedit", .process_id = test_support::other_pid(), .window = 7};
  platform::desktop_context::FakeWindowProbe probe;
  probe.set(platform::desktop_context::FrontmostApp{gedit.app_name, gedit.bundle_id, test_support::other_pid(), 7},
            std::nullopt);
  platform::accessibility::FakeAccessibility layer;
  std::optional<InsertionResult> answer;
  text_insertion::DeliveryServices insertion;
  insertion.fields.poster = [](storage::native_guard::MainJob job) { job(); };
  insertion.fields.layer = &layer;
  insertion.restore.probe = &probe;
  insertion.insert_text = [&](const desktop_state::text_insertion::InsertionRequest& request) {
    desktop_state::text_insertion::InsertionOutcome out;
    out.outcome = *answer;
    out.target = request.captured_target;
    return out;
  };
  captured_.target = gedit;
  // What each outcome event found in the history when it was sent.
  std::vector<std::string> heard;
  const std::vector<std::string> ends{R"("typed")", R"("pasted")", R"("copied")", R"("blocked")", R"("error")"};
  shell_.watch_emits([&](std::string_view event, std::string_view payload) {
    const bool outcome = event == "dictation:result" || event == "dictation:insertion" ||
                         (event == "dictation:state" && std::ranges::find(ends, payload) != ends.end());
    if (!outcome) return;
    const std::lock_guard lock(mutex_);
    heard.push_back(fmt::format("{} with {} in the history", event, history().size()));
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    answer = c.inserted;
    if (c.inserted) {
      services_.insertion = insertion;
      write_config("");
    } else {
      services_.insertion.reset();
      write_config("destination = \"clipboard\"\n");
    }
    {
      const std::lock_guard lock(mutex_);
      heard.clear();
    }
    script({});
    start_session();
    join_sessions();
    EXPECT_EQ(phases().back(), c.phase);
    const std::vector<std::string> expected{fmt::format("dictation:result with {} in the history", i + 1),
                                            fmt::format("dictation:insertion with {} in the history", i + 1),
                                            fmt::format("dictation:state with {} in the history", i + 1)};
    const std::lock_guard lock(mutex_);
    EXPECT_EQ(heard, expected);
  }
}

// A dictation the shortcut started, into another program's field: the key's grab hid
// the field's focus at the start, and may still hide it while the key that stops the
// dictation is down. The delivery waits for the key to come up and then reads the field,
// so the words are spaced against the word before the caret as they would be had the
// start seen it: after "abc" they begin with a space, amid "abc def" they do not and a
// space keeps them from "def"; and at the field's end one space follows them.
TEST_F(DictationControl, AShortcutsDictationIsSpacedAgainstTheFieldOnceItsKeyIsUp) {
  namespace pa = platform::accessibility;
  struct Case {
    const char* name;
    std::string value;
    std::int64_t caret;
    int looks_held;  // the looks at the key that find it still down
  };
  const std::vector<Case> cases{
      {"after a word, the key up", "abc", 3, 0},
      {"after a word, the key still down as the delivery begins", "abc", 3, 3},
      {"amid the words, the key still down", "abc def", 4, 3},
  };
  constexpr int app = 1, window = 2, field = 3;
  const std::int32_t pid = test_support::other_pid();
  const TargetContext editor{.app_name = "Fixture notes", .bundle_id = "org.pellum.TextFixture", .process_id = pid,
                             .window = 7};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::desktop_context::FakeWindowProbe probe;
    probe.set(platform::desktop_context::FrontmostApp{editor.app_name, editor.bundle_id, pid, 7}, std::nullopt);
    pa::FakeAccessibility layer;
    layer.front = pa::Frontmost{pid, editor.bundle_id, editor.app_name, 7};
    layer.applications[pid] = app;
    layer.set(field, "AXRole", pa::Value(std::string("AXTextField")));
    layer.set(field, "AXSubrole", pa::Value(std::string()));
    layer.set(field, "AXValue", pa::Value(c.value));
    layer.set(field, "AXSelectedTextRange", pa::Value(pa::Range{c.caret, 0}));
    // While the key is down the editor shows no focused element, as under its grab.
    const auto grabbed = [&](bool down) {
      layer.set(app, "AXFocusedWindow", pa::Value(layer.element(window)));
      if (down)
        layer.set(app, "AXFocusedUIElement", std::unexpected(pa::no_value));
      else
        layer.set(app, "AXFocusedUIElement", pa::Value(layer.element(field)));
    };
    grabbed(true);
    text_insertion::DeliveryServices insertion;
    insertion.fields.poster = [](storage::native_guard::MainJob job) { job(); };
    insertion.fields.layer = &layer;
    insertion.restore.probe = &probe;
    std::vector<std::string> inserted;
    insertion.insert_text = keeping(inserted);
    services_.insertion = insertion;
    PendingTargetSlot pending;
    services_.capture_target = [&](const config::Config& config) {
      return capture_start_target(insertion.fields, probe, pending, config);
    };
    // The key that ends it is let go once the delivery has looked at it `looks_held` times.
    int looks = 0;
    services_.shortcut_held = [&] {
      if (looks++ < c.looks_held) return true;
      grabbed(false);
      return false;
    };
    // Speaking, as the key that started the dictation comes up, then the tap that ends it.
    script({.hold_at = 0});
    engine_->holding.store(false);
    ASSERT_EQ(start_dictation(services_, DictationCaptureStyle::locked), "Dictation started");
    ASSERT_TRUE(eventually([&] { return engine_->holding.load(); }));
    grabbed(false);
    if (c.looks_held > 0) grabbed(true);
    ASSERT_EQ(stop_dictation(*state_), "Dictation stop requested");
    join_sessions();
    ASSERT_EQ(inserted.size(), 1u);
    const std::string& words = inserted[0];
    ASSERT_GT(words.size(), 2u);
    const bool after_a_word = c.value[static_cast<std::size_t>(c.caret) - 1] != ' ';
    EXPECT_EQ(words[0] == ' ', after_a_word) << '"' << words << '"';
    EXPECT_NE(words[1], ' ') << '"' << words << '"';
    EXPECT_TRUE(words.ends_with(" ") && !words.ends_with("  ")) << '"' << words << '"';
  }
}

// On a busy machine the start's read of the field can run past its budget, and the start
// then has no words around the caret. The delivery reads the field once more, so the
// words amid "abc def" still keep a space from "def": in another program's field and in
// one of our own windows, whose page answers for its field.
TEST_F(DictationControl, AFieldTheStartReadTooSlowlyIsReadAgainBeforeTheWordsGoIn) {
  namespace pa = platform::accessibility;
  constexpr int app = 1, window = 2, field = 3;
  for (const bool own : {false, true}) {
    SCOPED_TRACE(own ? "our own window" : "another program");
    const std::int32_t pid = own ? ::getpid() : test_support::other_pid();
    const TargetContext target = own ? TargetContext{.app_name = "pellum-app", .process_id = pid, .window = 7}
                                     : TargetContext{.app_name = "Fixture notes", .bundle_id = "org.pellum.TextFixture",
                                                     .process_id = pid, .window = 7};
    platform::desktop_context::FakeWindowProbe probe;
    probe.set(platform::desktop_context::FrontmostApp{target.app_name, target.bundle_id, pid, 7}, std::nullopt);
    pa::FakeAccessibility layer;
    layer.front = pa::Frontmost{pid, target.bundle_id, target.app_name, 7};
    layer.applications[pid] = app;
    layer.set(app, "AXFocusedWindow", pa::Value(layer.element(window)));
    layer.set(app, "AXFocusedUIElement", pa::Value(layer.element(field)));
    layer.set(field, "AXRole", pa::Value(std::string("AXTextField")));
    layer.set(field, "AXSubrole", pa::Value(std::string()));
    layer.set(field, "AXValue", pa::Value(std::string("abc def")));
    layer.set(field, "AXSelectedTextRange", pa::Value(pa::Range{4, 0}));
    text_insertion::DeliveryServices insertion;
    insertion.fields.poster = [](storage::native_guard::MainJob job) { job(); };
    insertion.fields.layer = &layer;
    insertion.fields.own_field_editable = [] { return true; };
    insertion.fields.own_field_text = [] { return dictation_field::OwnFieldText{"abc def", {4, 0}, false}; };
    // While the start reads, each look at the clock finds a fifth of a second gone.
    std::atomic<bool> busy{true};
    auto clock = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
    insertion.fields.now = [&busy, clock] {
      if (busy.load()) *clock += std::chrono::milliseconds(200);
      return *clock;
    };
    insertion.restore.probe = &probe;
    std::vector<std::string> inserted;
    insertion.insert_text = keeping(inserted);
    services_.insertion = insertion;
    PendingTargetSlot pending;
    bool start_read = true;
    services_.capture_target = [&](const config::Config& config) {
      auto captured = capture_start_target(insertion.fields, probe, pending, config);
      start_read = captured.focus && captured.focus->field;
      busy.store(false);
      return captured;
    };
    script({.hold_at = 0});
    engine_->holding.store(false);
    ASSERT_EQ(start_dictation(services_, DictationCaptureStyle::locked), "Dictation started");
    ASSERT_TRUE(eventually([&] { return engine_->holding.load(); }));
    EXPECT_FALSE(start_read) << "the start's read ran past its budget and still gave the field";
    ASSERT_EQ(stop_dictation(*state_), "Dictation stop requested");
    join_sessions();
    ASSERT_EQ(inserted.size(), 1u);
    const std::string& words = inserted[0];
    ASSERT_GT(words.size(), 2u);
    EXPECT_NE(words[0], ' ') << '"' << words << '"';
    EXPECT_TRUE(words.ends_with(" ") && !words.ends_with("  ")) << '"' << words << '"';
    services_.insertion.reset();
  }
}

// The clipboard destination never types: the focus goes back to the target, the polish
// comes first and the copy carries it.
TEST_F(DictationControl, TheClipboardDestinationCopiesThePolishedText) {
  write_config("destination = \"clipboard\"\nauto_paste = true\n");
  std::vector<std::optional<desktop_state::text_insertion::TargetContext>> restored;
  services_.restore_target_focus = [&](const std::optional<TargetContext>& target) {
    const std::lock_guard lock(mutex_);
    restored.push_back(target);
  };
  services_.polish = [](std::string_view, const DictationDelivery&) { return std::optional<std::string>("Polished."); };
  captured_.target =
      TargetContext{.app_name = "gedit", .bundle_id = "org.gnome.gedit", .process_id = test_support::other_pid()};
  script({});
  start_session();
  join_sessions();
  const auto seen = phases();
  EXPECT_EQ(std::find(seen.begin(), seen.end(), "inserting"), seen.end());
  EXPECT_EQ(seen.back(), "copied");
  EXPECT_EQ(clipboard_, (std::vector<std::string>{"Polished."}));
  // Once at the start, once before the copy.
  EXPECT_EQ(restored.size(), 2u);
  EXPECT_NE(std::find(focus_steps_.begin(), focus_steps_.end(), "before_copy_restore"), focus_steps_.end());
}

TEST_F(DictationControl, TheSessionWritesAsItsTargetAsks) {
  struct Case {
    const char* name;
    std::string dictation;
    std::optional<desktop_state::text_insertion::TargetContext> target;
    std::optional<std::string> host;
    std::string style;
    dictation::DictationTargetKind kind;
  };
  using K = dictation::DictationTargetKind;
  const TargetContext slack{.app_name = "Slack", .bundle_id = "com.slack.Slack", .process_id = 1};
  const TargetContext gedit{.app_name = "gedit", .bundle_id = "org.gnome.gedit", .process_id = 1};
  const TargetContext firefox{.app_name = "Firefox", .bundle_id = "firefox", .process_id = 1};
  const std::string rule =
      "[[dictation.experience.target_rules]]\ntarget = \"app:GEDIT\"\nmode = \"email_document\"\nstyle = \"literal\"\n";
  const std::vector<Case> cases{
      {"no target", "", std::nullopt, std::nullopt, "natural", K::unknown},
      {"cleanup off is literal", "cleanup_engine = \"off\"\n", gedit, std::nullopt, "literal", K::unknown},
      {"a chat is casual", "", slack, std::nullopt, "casual", K::chat},
      {"a chat site in a browser", "", firefox, "app.slack.com", "casual", K::chat},
      {"a rule names kind and style", rule, gedit, std::nullopt, "literal", K::email_document},
  };
  std::string style;
  std::optional<K> kind;
  services_.run_core = [&](std::atomic<bool>&, const config::Config& config, const ds::DictationSessionOptions& options,
                           const ds::EventSink&, const ds::DeliveryTarget&) -> std::expected<void, OrvaneError> {
    style = config.dictation.experience.writing_style;
    kind = options.target_kind;
    return {};
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_config(c.dictation);
    captured_ = CapturedTarget{c.target, c.host, nullptr};
    start_session();
    join_sessions();
    EXPECT_EQ(style, c.style);
    EXPECT_EQ(kind, c.kind);
  }
}

// ---- The start, stop and cancel ----

TEST_F(DictationControl, ASecondStartIsRefusedAndLeavesTheFirstAlone) {
  script({.hold_at = 0});
  start_session();
  EXPECT_EQ(start_dictation(services_).error().text(), "Dictation is already in progress.");
  EXPECT_TRUE(state_->dictation_active->load());
  EXPECT_EQ(engine_->runs.load(), 1);
  ASSERT_EQ(cancel_dictation(*state_), "Dictation cancellation requested");
}

TEST_F(DictationControl, ARefusalAfterTheClaimGivesItBack) {
  preflight_.refusal = "No microphone found.";
  int mic_tests_stopped = 0;
  services_.stop_dictation_mic_test = [&] { ++mic_tests_stopped; };
  EXPECT_EQ(start_dictation(services_).error().text(), "No microphone found.");
  EXPECT_FALSE(state_->dictation_active->load());
  EXPECT_EQ(mic_tests_stopped, 1);

  services_.permission_refusal = [](const config::Config&) { return std::optional<std::string>("Allow it."); };
  EXPECT_EQ(start_dictation(services_).error().text(), "Allow it.");
  services_.permission_refusal = nullptr;
  preflight_.refusal.reset();
  preflight_.warnings = {"The microphone is muted."};
  script({.texts = {}});
  start_session();
  join_sessions();
  EXPECT_EQ(payloads("dictation:warning"), (std::vector<std::string>{R"("The microphone is muted.")"}));
  EXPECT_EQ(mic_tests_stopped, 3);
}

TEST_F(DictationControl, StopAndCancelWithoutASession) {
  EXPECT_EQ(stop_dictation(*state_).error().text(), "Dictation is not active");
  EXPECT_EQ(cancel_dictation(*state_).error().text(), "Dictation is not active");
  EXPECT_FALSE(state_->dictation_stopping->load());
  EXPECT_FALSE(state_->dictation_cancelled->load());
}

TEST_F(DictationControl, AnotherProcesssDictationIsNamedAndAStaleClaimIsNot) {
  test_support::LockHolder cli(file("dictation.pid"));
  EXPECT_EQ(stop_dictation(*state_).error().text(), "Dictation is running in another Pellum process.");
  EXPECT_EQ(cancel_dictation(*state_).error().text(), "Dictation is running in another Pellum process.");
  cli.kill();
  EXPECT_EQ(cancel_dictation(*state_).error().text(), "Dictation is not active");
  EXPECT_FALSE(fs::exists(file("dictation.pid")));
}

// The main window steps aside while the text goes to another application and comes
// back where it stood once the dictation is over, however it ended, without taking the
// keyboard from that application. A dictation into Pellum itself leaves it alone, and
// remembers the focused field of the window it came from.
TEST_F(DictationControl, TheMainWindowStepsAsideForAnotherApplicationAndComesBackWhereItWas) {
  struct Case {
    const char* name;
    std::vector<std::string> texts;
    bool own;
  };
  int remembered = 0;
  services_.remember_own_focus = [&] { ++remembered; };
  for (const Case& c : {Case{"cancelled", {}, false}, Case{"delivered", {"hello there"}, false},
                        Case{"into Pellum", {"hello there"}, true}}) {
    SCOPED_TRACE(c.name);
    script({.texts = c.texts, .hold_at = 1});
    ASSERT_TRUE(shell_.show_window("main"));
    shell_.place("main", {300, 200});
    const auto calls_before = shell_.calls().size();
    remembered = 0;
    captured_.target = c.own ? TargetContext{.app_name = "pellum-app", .process_id = ::getpid()}
                             : TargetContext{.app_name = "gedit", .bundle_id = "org.gnome.gedit", .process_id = 1};
    start_session();
    EXPECT_EQ(shell_.window("main")->visible, c.own) << "while the dictation runs";
    EXPECT_EQ(remembered, c.own ? 1 : 0);
    ASSERT_EQ(stop_dictation(*state_), "Dictation stop requested");
    join_sessions();
    EXPECT_TRUE(shell_.window("main")->visible);
    const auto calls = shell_.calls();
    const std::vector<std::string> since(calls.begin() + static_cast<std::ptrdiff_t>(calls_before), calls.end());
    EXPECT_EQ(std::count(since.begin(), since.end(), "move main to 300,200"), c.own ? 0 : 1);
    EXPECT_EQ(std::count(since.begin(), since.end(), "focus main"), 0);
  }
}

TEST_F(DictationControl, TheCaptureStyleIsCarriedInTheOverlayState) {
  script({.texts = {}, .hold_at = 0});
  ASSERT_EQ(start_dictation(services_, DictationCaptureStyle::locked), "Dictation started");
  ASSERT_TRUE(eventually([&] { return engine_->holding.load(); }));
  EXPECT_EQ(nlohmann::json::parse(payloads("dictation:overlay")[0])["captureStyle"], "locked");
  ASSERT_EQ(cancel_dictation(*state_), "Dictation cancellation requested");
  join_sessions();
  EXPECT_EQ(state_->dictation_phase->get(), no_capture_style);
}

// ---- Phases and notices ----

TEST_F(DictationControl, APhaseKeepsOrClearsTheFailureAndTheWords) {
  desktop_state::AppState& state = *state_;
  emit_dictation_error(&shell_, state, "Couldn\u2019t rewrite", "Try again.", false);
  auto overlay = nlohmann::json::parse(payloads("dictation:overlay").back());
  EXPECT_EQ(overlay["state"], "error");
  EXPECT_EQ(overlay["commandFailure"],
            nlohmann::json::parse(
                R"({"reason":"command_rewrite","label":"Couldn’t rewrite","detail":"Try again.","calm":false})"));
  EXPECT_EQ(payloads("dictation:error").size(), 1u);

  state.dictation_overlay_state->with([](desktop_state::DictationOverlayState& o) { o.partial = "words"; });
  set_dictation_phase(&shell_, state, "processing");
  overlay = nlohmann::json::parse(payloads("dictation:overlay").back());
  EXPECT_FALSE(overlay.contains("commandFailure"));
  EXPECT_EQ(overlay["partial"], "words");
  set_dictation_phase(&shell_, state, "listening");
  EXPECT_TRUE(nlohmann::json::parse(payloads("dictation:overlay").back())["partial"].is_null());
}

TEST_F(DictationControl, TheVoiceCommandRelayFallsSilentOnceCancelled) {
  desktop_state::AppState& state = *state_;
  emit_dictation_level(&shell_, state, ev::Accumulating{});
  emit_dictation_level(&shell_, state, ev::Level{42});
  emit_dictation_level(&shell_, state, ev::Processing{});
  emit_dictation_level(&shell_, state, ev::Partial{"ignored"});
  EXPECT_EQ(phases(), (std::vector<std::string>{"listening", "processing"}));
  EXPECT_EQ(payloads("dictation:level"), (std::vector<std::string>{"42"}));
  state.dictation_cancelled->store(true);
  emit_dictation_level(&shell_, state, ev::Listening{});
  emit_dictation_level(&shell_, state, ev::Level{7});
  EXPECT_EQ(phases().size(), 2u);
  EXPECT_EQ(payloads("dictation:level").size(), 1u);

  desktop_state::Guarded<std::optional<std::string>> slot(std::optional<std::string>("older"));
  ds::DictationResult result;
  result.text = "rewrite this";
  take_dictation_text(slot, result);
  EXPECT_EQ(slot.get(), "rewrite this");
}

TEST_F(DictationControl, InterruptedRecordingsBecomeRecordsUnlessTooShort) {
  const auto recording = [](std::size_t samples) {
    auto capture = dictation::DictationRecoveryCapture::create();
    EXPECT_TRUE(capture);
    const std::vector<float> audio(samples, 0.1f);
    (void)capture->append_samples(audio);
    return *std::move(*capture).finish();
  };
  const fs::path short_one = recording(800);  // 0.05 s
  const fs::path tenth = recording(1'600);    // exactly 0.1 s
  const fs::path second = recording(16'000);
  EXPECT_EQ(dictation_interrupted_notice({short_one, tenth, second}, 2, config::Config{}), 4u);
  EXPECT_FALSE(fs::exists(short_one));
  const auto records = history();
  ASSERT_EQ(records.size(), 2u);
  for (const auto& r : records) {
    EXPECT_EQ(r.insertion.message,
              "Pellum closed before this dictation finished. Its private audio is ready to reprocess.");
    EXPECT_TRUE(r.raw_text.empty());
    EXPECT_FALSE(r.target_context);
  }
}

TEST(DictationNotices, EachErrorHasItsNotice) {
  struct Case {
    OrvaneError error;
    const char* reason;
    const char* label;
    bool calm;
  };
  const std::vector<Case> cases{
      {CaptureError(CaptureError::DeviceNotFound{}), "microphone", "Microphone unavailable", false},
      {TranscribeError(TranscribeError::ModelNotFound{"get it"}), "model_load", "Speech model failed to load", false},
      {TranscribeError(TranscribeError::ModelTruncated{}), "model_load", "Speech model failed to load", false},
      {TranscribeError(TranscribeError::EmptyAudio{}), "no_speech", "Didn\u2019t hear anything", true},
      {TranscribeError(TranscribeError::EmptyTranscript{3}), "no_speech", "Didn\u2019t hear anything", true},
      {TranscribeError(TranscribeError::NothingToTranscribe{}), "transcription", "Transcription failed", false},
      {TranscribeError(TranscribeError::TranscriptionFailed{"x"}), "transcription", "Transcription failed", false},
      {DictationError(DictationError::RecordingActive{}), "busy", "Pellum is already capturing", false},
      {DictationError(DictationError::AlreadyActive{7}), "busy", "Pellum is already capturing", false},
      {DictationError(DictationError::PermissionBlocked{"no"}), "permission", "Permission needed", false},
      {DictationError(DictationError::ClipboardFailed{"x"}), "unknown", "Dictation failed", false},
      {IoError(IoErrorKind::TimedOut, "no audio"), "microphone", "Microphone unavailable", false},
      {IoError::from_errno(ETIMEDOUT), "microphone", "Microphone unavailable", false},
      {IoError(IoErrorKind::NotFound, "gone"), "unknown", "Dictation failed", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error.text());
    const auto notice = dictation_failure_message(c.error);
    EXPECT_EQ(notice.reason, c.reason);
    EXPECT_EQ(notice.label, c.label);
    EXPECT_EQ(notice.calm, c.calm);
  }
  // The microphone that opened and sent nothing has its own advice.
  EXPECT_EQ(dictation_failure_message(IoError(IoErrorKind::TimedOut, "x")).detail,
            "The microphone opened but sent no audio. Check the input device in Settings \u2192 Dictation.");
}

TEST(DictationTargetClass, ByIdentifierCaseSensitivelyFirstMatchWins) {
  const auto cls = [](std::optional<std::string> id, bool remote = false) {
    std::optional<desktop_state::text_insertion::TargetContext> target;
    if (id) target = TargetContext{.bundle_id = *id, .process_id = 1};
    return target_class(target, "com.pellum.desktop", remote);
  };
  EXPECT_EQ(cls(std::nullopt), "unknown");
  EXPECT_EQ(target_class(desktop_state::text_insertion::TargetContext{.app_name = "x"}, std::nullopt, false),
            "unknown");
  EXPECT_EQ(cls("com.pellum.desktop"), "orvane");
  EXPECT_EQ(cls("org.remmina.Remmina", true), "remote_desktop");
  EXPECT_EQ(cls("org.gnome.Terminal"), "terminal");
  EXPECT_EQ(cls("com.mitchellh.ghostty"), "terminal");
  EXPECT_EQ(cls("com.microsoft.Word"), "other_app");  // "word" only with a capital first letter
  EXPECT_EQ(cls("notion-app"), "document");
  EXPECT_EQ(cls("firefox"), "browser");
  EXPECT_EQ(cls("org.gnome.gedit"), "other_app");
}

}  // namespace
}  // namespace orvane::desktop_dictation::commands
