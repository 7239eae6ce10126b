// The palette's actions: each one handed to a fake service as a table (its outcome or
// its refusal, and which service it reached), what the application's state offers, the
// palette's own checks (texts, the start of today), and the current meeting read from a
// small library: a note outside it, a link out of it, a file over the ceiling are
// refused; a confirmation and a rename over real notes.
#include "orvane/desktop_shortcuts/palette_dispatch.hpp"
#include "orvane/desktop_shortcuts/palette_rows.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>

#include "orvane/agents_import/palette.hpp"
#include "orvane/config/config.hpp"
#include "orvane/note/corpus.hpp"
#include "orvane/test_support/data_dir.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::desktop_shortcuts::palette_dispatch {
namespace {

using test_support::read_text;
using test_support::write_text;

ActionId act(Action action, std::optional<std::string> payload = std::nullopt) { return {action, std::move(payload)}; }

std::string note_text(std::string_view speakers) {
  return "---\ntitle: Sync\ntype: meeting\ndate: 2026-03-05T09:00:00Z\n" + std::string(speakers) +
         "---\n\n## Transcript\n\n[SPEAKER_1 0:01] hello\n";
}
constexpr std::string_view two_speakers =
    "speaker_map:\n- speaker_label: SPEAKER_0\n  name: Speaker 0\n  confidence: low\n  source: diarization\n"
    "- speaker_label: SPEAKER_1\n  name: Speaker 1\n  confidence: low\n  source: diarization\n";

class Palette : public test_support::DataDirTest {
 protected:
  Palette() {
    fs::create_directories(meetings);
    write_text(config, "output_dir = \"" + meetings.string() + "\"\n");
    write_text(note, note_text(two_speakers));
    write_text(latest, note_text(two_speakers));
  }

