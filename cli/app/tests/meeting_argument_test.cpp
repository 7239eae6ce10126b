// Every command that takes a meeting reads it by one rule: a slug, a part of one
// stem, a note's file name (from any working folder) or a path in the meetings folder
// names one note; a word that names several is refused with each listed; a name that
// names none says so. The commands are the ones the command tree declares as taking a
// meeting, so one added later fails here until it has a row.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "orvane/cli_tree/parse.hpp"
#include "program.hpp"

namespace orvane::cli_app {
namespace {

namespace fs = std::filesystem;
using testing::Home;
using testing::Outcome;

// Every argument the command tree declares as naming a meeting, as "<words> --option"
// or "<words> <VALUE>" ("[VALUE]" when it may be left out), hidden commands included.
void declared_meeting_arguments(const cli_tree::Command& command, const std::string& words, std::set<std::string>& out) {
  for (const cli_tree::Arg& arg : command.args) {
    if (!arg.has(cli_tree::Rule::Meeting)) continue;
    const std::string value(arg.value_name);
    const std::string shown = !arg.positional()                   ? "--" + std::string(arg.long_name)
                              : arg.has(cli_tree::Rule::Required) ? "<" + value + ">"
                                                                  : "[" + value + "]";
    out.insert(words + " " + shown);
  }
  for (const cli_tree::Command& sub : command.subcommands)
    declared_meeting_arguments(sub, words.empty() ? std::string(sub.name) : words + " " + std::string(sub.name), out);
}

std::string note_text(const std::string& title, const std::string& extra, const std::string& transcript) {
  return "---\ntitle: " + title + "\ntype: meeting\ndate: 2026-03-16T09:00:00+00:00\nduration: 5m\n" + extra +
         "---\n\n## Summary\n\nWe met.\n\n## Transcript\n\n" + transcript;
}

// One budget note that every command can tell from the others (an attendee, an action,
// a speaker, a repeated line), two pricing meetings, and a memo that shares a file
// name with a meeting, as names were given before they were unique.
struct Library {
  Home home;
  fs::path meetings = home.root() / "meetings";
  fs::path budget = meetings / "2026-03-16-budget.md";
  Library() {
    fs::create_directories(meetings / "memos");
    home.write_config("output_dir = \"" + meetings.string() + "\"\n[knowledge]\nenabled = true\npath = \"" +
                      (home.root() / "knowledge").string() + "\"\n");
    fs::create_directories(home.root() / "knowledge");
    std::string loop;
    for (int i = 1; i <= 12; ++i) loop += "[00:00:" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "] SPEAKER_0: Thank you.\n";
    std::ofstream(budget) << note_text("Budget",
                                       "attendees: [Maren Holt]\naction_items:\n"
                                       "- {assignee: Maren Holt, task: Send the budget, status: open}\n"
                                       "speaker_map:\n- speaker_label: SPEAKER_0\n  name: Maren Holt\n"
                                       "  confidence: low\n  source: llm\n",
                                       loop);
    std::ofstream(meetings / "2026-03-17-pricing.md") << note_text("Pricing", "", "[00:00:01] SPEAKER_0: Price.\n");
    std::ofstream(meetings / "2026-03-16-pricing-review.md") << note_text("Pricing review", "", "x\n");
    std::ofstream(meetings / "memos" / "2026-03-17-pricing.md") << note_text("Pricing", "", "memo\n");
    std::ofstream(home.data() / "agents.allow") << "coach: agent.annotation\n";
    // A file of the budget note's name in the working folder, outside the library.
    std::ofstream(home.root() / "2026-03-16-budget.md") << "not a note\n";
    home.run_in(home.root());
  }
};

struct MeetingCommand {
  std::vector<std::string> args;  // "{}" is the meeting
  // The command acted on the budget note, by what it printed or did.
  std::function<bool(const Outcome&, const Library&)> named;
  std::string not_found = "no meeting found matching: ";
  bool json_refusal = false;  // refusals are a JSON body on standard error
};

bool said(const Outcome& r, const std::string& text) {
  return r.out.find(text) != std::string::npos || r.err.find(text) != std::string::npos;
}

std::map<std::string, MeetingCommand> commands() {
  const auto canonical = [](const Library& l) { return fs::canonical(l.budget).string(); };
  return {
      {"get <SLUG>", {{"get", "{}"}, [](auto& r, auto&) { return said(r, "title: Budget\n"); },
                      "no meeting found matching slug or path: "}},
      {"delete <MEETING>", {{"delete", "{}"}, [](auto& r, auto& l) { return r.code() == 0 && !fs::exists(l.budget); }}},
      {"confirm --meeting", {{"confirm", "--meeting", "{}"},
                             [](auto& r, auto&) { return said(r, "Speaker attributions for: Budget\n"); }}},
      {"clean <MEETING>", {{"clean", "{}"}, [](auto& r, auto&) { return said(r, "2026-03-16-budget.md — would remove"); }}},
      {"redo-speaker-mapping <MEETING>",
       {{"redo-speaker-mapping", "{}"}, [=](auto& r, auto& l) { return said(r, "Meeting: " + canonical(l) + "\n"); }}},
      // No model answers here: what shows the note was chosen is the model being asked.
      {"resummarize <MEETING>", {{"resummarize", "{}"},
                                 [](auto& r, auto&) { return said(r, "Running the summarization model"); },
                                 "no meeting or memo found matching: "}},
      {"note --meeting", {{"note", "follow up", "--meeting", "{}"},
                          [=](auto& r, auto& l) { return said(r, "Note added to " + canonical(l) + "\n"); }}},
      {"automations payload --meeting",
       {{"automations", "payload", "--meeting", "{}"}, [](auto& r, auto&) { return said(r, "\"title\": \"Budget\""); }}},
      // With no webhook the test stops once the meeting is chosen and admitted.
      {"automations test --meeting",
       {{"automations", "test", "--meeting", "{}"}, [](auto& r, auto&) { return said(r, "no webhooks yet"); }}},
      {"vocabulary suggest <MEETING>",
       {{"vocabulary", "suggest", "{}"}, [](auto& r, auto&) { return said(r, "Maren Holt [person]"); },
        "no meeting found matching slug or path: "}},
      {"ingest [PATH]", {{"ingest", "{}", "--dry-run"}, [](auto& r, auto&) { return said(r, "fact(s) for: Maren Holt"); }}},
      {"agent-annotate --meeting-path",
       {{"agent-annotate", "--agent-id", "coach", "--body", "b", "--meeting-path", "{}"},
        [=](auto& r, auto& l) { return said(r, "\"meeting_path\": \"" + canonical(l) + "\""); },
        "no meeting found matching: ", true}},
  };
}

TEST(MeetingArgument, EveryCommandReadsItByOneRule) {
  const auto table = commands();
  // Every argument the command tree declares as a meeting has its row.
  {
    std::set<std::string> found;
    declared_meeting_arguments(cli_tree::Tree::declared().root(), "", found);
    std::set<std::string> covered;
    for (const auto& [key, _] : table) covered.insert(key);
    EXPECT_EQ(found, covered) << "a command that takes a meeting needs a row here";
  }

  const struct {
    std::string what;
    std::function<std::string(Library&)> arg;
    bool names_budget;
    std::function<std::string(const Library&)> error;  // when it names no one note
  } cases[] = {
      {"its slug", [](auto&) { return "2026-03-16-budget"; }, true, {}},
      {"a part of its stem", [](auto&) { return "budg"; }, true, {}},
      {"its path", [](const Library& l) { return l.budget.string(); }, true, {}},
      // The form the clash listing shows: relative to the meetings folder, not to the working one.
      {"its path in the meetings folder",
       [](Library& l) {
         const fs::path moved = l.meetings / "memos" / l.budget.filename();
         fs::rename(l.budget, moved);
         l.budget = moved;
         return "memos/" + moved.filename().string();
       },
       true, {}},
      // The working folder holds a stranger of that name; the library's note is meant.
      {"its file name", [](auto&) { return "2026-03-16-budget.md"; }, true, {}},
      {"a word several stems hold", [](auto&) { return "pricing"; }, false,
       [](const Library& l) {
         const std::string m = fs::canonical(l.meetings).string();
         return "pricing names 3 meetings; give the full file name or path of one:\n  " + m +
                "/2026-03-16-pricing-review.md\n  " + m + "/2026-03-17-pricing.md\n  " + m + "/memos/2026-03-17-pricing.md";
       }},
      {"a file name two notes share", [](auto&) { return "2026-03-17-pricing.md"; }, false,
       [](const Library& l) {
         const std::string m = fs::canonical(l.meetings).string();
         return "2026-03-17-pricing.md names 2 meetings; give the path of one:\n  " + m + "/2026-03-17-pricing.md\n  " +
                m + "/memos/2026-03-17-pricing.md";
       }},
      {"a word no note holds", [](auto&) { return "zeppelin"; }, false, {}},
  };
  for (const auto& [key, command] : table) {
    for (const auto& c : cases) {
      SCOPED_TRACE(key + " with " + c.what);
      Library library;
      const std::string arg = c.arg(library);
      std::vector<std::string> args = command.args;
      for (auto& word : args)
        if (word == "{}") word = arg;
      const Outcome r = library.home.run(args, {{"SPDLOG_LEVEL", "off"}});
      if (c.names_budget) {
        EXPECT_TRUE(command.named(r, library)) << "status " << r.code() << "\n" << r.out << r.err;
        continue;
      }
      EXPECT_NE(r.code(), 0) << r.out << r.err;
      const std::string error = c.error ? c.error(library) : command.not_found + arg;
      // A JSON body carries the message's first line; the other lines are escaped in it.
      const std::string expected = command.json_refusal ? error.substr(0, error.find('\n')) : "Error: " + error + "\n";
      EXPECT_NE(r.err.find(expected), std::string::npos) << r.err;
      EXPECT_EQ(testing::slurp(library.budget).find("follow up"), std::string::npos);
      EXPECT_TRUE(fs::exists(library.budget));
    }
  }
}

}  // namespace
}  // namespace orvane::cli_app
