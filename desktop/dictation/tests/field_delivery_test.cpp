// The verified insertion over the fake layer and probe: every check that fails turns the
// insertion into a copy with its sentence, another window of the same program counts as
// a changed destination, a password field is never typed into, and the delivered field
// is remembered for the polished text and the user's correction.
#include "orvane/desktop_dictation/field_delivery.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "orvane/platform_test_support/accessibility_fake.hpp"
#include "orvane/platform_test_support/window_probe_fake.hpp"

namespace orvane::desktop_dictation::text_insertion {

using desktop_state::text_insertion::InsertionResult;

namespace field_delivery_test {

namespace pa = platform::accessibility;
namespace df = dictation_field;
using platform::desktop_context::FakeWindowProbe;
using platform::desktop_context::FrontmostApp;
constexpr std::string_view own = "com.pellum.desktop";
constexpr int app = 1, window = 2, field = 3;

FrontmostApp editor_window(std::uint32_t w = 10) { return FrontmostApp{"Gnome-text-editor", "org.gnome.TextEditor", 500, w}; }

struct Delivery {
  pa::FakeAccessibility ax;
  FakeWindowProbe probe;
  std::vector<desktop_state::text_insertion::InsertionRequest> requests;
  DeliveryServices services;
  DeliveryContext context;

  Delivery() {
    ax.front = pa::Frontmost{500, "org.gnome.TextEditor", "Gnome-text-editor", 10};
    ax.applications[500] = app;
    ax.set(app, "AXFocusedWindow", pa::Value(ax.element(window)));
    ax.set(app, "AXFocusedUIElement", pa::Value(ax.element(field)));
    ax.set(field, "AXRole", pa::Value(std::string("AXTextArea")));
    ax.set(field, "AXSubrole", pa::Value(std::string()));
    ax.set(field, "AXValue", pa::Value(std::string("Dear Ann,")));
    ax.set(field, "AXSelectedTextRange", pa::Value(pa::Range{9, 0}));
    probe.set(editor_window(), std::nullopt);
    probe.follow_activations(true);
    services.fields = df::FieldRunner{[](storage::native_guard::MainJob job) { job(); }, &ax, nullptr};
    services.restore = commands::RestoreServices{&probe, std::string(own), nullptr, {}, std::chrono::milliseconds(30)};
    services.restore.sleep = [](std::chrono::milliseconds) {};
    services.insert_text = [this](const desktop_state::text_insertion::InsertionRequest& request) {
      requests.push_back(request);
      desktop_state::text_insertion::InsertionOutcome outcome;
      outcome.outcome = request.native_allowed ? InsertionResult::typed
                                               : InsertionResult::copied;
      outcome.message = request.native_allowed ? "typed" : "copied";
      return outcome;
    };
    context.captured_target =
        desktop_state::text_insertion::TargetContext{"linux", "Gnome-text-editor", "org.gnome.TextEditor", 500, 10};
    context.own_bundle_id = std::string(own);
    capture();
  }
  void capture() {
    const df::FieldAccess access{&ax, df::FocusSource{500}, nullptr};
    auto focus = df::capture_focus(access, 500);
    context.focus_snapshot = focus ? std::optional(*focus) : std::nullopt;
    context.start_focus_failure = focus ? std::nullopt : std::optional(FocusFailure{focus.error().reason, focus.error().ax_error});
    context.field_capture = df::capture_field(access, context.captured_target);
  }
  desktop_state::text_insertion::InsertionOutcome deliver(std::string& text) {
    return verify_and_insert(services, context, text);
  }
};

TEST(VerifyAndInsert, CopiesWithTheSentenceOfTheFirstFailedCheck) {
  struct Case {
    const char* name;
    std::function<void(Delivery&)> arrange;
    InsertionResult result;
    std::string message;
    std::vector<std::uint32_t> activations;
  };
  const std::vector<Case> cases = {
      {"unchanged", [](Delivery&) {}, InsertionResult::typed, "typed", {10}},
      {"our overlay in front",
       [](Delivery& d) {
         d.probe.set(FrontmostApp{"pellum", std::string(own), ::getpid(), 99}, std::nullopt);
       },
       InsertionResult::typed,
       "typed",
       {10}},
      {"another window of the same program",
       [](Delivery& d) { d.probe.set(editor_window(11), std::nullopt); },
       InsertionResult::copied,
       std::string(app_changed_copied),
       {}},
      {"another application",
       [](Delivery& d) {
         d.probe.set(FrontmostApp{"Firefox", "firefox", 600, 30}, std::nullopt);
       },
       InsertionResult::copied,
       std::string(app_changed_copied),
       {}},
      {"caret moved",
       [](Delivery& d) {
         d.ax.set(field, "AXSelectedTextRange", pa::Value(pa::Range{4, 0}));
       },
       InsertionResult::copied,
       std::string(field_changed_copied),
       {10}},
      {"text typed meanwhile",
       [](Delivery& d) { d.ax.set(field, "AXValue", pa::Value(std::string("Dear Ann, hi"))); },
       InsertionResult::copied,
       std::string(field_changed_copied),
       {10}},
      {"a password field",
       [](Delivery& d) {
         d.ax.set(field, "AXRole", pa::Value(std::string("AXSecureTextField")));
         d.ax.set(field, "AXSubrole", pa::Value(std::string("AXSecureTextField")));
         d.capture();
       },
       InsertionResult::blocked,
       std::string(secure_field_copied),
       {10}},
      {"no focused element then or now",
       [](Delivery& d) {
         d.ax.set(app, "AXFocusedUIElement", std::unexpected(pa::no_value));
         d.capture();
       },
       InsertionResult::typed,
       "typed",
       {10}},
      {"no focused element and a read that timed out",
       [](Delivery& d) {
         d.ax.set(app, "AXFocusedUIElement", std::unexpected(pa::cannot_complete));
         d.capture();
       },
       InsertionResult::copied,
       std::string(unverified_copied),
       {10}},
  };
  for (const auto& c : cases) {
    Delivery d;
    c.arrange(d);
    std::string text = "thanks";
    const auto outcome = d.deliver(text);
    EXPECT_EQ(outcome.outcome, c.result) << c.name;
    EXPECT_EQ(outcome.message, c.message) << c.name;
    EXPECT_EQ(d.probe.activations(), c.activations) << c.name;
    ASSERT_EQ(d.requests.size(), 1u) << c.name;
    EXPECT_EQ(d.requests[0].native_allowed, c.result == InsertionResult::typed)
        << c.name;
    EXPECT_TRUE(d.requests[0].restore_clipboard) << c.name;
  }
}

TEST(VerifyAndInsert, SeparatesProseAtTheEndOfTheField) {
  Delivery d;
  std::string text = "thanks";
  (void)d.deliver(text);
  EXPECT_EQ(text, "thanks ");
  EXPECT_EQ(d.requests.at(0).text, "thanks ");

  Delivery mid;
  mid.ax.set(field, "AXSelectedTextRange", pa::Value(pa::Range{4, 0}));
  mid.capture();
  std::string kept = "thanks";
  (void)mid.deliver(kept);
  EXPECT_EQ(kept, "thanks");

  Delivery literal;
  literal.context.writing_style = "literal";
  literal.context.keep_text_on_clipboard = true;
  std::string plain = "thanks";
  (void)literal.deliver(plain);
  EXPECT_EQ(plain, "thanks");
  EXPECT_FALSE(literal.requests.at(0).restore_clipboard);
}

TEST(DeliveredField, ThePolishedTextReplacesTheRawOneInPlace) {
  Delivery d;
  reset_field_memory();
  d.ax.set(field, "AXValue", pa::Value(std::string("Dear Ann, thanks")));
  d.ax.set(field, "AXSelectedTextRange", pa::Value(pa::Range{16, 0}));
  remember_delivered_field(d.services.fields, d.context.field_capture, " thanks");

  EXPECT_FALSE(replace_delivered_text(d.services.fields, "  thanks \n"));  // the same text
  EXPECT_FALSE(replace_delivered_text(d.services.fields, "   "));
  EXPECT_TRUE(replace_delivered_text(d.services.fields, " thank you"));
  EXPECT_EQ(d.ax.acts, (std::vector<std::string>{"set 3 Dear Ann, thank you"}));
  const auto record = take_delivered_field();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->text, " thank you");
  EXPECT_EQ(record->after.value, "Dear Ann, thank you");
  EXPECT_FALSE(replace_delivered_text(d.services.fields, " again"));

