// `pellum confirm` on the real program: answers typed on a terminal, a closed standard
// input (which must store nothing), the one-label form, refusals, and a note edited
// while the question is open.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "program.hpp"
#include "orvane/agents/mcp_selection.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/graph/overlay_set.hpp"
#include "orvane/speakers/speaker_confirmations.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/processes.hpp"

namespace orvane::cli_app {
namespace {

namespace fs = std::filesystem;
using testing::Home;
using testing::Outcome;

const std::map<std::string, std::string> confirm_quiet = {{"SPDLOG_LEVEL", "off"}};

constexpr std::string_view confirm_fixture =
    "---\ntitle: Planning\ntype: meeting\ndate: 2026-03-17T09:00:00+00:00\nspeaker_map:\n"
    "- speaker_label: SPEAKER_0\n  name: Ana Lopez\n  confidence: high\n  source: enrollment\n"
    "- speaker_label: SPEAKER_1\n  name: Bo Chen\n  confidence: medium\n  source: llm\n"
    "- speaker_label: SPEAKER_2\n  name: Cy\n  confidence: low\n  source: llm\n"
    "- speaker_label: SPEAKER_3\n  name: Speaker 3\n  confidence: low\n  source: odd-engine\n"
    "- speaker_label: SPEAKER_4\n  name: Dee\n  confidence: medium\n  source: deterministic\n"
    "---\n\n## Transcript\n\n[SPEAKER_0 0:01] hello\n";

struct ConfirmCommand : ::testing::Test {
  Home home;
  fs::path note;

