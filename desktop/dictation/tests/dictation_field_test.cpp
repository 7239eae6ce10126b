// The field operations over the fake accessibility layer: which focus a capture takes,
// which applications and fields never give a context, and what the checks and writes
// accept once the user has moved or typed.
#include "orvane/desktop_dictation/dictation_field.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "orvane/platform_test_support/accessibility_fake.hpp"
#include "orvane/test_support/processes.hpp"

namespace orvane::desktop_dictation::dictation_field {
namespace dictation_field_test {

using desktop_state::text_insertion::TargetContext;
using platform::accessibility::FakeAccessibility;
namespace pa = platform::accessibility;

const std::int32_t app_pid = test_support::other_pid();
constexpr int app = 1, window = 2, field = 3, other_window = 4, other_field = 5;

// An editor in front: its window holds a one-line field with the caret after "hello".
struct Editor {
  FakeAccessibility ax;
  std::chrono::steady_clock::time_point clock{};
  bool own_field = false;
  FieldAccess access{&ax, FocusSource{}, [this] { return own_field; }, [this] { return clock; }};

  Editor() {
    ax.front = pa::Frontmost{app_pid, "org.gnome.TextEditor", "Gnome-text-editor", 77};
    ax.applications[app_pid] = app;
    focus(window, field);
    ax.set(window, "AXTitle", pa::Value(std::string("Notes")));
    text_field(field, "hello world", 5);
    text_field(other_field, "elsewhere", 0);
  }
  void focus(int w, int f) {
    ax.set(app, "AXFocusedWindow", pa::Value(ax.element(w)));
    ax.set(app, "AXFocusedUIElement", pa::Value(ax.element(f)));
  }
  void text_field(int id, const std::string& value, std::int64_t caret, const std::string& role = "AXTextField") {
    ax.set(id, "AXRole", pa::Value(role));
    ax.set(id, "AXSubrole", pa::Value(std::string(role == "AXSecureTextField" ? "AXSecureTextField" : "")));
    ax.set(id, "AXValue", pa::Value(value));
    ax.set(id, "AXSelectedTextRange", pa::Value(pa::Range{caret, 0}));
  }
  TargetContext target(std::string name = "Gnome-text-editor", std::string id = "org.gnome.TextEditor") const {
    return TargetContext{"linux", std::move(name), std::move(id), app_pid, 77};
  }
  FieldSnapshot snapshot(std::string value = "hello world", pa::Range range = {5, 0}) {
    return FieldSnapshot{std::move(value), ax.element(field), ax.element(window), range, app_pid};
  }
};

TEST(CaptureFocus, SaysWhyNoFocusWasFound) {
  struct Case {
    const char* name;
    std::function<void(Editor&)> arrange;
    std::optional<std::int32_t> target_pid;
    std::string reason;
    std::optional<std::int32_t> ax_error;
  };
  const std::vector<Case> cases = {
      {"nothing in front", [](Editor& e) { e.ax.front.reset(); }, app_pid, "focus_source_unavailable", {}},
      {"application not on the bus", [](Editor& e) { e.ax.applications.clear(); }, app_pid,
       "focus_source_unavailable", {}},
      {"no focused element",
       [](Editor& e) { e.ax.set(app, "AXFocusedUIElement", std::unexpected(pa::no_value)); }, app_pid,
       "focused_element_unavailable", pa::no_value},
      {"another process in front", [](Editor&) {}, app_pid + 1, "target_pid_mismatch", {}},
      {"no target", [](Editor&) {}, std::nullopt, "target_pid_mismatch", {}},
      {"our own window without a field", [](Editor& e) { e.ax.front->pid = ::getpid(); }, ::getpid(),
       "own_field_not_editable", {}},
  };
  for (const auto& c : cases) {
    Editor e;
    c.arrange(e);
    const auto got = capture_focus(e.access, c.target_pid);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().reason, c.reason) << c.name;
    EXPECT_EQ(got.error().ax_error, c.ax_error) << c.name;
    EXPECT_EQ(got.error().initial_ax_error, std::nullopt) << c.name;
  }
}

TEST(CaptureFocus, TakesTheElementItsWindowAndCaret) {
  Editor e;
  const auto got = capture_focus(e.access, app_pid);
  ASSERT_TRUE(got) << got.error().reason;
  EXPECT_TRUE(got->element->same_as(*e.ax.element(field)));
  EXPECT_TRUE(got->window->same_as(*e.ax.element(window)));
  EXPECT_EQ(got->selection, (pa::Range{5, 0}));

  // Our own window is never read over the bus: its page answers.
  e.ax.front->pid = ::getpid();
  e.own_field = true;
  const auto own = capture_focus(e.access, ::getpid());
  ASSERT_TRUE(own);
  EXPECT_EQ(own->element, nullptr);
}

TEST(CaptureField, NeverReadsTerminalsPasswordManagersOrOurselves) {
  const std::vector<std::pair<std::string, std::string>> denied = {
      {"Gnome-terminal", "org.gnome.Terminal"}, {"konsole", "org.kde.konsole"}, {"foot", "foot"},
      {"XTerm", "XTerm"},                       {"1Password", "1password"},      {"Bitwarden", "com.bitwarden.desktop"},
      {"KeePassXC", "org.keepassxc.PASSWORD"},  {"MyBank", "com.example.app"},   {"Pellum", "com.pellum.desktop"},
  };
  for (const auto& [name, id] : denied) {
    Editor e;
    EXPECT_FALSE(capture_field(e.access, e.target(name, id))) << name;
  }
  Editor e;
  EXPECT_FALSE(capture_field(e.access, std::nullopt));
  const auto got = capture_field(e.access, e.target());
  ASSERT_TRUE(got);
  EXPECT_EQ(got->cursor.before, "hello");
  EXPECT_EQ(got->cursor.after, " world");
  EXPECT_EQ(got->snapshot.selection, (pa::Range{5, 0}));
  EXPECT_EQ(got->web_host, std::nullopt);
}

TEST(CaptureField, RefusesFieldsThatAreNotPlainTextAtACaret) {
  struct Case {
    const char* name;
    std::function<void(Editor&)> arrange;
  };
  const std::vector<Case> cases = {
      {"selected text", [](Editor& e) { e.ax.set(field, "AXSelectedTextRange", pa::Value(pa::Range{0, 5})); }},
      {"password entry", [](Editor& e) { e.text_field(field, "hunter2", 3, "AXSecureTextField"); }},
      {"secure subrole", [](Editor& e) { e.ax.set(field, "AXSubrole", pa::Value(std::string("AXSecureTextField"))); }},
      {"password description",
       [](Editor& e) { e.ax.set(field, "AXDescription", pa::Value(std::string("Account Password"))); }},
      {"search field", [](Editor& e) { e.ax.set(field, "AXDescription", pa::Value(std::string("Search"))); }},
      {"a button", [](Editor& e) { e.ax.set(field, "AXRole", pa::Value(std::string("push button"))); }},
      {"unreadable subrole", [](Editor& e) { e.ax.set(field, "AXSubrole", std::unexpected(pa::cannot_complete)); }},
      {"over 16,384 bytes", [](Editor& e) { e.text_field(field, std::string(16385, 'a'), 5); }},
      {"another process focused", [](Editor& e) { e.ax.applications[app_pid + 1] = app; }},
      {"reads over 150 ms",
       [](Editor& e) {
         e.ax.after_read = [&e](int, std::string_view) { e.clock += std::chrono::milliseconds(40); };
       }},
  };
  for (const auto& c : cases) {
    Editor e;
    c.arrange(e);
    auto target = e.target();
    if (std::string_view(c.name) == "another process focused") target.process_id = app_pid + 1;
    EXPECT_FALSE(capture_field(e.access, target)) << c.name;
  }
}

TEST(CaptureField, KeepsTwoHundredCharactersAroundTheCaretCountingUtf16) {
  Editor whole;
  whole.text_field(field, std::string(16384, 'a'), 16384);  // the largest field read
  const auto largest = capture_field(whole.access, whole.target());
  ASSERT_TRUE(largest);
  EXPECT_EQ(largest->cursor.before, std::string(200, 'a'));

  Editor e;
  // "😀" is two UTF-16 units: the caret after 1,000 of them stands at 2,000.
  std::string value;
  for (int i = 0; i < 1000; ++i) value += "\xF0\x9F\x98\x80";
  e.text_field(field, value + "tail", 2000);
  const auto got = capture_field(e.access, e.target());
  ASSERT_TRUE(got);
  EXPECT_EQ(got->cursor.before.size(), 200u * 4);
  EXPECT_EQ(got->cursor.after, "tail");
}

TEST(CaptureField, ReadsBrowsersOnlyInMultiLineFieldsOfSafeHttpPages) {
  struct Case {
    const char* name;
    std::optional<std::string> document;
    std::string role;
    std::optional<std::string> host;
  };
  const std::vector<Case> cases = {
      {"mail page", "https://Mail.Example.com:443/inbox?x#y", "AXTextArea", "mail.example.com"},
      {"single-line field", "https://mail.example.com/", "AXTextField", std::nullopt},
      {"no document", std::nullopt, "AXTextArea", std::nullopt},
      {"local file", "file:///home/me/page.html", "AXTextArea", std::nullopt},
      {"payment site", "https://www.paypal.com/signin", "AXTextArea", std::nullopt},
      {"password manager site", "https://vault.bitwarden.com/", "AXTextArea", std::nullopt},
  };
  for (const auto& c : cases) {
    Editor e;
    e.text_field(field, "hello world", 5, c.role);
    if (c.document) e.ax.set(window, "AXDocument", pa::Value(*c.document));
    const auto got = capture_field(e.access, e.target("Firefox", "firefox"));
    ASSERT_EQ(got.has_value(), c.host.has_value()) << c.name;
    if (got) {
      EXPECT_EQ(got->web_host, c.host) << c.name;
    }
  }
}

TEST(WebHost, TakesTheHostOfHttpAddressesOnly) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"https://user:pw@Docs.Example.org:8443/a", "docs.example.org"},
      {"http://[::1]:8080/", "::1"},
      {"ftp://example.com/", std::nullopt},
      {"https:///path", std::nullopt},
      {"example.com", std::nullopt},
  };
  for (const auto& [document, host] : cases) EXPECT_EQ(web_host(document), host) << document;
}

