// The selected-text command over fakes: the outcome codes and what each publishes, a
// rewrite applied at most once and only while its request is current, the press's
// refusals (each a notification that changes nothing), and the worker's paths, which
// always give the dictation back.
#include "orvane/desktop_dictation/selected_text_command.hpp"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "orvane/config/config.hpp"
#include "orvane/test_support/env.hpp"
#include "selected_text_settings.hpp"

namespace orvane::desktop_dictation::commands {
namespace {

using Copy = ClipboardCopyOutcome;
using Notice = std::tuple<std::string, std::string, bool>;

TEST(RewriteOutcome, EachReplacementAndCopyHasItsCode) {
  const std::tuple<ReplaceOutcome, std::optional<Copy>, int> cases[] = {
      {ReplaceOutcome::DestinationChanged, std::nullopt, 0},
      {ReplaceOutcome::Replaced, std::nullopt, 1},
      {ReplaceOutcome::DestinationChanged, Copy::Copied, 2},
      {ReplaceOutcome::DestinationChanged, Copy::Cancelled, 2},
      {ReplaceOutcome::DestinationChanged, Copy::NotCopied, 3},
      {ReplaceOutcome::DestinationChanged, Copy::ClipboardUncertain, 4},
      {ReplaceOutcome::Failed, std::nullopt, 5},
      {ReplaceOutcome::Unverified, std::nullopt, 6},
      {ReplaceOutcome::ClipboardNotRestored, std::nullopt, 7},
  };
  for (const auto& [replaced, copied, code] : cases)
    EXPECT_EQ(rewrite_outcome_code(replaced, copied), code) << static_cast<int>(replaced);
}

struct Published {
  std::vector<std::string> phases;
  std::vector<Notice> notices;

  RewriteReport report() {
    return {[this](std::string_view phase) { phases.emplace_back(phase); },
            [this](std::string_view title, std::string_view message, bool calm) {
              notices.emplace_back(title, message, calm);
            }};
  }
};

TEST(RewriteOutcome, EachCodePublishesItsPhaseOrNotice) {
  const std::tuple<int, std::string, Notice> cases[] = {
      {0, "cancelled", {}},
      {1, "typed", {}},
      {2, "",
       {"Selection changed",
        "Your rewrite is copied. Choose where to paste it; the changed selection was not replaced.", true}},
      {3, "",
       {"Rewrite not copied",
        "The selection changed and your rewrite could not be copied. Nothing was replaced; try again after checking "
        "the clipboard.",
        false}},
      {4, "",
       {"Check your clipboard",
        "Nothing was replaced. Pellum could not restore your previous clipboard; check it before trying again.",
        false}},
      {5, "",
       {"Couldn’t replace selection",
        "The field refused a safe replacement. Your selection and clipboard were not intentionally changed; check "
        "the field before trying again.",
        false}},
      {6, "",
       {"Couldn’t verify rewrite",
        "The edit was requested, but Pellum could not verify it. Check the field before trying again.", false}},
      {7, "",
       {"Check your clipboard",
        "The rewrite was verified, but Pellum could not restore your previous clipboard. Check it before trying "
        "again.",
        false}},
  };
  for (const auto& [code, phase, notice] : cases) {
    Published seen;
    rewrite_outcome_message(seen.report(), code);
    EXPECT_EQ(seen.phases, phase.empty() ? std::vector<std::string>{} : std::vector<std::string>{phase}) << code;
    EXPECT_EQ(seen.notices, phase.empty() ? std::vector<Notice>{notice} : std::vector<Notice>{}) << code;
  }
}

// A write-back that counts its calls and answers as told.
struct WriteBack {
  ReplaceOutcome outcome = ReplaceOutcome::Replaced;
  Copy copied = Copy::Copied;
  int replaced = 0;
  int copies = 0;
  std::function<void()> during_replace;

