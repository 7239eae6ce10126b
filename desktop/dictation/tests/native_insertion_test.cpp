// The insertion's method order against a fake field and the fake board: a write counts
// only when the exact expected value reads back, a password field gets neither a write
// nor a paste, another window in front gets nothing typed, terminals are pasted into,
// and a clipboard that cannot be saved whole is never traded for a paste.
#include "orvane/desktop_dictation/native_insertion.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <future>

#include "orvane/platform_test_support/clipboard_board_fake.hpp"
#include "orvane/test_support/processes.hpp"

namespace orvane::desktop_dictation::text_insertion {

using desktop_state::text_insertion::InsertionMethod;
using desktop_state::text_insertion::InsertionResult;
using desktop_state::text_insertion::TargetContext;

namespace native_insertion_test {

using namespace std::chrono_literals;
using Clock = PasteboardEnvironment::Clock;
using platform::accessibility::PasteKeys;
using platform::clipboard::FakeBoard;
using platform::clipboard::Snapshot;

const Snapshot users = {{"UTF8_STRING", "the user's"}};
const std::string dictated = "dictated";

TargetContext app(std::string name, std::string id, std::int32_t pid = test_support::other_pid(),
                  std::uint32_t window = 7) {
  return TargetContext{
      .app_name = std::move(name), .bundle_id = std::move(id), .process_id = pid, .window = window};
}

// The focused field of the target application, as the accessibility layer shows it.
struct Field {
  std::optional<std::string> value = "Dear team, ";  // none: unreadable
  bool secure = false;
  std::optional<std::string> write_error{};
  bool ignores_writes = false;
  std::optional<std::string> stores{};  // what the application keeps instead of the written value
  bool takes_paste = true;
};

struct Case {
  const char* name;
  Field field{};
  TargetContext current = app("gedit", "org.gnome.gedit");
  std::optional<TargetContext> captured{};  // none: the current one
  bool restore = true;
  Snapshot clipboard = users;
  InsertionResult outcome{};
  InsertionMethod method{};
  std::string message{};
  std::string diagnostic{};  // a part of it; empty: not checked
  int writes = 0;
  int pastes = 0;
};

struct InsertionRun {
  FakeBoard board;
  Field field;
  Clock::time_point now = Clock::time_point{} + 1h;
  int writes = 0;
  int pastes = 0;