TEST(FieldChecks, HoldOnlyForTheSameElementWindowCaretAndText) {
  struct Case {
    const char* name;
    std::function<void(Editor&)> arrange;
    bool holds;
  };
  const std::vector<Case> cases = {
      {"unchanged", [](Editor&) {}, true},
      {"caret moved", [](Editor& e) { e.ax.set(field, "AXSelectedTextRange", pa::Value(pa::Range{2, 0})); }, false},
      {"text typed", [](Editor& e) { e.ax.set(field, "AXValue", pa::Value(std::string("hello world!"))); }, false},
      {"another field", [](Editor& e) { e.focus(window, other_field); }, false},
      // The same element reached through another window is another destination.
      {"another window", [](Editor& e) { e.focus(other_window, field); }, false},
      {"nothing in front", [](Editor& e) { e.ax.front.reset(); }, false},
  };
  for (const auto& c : cases) {
    Editor e;
    const auto focus = capture_focus(e.access, app_pid);
    ASSERT_TRUE(focus);
    const FieldSnapshot snapshot = e.snapshot();
    c.arrange(e);
    EXPECT_EQ(check_field(e.access, snapshot), c.holds) << c.name;
    EXPECT_EQ(check_focus(e.access, *focus), c.holds || std::string_view(c.name) == "text typed") << c.name;
  }
}