  RewriteWriteBack back() {
    return {[this](std::string_view, const std::atomic<bool>&) {
              ++replaced;
              if (during_replace) during_replace();
              return outcome;
            },
            [this](std::string_view, const std::function<bool()>& cancelled) {
              ++copies;
              return cancelled() ? Copy::Cancelled : copied;
            }};
  }
};

TEST(RewriteResult, AppliedOnceAndOnlyWhileTheRequestIsCurrent) {
  command_transfer::Requests requests;
  Published seen;
  WriteBack write;
  auto [request, cancel] = requests.begin(std::make_shared<std::atomic<bool>>(false));
  const RewriteSession session{request, cancel};
  EXPECT_TRUE(on_rewrite_result(requests, session, seen.report(), write.back(), std::string("Dear colleague")));
  EXPECT_FALSE(on_rewrite_result(requests, session, seen.report(), write.back(), std::string("again")));
  EXPECT_EQ(write.replaced, 1);
  EXPECT_EQ(seen.phases, std::vector<std::string>{"typed"});

  // A newer request stops the older one; a cancelled one is dropped too.
  auto [older, older_cancel] = requests.begin(std::make_shared<std::atomic<bool>>(false));
  auto [newer, newer_cancel] = requests.begin(std::make_shared<std::atomic<bool>>(false));
  EXPECT_FALSE(on_rewrite_result(requests, {older, older_cancel}, seen.report(), write.back(), std::string("x")));
  newer_cancel->store(true);
  EXPECT_FALSE(on_rewrite_result(requests, {newer, newer_cancel}, seen.report(), write.back(), std::string("x")));
  EXPECT_FALSE(rewrite_provider_unavailable(requests, {newer, newer_cancel}, seen.report()));
  EXPECT_EQ(write.replaced, 1);
  EXPECT_TRUE(seen.notices.empty());
}

TEST(RewriteResult, AFailedRewriteAChangedSelectionAndACancelDuringTheWrite) {
  command_transfer::Requests requests;
  const auto begin = [&] {
    auto [request, cancel] = requests.begin(std::make_shared<std::atomic<bool>>(false));
    return RewriteSession{request, cancel};
  };
  {
    Published seen;
    WriteBack write;
    EXPECT_TRUE(on_rewrite_result(requests, begin(), seen.report(), write.back(),
                                  std::unexpected(dictation_polish::PolishError{"The rewrite was cut short."})));
    EXPECT_EQ(seen.notices, (std::vector<Notice>{{"Couldn’t rewrite selection",
                                                  "Your writing provider did not return a complete rewrite. Nothing "
                                                  "was changed; try again.",
                                                  false}}));
    EXPECT_EQ(write.replaced, 0);
  }
  {
    Published seen;
    WriteBack write;
    write.outcome = ReplaceOutcome::DestinationChanged;
    EXPECT_TRUE(on_rewrite_result(requests, begin(), seen.report(), write.back(), std::string("x")));
    EXPECT_EQ(write.copies, 1);
    ASSERT_EQ(seen.notices.size(), 1u);
    EXPECT_EQ(std::get<0>(seen.notices[0]), "Selection changed");
  }
  {
    // Escape while the selection was being written: nothing is copied, the end is "cancelled".
    Published seen;
    WriteBack write;
    write.outcome = ReplaceOutcome::DestinationChanged;
    const RewriteSession session = begin();
    write.during_replace = [&] { session.cancel->store(true); };
    EXPECT_TRUE(on_rewrite_result(requests, session, seen.report(), write.back(), std::string("x")));
    EXPECT_EQ(write.copies, 0);
    EXPECT_EQ(seen.phases, std::vector<std::string>{"cancelled"});
  }
  {
    Published seen;
    EXPECT_TRUE(rewrite_provider_unavailable(requests, begin(), seen.report()));
    EXPECT_EQ(seen.notices, (std::vector<Notice>{{"Writing provider unavailable",
                                                  "Reconnect your selected writing provider in Settings, then try "
                                                  "again. Nothing was changed.",
                                                  false}}));
  }
}

TEST(CommandDictation, TheInstructionIsTranscribedLiterally) {
  config::Config c;
  c.dictation.destination = "clipboard";
  c.dictation.voice_snippets = {{"sig", "Best"}};
  const config::Config command = command_dictation_settings(c);
  EXPECT_EQ(command.dictation.destination, "insert");
  EXPECT_EQ(command.dictation.cleanup_engine, "none");
  EXPECT_FALSE(command.dictation.daily_note_log);
  EXPECT_FALSE(command.dictation.voice_commands_enabled);
  EXPECT_TRUE(command.dictation.voice_snippets.empty());
  EXPECT_EQ(command.dictation.experience.writing_style, "literal");
}

// The command over fakes; the worker runs when the test says. Its cases arrange it
// through its members.
class SelectedText : public ::testing::Test {
 public:
  void SetUp() override {
    command_session_active() = false;
    const config::Config c = selected_text_settings();
    // Written afresh: a case may have left a file that does not parse.
    std::filesystem::remove(path);
    ASSERT_TRUE(c.save_to(path));
  }

