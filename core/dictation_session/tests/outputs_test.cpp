#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "orvane/dictation_session/outputs.hpp"
#include "outputs_seam.hpp"
#include "orvane/storage/bounded_child.hpp"
#include "provider_stub.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/forked.hpp"
#include "orvane/test_support/xvfb.hpp"

namespace orvane::dictation_session {
namespace outputs_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::ScopedEnv;
using test_support::ScopedTz;
using test_support::TempDir;

// 2025-03-04 09:05:30 UTC.
const auto nine_oh_five = std::chrono::sys_days{std::chrono::year{2025} / 3 / 4} + 9h + 5min + 30s;

DictationResult result(std::string raw, std::string text, std::string destination = "clipboard") {
  DictationResult r;
  r.raw_text = std::move(raw);
  r.text = std::move(text);
  r.destination = std::move(destination);
  r.engine = "whisper";
  r.model = "base";
  r.duration_secs = 2;
  r.target_kind = DictationTargetKind::chat;
  return r;
}

std::size_t count_of(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

class DictationOutputs : public ::testing::Test {
 protected:
  ScopedTz tz{"UTC0"};
  TempDir home;
  ScopedEnv data{"ORVANE_DATA_DIR", (home / "data").string()};
  fs::path bin = home / "bin";
  fs::path calls = home / "calls";
  ScopedEnv path{"PATH", bin.string() + ":/usr/bin:/bin"};
  ScopedEnv display{"DISPLAY", ":77"};
  ScopedEnv wayland{"WAYLAND_DISPLAY", std::nullopt};
  config::Config config;

  DictationOutputs() {
    config.output_dir = home / "notes";
    config.daily_notes.path = home / "daily";
    config.daily_notes.enabled = true;
    config.dictation.daily_note_log = false;
    config.dictation.polish.provider = "none";
    fake_tool("xclip", "exit 0");
  }

  // A stand-in clipboard tool that records its arguments, LC_ALL and stdin, then ends
  // with `tail`.
  void fake_tool(const std::string& name, const std::string& tail) {
    test_support::write_script(bin / name, "{ printf '%s|' \"${0##*/}\" \"$@\"; printf 'LC_ALL=%s|' \"$LC_ALL\"; cat; } >> " +
                                          calls.string() + "\n" + tail);
  }
  std::string recorded() const { return test_support::read_text(calls); }
  std::string daily_note() const { return test_support::read_text(config.daily_notes.path / "2025-03-04.md"); }
};

TEST(DictationOutputTexts, DurationsTitlesAndEntries) {
  const std::pair<double, std::string> durations[] = {
      {0, "0s"}, {59.9, "59s"}, {60, "1m 0s"}, {61, "1m 1s"}, {3725.7, "62m 5s"}, {-1, "0s"}};
  for (const auto& [secs, text] : durations) EXPECT_EQ(dictation_duration_text(secs), text) << secs;

  const std::pair<std::string, std::string> titles[] = {
      {"one two three four five six seven eight", "one two three four five six seven eight"},
      {"one two three four five six seven eight nine", "one two three four five six seven eight..."},
      {"  spaced\tout\n words  ", "spaced out words"},
      {"", ""},
  };
  for (const auto& [text, title] : titles) EXPECT_EQ(dictation_note_title(text), title) << text;

  const base::timefmt::DateTime at{2025, 3, 4, 9, 5, 30, 0, 0};
  EXPECT_EQ(daily_note_entry(at, "Call Ana."), "\n### ~09:05 - Dictation\n- Call Ana.\n");
  EXPECT_EQ(daily_note_entry(at, "First.\n\nSecond."), "\n### ~09:05 - Dictation\n- First.\n  \n  Second.\n");
}

TEST_F(DictationOutputs, ClipboardToolIsChosenByDisplayAndItsFailuresAreErrors) {
  fake_tool("wl-copy", "exit 0");
  struct Case {
    const char* what;
    std::optional<std::string> wayland;
    std::optional<std::string> x11;
    std::string tail;  // how the xclip stand-in ends
    std::string error;
    std::string call;
  };
  const Case cases[] = {
      {"X11", std::nullopt, ":77", "exit 0", "", "xclip|-selection|clipboard|-in|LC_ALL=C.UTF-8|día 1"},
      {"Wayland", "wayland-0", ":77", "exit 0", "", "wl-copy|LC_ALL=C.UTF-8|día 1"},
      {"failing tool", std::nullopt, ":77", "echo broken >&2; exit 1", "xclip exited with status 1",
       "xclip|-selection|clipboard|-in|LC_ALL=C.UTF-8|día 1"},
      {"killed tool", std::nullopt, ":77", "kill -9 $$", "xclip was ended by signal 9",
       "xclip|-selection|clipboard|-in|LC_ALL=C.UTF-8|día 1"},
      {"no display", std::nullopt, std::nullopt, "exit 0",
       "no display holds a clipboard (neither WAYLAND_DISPLAY nor DISPLAY is set)", ""},
      {"empty display", "", "", "exit 0", "no display holds a clipboard (neither WAYLAND_DISPLAY nor DISPLAY is set)",
       ""},
  };
  for (const auto& c : cases) {
    fs::remove(calls);
    fake_tool("xclip", c.tail);
    ScopedEnv w{"WAYLAND_DISPLAY", c.wayland};
    ScopedEnv x{"DISPLAY", c.x11};
    auto copied = copy_to_clipboard("día 1");
    EXPECT_EQ(copied ? "" : copied.error().text(), c.error) << c.what;
    EXPECT_EQ(fs::exists(calls) ? recorded() : "", c.call) << c.what;
  }

  fs::remove(bin / "xclip");
  ScopedEnv only_bin{"PATH", bin.string()};
  auto missing = copy_to_clipboard("x");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().text().starts_with("failed to spawn xclip: ")) << missing.error().text();
}

// The real tool on a private X server: the text is readable after the tool exited,
// because the server it left behind survived the run.
TEST_F(DictationOutputs, TextIsReadableFromTheX11Clipboard) {
  ScopedEnv real_path{"PATH", "/usr/bin:/bin"};
  test_support::Xvfb xvfb;
  const std::string text = "Grüße, ¿qué tal?\nsecond line";
  ASSERT_TRUE(copy_to_clipboard(text));

  std::string seen;
  for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
    storage::bounded_child::BoundedCommand paste("xclip");
    paste.arg("-selection").arg("clipboard").arg("-o");
    auto out = std::move(paste).run(nullptr, storage::bounded_child::StdoutPolicy::Capture{1 << 16}, {256, 5s}, false);
    if (out && out->exit_code() == 0 && out->stdout_bytes == text) {
      seen = out->stdout_bytes;
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(seen, text);
}

TEST_F(DictationOutputs, DestinationsDecideTheOutputs) {
  config.dictation.daily_note_log = true;
  config.dictation.voice_snippets = {{"sig", "Best, Ana"}};

  // "stdout": no clipboard, no note, the snippet command not applied; the daily note still.
  auto out = write_result_outputs_unless_cancelled(result("insert snippet sig", "Insert snippet sig.", "stdout"),
                                                   config, nullptr);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->text, "Insert snippet sig.");
  EXPECT_TRUE(out->command_provenance.empty());
  EXPECT_FALSE(fs::exists(calls));
  EXPECT_FALSE(out->file_path);
  EXPECT_TRUE(out->daily_note_logged);

  // "clipboard": the snippet applied, then copied.
  out = write_result_outputs_unless_cancelled(result("insert snippet sig", "Insert snippet sig."), config, nullptr);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->text, "Best, Ana");
  ASSERT_EQ(out->command_provenance.size(), 1u);
  EXPECT_EQ(out->command_provenance[0].kind, "snippet");
  EXPECT_EQ(out->pre_command_text, "Insert snippet sig.");
  EXPECT_EQ(recorded(), "xclip|-selection|clipboard|-in|LC_ALL=C.UTF-8|Best, Ana");

