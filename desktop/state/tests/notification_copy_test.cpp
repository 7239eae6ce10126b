// Notice wording: the title table, which bodies read as technical (and the three token
// tests), the topic sentences that replace them, and the poster's log and stderr line.
#include "orvane/desktop_state/notification_copy.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "orvane/base/json/nlohmann.hpp"

#include "orvane/base/logging.hpp"
#include "orvane/base/text/utf8.hpp"

namespace orvane::desktop_state::notification_copy {
namespace {

constexpr std::string_view something_wrong = "Something went wrong. Try again; if it keeps happening, restart Pellum.";
constexpr std::string_view stop_sentence = "Pellum couldn\u2019t stop the recording. Try again from Pellum\u2019s menu.";

TEST(NoticeText, TitlesAreShortenedAndTrimmed) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "Pellum"},
      {"   \t", "Pellum"},
      {"Quick Thought", "Quick note"},
      {"Quick thought", "Quick note"},
      {"quick thought", "quick thought"},
      {"  Latest summary ", "Summary"},
      {"Latest transcript", "Transcript"},
      {"Coach - urgent watch", "Pellum noticed something"},
      {"Coach \u2014 urgent watch", "Pellum noticed something"},
      {"\u00a0Recording saved\u2003", "Recording saved"},
  };
  for (const auto& [title, shown] : cases) EXPECT_EQ(notice_text(title, "Done.").title, shown) << title;
}

TEST(NoticeText, PlainBodiesStayTrimmedAndUnreplaced) {
  EXPECT_EQ(notice_text("", "  Your notes are ready.  "), (NotificationCopy{"Pellum", "Your notes are ready.", {}}));
  EXPECT_EQ(notice_text("Latest transcript", "Copied."), (NotificationCopy{"Transcript", "Copied.", {}}));
  EXPECT_EQ(notice_text("Pellum", "   "), (NotificationCopy{"Pellum", "", {}}));
}

TEST(NoticeText, LengthCountsCharactersNotBytes) {
  const std::string at_limit(180, 'a');
  EXPECT_FALSE(notice_text("T", at_limit).replaced);
  const auto over = notice_text("T", at_limit + "a");
  EXPECT_EQ(over.body, something_wrong);
  EXPECT_EQ(over.replaced, at_limit + "a");
  // 180 two-byte letters are 360 bytes and still plain.
  std::string accented;
  for (int i = 0; i < 180; ++i) accented += "\u00e9";
  EXPECT_FALSE(notice_text("T", accented).replaced);
}

TEST(NoticeText, WhichBodiesAreTechnical) {
  struct Case {
    std::string body;
    bool technical;
  };
  const std::vector<Case> cases = {
      {"Meeting starts at 12:30 in room 4.", false},
      {"Code (-12345) came back", true},
      {"Error -123 while saving", true},
      {"-404 at the start", true},
      {"a-123 is a name", false},
      {"Only -12 here", false},
      {"Order 12345 shipped", true},
      {"Order 1234 shipped", false},
      {"See https://pellum.example/help for more.", false},
      {"See https://pellum.example/notes.md for more.", true},
      {"Saved to ~/Meetings", true},
      {"Saved to Meetings/2024/today", true},
      {"Saved to /tmp", true},
      {"A / B", false},
      {"Opened C:\\Users", true},
      {"Wrote \u201cnotes.json\u201d", true},
      {"Just .md", false},
      {"Check the output_dir setting", true},
      {"Check OUTPUT_DIR now", false},
      {"Check _private_ things", false},
      {"Check __init", false},
      {"line one\nline two", true},
      {"It said {oops}", true},
      {"It said [oops]", true},
      {"Run `pellum`", true},
      {"Os Error 2 happened", true},
      {"Something is Undefined here", true},
      {"failed to open", true},
      {"failed tomorrow", false},
      {"Looked at pid 42", true},
      {"Value 0x1f", true},
      {"A::B", true},
      {"HTTP/1.1 500", true},
  };
  for (const auto& c : cases) EXPECT_EQ(notice_text("Pellum", c.body).replaced.has_value(), c.technical) << c.body;
}