TEST(FieldChecks, TheCaretIsAtTheEndOnlyAfterTheLastUnit) {
  Editor e;
  e.text_field(field, "caf\xC3\xA9 \xF0\x9F\x98\x80", 6);  // "café 😀": 7 units
  auto focus = capture_focus(e.access, app_pid);
  ASSERT_TRUE(focus);
  EXPECT_FALSE(check_focus_end(e.access, *focus));
  e.ax.set(field, "AXSelectedTextRange", pa::Value(pa::Range{7, 0}));
  focus = capture_focus(e.access, app_pid);
  EXPECT_TRUE(check_focus_end(e.access, *focus));
}

TEST(ExpectAfterInsert, ProvesTheSplicedTextWithTheCaretAfterIt) {
  Editor e;
  EXPECT_FALSE(expect_after_insert(e.access, e.snapshot(), " \xF0\x9F\x98\x80"));  // not there yet
  e.ax.set(field, "AXValue", pa::Value(std::string("hello \xF0\x9F\x98\x80 world")));
  e.ax.set(field, "AXSelectedTextRange", pa::Value(pa::Range{8, 0}));
  const auto after = expect_after_insert(e.access, e.snapshot(), " \xF0\x9F\x98\x80");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->value, "hello \xF0\x9F\x98\x80 world");
  EXPECT_EQ(after->selection, (pa::Range{8, 0}));

  // A selection is replaced, not kept.
  const auto replaced = expect_after_insert(e.access, e.snapshot("hello big world", {5, 4}), " \xF0\x9F\x98\x80");
  ASSERT_TRUE(replaced);
}