  // "file": a dictation note.
  out = write_result_outputs_unless_cancelled(result("note this", "Note this.", "file"), config, nullptr);
  ASSERT_TRUE(out);
  ASSERT_TRUE(out->file_path);
  EXPECT_EQ(out->file_path->parent_path(), config.output_dir / "dictations");

  EXPECT_FALSE(out->clipboard_error);  // no copy attempted

  // A clipboard that fails is carried with the result; the text is still delivered and
  // logged for the day.
  fake_tool("xclip", "exit 1");
  out = write_result_outputs_unless_cancelled(result("hello", "Hello."), config, nullptr);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->text, "Hello.");
  EXPECT_EQ(out->clipboard_error, "xclip exited with status 1");
  EXPECT_TRUE(out->daily_note_logged);

  // Cancelled before anything: nothing at all.
  fs::remove(calls);
  const std::atomic<bool> cancel{true};
  EXPECT_FALSE(write_result_outputs_unless_cancelled(result("x", "X."), config, &cancel));
  EXPECT_FALSE(fs::exists(calls));
}

TEST_F(DictationOutputs, SessionResultsAreJoinedIntoOne) {
  config.dictation.destination = "clipboard";
  std::vector<DictationResult> results = {result(" first part ", "First part."), result("", ""),
                                          result("second part", "Second part.")};
  results[2].engine = "parakeet";
  results[2].duration_secs = 1.5;
  auto joined = finish_session_unless_cancelled(results, config, nullptr, true);
  ASSERT_TRUE(joined);
  EXPECT_EQ(joined->raw_text, "first part second part");
  EXPECT_EQ(joined->text, "First part. Second part.");
  EXPECT_EQ(joined->engine, "mixed");
  EXPECT_FALSE(joined->model);
  EXPECT_DOUBLE_EQ(joined->duration_secs, 5.5);
  EXPECT_EQ(joined->destination, "clipboard");
  EXPECT_EQ(recorded(), "xclip|-selection|clipboard|-in|LC_ALL=C.UTF-8|First part. Second part.");
  EXPECT_FALSE(joined->clipboard_error);

  // The joined result carries the failure of its own copy only.
  fake_tool("xclip", "exit 3");
  joined = finish_session_unless_cancelled(results, config, nullptr, true);
  ASSERT_TRUE(joined);
  EXPECT_EQ(joined->clipboard_error, "xclip exited with status 3");
  fake_tool("xclip", "exit 0");

  results[2].engine = "whisper";
  joined = finish_session_unless_cancelled(results, config, nullptr, true);
  ASSERT_TRUE(joined);
  EXPECT_EQ(joined->engine, "whisper");
  EXPECT_EQ(joined->model, "base");

  const std::atomic<bool> cancel{true};
  EXPECT_FALSE(finish_session_unless_cancelled(results, config, &cancel, true));
  EXPECT_FALSE(finish_session_unless_cancelled({}, config, nullptr, true));
  EXPECT_FALSE(finish_session_unless_cancelled({result("um", "  ")}, config, nullptr, true));
}