  void SetUp() override {
    note = home.meetings_folder() / "2026-03-17-planning.md";
    orvane::test_support::write_text(note, std::string(confirm_fixture));
  }
  std::vector<std::string> stored() const {
    std::vector<std::string> out;
    const fs::path store = home.data() / "overlays.db";
    if (!fs::exists(store)) return out;
    auto loaded = graph::overlays::load_speaker_confirmations_for_meeting_at(store, note, orvane::test_support::read_text(note));
    EXPECT_TRUE(loaded) << loaded.error().text();
    if (!loaded) return out;
    for (const auto& c : *loaded)
      out.push_back(c.speaker_label + "=" + c.name + " (was " + c.reversible_to.value_or("-") + ", " +
                    c.note.value_or("-") + ")");
    return out;
  }
  Outcome on_terminal(const std::vector<std::string>& args, const std::string& typed) const {
    int master = -1, slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return {};
    (void)!::write(master, typed.data(), typed.size());
    auto running = home.start(args, confirm_quiet, std::nullopt, false, slave);
    ::close(slave);
    Outcome result = running.finish();
    ::close(master);
    return result;
  }
  // Standard input from a pipe holding `typed`, then the end of input.
  Outcome with_input(const std::vector<std::string>& args, const std::string& typed) const {
    int in[2];
    if (::pipe(in) != 0) return {};
    (void)!::write(in[1], typed.data(), typed.size());
    ::close(in[1]);
    auto running = home.start(args, confirm_quiet, std::nullopt, false, in[0]);
    ::close(in[0]);
    return running.finish();
  }
  std::vector<std::string> asking() const { return {"confirm", "--meeting", note.string()}; }
};

TEST_F(ConfirmCommand, AnswersOnATerminal) {
  // Y confirms, n skips, a name renames, an empty line confirms.
  const Outcome run = on_terminal(asking(), "Y\nn\nMaren Holt\n\n");
  ASSERT_EQ(run.code(), 0) << run.err;
  EXPECT_EQ(run.out, "");
  for (const std::string line : {
           "Speaker attributions for: Planning\n\n",
           "  SPEAKER_0 = Ana Lopez (high, Enrollment) ✓\n",
           "  SPEAKER_1 = Bo Chen (Medium, Llm) — confirm? [Y/n/name]: ",
           "    → Will confirm: SPEAKER_1 = Bo Chen\n",
           "  SPEAKER_2 = Cy (Low, Llm) — confirm? [Y/n/name]:     → Skipped\n",
           "  SPEAKER_3 = Speaker 3 (Low, Unknown(\"odd-engine\")) — confirm? [Y/n/name]: ",
           "    → Will update: SPEAKER_3 = Maren Holt\n",
           "    → Will confirm: SPEAKER_4 = Dee\n",
           "\nSpeaker overlay updated: 4/5 speakers confirmed. Meeting markdown was not rewritten.\n",
       })
    EXPECT_NE(run.err.find(line), std::string::npos) << line << "\n" << run.err;
  EXPECT_EQ(stored(), (std::vector<std::string>{"SPEAKER_1=Bo Chen (was Bo Chen, pellum confirm)",
                                                "SPEAKER_3=Maren Holt (was Speaker 3, pellum confirm)",
                                                "SPEAKER_4=Dee (was Dee, pellum confirm)"}));
  EXPECT_EQ(orvane::test_support::read_text(note), confirm_fixture);

  // The note itself still holds the old words, yet a second run asks only about the
  // speaker it skipped: the stored names stand, as every other view shows them.
  // (Enough answers typed for every speaker: a run that asked them all would wait.)
  const Outcome again = on_terminal(asking(), "n\nn\nn\nn\n");
  ASSERT_EQ(again.code(), 0) << again.err;
  for (const std::string line : {"  SPEAKER_1 = Bo Chen (high, Manual) ✓\n",
                                 "  SPEAKER_2 = Cy (Low, Llm) — confirm? [Y/n/name]:     → Skipped\n",
                                 "  SPEAKER_3 = Maren Holt (high, Manual) ✓\n", "  SPEAKER_4 = Dee (high, Manual) ✓\n",
                                 "4/5 speakers confirmed"})
    EXPECT_NE(again.err.find(line), std::string::npos) << line << "\n" << again.err;
}

// A name stands on its speaker's lines: after a hand edit elsewhere in the note it is
// not asked again; after an edit of the speaker's own line it is asked again, with why.
TEST_F(ConfirmCommand, AConfirmationStandsOnItsSpeakersLines) {
  const std::string head = "---\ntitle: Call\ntype: meeting\ndate: 2026-03-21T09:00:00+00:00\n---\n\n## Transcript\n\n";
  const std::string lines = "[SPEAKER_0 0:01] hello\n[SPEAKER_1 0:03] hi there\n";
  const fs::path call = note.parent_path() / "2026-03-21-call.md";
  orvane::test_support::write_text(call, head + lines);
  const Outcome named =
      home.run({"confirm", "--meeting", call.string(), "--speaker", "SPEAKER_1", "--name", "Bo Chen"}, confirm_quiet);
  ASSERT_EQ(named.code(), 0) << named.err;

  const std::string confirmed = "  SPEAKER_1 = Bo Chen (high, Manual) ✓\n";
  const std::string set_aside =
      "Note: SPEAKER_1 was confirmed as Bo Chen on lines that have changed since; that name is set aside.\n";
  const std::string asked = "  SPEAKER_1 (no name yet) — name? [name/Enter skips]: ";
  struct Case {
    const char* edit;
    std::string text;
    bool stands;
  } cases[] = {
      {"a line of the user's own", head + "A line of my own.\n\n" + lines, true},
      {"another speaker's line", head + "[SPEAKER_0 0:01] hello again\n[SPEAKER_1 0:03] hi there\n", true},
      {"the speaker's own line", head + "[SPEAKER_0 0:01] hello\n[SPEAKER_1 0:03] hi there, all\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.edit);
    orvane::test_support::write_text(call, c.text);
    // Enter skips each unnamed speaker.
    const Outcome run = with_input({"confirm", "--meeting", call.string()}, "\n\n");
    ASSERT_EQ(run.code(), 0) << run.err;
    EXPECT_EQ(run.err.find(confirmed) != std::string::npos, c.stands) << run.err;
    EXPECT_EQ(run.err.find(set_aside) != std::string::npos, !c.stands) << run.err;
    EXPECT_EQ(run.err.find(asked) != std::string::npos, !c.stands) << run.err;
  }
}

// A confirmed name belongs to its note, not to the note's file name: renamed in its
// folder as a file manager or Obsidian renames, or its meetings folder moved with the
// settings following, the note keeps it in every reader (confirm asks nothing, get
// lays it, the people graph knows the person), and the old name given back keeps it.
TEST_F(ConfirmCommand, AConfirmedNameFollowsItsNote) {
  const fs::path meetings = fs::canonical(note.parent_path());
  const std::string text =
      "---\ntitle: Call\ntype: meeting\ndate: 2026-03-21T09:00:00+00:00\n---\n\n## Transcript\n\n"
      "[SPEAKER_0 0:01] hello\n[SPEAKER_1 0:03] hi there\n";
  orvane::test_support::write_text(meetings / "2026-03-21-call.md", text);
  ASSERT_EQ(home.run({"confirm", "--meeting", (meetings / "2026-03-21-call.md").string(), "--speaker", "SPEAKER_1", "--name",
                      "Priya Nair"},
                     confirm_quiet)
                .code(),
            0);
  const auto holds_the_name = [&](const fs::path& at) {
    SCOPED_TRACE(at.string());
    const Outcome asked = with_input({"confirm", "--meeting", at.string()}, "\n\n");
    EXPECT_EQ(asked.code(), 0) << asked.err;
    EXPECT_NE(asked.err.find("  SPEAKER_1 = Priya Nair (high, Manual) ✓\n"), std::string::npos) << asked.err;
    EXPECT_EQ(asked.err.find("SPEAKER_1 (no name yet)"), std::string::npos) << asked.err;
    const Outcome got = home.run({"get", at.string(), "--json"}, confirm_quiet);
    EXPECT_EQ(got.code(), 0) << got.err;
    const auto view = nlohmann::json::parse(got.out, nullptr, false);
    EXPECT_EQ(view["overlay_applied"], true) << got.out;
    EXPECT_EQ(got.err.find("set aside"), std::string::npos) << got.err;
    const Outcome person = home.run({"person", "Priya Nair"}, confirm_quiet);
    EXPECT_NE(person.err.find("Call"), std::string::npos) << person.err;
  };
  holds_the_name(meetings / "2026-03-21-call.md");
  // Renamed in its folder, then its old name given back.
  fs::rename(meetings / "2026-03-21-call.md", meetings / "Call with Priya.md");
  holds_the_name(meetings / "Call with Priya.md");
  fs::rename(meetings / "Call with Priya.md", meetings / "2026-03-21-call.md");
  holds_the_name(meetings / "2026-03-21-call.md");
  // The whole meetings folder moved, and the settings with it.
  const fs::path elsewhere = home.root() / "Notes" / "meetings";
  fs::create_directories(elsewhere.parent_path());
  fs::rename(meetings, elsewhere);
  home.write_config("output_dir = \"" + elsewhere.string() + "\"\n");
  holds_the_name(elsewhere / "2026-03-21-call.md");
}

// The end of input is no answer: with standard input closed, or ending half-way, the
// command stops and stores nothing (it once confirmed every speaker).
TEST_F(ConfirmCommand, EndOfInputStoresNothing) {
  for (const std::string typed : {"", "y\nMaren Holt\n"}) {
    SCOPED_TRACE(typed);
    const Outcome run = with_input(asking(), typed);
    EXPECT_EQ(run.code(), 1) << run.err;
    EXPECT_TRUE(run.err.ends_with("Error: input ended before every speaker was answered; nothing was stored\n"))
        << run.err;
    EXPECT_EQ(run.err.find("Speaker overlay updated"), std::string::npos) << run.err;
    EXPECT_EQ(stored(), std::vector<std::string>{});
  }
  // A last answer without its line break is still an answer.
  const Outcome run = with_input(asking(), "n\nn\nn\nDee Ray");
  ASSERT_EQ(run.code(), 0) << run.err;
  EXPECT_EQ(stored(), std::vector<std::string>{"SPEAKER_4=Dee Ray (was Dee, pellum confirm)"});
}

// Nothing to ask: a closed standard input does not matter, and nothing is stored.
TEST_F(ConfirmCommand, AllConfirmedAsksNothing) {
  const fs::path settled = note.parent_path() / "2026-03-20-settled.md";
  orvane::test_support::write_text(settled,
                              "---\ntitle: Settled\ntype: meeting\ndate: 2026-03-20T09:00:00+00:00\nspeaker_map:\n"
                              "- speaker_label: SPEAKER_0\n  name: Ana\n  confidence: high\n  source: manual\n"
                              "- speaker_label: SPEAKER_1\n  name: Bo\n  confidence: high\n  source: llm\n---\n\nx\n");
  const Outcome run = home.run({"confirm", "--meeting", settled.string()}, confirm_quiet);
  ASSERT_EQ(run.code(), 0) << run.err;
  EXPECT_EQ(run.err,
            "Speaker attributions for: Settled\n\n  SPEAKER_0 = Ana (high, Manual) ✓\n  SPEAKER_1 = Bo (high, Llm) ✓\n\n"
            "Speaker overlay updated: 2/2 speakers confirmed. Meeting markdown was not rewritten.\n");
  EXPECT_FALSE(fs::exists(home.data() / "overlays.db"));
}

TEST_F(ConfirmCommand, OneLabelFromTheCommandLine) {
  Outcome run = home.run({"confirm", "--meeting", note.string(), "--speaker", "SPEAKER_2", "--name", "Cy Young"},
                         confirm_quiet);
  ASSERT_EQ(run.code(), 0) << run.err;
  EXPECT_EQ(run.err,
            "Confirmed: SPEAKER_2 = Cy Young (was Low → High)\n\n"
            "Speaker overlay updated: 2/5 speakers confirmed. Meeting markdown was not rewritten.\n");
  // Again for the same label: the one overlay of that label is replaced.
  run = home.run({"confirm", "--meeting", note.string(), "--speaker", "SPEAKER_2", "--name", "Cyrus"}, confirm_quiet);
  ASSERT_EQ(run.code(), 0) << run.err;
  EXPECT_EQ(stored(), std::vector<std::string>{"SPEAKER_2=Cyrus (was Cy Young, pellum confirm)"});

  // Labels compare exactly.
  run = home.run({"confirm", "--meeting", note.string(), "--speaker", "speaker_2", "--name", "X"}, confirm_quiet);
  EXPECT_EQ(run.code(), 1);
  EXPECT_EQ(run.err,
            "Error: Speaker 'speaker_2' not found in speaker_map. Available: SPEAKER_0, SPEAKER_1, SPEAKER_2, "
            "SPEAKER_3, SPEAKER_4\n");
  // A name the store will not keep is refused before anything says it is confirmed.
  for (const std::string& name : {std::string(161, 'a'), std::string("Ana\x1b]0;owned\x07"), std::string("Ana\nRuiz")}) {
    run = home.run({"confirm", "--meeting", note.string(), "--speaker", "SPEAKER_1", "--name", name}, confirm_quiet);
    EXPECT_EQ(run.code(), 1);
    EXPECT_EQ(run.err,
              "Error: Use a speaker label and a name of 1–160 characters without line breaks or control characters.\n");
  }

  // --speaker alone asks, as without it.
  run = with_input({"confirm", "--meeting", note.string(), "--speaker", "SPEAKER_1"}, "n\nn\nn\nn\n");
  ASSERT_EQ(run.code(), 0) << run.err;
  EXPECT_NE(run.err.find("Speaker attributions for: Planning"), std::string::npos) << run.err;
  EXPECT_EQ(orvane::test_support::read_text(note), confirm_fixture);
}

TEST_F(ConfirmCommand, RefusalsAndAMeetingWithoutSpeakers) {
  const fs::path plain = note.parent_path() / "2026-03-18-plain.md";
  orvane::test_support::write_text(plain, "---\ntitle: Plain\ntype: meeting\ndate: 2026-03-18T09:00:00+00:00\n---\n\nx\n");
  const fs::path secret = note.parent_path() / "2026-03-19-board.md";
  orvane::test_support::write_text(secret, "---\ntitle: Board\ntype: meeting\ndate: 2026-03-19T09:00:00+00:00\n"
                                      "sensitivity: restricted\n---\n\nx\n");
  auto deny = confirm_quiet;
  deny["ORVANE_CLI_RESTRICTED_POLICY"] = " DENY ";
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    int code;
    std::string err;
  } cases[] = {
      {asking(), deny, 1, "Error: speaker confirmation is unavailable under the active assistant policy\n"},
      {{"confirm", "--meeting", note.string(), "--save-voice"}, confirm_quiet, 1,
       "Error: --save-voice cannot trust legacy meeting embedding sidecars; omit it and use provenance-bound voice "
       "enrollment\n"},
      // A missing file is not found; no policy is in force to blame.
      {{"confirm", "--meeting", (home.root() / "elsewhere.md").string()}, confirm_quiet, 1,
       "Error: no meeting found matching: " + (home.root() / "elsewhere.md").string() + "\n"},
      {{"confirm", "--meeting", plain.string()}, confirm_quiet, 0,
       "No speaker attributions found in this meeting.\nProcess the meeting with diarization enabled first.\n"},
      // The slug `list` prints names the same note.
      {{"confirm", "--meeting", plain.stem().string()}, confirm_quiet, 0,
       "No speaker attributions found in this meeting.\nProcess the meeting with diarization enabled first.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    const Outcome run = home.run(c.args, c.env);
    EXPECT_EQ(run.code(), c.code);
    EXPECT_EQ(run.err, c.err);
  }
  EXPECT_FALSE(fs::exists(home.data() / "overlays.db"));
}

// The note is saved elsewhere while the question waits: the answer does not count and
// nothing is stored.
TEST_F(ConfirmCommand, ANoteChangedWhileAskingGetsNothing) {
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  auto running = home.start(asking(), confirm_quiet, std::nullopt, false, slave);
  ::close(slave);
  std::string seen;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (seen.find("[Y/n/name]: ") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{running.err, POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    char buffer[512];
    const ssize_t n = ::read(running.err, buffer, sizeof buffer);
    if (n <= 0) break;
    seen.append(buffer, static_cast<std::size_t>(n));
  }
  ASSERT_NE(seen.find("[Y/n/name]: "), std::string::npos) << seen;
  orvane::test_support::write_text(note, std::string(confirm_fixture) + "an edit\n");
  (void)!::write(master, "y\n", 2);
  Outcome run = running.finish();
  ::close(master);
  run.err = seen + run.err;
  EXPECT_EQ(run.code(), 1);
  EXPECT_TRUE(run.err.ends_with("Error: meeting changed or was removed while the command ran\n"))
      << run.err;
  EXPECT_EQ(stored(), std::vector<std::string>{});
}

// Every reader of a note's speakers keeps the name the user confirmed wherever the note
// goes, and says which name it set aside and why, where the name once vanished without
// a word: get, the MCP server's answer, the people graph's commands, research and the
// consistency report, and confirm itself;
// with the note under its own name, renamed in its folder, moved into a subfolder, with
// its meetings folder moved or copied (the original left in place) and the settings
// following, and with its whole home restored into another home, beside the first or on
// another machine where the first is not. An edited copy beside the note under the name
// it was confirmed under is told the name is that note's; an edit of the speaker's own
// line is told the name is set aside.
TEST_F(ConfirmCommand, EveryReaderKeepsTheNameWhereverTheNoteGoes) {
  // The open question is the speaker's: research names who asked it.
  const std::string head =
      "---\ntitle: Call\ntype: meeting\ndate: 2026-03-21T09:00:00+00:00\n"
      "intents:\n- {kind: open-question, what: Is the budget ready?, who: SPEAKER_1, status: open}\n---\n\n"
      "## Transcript\n\n[SPEAKER_0 0:01] hello\n";
  const std::string line = "[SPEAKER_1 0:03] hi there\n";
  const std::string mcp_input =
      R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25",)"
      R"("clientInfo":{"name":"test","version":"1"}}})" "\n"
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"get_meeting","arguments":{"meeting_id":"call"}}})"
      "\n";