  desktop_state::text_insertion::InsertionOutcome insert(const Case& c) {
    field = c.field;
    board.set_content(c.clipboard);
    board.now = [this] { return now; };
    InsertionServices s;
    s.read_focused_value = [this]() -> std::expected<std::string, InsertionError> {
      if (!field.value) return std::unexpected(InsertionError::Message{"AT-SPI: no text interface"});
      return *field.value;
    };
    s.focused_field_secure = [this] { return field.secure; };
    s.expected_value = [this](std::string_view text) -> std::expected<std::string, InsertionError> {
      if (!field.value) return std::unexpected(InsertionError::Message{"AT-SPI: no text interface"});
      return *field.value + std::string(text);  // the caret at the end
    };
    s.write_value = [this](std::string_view value) -> std::expected<void, InsertionError> {
      ++writes;
      if (field.write_error) return std::unexpected(InsertionError::Message{*field.write_error});
      if (!field.ignores_writes) field.value = field.stores.value_or(std::string(value));
      return {};
    };
    s.own_field = []() -> std::expected<bool, InsertionError> { return false; };
    s.clipboard.board = &board;
    s.clipboard.now = [this] { return now; };
    s.clipboard.sleep = [this](Clock::duration d) { now += d; };
    s.clipboard.check_target = [] { return std::optional<std::string>{}; };
    // The target reads the clipboard at the keystroke and inserts it at the caret.
    s.clipboard.paste = [this]() -> std::expected<void, InsertionError> {
      ++pastes;
      const auto text = board.read_text();
      if (field.takes_paste && field.value && text) *field.value += *text;
      return {};
    };
    s.clipboard.copy_text = [this](std::string_view text) -> std::expected<void, InsertionError> {
      if (auto w = board.write(text); w.refusal) return std::unexpected(InsertionError::Message{*w.refusal});
      return {};
    };
    desktop_state::text_insertion::InsertionRequest request{
        .text = dictated, .captured_target = c.captured, .restore_clipboard = c.restore};
    // A worker thread, as the delivery runs: the receipt lease refuses the main one.
    return std::async(std::launch::async, [&] { return insert_native_or_paste(s, request, c.current); }).get();
  }
};

TEST(NativeInsertion, MethodOrder) {
  const Snapshot huge = {{"image/png", std::string(1'048'577, 'p')}};
  const Case cases[] = {
      {.name = "written and the exact value read back; the clipboard untouched",
       .outcome = InsertionResult::typed,
       .method = InsertionMethod::native_ax,
       .message = "Typed dictation into the active app. Clipboard preserved.",
       .writes = 1},
      {.name = "not restoring: typed and copied too",
       .restore = false,
       .outcome = InsertionResult::typed,
       .method = InsertionMethod::native_ax,
       .message = "Typed dictation into the active app and copied it to the clipboard.",
       .writes = 1},
      {.name = "a write accepted but the value unchanged",
       .field = {.ignores_writes = true},
       .outcome = InsertionResult::copied,
       .method = InsertionMethod::clipboard_only,
       .message = "Could not verify typing into the active app. Copied dictation instead. Paste it with Ctrl+V.",
       .diagnostic = "(field unchanged); app: org.gnome.gedit",
       .writes = 1},
      {.name = "the application keeps other text that merely contains the dictation",
       .field = {.stores = "Dear team, dictated, and something else"},
       .outcome = InsertionResult::copied,
       .method = InsertionMethod::clipboard_only,
       .message = "Could not verify typing into the active app. Copied dictation instead. Paste it with Ctrl+V.",
       .diagnostic = "field changed without the dictated text",
       .writes = 1},
      {.name = "a password field: neither written nor pasted",
       .field = {.secure = true},
       .outcome = InsertionResult::blocked,
       .method = InsertionMethod::clipboard_only,
       .message = std::string(secure_field_copied)},
      {.name = "another window of the application in front: nothing typed",
       .captured = app("gedit", "org.gnome.gedit", test_support::other_pid(), 9),
       .outcome = InsertionResult::blocked,
       .method = InsertionMethod::clipboard_only},
      {.name = "our own window without a text field",
       .current = app("Pellum", "com.pellum.desktop", ::getpid()),
       .outcome = InsertionResult::blocked,
       .method = InsertionMethod::clipboard_only,
       .message = "No text field is selected in Pellum. Your dictation is copied; paste it with Ctrl+V."},
      {.name = "a remote-desktop client gets a copy",
       .current = app("Remmina", "org.remmina.Remmina"),
       .outcome = InsertionResult::copied,
       .method = InsertionMethod::clipboard_only,
       .message = "Copied on this computer. If the remote pastes older text, switch to another app and back, then "
                  "paste."},
      {.name = "a terminal: no direct write, pasted; its text cannot be read back",
       .field = {.value = std::nullopt},
       .current = app("Gnome-terminal", "org.gnome.Terminal"),
       .outcome = InsertionResult::pasted,
       .method = InsertionMethod::clipboard_paste,
       .message = "Paste requested. If the text did not appear, open Recent dictations to copy it.",
       .diagnostic = "native_ax: skipped for clipboard-preferred target",
       .pastes = 1},
      {.name = "the write refused: pasted, proven and read back",
       .field = {.write_error = "AT-SPI: the field refused the value"},
       .outcome = InsertionResult::typed,
       .method = InsertionMethod::clipboard_paste,
       .message = "Typed dictation into the active app.",
       .diagnostic = "native_ax: AT-SPI: the field refused the value",
       .writes = 1,
       .pastes = 1},
      {.name = "the write refused and the clipboard too large to save: no paste",
       .field = {.write_error = "AT-SPI: the field refused the value"},
       .clipboard = huge,
       .outcome = InsertionResult::failed,
       .method = InsertionMethod::clipboard_only,
       .message = "Could not type into the active app. Open Recent dictations to copy it.",
       .diagnostic = "clipboard_paste: Clipboard exceeds the safe preservation limit; nothing changed.",
       .writes = 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InsertionRun run;
    const desktop_state::text_insertion::InsertionOutcome got = run.insert(c);
    EXPECT_EQ(got.outcome, c.outcome);
    EXPECT_EQ(got.method, c.method);
    if (!c.message.empty()) {
      EXPECT_EQ(got.message, c.message);
    }
    if (!c.diagnostic.empty()) {
      ASSERT_TRUE(got.diagnostic.has_value());
      EXPECT_NE(got.diagnostic->find(c.diagnostic), std::string::npos) << *got.diagnostic;
    }
    EXPECT_EQ(run.writes, c.writes);
    EXPECT_EQ(run.pastes, c.pastes);
    EXPECT_EQ(got.target, c.current);
    switch (c.outcome) {
      case InsertionResult::typed:
        EXPECT_EQ(run.field.value, "Dear team, dictated");
        EXPECT_EQ(run.board.content(), c.restore ? c.clipboard : (Snapshot{{"UTF8_STRING", dictated}}));
        break;
      case InsertionResult::blocked:
        EXPECT_EQ(run.field.value, c.field.value);
        EXPECT_EQ(run.board.content().front(), (platform::clipboard::Pair{"UTF8_STRING", dictated}));
        break;
      case InsertionResult::failed:
        EXPECT_EQ(run.board.content(), c.clipboard);
        break;
      default:
        break;
    }
  }
}

TEST(NativeInsertion, APasswordFieldsCopyCarriesTheConcealedHint) {
  InsertionRun run;
  Case c{.name = "secure", .field = {.secure = true}};
  run.insert(c);
  const Snapshot concealed = {{"UTF8_STRING", dictated}, {"x-kde-passwordManagerHint", "secret"}};
  EXPECT_EQ(run.board.content(), concealed);
  // The copy-only road for a password field does the same.
  FakeBoard board;
  EXPECT_EQ(desktop_dictation::text_insertion::copy_only(&board, dictated, std::nullopt, true).outcome,
            InsertionResult::copied);
  EXPECT_EQ(board.content(), concealed);
}

TEST(NativeInsertion, TerminalsAndClipboardPreferredTargets) {
  struct Row {
    TargetContext target;
    bool preferred;
    PasteKeys keys;
  };
  const Row rows[] = {
      {app("gedit", "org.gnome.gedit"), false, PasteKeys::control_v},
      {app("Cursor", "cursor"), true, PasteKeys::control_v},
      {app("WhatsApp", "whatsapp-for-linux"), true, PasteKeys::control_v},
      {app("Pellum", "com.pellum.desktop"), true, PasteKeys::control_v},
      {app("kitty", "kitty"), true, PasteKeys::control_shift_v},
      {app("Gnome-terminal", "org.gnome.Terminal"), true, PasteKeys::control_shift_v},
      {app("konsole", "org.kde.konsole"), true, PasteKeys::control_shift_v},
      {app("XTerm", "XTerm"), true, PasteKeys::control_shift_v},
      {app("Tilix", "com.gexperts.Tilix"), true, PasteKeys::control_shift_v},
      {app("foot", "foot"), true, PasteKeys::control_shift_v},
      {app("Xfce4-terminal", "xfce4-terminal"), true, PasteKeys::control_shift_v},
      {app("Footnotes", "org.example.Footnotes"), false, PasteKeys::control_v},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(*r.target.app_name);
    EXPECT_EQ(clipboard_preferred(r.target), r.preferred);
    EXPECT_EQ(paste_keys_for(r.target), r.keys);
  }
}

}  // namespace native_insertion_test
}  // namespace orvane::desktop_dictation::text_insertion