struct Inserted : Editor {
  FieldSnapshot before = snapshot();
  FieldSnapshot after = snapshot("hello there world", {11, 0});
  Inserted() {
    ax.set(field, "AXValue", pa::Value(after.value));
    ax.set(field, "AXSelectedTextRange", pa::Value(after.selection));
  }
};

TEST(FieldWrites, ReplaceAndUndoWriteTheWholeValueAndReadItBack) {
  Inserted r;
  const auto replaced = replace_field_text(r.access, r.before, r.after, " there", " here");
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced->value, "hello here world");
  EXPECT_EQ(r.ax.acts, (std::vector<std::string>{"set 3 hello here world"}));

  Inserted u;
  EXPECT_TRUE(undo_field_insert(u.access, u.before, u.after, " there"));
  EXPECT_EQ(u.ax.acts, (std::vector<std::string>{"set 3 hello world"}));
}

TEST(FieldWrites, TouchNothingTheUserChangedOrThatIsSecure) {
  struct Case {
    const char* name;
    std::function<void(Inserted&)> arrange;
  };
  const std::vector<Case> cases = {
      {"typed after the insertion",
       [](Inserted& i) { i.ax.set(field, "AXValue", pa::Value(std::string("hello there world!"))); }},
      {"moved to another window", [](Inserted& i) { i.focus(other_window, field); }},
      {"the write is refused", [](Inserted& i) { i.ax.node(field).set_result = pa::failure; }},
      {"a password field", [](Inserted& i) { i.ax.set(field, "AXSubrole", pa::Value(std::string("AXSecureTextField"))); }},
  };
  for (const auto& c : cases) {
    Inserted r;
    c.arrange(r);
    EXPECT_FALSE(replace_field_text(r.access, r.before, r.after, " there", " here")) << c.name;
    Inserted u;
    c.arrange(u);
    EXPECT_FALSE(undo_field_insert(u.access, u.before, u.after, " there")) << c.name;
    if (std::string_view(c.name) != "the write is refused") {
      EXPECT_TRUE(r.ax.acts.empty()) << c.name;
      EXPECT_TRUE(u.ax.acts.empty()) << c.name;
    }
  }
}

TEST(RereadFieldValue, ReadsOnlyThePlainFieldStillFocused) {
  Editor e;
  EXPECT_EQ(reread_field_value(e.access, e.ax.element(field), app_pid), "hello world");
  EXPECT_EQ(reread_field_value(e.access, e.ax.element(other_field), app_pid), std::nullopt);
  EXPECT_EQ(reread_field_value(e.access, e.ax.element(field), app_pid + 1), std::nullopt);
  e.text_field(field, "hunter2", 0, "AXSecureTextField");
  EXPECT_EQ(reread_field_value(e.access, e.ax.element(field), app_pid), std::nullopt);
}

}  // namespace dictation_field_test
}  // namespace orvane::desktop_dictation::dictation_field