TEST(NoticeText, TokenTestsOnTheirOwn) {
  EXPECT_TRUE(has_error_code_number("(-12345"));
  EXPECT_FALSE(has_error_code_number("12:30"));
  EXPECT_TRUE(has_snake_case_identifier("see output_dir."));
  EXPECT_FALSE(has_snake_case_identifier("MAX_VALUE"));
  EXPECT_TRUE(has_snake_case_identifier("\u00e9t\u00e9_x"));
  EXPECT_TRUE(has_path_or_file_token("(~/notes)"));
  EXPECT_FALSE(has_path_or_file_token("https://a.example/b/c"));
  EXPECT_FALSE(has_path_or_file_token("\u201c\u201d ,;:"));
}

TEST(NoticeText, TopicSentencesFollowTheShownTitle) {
  struct Case {
    std::string title;
    std::string body;
    std::string shown;
  };
  const std::string technical = "exit status 1";
  const std::vector<Case> cases = {
      {"Dictation", "the shortcut: exit status 1",
       "That shortcut couldn\u2019t be turned on. Pick another one in Settings \u203A Dictation."},
      {"Dictation shortcut", technical,
       "That shortcut couldn\u2019t be turned on. Pick another one in Settings \u203A Dictation."},
      {"Dictation", technical, "Dictation didn\u2019t work this time. Try again in a moment."},
      {"Anything", "could not stop: exit status 1", std::string(stop_sentence)},
      {"Quick Thought", "stop failed: exit status 1", std::string(stop_sentence)},
      {"Recording", "stop: exit status 1", std::string(stop_sentence)},
      {"Recording", technical, "Pellum couldn\u2019t start recording. Open Pellum to see what to fix."},
      {"Sensitive meeting saved", technical, "Pellum couldn\u2019t start recording. Open Pellum to see what to fix."},
      {"Couldn\u2019t open pellum.example", technical, "Pellum couldn\u2019t open it. Try again from the menu."},
      {"Latest summary", technical, "Pellum couldn\u2019t copy it. Open the meeting in Pellum and copy it from there."},
      {"Browser tabs", technical,
       "Pellum couldn\u2019t see your browser tabs. Check that your browser is running, then try again."},
      {"Pellum", technical, std::string(something_wrong)},
  };
  for (const auto& c : cases) {
    const auto copy = notice_text(c.title, c.body);
    EXPECT_EQ(copy.body, c.shown) << c.title << " / " << c.body;
    EXPECT_EQ(copy.replaced, c.body) << c.title;
  }
}

// A notice says what the window says: each cause below reads in the window (the
// recording's and processing's status, the Recall terminal, People & Voice) as the
// sentence shown here, not as a topic's guess or the generic line.
TEST(NoticeText, ACauseTheWindowNamesIsNamedInTheNotice) {
  struct Case {
    const char* cause;
    std::string title;
    std::string body;
    std::string shown;
  };
  const std::string speech_model = "Pellum needs a speech model before it can record. Download one in Settings.";
  const std::string processing = "Pellum kept your audio but couldn\u2019t finish the notes. Choose Retry processing.";
  const std::vector<Case> cases = {
      {"no assistant installed (the settings path at its end)", "AI Assistant",
       "'claude' was not found on PATH or in common install locations. Install Claude Code, or choose another "
       "assistant in Settings. Settings file: /home/u/.pellum/config.toml",
       "'claude' was not found on PATH or in common install locations. Install Claude Code, or choose another "
       "assistant in Settings."},
      {"processing without a speech model", "Team sync",
       "Transcription model not found. Expected model file \"ggml-base.en.bin\" in /home/u/.pellum/models.\n\nTo "
       "fix this, run:\n\n    pellum setup --model base.en\n",
       speech_model},
      {"a recording's start without a speech model", "Couldn\u2019t start recording",
       "Transcription model not found. Expected model file \"ggml-base.en.bin\" in /home/u/.pellum/models.",
       speech_model},
      {"a failed transcription of a call", "Call with Ann", "transcription failed: whisper_full returned -3",
       processing},
      {"a failed transcription of a recording", "Recording", "failed to load whisper model: bad magic 0x67676d6c",
       processing},
      {"missing speaker models", "Team sync",
       "Speaker separation skipped: the speaker models are not installed (segmentation-3.0.onnx and "
       "wespeaker.onnx in /home/u/.pellum/models/diarization, which this build does not download; `pellum setup "
       "--diarization` says how to add them)",
       "Pellum needs its speaker models to tell voices apart. Add them in Settings \u203A People & Voice."},
      // Dictation is not told to download a model for recording: it keeps the body's
      // plain opening, and a body with none keeps the topic's sentence.
      {"dictation without a model", "Dictation",
       "Transcription model not found. Expected model file \"ggml-base.en.bin\" in /home/u/.pellum/models.",
       "Transcription model not found."},
      {"dictation failing otherwise", "Dictation", "exit status 1", "Dictation didn\u2019t work this time. Try again in a moment."},
      {"an error with no sentence of its own", "Pellum", "exit status 1 at /tmp/x", std::string(something_wrong)},
  };
  for (const auto& c : cases) {
    const auto copy = notice_text(c.title, c.body);
    EXPECT_EQ(copy.body, c.shown) << c.cause;
    EXPECT_EQ(copy.replaced, std::string(base::text::trim_white_space(c.body))) << c.cause;
  }
}