  SelectedTextServices services() {
    SelectedTextServices s;
    s.state = state;
    s.settings = std::make_shared<const desktop_state::Settings>(path);
    s.notify = [this](std::string_view title, std::string_view body) { notifications.emplace_back(title, body); };
    s.paste_access = [this] { return paste_access; };
    s.microphone_ready = [this] { return microphone; };
    s.model_ready = [this](const config::Config&) { return model; };
    s.claim_dictation = [this]() -> std::optional<std::string> {
      if (gate) return gate;
      state->dictation_active->store(true);
      return std::nullopt;
    };
    s.report = seen.report();
    s.spawn = [this](std::function<void()> work) { workers.push_back(std::move(work)); };
    s.capture = [this](const config::Config&) -> std::expected<CapturedSelection, dictation_polish::PolishError> {
      if (!selected) return dictation_polish::polish_error("Could not bind an editable selection; nothing changed.");
      return CapturedSelection{"org.pellum.TextFixture", "brown", "0123456789abcdef0123456789abcdef", {}};
    };
    s.dictate = [this](const config::Config& c, desktop_state::Flag,
                       desktop_state::Flag cancel) -> std::expected<std::string, OrvaneError> {
      dictated_style = c.dictation.experience.writing_style;
      if (escape_while_listening) cancel->store(true);
      return spoken;
    };
    s.provider_ready = [this](const config::Config&) { return provider; };
    s.rewrite = [this](const CapturedSelection& selection, const config::Config&, std::string_view instruction)
        -> std::expected<std::string, dictation_polish::PolishError> {
      asked.emplace_back(std::string(instruction) + ": " + selection.selected_text);
      return std::string("quick");
    };
    s.write_back = [this](const CapturedSelection&) { return write.back(); };
    s.requests = &requests;
    return s;
  }
  void press() { run_selected_text_command(services(), CommandKey::Pressed); }
  // The one worker started, run to its end.
  void run_worker() {
    ASSERT_EQ(workers.size(), 1u);
    auto work = std::move(workers.front());
    workers.clear();
    work();
  }