  struct Reader {
    std::vector<std::string> args;
    std::string input;
    std::string shows;  // when the name is laid; empty: nothing of the note's own to show
    std::string says;   // when it is set aside: on standard error, or in the MCP answer's speakers_set_aside
    bool whole_library = false;  // reads every note, so a copy beside is not the only one it reads
  };
  const auto readers_of = [&](const fs::path& call, const speakers::overlays::SpeakerConfirmation& c) {
    const std::string notice = speakers::overlays::set_aside_notice(call, c);
    const std::string reason = speakers::overlays::set_aside_reason(c);
    return std::vector<Reader>{
        {{"get", call.string(), "--json"}, "", "\"overlay_applied\": true", "Note: " + notice + "\n"},
        {{"mcp"}, mcp_input, R"({"label":"SPEAKER_1","name":"Bo Chen"})",
         nlohmann::json::array({{{"label", "SPEAKER_1"}, {"name", "Bo Chen"}, {"reason", reason}}}).dump()},
        {{"people"}, "", "bo-chen", call.native() + ": " + notice + "\n", true},
        {{"person", "Bo Chen"}, "", "Profile for Bo Chen", call.native() + ": " + notice + "\n", true},
        {{"commitments"}, "", "", call.native() + ": " + notice + "\n", true},
        {{"research", "budget"}, "", "\"who\": \"Bo Chen\"", call.native() + ": " + notice + "\n", true},
        {{"consistency"}, "", "", call.native() + ": " + notice + "\n", true},
        {{"confirm", "--meeting", call.string()}, "\n\n", "  SPEAKER_1 = Bo Chen (high, Manual) ✓\n",
         "Note: " + reason + "\n"},
    };
  };
  const auto said = [&](const Home& in, const fs::path& call, const Reader& r) {
    // Each note shared under an id of its own: an id that went out for one names it.
    const fs::path selection_path = in.root() / "agent/mcp-selection.json";
    const std::string id = call.filename() == "Call (copy).md" ? "call-copy" : "call";
    agents::pellum_mcp::Selection selection;
    selection.meetings.push_back(call.string());
    selection.ids[call.string()] = id;
    EXPECT_TRUE(agents::pellum_mcp::write_selection_at(selection_path, selection));
    std::string input = r.input;
    base::text::replace_all(input, R"("meeting_id":"call")", R"("meeting_id":")" + id + "\"");
    int fds[2];
    if (::pipe(fds) != 0) return std::string();
    (void)!::write(fds[1], input.data(), input.size());
    ::close(fds[1]);
    auto running = in.start(r.args, {{"PELLUM_MCP_SELECTION", selection_path.string()}}, std::nullopt, false, fds[0]);
    ::close(fds[0]);
    const Outcome run = running.finish();
    EXPECT_EQ(run.code(), 0) << run.err;
    if (r.args[0] != "mcp") return run.out + run.err;
    const auto answer = nlohmann::json::parse(run.out.substr(run.out.find("\n") + 1), nullptr, false);
    return answer["result"]["structuredContent"].dump();
  };
  const auto cp_a = [](const fs::path& from, const fs::path& to) {
    fs::create_directories(to.parent_path());
    test_support::ChildProcess cp({"/bin/cp", "-a", from.string(), to.string()});
    ASSERT_EQ(cp.wait(), 0) << from << " " << to;
  };
  // A home holding what `from` holds, its data folder and meetings copied as `cp -a`
  // copies them, its settings the defaults (the meetings folder in the home).
  const auto restored_from = [&](const Home& from, const fs::path& meetings) {
    auto to = std::make_unique<Home>();
    fs::remove_all(to->data());
    cp_a(from.data(), to->data());
    cp_a(meetings, to->root() / "meetings");
    to->write_config("");
    return to;
  };