  // Every service fake: it notes its name and answers from `answers` (a text starting
  // "!" fails with the rest).
  PaletteServices fakes() {
    PaletteServices s;
    s.settings = std::make_shared<const desktop_state::Settings>(config);
    const auto done = [this](std::string name) {
      return [this, name]() -> Done {
        calls.push_back(name);
        const std::string a = answers[name];
        if (a.starts_with("!")) return std::unexpected(PaletteError::Refused{a.substr(1)});
        return {};
      };
    };
    const auto said = [this](std::string name) {
      return [this, name]() -> Message {
        calls.push_back(name);
        const std::string a = answers.contains(name) ? answers[name] : name + " done";
        if (a.starts_with("!")) return std::unexpected(PaletteError::Refused{a.substr(1)});
        return a;
      };
    };
    const auto value = [this](std::string name) {
      return [this, name]() -> Value {
        calls.push_back(name);
        return json::Json::array({name});
      };
    };
    s.preflight = [this](bool helper,
                         const config::Config&) -> std::expected<capture::CallCapturePreflight, PaletteError> {
      calls.push_back(helper ? "preflight with helper" : "preflight");
      if (answers["preflight"].starts_with("!"))
        return std::unexpected(PaletteError::Refused{answers["preflight"].substr(1)});
      return plan;
    };
    s.native_call_helper = [this] { return helper; };
    s.start_recording = [this]() -> std::expected<std::optional<std::string>, PaletteError> {
      calls.push_back("start recording");
      if (answers["start recording"].starts_with("!"))
        return std::unexpected(PaletteError::Refused{answers["start recording"].substr(1)});
      return disclosure;
    };
    s.show_main_window = [this] { calls.push_back("main window"); };
    s.emit = [this](std::string_view event, const std::string& payload) {
      calls.push_back(std::string(event) + " " + payload);
    };
    s.stop_recording = done("stop recording");
    s.refresh_capture_indicators = [this] { calls.push_back("indicators"); };
    s.add_note = [this](std::string_view text) -> Message {
      calls.push_back("add note [" + std::string(text) + "]");
      return "- " + std::string(text);
    };
    s.start_live_transcript = done("start live");
    s.stop_live_transcript = done("stop live");
    s.read_live_transcript = value("live lines");
    s.start_sensitive_meeting = done("start sensitive");
    s.stop_sensitive_meeting = done("stop sensitive");
    s.start_dictation = done("start dictation");
    s.stop_dictation = said("stop dictation");
    s.copy_last_dictation = said("copy last");
    s.paste_last_dictation = said("paste last");
    s.restore_raw_last_dictation = said("restore raw");
    s.reprocess_last_dictation = said("reprocess last");
    s.new_note = [this] { calls.push_back("new note"); };
    s.open_console = [this] { calls.push_back("open console"); };
    s.search = [this](std::string_view query, const config::Config&,
                      const std::optional<std::string>& since) -> Value {
      calls.push_back("search [" + std::string(query) + "]" + (since ? " since" : ""));
      if (answers["search"].starts_with("!"))
        return std::unexpected(PaletteError::Refused{answers["search"].substr(1)});
      return hits;
    };
    s.open_meeting = [this](const fs::path& path) -> Done {
      calls.push_back("meeting " + path.filename().string());
      return {};
    };
    s.open_path = [this](const fs::path& path) -> Done {
      calls.push_back("open " + path.string());
      if (answers["open"].starts_with("!"))
        return std::unexpected(PaletteError::Refused{answers["open"].substr(1)});
      return {};
    };
    s.ensure_workspace = [this](const config::Config&) -> std::expected<fs::path, PaletteError> {
      return fs::path(tmp_.path() / "assistant");
    };
    s.upcoming_meetings = value("upcoming");
    s.research = [this](std::string_view query, const config::Config&) -> Value {
      calls.push_back("research [" + std::string(query) + "]");
      return json::Json::object();
    };
    s.open_action_items = [this](const config::Config&) -> Value {
      calls.push_back("open actions");
      return json::Json::array();
    };
    s.recent_decisions = [this](const config::Config&) -> Value {
      calls.push_back("decisions");
      return json::Json::array();
    };
    s.copy_text = [this](std::string_view text) -> Done {
      copied = std::string(text);
      return {};
    };
    s.create_artifact = [this](std::string_view, std::string_view kind, const config::Config&)
        -> std::expected<desktop_library::commands::ArtifactFile, desktop_library::commands::ArtifactError> {
      calls.push_back("artifact " + std::string(kind));
      return ArtifactFile{"/a/debrief.md", "Debrief", std::string(kind), "text"};
    };
    s.write_speaker_confirmation = [this](const fs::path& meeting, std::string_view label, std::string_view name,
                                          const std::string& previous) -> Done {
      calls.push_back(fmt::format("confirm {} {}={} (was {})", meeting.filename().string(), label, name, previous));
      return {};
    };
    s.rename_meeting = [this](const fs::path& meeting, std::string_view title) -> std::expected<fs::path, PaletteError> {
      calls.push_back("rename [" + std::string(title) + "]");
      return meeting.parent_path() / "renamed.md";
    };
    s.move_meeting_to_space = [this](const fs::path&, const fs::path&, const fs::path&) -> Done {
      calls.push_back("keep space");
      return std::unexpected(PaletteError::Refused{"spaces file is read-only"});
    };
    s.workspace_dir = [this] { return tmp_.path() / "assistant"; };
    s.write_meeting_context = [this](const fs::path&, const fs::path&, const config::Config&) -> Done {
      calls.push_back("breadcrumb");
      return std::unexpected(PaletteError::Refused{"no room"});
    };
    return s;
  }

  // The outcome as JSON text, or "error: " and the refusal.
  std::string run(ActionId action, std::optional<std::string> meeting = std::nullopt) {
    PaletteUiContext context;
    context.current_meeting = std::move(meeting);
    auto outcome = dispatch_action(fakes(), context, action);
    return outcome ? outcome_json(*outcome).dump() : "error: " + outcome.error().text();
  }

