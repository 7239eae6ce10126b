// No command's output replaces what the user made: every path the command tree declares
// as one a command writes (a file, or a folder it writes into) is refused, with the
// option, the path and why, when it names a note, a meeting's file, a data file, the
// meetings folder or the data directory, and nothing is written. The rows are the
// tree's own declarations, so an output added later fails here until it has a row; a
// file of the user's own is still replaced as before.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "orvane/cli_tree/parse.hpp"
#include "program.hpp"

namespace orvane::cli_app {
namespace output_targets_test {

namespace fs = std::filesystem;
using testing::Home;
using testing::Outcome;
using testing::slurp;

// "<words> --option" of every argument declared as an output, hidden commands included;
// `folders` gathers those that name a folder.
void declared_outputs(const cli_tree::Command& command, const std::string& words, std::set<std::string>& out,
                      std::set<std::string>& folders) {
  for (const cli_tree::Arg& arg : command.args) {
    if (!arg.has(cli_tree::Rule::Output) && !arg.has(cli_tree::Rule::OutputFolder)) continue;
    const std::string key = words + " " + (arg.positional() ? std::string(arg.value_name) : "--" + std::string(arg.long_name));
    out.insert(key);
    if (arg.has(cli_tree::Rule::OutputFolder)) folders.insert(key);
  }
  for (const cli_tree::Command& sub : command.subcommands)
    declared_outputs(sub, words.empty() ? std::string(sub.name) : words + " " + std::string(sub.name), out, folders);
}

// Options named as outputs are ("-o", "--out", "--output", "--output-…", "--…-output").
void named_like_outputs(const cli_tree::Command& command, const std::string& words, std::set<std::string>& out) {
  for (const cli_tree::Arg& arg : command.args) {
    const std::string_view name = arg.long_name;
    if (arg.short_name == 'o' || name == "out" || name == "output" || name.starts_with("output-") ||
        name.ends_with("-output") || name.ends_with("-out"))
      out.insert(words + " --" + std::string(name));
  }
  for (const cli_tree::Command& sub : command.subcommands)
    named_like_outputs(sub, words.empty() ? std::string(sub.name) : words + " " + std::string(sub.name), out);
}

// A library with one note, its audio, a data file, and a file of the user's own.
struct Library {
  Home home;
  fs::path meetings = home.meetings_folder();
  fs::path note = meetings / "2026-12-29-expenses.md";
  fs::path audio = meetings / "2026-12-29-expenses.wav";
  fs::path data_file = home.data() / "agents.allow";
  fs::path own = home.root() / "mine" / "expenses.csv";
  const std::string note_text =
      "---\ntitle: Expenses\ntype: meeting\ndate: 2026-12-29T09:00:00+00:00\nduration: 5m\n---\n\n## Summary\n\n"
      "We met.\n\n## Transcript\n\n[00:00:01] SPEAKER_0: Receipts.\n";
  Library() {
    fs::create_directories(own.parent_path());
    orvane::test_support::write_text(note, note_text);
    orvane::test_support::write_text(audio, "RIFF");
    orvane::test_support::write_text(data_file, "coach: agent.annotation\n");
    orvane::test_support::write_text(own, "the user's own\n");
  }
  // Every name and byte of the meetings folder, and the data file.
  std::map<std::string, std::string> what_the_user_made() const {
    std::map<std::string, std::string> seen;
    for (const auto& entry : fs::recursive_directory_iterator(meetings))
      seen[entry.path().string()] = entry.is_regular_file() ? slurp(entry.path()) : "";
    seen[data_file.string()] = slurp(data_file);
    return seen;
  }
};

// How each declared output is given; "{}" is the path.
std::map<std::string, std::vector<std::string>> commands(const fs::path& stand_in) {
  const std::string in = stand_in.string();
  return {
      {"export --output", {"export", "--output", "{}"}},
      {"automate --output", {"automate", "weekly-summary", "--output", "{}"}},
      {"autoresearch decode-hints --out", {"autoresearch", "decode-hints", "--corpus", in, "--out", "{}"}},
      {"autoresearch compare-decode-hints --out",
       {"autoresearch", "compare-decode-hints", "--left", in, "--right", in, "--out", "{}"}},
      {"apple-speech benchmark --out", {"apple-speech", "benchmark", "--corpus", in, "--out", "{}"}},
      {"recover-stem --output-dir", {"recover-stem", in, "--output-dir", "{}"}},
      {"import-repair --backup-dir", {"import-repair", "--backup-dir", "{}"}},
  };
}

std::vector<std::string> with(std::vector<std::string> args, const fs::path& target) {
  for (auto& a : args)
    if (a == "{}") a = target.string();
  return args;
}

TEST(OutputTargets, EveryDeclaredOutputRefusesWhatTheUserMade) {
  Library l;
  const auto table = commands(l.own);
  std::set<std::string> declared, folders;
  declared_outputs(cli_tree::Tree::declared().root(), "", declared, folders);
  {
    std::set<std::string> covered;
    for (const auto& [key, _] : table) covered.insert(key);
    EXPECT_EQ(declared, covered) << "an output the command tree declares needs a row here";
    std::set<std::string> named;
    named_like_outputs(cli_tree::Tree::declared().root(), "", named);
    for (const std::string& key : named) EXPECT_TRUE(declared.contains(key)) << key << " is named as an output";
  }

  const auto before = l.what_the_user_made();
  for (const auto& [key, args] : table) {
    const bool folder = folders.contains(key);
    const std::string option = key.substr(key.rfind(' ') + 1);
    const struct {
      std::string what;
      fs::path target;
      std::string why;
      bool place = false;  // one of the two places itself, which a folder output is refused too
    } targets[] = {
        {"a note", l.note, " is a note in your meetings folder (" + l.meetings.string() + ")"},
        {"a note through ..", l.home.root() / "mine" / ".." / "meetings" / l.note.filename(),
         " (that is " + l.note.string() + ") is a note in your meetings folder (" + l.meetings.string() + ")"},
        {"a meeting's audio", l.audio, " is a file in your meetings folder (" + l.meetings.string() + ")"},
        {"a data file", l.data_file, " is a file in Pellum's data directory (" + l.home.data().string() + ")"},
        {"the meetings folder", l.meetings, " is your meetings folder", true},
        {"the data directory", l.home.data(), " is Pellum's data directory", true},
    };
    for (const auto& t : targets) {
      if (folder && !t.place) continue;
      SCOPED_TRACE(key + ": " + t.what);
      const Outcome r = l.home.run(with(args, t.target), {{"SPDLOG_LEVEL", "off"}});
      EXPECT_EQ(r.code(), 1) << r.err;
      EXPECT_TRUE(r.err.starts_with("Error: " + option + " " + t.target.string() + t.why + "; ")) << r.err;
      EXPECT_EQ(l.what_the_user_made(), before);
    }
  }
}

// The reported case, from a working folder, and a file of the user's own, which the
// export replaces as it always did.
TEST(OutputTargets, ExportRefusesANoteAndReplacesTheUsersOwnFile) {
  Library l;
  l.home.run_in(l.home.root() / "mine");
  const Outcome refused = l.home.run({"export", "-o", "../meetings/2026-12-29-expenses.md"}, {{"SPDLOG_LEVEL", "off"}});
  EXPECT_EQ(refused.code(), 1);
  EXPECT_EQ(refused.err, "Error: --output ../meetings/2026-12-29-expenses.md (that is " + l.note.string() +
                             ") is a note in your meetings folder (" + l.meetings.string() +
                             "); a command's output never replaces it. Choose another path.\n")
      << refused.err;
  EXPECT_EQ(slurp(l.note), l.note_text);

  const Outcome replaced = l.home.run({"export", "-o", "expenses.csv"}, {{"SPDLOG_LEVEL", "off"}});
  EXPECT_EQ(replaced.code(), 0) << replaced.err;
  EXPECT_TRUE(slurp(l.own).starts_with("date,title,type,duration,path")) << slurp(l.own);
  EXPECT_EQ(slurp(l.note), l.note_text);
}

// What `automate` writes beside its artifact is held to the same rule: a record whose
// name is a meeting's file is refused before the digest is written.
TEST(OutputTargets, AutomateRefusesAFileBesideItsOutput) {
  Library l;
  const fs::path sidecar = l.meetings / "2026-12-29-expenses.json";
  orvane::test_support::write_text(sidecar, "{\"kept\": true}\n");
  const fs::path artifact = l.meetings / "2026-12-29-expenses.txt";
  const Outcome r = l.home.run({"automate", "weekly-summary", "-o", artifact.string()}, {{"SPDLOG_LEVEL", "off"}});
  EXPECT_EQ(r.code(), 1);
  EXPECT_TRUE(r.err.starts_with("Error: " + sidecar.string() + " is a file in your meetings folder")) << r.err;
  EXPECT_EQ(slurp(sidecar), "{\"kept\": true}\n");
  EXPECT_FALSE(fs::exists(artifact));
}

}  // namespace output_targets_test
}  // namespace orvane::cli_app