  // Each way a note goes from the folder it was confirmed in: where it is read now, and
  // the home that reads it (none: the first).
  struct Place {
    const char* what;
    std::function<fs::path(Home& first, std::unique_ptr<Home>& now, const fs::path& note)> go;
  };
  const Place places[] = {
      {"under its own name", [](Home&, std::unique_ptr<Home>&, const fs::path& note) { return note; }},
      {"renamed in its folder", [](Home&, std::unique_ptr<Home>&, const fs::path& note) {
         fs::rename(note, note.parent_path() / "Call with Bo.md");
         return note.parent_path() / "Call with Bo.md";
       }},
      {"moved into a subfolder", [](Home&, std::unique_ptr<Home>&, const fs::path& note) {
         fs::create_directories(note.parent_path() / "2026");
         fs::rename(note, note.parent_path() / "2026" / "Call with Bo.md");
         return note.parent_path() / "2026" / "Call with Bo.md";
       }},
      {"with the meetings folder moved", [](Home& first, std::unique_ptr<Home>&, const fs::path& note) {
         const fs::path library = first.root() / "Notes" / "meetings";
         fs::create_directories(library.parent_path());
         fs::rename(note.parent_path(), library);
         first.write_config("output_dir = \"" + library.string() + "\"\n");
         return library / note.filename();
       }},
      {"with the meetings folder copied", [&](Home& first, std::unique_ptr<Home>&, const fs::path& note) {
         const fs::path library = first.root() / "meetings2";
         cp_a(note.parent_path(), library);
         first.write_config("output_dir = \"" + library.string() + "\"\n");
         return library / note.filename();
       }},
      {"in a home restored beside the first", [&](Home& first, std::unique_ptr<Home>& now, const fs::path& note) {
         now = restored_from(first, note.parent_path());
         return fs::canonical(now->root() / "meetings") / note.filename();
       }},
      {"in a home restored on another machine", [&](Home& first, std::unique_ptr<Home>& now, const fs::path& note) {
         now = restored_from(first, note.parent_path());
         fs::remove_all(note.parent_path());
         fs::remove_all(first.data());
         return fs::canonical(now->root() / "meetings") / note.filename();
       }},
  };
  for (const Place& place : places) {
    SCOPED_TRACE(place.what);
    Home first;
    const fs::path note_at = fs::canonical(first.meetings_folder()) / "2026-03-21-call.md";
    orvane::test_support::write_text(note_at, head + line);
    ASSERT_EQ(first.run({"confirm", "--meeting", note_at.string(), "--speaker", "SPEAKER_1", "--name", "Bo Chen"},
                        confirm_quiet)
                  .code(),
              0);
    std::unique_ptr<Home> now;
    const fs::path at = place.go(first, now, note_at);
    const Home& reading = now ? *now : first;

    speakers::overlays::SpeakerConfirmation on_lines;
    on_lines.speaker_label = "SPEAKER_1";
    on_lines.name = "Bo Chen";
    on_lines.lines_sha256 = "lines";
    speakers::overlays::SpeakerConfirmation beside = on_lines;
    beside.held_beside = at.filename().string();

    // As it was: every reader lays the name and sets nothing aside.
    for (const Reader& r : readers_of(at, on_lines)) {
      SCOPED_TRACE(r.args[0] + ", unchanged");
      const std::string text = said(reading, at, r);
      if (!r.shows.empty()) { EXPECT_NE(text.find(r.shows), std::string::npos) << text; }
      EXPECT_EQ(text.find("set aside"), std::string::npos) << text;
    }
    // An edited copy beside it. Under the name it was confirmed under, the name is that
    // note's and the copy is told so; renamed, neither note is known by its name and
    // both hold what the name was confirmed on, so the copy has it too.
    const fs::path copy = at.parent_path() / "Call (copy).md";
    orvane::test_support::write_text(copy, head + line + "\nMy own line.\n");
    const bool told = at.filename() == note_at.filename();
    for (const Reader& r : readers_of(copy, beside)) {
      SCOPED_TRACE(r.args[0] + ", a copy beside");
      const std::string text = said(reading, copy, r);
      if (told) {
        EXPECT_NE(text.find(r.says), std::string::npos) << text;
        if (!r.whole_library && !r.shows.empty()) { EXPECT_EQ(text.find(r.shows), std::string::npos) << text; }
      } else {
        if (!r.shows.empty()) { EXPECT_NE(text.find(r.shows), std::string::npos) << text; }
        EXPECT_EQ(text.find("set aside"), std::string::npos) << text;
      }
    }
    fs::remove(copy);
    // The speaker's own line edited: the name is set aside, and said.
    orvane::test_support::write_text(at, head + "[SPEAKER_1 0:03] hi there, all\n");
    for (const Reader& r : readers_of(at, on_lines)) {
      SCOPED_TRACE(r.args[0] + ", the speaker's line edited");
      const std::string text = said(reading, at, r);
      EXPECT_NE(text.find(r.says), std::string::npos) << text;
      if (!r.shows.empty()) { EXPECT_EQ(text.find(r.shows), std::string::npos) << text; }
    }
  }
}