TEST(NoticeText, KnownOpeningsGetTheirInstruction) {
  const std::string mic =
      "  Pellum does not have microphone permission, so this recording would capture silence. More words. ";
  const auto copy = notice_text("Recording", mic);
  EXPECT_EQ(copy.body, "Turn on the microphone for Pellum in your sound settings, then try again.");
  EXPECT_EQ(copy.replaced,
            "Pellum does not have microphone permission, so this recording would capture silence. More words.");
  const auto call = notice_text("Call", "Pellum inferred a call capture from Zoom");
  EXPECT_EQ(call.body, "Pellum can\u2019t hear the other side of this call. Open Pellum to choose how to record it.");
  EXPECT_EQ(call.replaced, "Pellum inferred a call capture from Zoom");
}

// The log's size now: where this test's own lines will start.
std::uintmax_t log_end() {
  std::error_code ec;
  const auto size = std::filesystem::file_size(base::logging::log_path(), ec);
  return ec ? 0 : size;
}

std::vector<nlohmann::json> log_lines(std::uintmax_t since) {
  std::vector<nlohmann::json> lines;
  std::ifstream in(base::logging::log_path());
  // The program's other tests share the log: only the notices' lines written since count.
  in.seekg(static_cast<std::streamoff>(since));
  for (std::string line; std::getline(in, line);) {
    auto entry = nlohmann::json::parse(line);
    if (entry.value("step", "").starts_with("notification")) lines.push_back(std::move(entry));
  }
  return lines;
}

TEST(Notify, ShowsTheCopyAndLogsTheReplacedBody) {
  std::vector<std::pair<std::string, std::string>> shown;
  const commands::SendNotification send = [&](const std::string& title, const std::string& body) {
    shown.emplace_back(title, body);
    return std::optional<commands::ShownNotice>(commands::ShownNotice{});
  };
  const std::uintmax_t since = log_end();
  testing::internal::CaptureStderr();
  commands::notify(send, "Latest summary", "failed to read /home/u/notes.md");
  commands::notify(send, "Summary", "Copied.");
  const std::string err = testing::internal::GetCapturedStderr();

  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0], (std::pair<std::string, std::string>{
                          "Summary", "Pellum couldn\u2019t copy it. Open the meeting in Pellum and copy it from there."}));
  EXPECT_EQ(shown[1], (std::pair<std::string, std::string>{"Summary", "Copied."}));
  EXPECT_EQ(err, "[notification] Summary: failed to read /home/u/notes.md\n");

  std::vector<std::string> steps;
  for (const auto& line : log_lines(since)) steps.push_back(line.value("step", "") + "/" + line.value("level", ""));
  // The notice shown as given writes no line.
  EXPECT_EQ(steps, (std::vector<std::string>{"notification_body_replaced/warn"}));
  EXPECT_EQ(log_lines(since)[0]["extra"],
            (nlohmann::json{{"title", "Summary"},
                            {"original", "failed to read /home/u/notes.md"},
                            {"shown", "Pellum couldn\u2019t copy it. Open the meeting in Pellum and copy it from there."}}));
}


}  // namespace
}  // namespace orvane::desktop_state::notification_copy