  fs::path meetings = tmp_.path() / "meetings";
  fs::path config = tmp_.path() / "config.toml";
  fs::path note = meetings / "2026-03-05-sync.md";
  std::vector<std::string> calls;
  std::map<std::string, std::string> answers;
  capture::CallCapturePreflight plan;
  bool helper = false;
  std::optional<std::string> disclosure;
  fs::path latest = meetings / "latest.md";
  json::Json hits = json::Json::array({{{"path", latest.string()}}, {{"path", "/m/older.md"}}});
  std::string copied;
};

TEST_F(Palette, EachActionReachesItsServiceAndAnswersItsOutcome) {
  const std::string m = note.string();
  struct Case {
    ActionId action;
    std::optional<std::string> meeting;
    std::string outcome;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {act(Action::StartRecording), {}, R"({"kind":"ok"})", {"preflight", "start recording"}},
      {act(Action::StopRecording), {}, R"({"kind":"ok"})", {"stop recording", "indicators"}},
      {act(Action::AddNote, "  keep  spaces "),
       {},
       R"({"kind":"note-added","line":"-   keep  spaces "})",
       {"add note [  keep  spaces ]"}},
      {act(Action::StartLiveTranscript), {}, R"({"kind":"ok"})", {"start live"}},
      {act(Action::StopLiveTranscript), {}, R"({"kind":"ok"})", {"stop live"}},
      {act(Action::ReadLiveTranscript), {}, R"({"kind":"live-lines","lines":["live lines"]})", {"live lines"}},
      {act(Action::StartSensitiveMeeting), {}, R"({"kind":"ok"})", {"start sensitive"}},
      {act(Action::StopSensitiveMeeting), {}, R"({"kind":"ok"})", {"stop sensitive"}},
      {act(Action::StartDictation), {}, R"({"kind":"ok"})", {"start dictation"}},
      {act(Action::StopDictation),
       {},
       R"({"kind":"dictation-stopped","detail":"stop dictation done"})",
       {"stop dictation"}},
      {act(Action::CopyLastDictation), {}, R"({"kind":"dictation-recovery","detail":"copy last done"})", {"copy last"}},
      {act(Action::PasteLastDictation),
       {},
       R"({"kind":"dictation-recovery","detail":"paste last done"})",
       {"paste last"}},
      {act(Action::RestoreRawLastDictation),
       {},
       R"({"kind":"dictation-recovery","detail":"restore raw done"})",
       {"restore raw"}},
      {act(Action::ReprocessLastDictation),
       {},
       R"({"kind":"dictation-recovery","detail":"reprocess last done"})",
       {"reprocess last"}},
      {act(Action::NewNote), {}, R"({"kind":"ok"})", {"new note"}},
      // The latest meeting opens in the main window, as a meeting the palette names does.
      {act(Action::OpenLatestMeeting),
       {},
       R"({"kind":"meeting-opened","path":")" + latest.string() + R"("})",
       {"search []", "meeting latest.md"}},
      {act(Action::OpenLatestMeetingFromToday),
       {},
       R"({"kind":"meeting-opened","path":")" + latest.string() + R"("})",
       {"search [] since", "meeting latest.md"}},
      {act(Action::OpenMeetingsFolder), {}, R"({"kind":"ok"})", {"open " + meetings.string()}},
      {act(Action::OpenMemosFolder), {}, R"({"kind":"ok"})", {"open " + (meetings / "memos").string()}},
      {act(Action::OpenAssistantWorkspace), {}, R"({"kind":"ok"})", {"open " + (tmp_.path() / "assistant").string()}},
      {act(Action::ShowUpcomingMeetings), {}, R"({"kind":"upcoming","events":["upcoming"]})", {"upcoming"}},
      {act(Action::SearchTranscripts, "budget"),
       {},
       R"({"kind":"search-results","results":[{"path":")" + latest.string() + R"("},{"path":"/m/older.md"}]})",
       {"search [budget]"}},
      {act(Action::SearchTranscripts),
       {},
       R"({"kind":"search-results","results":[{"path":")" + latest.string() + R"("},{"path":"/m/older.md"}]})",
       {"search []"}},
      {act(Action::ResearchTopic, " pricing "), {}, R"({"kind":"research","report":{}})", {"research [ pricing ]"}},
      {act(Action::FindOpenActionItems), {}, R"({"kind":"actions","actions":[]})", {"open actions"}},
      {act(Action::FindRecentDecisions), {}, R"({"kind":"decisions","decisions":[]})", {"decisions"}},
      {act(Action::CopyMeetingMarkdown), m, R"({"kind":"ok"})", {}},
      {act(Action::CreateDebriefDraftFromCurrentMeeting),
       m,
       R"({"kind":"artifact-created","path":"/a/debrief.md","title":"Debrief","templateKind":"debrief-memo"})",
       {"artifact debrief-memo",
        R"(palette:artifact-created {"path":"/a/debrief.md","title":"Debrief","templateKind":"debrief-memo","content":"text"})"}},
      {act(Action::ConfirmCurrentSpeaker, "SPEAKER_1 = Rina"),
       m,
       R"({"kind":"speaker-confirmed","path":")" + m + R"(","speakerLabel":"SPEAKER_1","name":"Rina"})",
       {"confirm 2026-03-05-sync.md SPEAKER_1=Rina (was Speaker 1)",
        R"(speakers:changed {"path":")" + m + R"(","speakerLabel":"SPEAKER_1","name":"Rina"})"}},
      // The two refreshes after a rename fail and are only said on standard error.
      {act(Action::RenameCurrentMeeting, "New title"),
       m,
       R"({"kind":"meeting-renamed","oldPath":")" + m + R"(","newPath":")" + (meetings / "renamed.md").string() +
           R"("})",
       {"rename [New title]", "keep space"}},
      {act(Action::OpenConsole), {}, R"({"kind":"ok"})", {"open console"}},
  };
  ASSERT_EQ(cases.size(), agents::palette::action_count + 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(agents::palette::action_id(c.action.action));
    calls.clear();
    EXPECT_EQ(run(c.action, c.meeting), c.outcome);
    EXPECT_EQ(calls, c.calls);
  }
  EXPECT_EQ(copied, note_text(two_speakers)) << "the meeting's file, whole";

  // With the workspace there, the rename also refreshes its breadcrumb (and says why not).
  fs::create_directories(tmp_.path() / "assistant");
  calls.clear();
  EXPECT_EQ(run(act(Action::RenameCurrentMeeting, "New title"), m).substr(0, 26), R"({"kind":"meeting-renamed",)");
  EXPECT_EQ(calls, (std::vector<std::string>{"rename [New title]", "keep space", "breadcrumb"}));
}