// A two-source recording: the transcript labels its sides SPEAKER_0 and SPEAKER_1 and
// the speaker map is empty. Each side can be named, the name shows in `get`, and
// neither label becomes a contact.
TEST_F(ConfirmCommand, ATwoSourceMeetingsSpeakersCanBeNamed) {
  const fs::path call = note.parent_path() / "2026-03-21-call.md";
  const std::string text =
      "---\ntitle: Call\ntype: meeting\ndate: 2026-03-21T09:00:00+00:00\n---\n\n## Transcript\n\n"
      "[SPEAKER_0 0:01] hello\n[SPEAKER_1 0:03] hi there\n[SPEAKER_0 0:05] shall we start\n";
  orvane::test_support::write_text(call, text);

  Outcome run = home.run({"confirm", "--meeting", call.string(), "--speaker", "SPEAKER_1", "--name", "Bo Chen"},
                         confirm_quiet);
  ASSERT_EQ(run.code(), 0) << run.err;
  EXPECT_EQ(run.err,
            "Confirmed: SPEAKER_1 = Bo Chen (was Low → High)\n\n"
            "Speaker overlay updated: 1/2 speakers confirmed. Meeting markdown was not rewritten.\n");
  EXPECT_EQ(orvane::test_support::read_text(call), text);

  // Asked in turn: an unnamed label is named or skipped, never confirmed as itself; the
  // label named above is not asked again.
  run = with_input({"confirm", "--meeting", call.string()}, "y\n");
  ASSERT_EQ(run.code(), 0) << run.err;
  for (const std::string line : {"  SPEAKER_0 (no name yet) — name? [name/Enter skips]:     → Skipped\n",
                                 "  SPEAKER_1 = Bo Chen (high, Manual) ✓\n", "1/2 speakers confirmed"})
    EXPECT_NE(run.err.find(line), std::string::npos) << line << "\n" << run.err;

  const Outcome got = home.run({"get", "2026-03-21-call", "--json"}, confirm_quiet);
  ASSERT_EQ(got.code(), 0) << got.err;
  const auto view = nlohmann::json::parse(got.out);
  EXPECT_EQ(view["overlay_applied"], true);
  EXPECT_EQ(view["frontmatter"]["speaker_map"],
            nlohmann::json::parse(
                R"([{"speaker_label":"SPEAKER_1","name":"Bo Chen","confidence":"high","source":"manual"}])"));

  const Outcome people = home.run({"people", "--json", "--rebuild"}, confirm_quiet);
  ASSERT_EQ(people.code(), 0) << people.err;
  std::vector<std::string> slugs;
  for (const auto& p : nlohmann::json::parse(people.out)) slugs.push_back(p["slug"]);
  // Ana Lopez is the planning note's confident speaker.
  EXPECT_EQ(slugs, (std::vector<std::string>{"ana-lopez", "bo-chen"})) << people.out;

  // Naming a label in a meeting that has none is refused.
  const fs::path plain = note.parent_path() / "2026-03-22-memo.md";
  orvane::test_support::write_text(plain, "---\ntitle: Memo\ntype: meeting\ndate: 2026-03-22T09:00:00+00:00\n---\n\nx\n");
  run = home.run({"confirm", "--meeting", plain.string(), "--speaker", "SPEAKER_1", "--name", "Bo"}, confirm_quiet);
  EXPECT_EQ(run.code(), 1);
  EXPECT_EQ(run.err,
            "No speaker attributions found in this meeting.\nProcess the meeting with diarization enabled first.\n"
            "Error: Speaker 'SPEAKER_1' not found in speaker_map. Available: none\n");
}

}  // namespace
}  // namespace orvane::cli_app