class DictationPolishStep : public DictationOutputs {
 protected:
  test_support::ProviderStub stub;
  ScopedEnv port{"ORVANE_DICTATION_OLLAMA_PORT", stub.url().substr(stub.url().rfind(':') + 1)};

  DictationPolishStep() {
    config.dictation.polish.provider = "ollama";
    config.dictation.polish.model = "m";
  }
  static std::string answer(std::string_view text) {
    return test_support::StubAnswer::json({{"message", {{"role", "assistant"}, {"content", text}}}, {"done_reason", "stop"}})
        .body;
  }
  std::string step_log() const { return test_support::read_text(home / "data" / "logs" / "orvane.log"); }
};

TEST_F(DictationPolishStep, PolishesWithinItsGatesAndLogsTheStep) {
  stub.answer_always(test_support::StubAnswer(200, answer("Send it today.")));
  auto polished = result("um send it today", "um send it today");
  polish_result(polished, config);
  EXPECT_EQ(polished.text, "Send it today.");
  EXPECT_EQ(stub.requests().size(), 1u);
  EXPECT_EQ(count_of(step_log(), R"("step":"dictation_polish")"), 1u);
  EXPECT_EQ(count_of(step_log(), R"("provider_configured":true)"), 1u);

  struct Skip {
    const char* what;
    std::function<void(config::Config&, DictationResult&)> set;
  };
  const Skip skips[] = {
      {"a spoken command", [](auto&, auto& r) { r.command_provenance.push_back({"snippet", "insert snippet sig"}); }},
      {"literal style", [](auto& c, auto&) { c.dictation.experience.writing_style = "literal"; }},
      {"no cleanup, a chat", [](auto& c, auto&) { c.dictation.cleanup_engine = "none"; }},
  };
  for (const auto& s : skips) {
    config::Config c = config;
    auto r = result("um send it today", "um send it today");
    s.set(c, r);
    polish_result(r, c);
    EXPECT_EQ(r.text, "um send it today") << s.what;
  }
  EXPECT_EQ(stub.requests().size(), 1u);
  EXPECT_EQ(count_of(step_log(), R"("step":"dictation_polish")"), 1u);
}