  test_support::TempDir home;
  std::filesystem::path path = home.path() / "config.toml";
  std::shared_ptr<desktop_state::AppState> state =
      std::make_shared<desktop_state::AppState>(desktop_state::make_app_state({}, {}, {}));
  bool paste_access = true;
  bool microphone = true;
  bool model = true;
  bool provider = true;
  bool selected = true;
  bool escape_while_listening = false;
  std::optional<std::string> gate;
  std::expected<std::string, OrvaneError> spoken = std::string("make it shorter");
  std::string dictated_style;
  std::vector<std::pair<std::string, std::string>> notifications;
  std::vector<std::string> asked;
  std::vector<std::function<void()>> workers;
  Published seen;
  WriteBack write;
  command_transfer::Requests requests;
};

TEST_F(SelectedText, EachRefusalAtThePressIsANotificationThatChangesNothing) {
  const std::vector<std::pair<std::function<void()>, std::string>> cases = {
      {[&] { test_support::write_text(path, "[voice_live\nenabled = true\n"); },
       "Couldn’t read command settings; nothing changed."},
      {[&] { test_support::write_text(path, "[voice_live]\nenabled = false\n"); },
       "Turn on selected-text commands and text/clipboard sharing before rewriting."},
      {[&] { paste_access = false; },
       "Turn on your desktop’s accessibility support before using selected-text commands."},
      {[&] { microphone = false; }, "Allow microphone access for Pellum before dictating a command."},
      {[&] { model = false; }, "Set up your dictation speech model before using selected-text commands."},
      {[&] { gate = "Finish the recording before dictating."; }, "Finish the recording before dictating."},
  };
  for (const auto& [arrange, text] : cases) {
    SetUp();
    paste_access = microphone = model = true;
    gate.reset();
    notifications.clear();
    arrange();
    press();
    EXPECT_EQ(notifications, (std::vector<std::pair<std::string, std::string>>{{"Selected-text commands", text}}));
    EXPECT_TRUE(workers.empty()) << text;
    EXPECT_FALSE(command_session_active());
    EXPECT_FALSE(state->dictation_active->load()) << text;
  }
}

TEST_F(SelectedText, ThePressHoldsTheCommandUntilTheWorkerEnds) {
  state->dictation_stopping->store(true);
  press();
  ASSERT_EQ(workers.size(), 1u);
  EXPECT_TRUE(command_session_active());
  EXPECT_FALSE(state->dictation_stopping->load());
  // A second press while the command runs is ignored; the release stops the listening.
  press();
  EXPECT_EQ(workers.size(), 1u);
  run_selected_text_command(services(), CommandKey::Released);
  EXPECT_TRUE(state->dictation_stopping->load());
  state->dictation_stopping->store(false);

  run_worker();
  EXPECT_EQ(dictated_style, "literal");
  EXPECT_EQ(asked, std::vector<std::string>{"make it shorter: brown"});
  EXPECT_EQ(write.replaced, 1);
  EXPECT_EQ(seen.phases, (std::vector<std::string>{"starting", "processing", "typed"}));
  EXPECT_FALSE(command_session_active());
  EXPECT_FALSE(state->dictation_active->load());
  EXPECT_TRUE(notifications.empty());

  // A release with no command running does nothing.
  run_selected_text_command(services(), CommandKey::Released);
  EXPECT_FALSE(state->dictation_stopping->load());
}

TEST_F(SelectedText, TheWorkerEndsEachWayWithTheDictationGivenBack) {
  struct Case {
    std::function<void(SelectedText&)> arrange;
    std::vector<std::string> phases;
    std::vector<Notice> notices;
  };
  const Notice unread{"Couldn’t read selection",
                      "Select text in an allowed, editable field and try again. Secure or protected fields cannot be "
                      "rewritten.",
                      false};
  const Notice unheard{"Didn’t hear a command",
                       "Hold the command shortcut while speaking, then release it to rewrite the selection.", true};
  const Notice unavailable{"Writing provider unavailable",
                           "Reconnect your selected writing provider in Settings, then try again. Nothing was changed.",
                           false};
  const std::vector<Case> cases = {
      {[](SelectedText& t) { t.selected = false; }, {}, {unread}},
      {[](SelectedText& t) { t.spoken = std::string(" \n "); }, {"starting"}, {unheard}},
      {[](SelectedText& t) { t.spoken = std::unexpected(OrvaneError(TranscribeError(TranscribeError::ModelLoadError{"model missing"}))); }, {"starting"}, {unheard}},
      {[](SelectedText& t) { t.escape_while_listening = true; }, {"starting", "cancelled"}, {}},
      {[](SelectedText& t) { t.provider = false; }, {"starting", "processing"}, {unavailable}},
      // Released before the selection was even read: nothing more happens.
      {[](SelectedText& t) { t.state->dictation_stopping->store(true); }, {}, {}},
  };
  for (const auto& c : cases) {
    selected = provider = true;
    escape_while_listening = false;
    spoken = std::string("make it shorter");
    seen = {};
    write = {};
    press();
    c.arrange(*this);
    run_worker();
    EXPECT_EQ(seen.phases, c.phases);
    EXPECT_EQ(seen.notices, c.notices);
    EXPECT_EQ(write.replaced, 0);
    EXPECT_FALSE(command_session_active());
    EXPECT_FALSE(state->dictation_active->load());
    EXPECT_FALSE(state->dictation_cancelled->load());
  }
}

TEST(CommandShortcut, WhatCannotBeWatchedIsSaidOnceAtStartUp) {
  test_support::TempDir home;
  const auto path = home.path() / "config.toml";
  // No X11 session here: a chord that would do is still refused, as under Wayland.
  test_support::ScopedEnv display("DISPLAY", std::nullopt);
  const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
      {std::nullopt, std::nullopt},
      {"r", "Choose a command shortcut with Control, Alt or Super, then restart Pellum."},
      {"Shift+R", "Choose a command shortcut with Control, Alt or Super, then restart Pellum."},
      {"Ctrl+Alt+Nope", "Choose a command shortcut with Control, Alt or Super, then restart Pellum."},
      {"CmdOrCtrl+Shift+M", "That shortcut is already in use. Choose different keys, then restart Pellum."},
      {"Ctrl+Alt+R", "Couldn’t register your command shortcut. Choose different keys, then restart Pellum."},
  };
  for (const auto& [shortcut, told] : cases) {
    config::Config c;
    c.voice_live.command_rewrite_shortcut = shortcut;
    std::filesystem::remove(path);
    ASSERT_TRUE(c.save_to(path));
    std::vector<std::string> notices;
    CommandShortcutServices s;
    s.settings = std::make_shared<const desktop_state::Settings>(path);
    s.notify = [&](std::string_view title, std::string_view body) {
      EXPECT_EQ(title, "Selected-text commands");
      notices.emplace_back(body);
    };
    s.registered = [] { return std::vector<std::string>{"ctrl+shift+m"}; };
    register_selected_text_shortcut(s);
    EXPECT_EQ(notices, told ? std::vector<std::string>{*told} : std::vector<std::string>{}) << shortcut.value_or("-");
  }
}

}  // namespace
}  // namespace orvane::desktop_dictation::commands