// A meeting the palette names opens in the main window only when it is a note of the
// library; anything else is refused before the window is asked.
TEST_F(Palette, AMeetingOpensOnlyFromTheLibrary) {
  const PaletteServices s = fakes();
  EXPECT_TRUE(open_meeting(s, latest));
  EXPECT_EQ(calls, (std::vector<std::string>{"meeting latest.md"}));
  write_text(tmp_.path() / "outside.md", note_text(two_speakers));
  write_text(meetings / "notes.txt", "x");
  for (const fs::path& refused : {fs::path("/m/older.md"), meetings / "missing.md", tmp_.path() / "outside.md",
                                  meetings / "notes.txt"}) {
    calls.clear();
    const Done opened = open_meeting(s, refused);
    ASSERT_FALSE(opened) << refused;
    EXPECT_TRUE(std::holds_alternative<PaletteError::MeetingPath>(opened.error().value)) << refused;
    EXPECT_TRUE(calls.empty()) << refused;
  }
}

TEST_F(Palette, RefusalsAreTheActionsOwnTexts) {
  const std::string m = note.string();
  struct Case {
    std::string why;
    ActionId action;
    std::optional<std::string> meeting;
    std::map<std::string, std::string> answers;
    std::string outcome;
  };
  const std::vector<Case> cases = {
      {"blank note", act(Action::AddNote, " \t "), {}, {}, "error: note text is empty"},
      {"no note", act(Action::AddNote), {}, {}, "error: note text is empty"},
      {"blank query", act(Action::ResearchTopic, " "), {}, {}, "error: research topic query is empty"},
      {"no query", act(Action::ResearchTopic), {}, {}, "error: research topic requires a query"},
      {"a failed search is no results",
       act(Action::SearchTranscripts, "x"),
       {},
       {{"search", "!index gone"}},
       R"({"kind":"search-results","results":[]})"},
      {"listing fails",
       act(Action::OpenLatestMeeting),
       {},
       {{"search", "!index gone"}},
       "error: list meetings: index gone"},
      {"listing today fails",
       act(Action::OpenLatestMeetingFromToday),
       {},
       {{"search", "!index gone"}},
       "error: list today's meetings: index gone"},
      {"the opener refuses", act(Action::OpenMeetingsFolder), {}, {{"open", "!Not allowed"}}, "error: Not allowed"},
      {"the service's own text",
       act(Action::StopRecording),
       {},
       {{"stop recording", "!Not recording"}},
       "error: Not recording"},
      {"the preflight fails",
       act(Action::StartRecording),
       {},
       {{"preflight", "!no microphone"}},
       "error: preflight failed: no microphone"},
      {"the start's refusal",
       act(Action::StartRecording),
       {},
       {{"start recording", "!Already recording"}},
       "error: Already recording"},
      {"no label", act(Action::ConfirmCurrentSpeaker, "= Rina"), note.string(), {}, "error: Use SPEAKER_0 = Rina"},
      {"unknown label",
       act(Action::ConfirmCurrentSpeaker, "SPEAKER_7 = Rina"),
       note.string(),
       {},
       "error: SPEAKER_7 is not in this meeting's speaker map. Available: SPEAKER_0, SPEAKER_1"},
      {"no title", act(Action::RenameCurrentMeeting), note.string(), {}, "error: new title is required"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    answers = c.answers;
    EXPECT_EQ(run(c.action, c.meeting), c.outcome);
  }

  // Every action on the current meeting asks for one first, before touching anything.
  for (const Action a : {Action::CopyMeetingMarkdown, Action::CreateDebriefDraftFromCurrentMeeting,
                         Action::ConfirmCurrentSpeaker, Action::RenameCurrentMeeting}) {
    calls.clear();
    EXPECT_EQ(run({a, "x"}), "error: no current meeting in palette context") << agents::palette::action_id(a);
    EXPECT_TRUE(calls.empty());
  }
  hits = json::Json::array();
  EXPECT_EQ(run(act(Action::OpenLatestMeeting)), "error: no meetings yet");
  EXPECT_EQ(run(act(Action::OpenLatestMeetingFromToday)), "error: no meetings yet today");
  write_text(meetings / "bare.md", "## Transcript\n\nhello\n");
  EXPECT_EQ(run(act(Action::ConfirmCurrentSpeaker, "SPEAKER_1 = Rina"), (meetings / "bare.md").string()),
            "error: meeting has no frontmatter");
  write_text(note, note_text(""));
  EXPECT_EQ(run(act(Action::ConfirmCurrentSpeaker, "SPEAKER_1 = Rina"), note.string()),
            "error: SPEAKER_1 is not in this meeting's speaker map");
  // A build without the service says so.
  auto services = fakes();
  services.upcoming_meetings = nullptr;
  EXPECT_EQ(dispatch_action(services, {}, act(Action::ShowUpcomingMeetings)).error().text(),
            "Upcoming meetings has no service in this program.");
}

TEST_F(Palette, ARecordingBlockedByItsPlanStartsOnlyForACallTheHelperTakes) {
  struct Case {
    std::string why;
    capture::CaptureIntent intent;
    capture::PreflightDecision decision;
    bool helper;
    std::string outcome;
  };
  using capture::CaptureIntent;
  using capture::PreflightDecision;
  const std::vector<Case> cases = {
      {"a call without a route, the helper here", CaptureIntent::Call, PreflightDecision::BlockedCallRoute, true,
       R"({"kind":"ok"})"},
      {"the same without the helper", CaptureIntent::Call, PreflightDecision::BlockedCallRoute, false,
       "error: recording blocked: No route"},
      {"a microphone refusal", CaptureIntent::Call, PreflightDecision::BlockedMicrophone, true,
       "error: recording blocked: No route"},
      {"a room", CaptureIntent::Room, PreflightDecision::BlockedCallRoute, true, "error: recording blocked: No route"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    plan.blocking_message = "No route";
    plan.intent = c.intent;
    plan.decision = c.decision;
    helper = c.helper;
    EXPECT_EQ(run(act(Action::StartRecording)), c.outcome);
  }
  // A start that needs the consent disclosure first brings the main window and asks.
  plan = {};
  helper = false;
  disclosure = "Recording for my notes.";
  calls.clear();
  EXPECT_EQ(run(act(Action::StartRecording)), R"({"kind":"ok"})");
  EXPECT_EQ(calls, (std::vector<std::string>{
                       "preflight", "start recording", "main window",
                       R"(orvane://recording-consent-required {"disclosure":"Recording for my notes."})"}));
}

// The meeting's text leaves only a note of the library, read as it is on disk.
TEST_F(Palette, TheMeetingCopiedIsANoteOfTheLibraryReadWithoutLinks) {
  const fs::path outside = tmp_.path() / "secret.md";
  write_text(outside, "not a meeting\n");
  fs::create_symlink(outside, meetings / "link.md");
  write_text(meetings / "notes.txt", "text\n");
  fs::create_directories(meetings / "dir.md");
  const fs::path big = meetings / "big.md";
  write_text(big, "");
  fs::resize_file(big, note::markdown::note_size_ceiling + 1);
  const std::string m = fs::canonical(meetings).string();
  struct Case {
    fs::path path;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {outside, "meeting path must be inside " + m},
      {meetings / "link.md", "meeting path must be inside " + m},
      {meetings / "notes.txt", "meeting path must point to a .md file"},
      {meetings / ".." / "secret.md", "meeting path must be inside " + m},
      {meetings / "dir.md", "read meeting " + (meetings / "dir.md").string() + ": not a regular file"},
      {big, "read meeting " + big.string() + ": larger than 16777216 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    copied.clear();
    EXPECT_EQ(run(act(Action::CopyMeetingMarkdown), c.path.string()), "error: " + c.refusal);
    EXPECT_TRUE(copied.empty());
  }
  // A link inside the library to a note of it names that note; it is read by its own path.
  fs::create_symlink(note, meetings / "alias.md");
  auto read = read_current_meeting(meetings / "alias.md", meetings);
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(read->path, fs::canonical(note));
  EXPECT_EQ(read->text, note_text(two_speakers));
}

TEST(PaletteTexts, SpeakerConfirmationsSplitAtTheFirstEqualsElseTheFirstColon) {
  struct Case {
    std::string text;
    std::optional<SpeakerConfirmationText> parsed;
  };
  const std::vector<Case> cases = {
      {" SPEAKER_0 = Rina ", SpeakerConfirmationText{"SPEAKER_0", "Rina"}},
      {"SPEAKER_1: Bo Li", SpeakerConfirmationText{"SPEAKER_1", "Bo Li"}},
      {"SPEAKER_1: a=b", SpeakerConfirmationText{"SPEAKER_1: a", "b"}},
      {"SPEAKER_2=Ana: lead", SpeakerConfirmationText{"SPEAKER_2", "Ana: lead"}},
      {"SPEAKER_0 =", std::nullopt},
      {": Rina", std::nullopt},
      {"SPEAKER_0 Rina", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_speaker_confirmation(c.text);
    if (c.parsed) {
      ASSERT_TRUE(parsed) << c.text;
      EXPECT_EQ(*parsed, *c.parsed) << c.text;
    } else {
      EXPECT_EQ(parsed.error().text(), "Use SPEAKER_0 = Rina") << c.text;
    }
  }
}

// Havana's clocks skip the midnight of 10 March 2024 and show that of 3 November twice.
TEST(PaletteTexts, TodayBeginsAtOneMidnightOrTheActionRefuses) {
  const test_support::ScopedTz tz("America/Havana");
  const auto at = [](std::int64_t unix) { return std::chrono::system_clock::from_time_t(unix); };
  EXPECT_EQ(local_midnight_rfc3339(at(1'717'257'600)), "2024-06-01T00:00:00-04:00");  // 1 June, noon
  EXPECT_EQ(local_midnight_rfc3339(at(1'710'090'000)), std::nullopt);                 // 10 March, 13:00
  EXPECT_EQ(local_midnight_rfc3339(at(1'730'653'200)), std::nullopt);                 // 3 November, noon
}

TEST_F(Palette, TheRenameAndTheConfirmationWorkOnRealNotes) {
  auto services = fakes();
  services.rename_meeting = nullptr;
  services.move_meeting_to_space = nullptr;
  services.write_speaker_confirmation = nullptr;
  test_support::ScopedEnv store("ORVANE_HOME", (tmp_.path() / "home").string());
  PaletteUiContext context;
  context.current_meeting = note.string();
  auto confirmed = dispatch_action(services, context, act(Action::ConfirmCurrentSpeaker, "SPEAKER_0 = Rina"));
  ASSERT_TRUE(confirmed) << confirmed.error().text();
  auto renamed = dispatch_action(services, context, act(Action::RenameCurrentMeeting, "Budget review"));
  ASSERT_TRUE(renamed) << renamed.error().text();
  const fs::path moved = renamed->fields["newPath"].get<std::string>();
  EXPECT_NE(moved, note);
  EXPECT_TRUE(fs::exists(moved));
  EXPECT_FALSE(fs::exists(note));
  EXPECT_NE(read_text(moved).find("Budget review"), std::string::npos) << read_text(moved);
  // A note outside the library is never renamed.
  const fs::path outside = tmp_.path() / "elsewhere.md";
  write_text(outside, note_text(two_speakers));
  context.current_meeting = outside.string();
  EXPECT_FALSE(dispatch_action(services, context, act(Action::RenameCurrentMeeting, "Taken")));
  EXPECT_TRUE(fs::exists(outside));
}

TEST_F(Palette, TheApplicationsStateDecidesWhatIsOffered) {
  desktop_state::AppState state = desktop_state::make_app_state(config::Config{}, config::Config{}, {});
  const auto offered = [&](std::optional<std::string> meeting) {
    std::optional<PaletteUiContext> context;
    if (meeting) context = PaletteUiContext{meeting, std::nullopt};
    std::vector<std::string> ids;
    for (const auto* c : agents_import::palette::palette_list({app_flags(state), {}}, context).commands)
      ids.emplace_back(agents::palette::action_id(c->id.action));
    return ids;
  };
  const auto has = [](const std::vector<std::string>& ids, std::string_view id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  };
  auto idle = offered(std::nullopt);
  EXPECT_TRUE(has(idle, "start-recording"));
  EXPECT_FALSE(has(idle, "stop-recording"));
  EXPECT_FALSE(has(idle, "stop-dictation"));
  EXPECT_FALSE(has(idle, "copy-meeting-markdown"));
  EXPECT_TRUE(has(offered(note.string()), "copy-meeting-markdown"));
  state.recording_active->store(true);
  state.dictation_active->store(true);
  state.live_transcript_active->store(true);
  auto busy = offered(std::nullopt);
  EXPECT_FALSE(has(busy, "start-recording"));
  EXPECT_TRUE(has(busy, "stop-recording"));
  EXPECT_TRUE(has(busy, "stop-dictation"));
  EXPECT_TRUE(has(busy, "stop-live-transcript"));
}

// The folder actions say which folder they open, wherever the settings keep it.
TEST(PaletteFolders, TheFolderActionsDescribeTheFolderTheSettingsName) {
  const json::Json list = {{"commands",
                            {{{"id", "open-meetings-folder"}, {"description", "Show ~/meetings in the file manager"}},
                             {{"id", "open-memos-folder"}, {"description", "Show ~/meetings/memos in the file manager"}},
                             {{"id", "new-note"}, {"description", "Open a new note"}}}},
                           {"recents", json::Json::array()}};
  const struct {
    const char* meetings;
    const char* home;
    const char* shown;
  } cases[] = {
      {"/home/ana/meetings", "/home/ana", "~/meetings"},
      {"/home/ana/Documents/Work notes", "/home/ana", "~/Documents/Work notes"},
      {"/srv/notes", "/home/ana", "/srv/notes"},
      {"/home/anabel/meetings", "/home/ana", "/home/anabel/meetings"},
      {"/home/ana", "/home/ana", "~"},
  };
  for (const auto& c : cases) {
    const json::Json got = with_folder_descriptions(list, c.meetings, c.home);
    EXPECT_EQ(got["commands"][0]["description"], fmt::format("Show {} in the file manager", c.shown)) << c.meetings;
    EXPECT_EQ(got["commands"][1]["description"], fmt::format("Show {}/memos in the file manager", c.shown))
        << c.meetings;
    EXPECT_EQ(got["commands"][2], list["commands"][2]);
    EXPECT_EQ(got["recents"], list["recents"]);
  }
}

}  // namespace
}  // namespace orvane::desktop_shortcuts::palette_dispatch