TEST_F(DictationPolishStep, CancelDuringThePolishWritesNothing) {
  config.dictation.daily_note_log = true;
  test_support::StubAnswer slow(200, answer("Hello."));
  slow.delay = 1500ms;
  stub.answer_always(slow);
  std::atomic<bool> cancel{false};
  std::thread canceller([&] {
    for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
      if (!stub.requests().empty()) break;
      std::this_thread::sleep_for(5ms);
    }
    cancel = true;
  });
  auto out = write_result_outputs_unless_cancelled(result("um hello there", "um hello there"), config, &cancel);
  canceller.join();
  EXPECT_FALSE(out);
  EXPECT_FALSE(fs::exists(calls));
  EXPECT_FALSE(fs::exists(config.daily_notes.path));
}

TEST_F(DictationOutputs, DailyNoteGetsItsHeadingOnceAndEveryEntry) {
  ASSERT_TRUE(append_to_daily_note("First.", config, nine_oh_five));
  EXPECT_EQ(daily_note(), "# 2025-03-04\n\n### ~09:05 - Dictation\n- First.\n");
  ASSERT_TRUE(append_to_daily_note("Second.", config, nine_oh_five + 1h));
  EXPECT_EQ(daily_note(),
            "# 2025-03-04\n\n### ~09:05 - Dictation\n- First.\n\n### ~10:05 - Dictation\n- Second.\n");
  EXPECT_EQ(test_support::mode_of(config.daily_notes.path / "2025-03-04.md"), 0600u);

  // A note the backlinks made first keeps all it held.
  const fs::path other = config.daily_notes.path / "2025-03-05.md";
  test_support::write_text(other, "# 2025-03-05\n\n## Meetings\n- [Standup](x.md)\n");
  ASSERT_TRUE(append_to_daily_note("Third.", config, nine_oh_five + 24h));
  EXPECT_EQ(test_support::read_text(other),
            "# 2025-03-05\n\n## Meetings\n- [Standup](x.md)\n\n### ~09:05 - Dictation\n- Third.\n");

  config.daily_notes.enabled = false;
  EXPECT_FALSE(append_to_daily_note("Off.", config, nine_oh_five + 48h));
  EXPECT_FALSE(fs::exists(config.daily_notes.path / "2025-03-06.md"));

  // Something that is no regular file in its place is refused, without blocking.
  config.daily_notes.enabled = true;
  ASSERT_EQ(::mkfifo((config.daily_notes.path / "2025-03-07.md").c_str(), 0600), 0);
  EXPECT_FALSE(append_to_daily_note("Fifo.", config, nine_oh_five + 72h));
}

// A second writer that comes while the first has just put the note in place (its
// temporary not yet gone) finds a note with one name and adds its entry: the note never
// has the temporary's name as well, which a writer refuses as a second name.
TEST_F(DictationOutputs, ASecondWriterWhileTheNoteIsBeingPlacedAddsItsEntry) {
  bool inside = false;
  std::optional<bool> second;
  outputs_seam::ScopedHook hook([&](std::string_view point) {
    if (point != "daily_note.placed" || std::exchange(inside, true)) return;
    second = append_to_daily_note("Second.", config, nine_oh_five);
  });
  ASSERT_TRUE(append_to_daily_note("First.", config, nine_oh_five));
  ASSERT_TRUE(second.has_value()) << "the seam was not reached";
  EXPECT_TRUE(*second);
  EXPECT_EQ(daily_note(), "# 2025-03-04\n\n### ~09:05 - Dictation\n- Second.\n\n### ~09:05 - Dictation\n- First.\n");
}