  // A delivery whose after state cannot be proven leaves nothing to replace.
  remember_delivered_field(d.services.fields, d.context.field_capture, " something else");
  EXPECT_FALSE(take_delivered_field());
}

TEST(FieldReread, KeepsTheUsersCorrectionOnlyForTheCurrentDictation) {
  Delivery d;
  ASSERT_FALSE(schedule_field_reread(d.services.fields, std::nullopt, std::nullopt, "met Jon"));
  ASSERT_FALSE(schedule_field_reread(d.services.fields, d.context.focus_snapshot, std::nullopt, " \n"));
  ASSERT_FALSE(schedule_field_reread(d.services.fields, d.context.focus_snapshot, std::nullopt, std::string(8193, 'a')));

  // The user corrected the dictated name before the re-read.
  d.ax.set(field, "AXValue", pa::Value(std::string("Dear Ann, I met John today")));
  ASSERT_TRUE(schedule_field_reread(d.services.fields, d.context.focus_snapshot, std::nullopt, "I met Jon today",
                                    std::chrono::milliseconds(0)));
  std::optional<dictation::dictation_experience::CorrectionCandidate> candidate;
  for (int i = 0; i < 1000 && !candidate; ++i) {
    candidate = take_correction_candidate();
    if (!candidate) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(candidate);
  EXPECT_EQ(candidate->inserted, "Jon");
  EXPECT_EQ(candidate->corrected, "John");

  // 8,192 bytes are still re-read.
  ASSERT_TRUE(schedule_field_reread(d.services.fields, d.context.focus_snapshot, std::nullopt, std::string(8192, 'a'),
                                    std::chrono::milliseconds(2000)));
  reset_field_memory();  // the next dictation starts: the sleeping re-read must not store
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_FALSE(take_correction_candidate());
}

TEST(FieldRunner, ReadsAnotherApplicationOnTheCallingThreadAndOurOwnSystemWide) {
  std::vector<std::string> posted;
  const df::FieldRunner runner{[&posted](storage::native_guard::MainJob job) {
                                 posted.emplace_back("posted");
                                 job();
                               },
                               nullptr, nullptr};
  const auto source = [&runner](std::int32_t pid) {
    return *runner.run("focus_check", pid, [](const df::FieldAccess& access) { return access.source.pid; });
  };
  // The main thread reads system-wide whatever the target.
  EXPECT_EQ(source(500), std::nullopt);
  std::optional<std::int32_t> other;
  std::optional<std::int32_t> own;
  std::thread([&] {
    other = source(500);
    own = source(::getpid());
  }).join();
  EXPECT_EQ(other, 500);
  EXPECT_EQ(own, std::nullopt);
  EXPECT_EQ(posted, (std::vector<std::string>{"posted"}));  // only our own window's read
}

}  // namespace field_delivery_test
}  // namespace orvane::desktop_dictation::text_insertion