// The folder is made owner-only whatever the umask, and the day's note is never
// reached through a link or a second name: what was planted there keeps its bytes.
TEST_F(DictationOutputs, TheDaysNoteIsNeverWrittenThroughALinkOrASecondName) {
  const mode_t old_umask = ::umask(0);
  const bool made = append_to_daily_note("First.", config, nine_oh_five);
  ::umask(old_umask);
  ASSERT_TRUE(made);
  EXPECT_EQ(test_support::mode_of(config.daily_notes.path), 0700u);

  const fs::path outside = home / "outside.md";
  const std::string outside_text = "# someone else's file\n";
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> plant;
  } cases[] = {
      {"a link to a file", [&](const fs::path& p) { fs::create_symlink(outside, p); }},
      {"a link to nowhere", [&](const fs::path& p) { fs::create_symlink(home / "nowhere.md", p); }},
      {"a second name", [&](const fs::path& p) { fs::create_hard_link(outside, p); }},
  };
  int day = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::write_text(outside, outside_text);
    ++day;  // a day of its own for each case: 2025-03-05, -06, -07
    const auto at = nine_oh_five + 24h * day;
    const fs::path note = config.daily_notes.path / ("2025-03-0" + std::to_string(4 + day) + ".md");
    c.plant(note);
    EXPECT_FALSE(append_to_daily_note("Secret.", config, at));
    EXPECT_EQ(test_support::read_text(outside), outside_text);
    EXPECT_FALSE(fs::exists(home / "nowhere.md"));
    fs::remove(note);
  }
}

// Two processes making the same day's note at once: one heading, no entry lost.
TEST_F(DictationOutputs, TwoProcessesCreatingTheDaysNoteLoseNothing) {
  constexpr int entries = 25;
  test_support::Signal go_a, go_b;
  auto writer = [&](const test_support::Signal& go, const char* who) {
    return [&, who] {
      if (!go.wait()) return 1;
      for (int i = 0; i < entries; ++i)
        if (!append_to_daily_note(std::string(who) + std::to_string(i), config, nine_oh_five)) return 2;
      return 0;
    };
  };
  test_support::ForkedChild a(writer(go_a, "a"));
  test_support::ForkedChild b(writer(go_b, "b"));
  go_a.raise();
  go_b.raise();
  EXPECT_EQ(a.wait(), 0);
  EXPECT_EQ(b.wait(), 0);

  const std::string note = daily_note();
  EXPECT_TRUE(note.starts_with("# 2025-03-04\n\n### ~09:05 - Dictation\n- "));
  EXPECT_EQ(count_of(note, "# 2025-03-04\n"), 1u);
  EXPECT_EQ(count_of(note, "### ~09:05 - Dictation\n"), 2u * entries);
  for (int i = 0; i < entries; ++i) {
    EXPECT_EQ(count_of(note, "- a" + std::to_string(i) + "\n"), 1u) << i;
    EXPECT_EQ(count_of(note, "- b" + std::to_string(i) + "\n"), 1u) << i;
  }
  // No temporary is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(config.daily_notes.path), fs::directory_iterator()), 1);
}

TEST_F(DictationOutputs, DictationNoteCarriesItsFrontMatter) {
  config.identity.name = "Ana Ruiz";
  const std::string text = "Remember to send the contract to the lawyer before Friday noon";
  auto path = write_dictation_note(text, config, 61, nine_oh_five);
  ASSERT_TRUE(path);
  EXPECT_EQ(path->parent_path(), config.output_dir / "dictations");
  EXPECT_TRUE(path->filename().string().starts_with("2025-03-04-")) << *path;
  const std::string note = test_support::read_text(*path);
  for (const char* want : {"title: Remember to send the contract to the lawyer...", "type: dictation",
                           "duration: 1m 1s", "source: dictation", "recorded_by: Ana Ruiz"})
    EXPECT_NE(note.find(want), std::string::npos) << want << "\n" << note;
  EXPECT_NE(note.find(text), std::string::npos);

  // A second note of the same words never replaces the first.
  auto again = write_dictation_note(text, config, 61, nine_oh_five);
  ASSERT_TRUE(again);
  EXPECT_NE(*again, *path);
  EXPECT_TRUE(fs::exists(*path));
}

}  // namespace outputs_test
}  // namespace orvane::dictation_session
