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

#include "orvane/base/path_variables.hpp"
#include "orvane/cli_tree/parse.hpp"
#include "orvane/config/path_settings.hpp"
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
    const std::string in_data = " is in Pellum's data directory (" + l.home.data().string() + ")";
    const std::string in_meetings = " is in your meetings folder (" + l.meetings.string() + ")";
    const struct {
      std::string what;
      fs::path target;
      std::string why;
      bool folder_too = false;  // a folder output is refused there too
    } targets[] = {
        {"a note", l.note, " is a note in your meetings folder (" + l.meetings.string() + ")"},
        {"a note through ..", l.home.root() / "mine" / ".." / "meetings" / l.note.filename(),
         " (that is " + l.note.string() + ") is a note in your meetings folder (" + l.meetings.string() + ")"},
        {"a meeting's audio", l.audio, " is a file in your meetings folder (" + l.meetings.string() + ")"},
        {"a data file", l.data_file, " is a file in Pellum's data directory (" + l.home.data().string() + ")"},
        // A new file there is a setting read at the next start (mic_mute mutes the next
        // recording), a new one in the library a note.
        {"a new file in the data directory", l.home.data() / "mic_mute", in_data, true},
        {"a new note in the meetings folder", l.meetings / "new.md", in_meetings, true},
        {"a new file in a folder of the meetings folder not made yet", l.meetings / "2027" / "new.csv", in_meetings,
         true},
        {"the meetings folder", l.meetings, " is your meetings folder", true},
        {"the data directory", l.home.data(), " is Pellum's data directory", true},
    };
    for (const auto& t : targets) {
      if (folder && !t.folder_too) continue;
      SCOPED_TRACE(key + ": " + t.what);
      const bool there = fs::exists(t.target);
      const Outcome r = l.home.run(with(args, t.target), {{"SPDLOG_LEVEL", "off"}});
      EXPECT_EQ(r.code(), 1) << r.err;
      EXPECT_TRUE(r.err.starts_with("Error: " + option + " " + t.target.string() + t.why + "; ")) << r.err;
      EXPECT_EQ(l.what_the_user_made(), before);
      EXPECT_EQ(fs::exists(t.target), there);
    }
  }
}

// Every path setting the schema declares is either a place Pellum writes into or reads
// its models from, or a folder of the user's own (audio may come from it, or work is done
// in it); a setting added later fails here until it has a row. An output into a place a
// setting names, new or not, is refused with the place's name; into the others it is
// written as asked.
TEST(OutputTargets, EveryPlaceASettingNamesForPellumToWriteIsRefused) {
  struct Row {
    std::string key;
    std::string name;  // empty: not a place Pellum writes into
    std::string inside = "";  // the owned folder within the setting's value
    bool file = false;
  };
  const std::vector<Row> rows = {
      {"output_dir", "your meetings folder"},
      {"daily_notes.path", "your daily notes folder"},
      {"knowledge.path", "your knowledge folder"},
      {"vault.path", "your vault's meetings folder", "areas/meetings"},
      {"dictation.destination_file", "the file dictation writes into", "", true},
      {"transcription.model_path", "your transcription models folder"},
      {"transcription.sherpa_model_dir", "your sherpa model folder"},
      {"diarization.model_path", "your speaker models folder"},
      {"watch.paths[]", ""},
      {"mobile_capture.inbox", ""},
      {"security.allowed_audio_dirs[]", ""},
      {"voice_live.delegate_cwd", ""},
  };
  {
    std::set<std::string> declared, covered;
    for (const std::string& key : config::path_setting_keys()) declared.insert(key);
    for (const Row& row : rows) covered.insert(row.key);
    EXPECT_EQ(declared, covered) << "a path setting the schema declares needs a row here";
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.key);
    Library l;
    const bool list = row.key.ends_with("[]");
    const std::string key = list ? row.key.substr(0, row.key.size() - 2) : row.key;
    const fs::path value = l.home.root() / "set" / (row.file ? "dictated.md" : "folder");
    const std::string written = list ? "[\"" + value.string() + "\"]" : "\"" + value.string() + "\"";
    const auto dot = key.rfind('.');
    std::string settings = "output_dir = \"" + l.meetings.string() + "\"\n";
    if (key == "output_dir")
      settings = "output_dir = " + written + "\n";
    else
      settings += "[" + key.substr(0, dot) + "]\n" + key.substr(dot + 1) + " = " + written + "\n";
    l.home.write_config(settings);
    const fs::path place = row.inside.empty() ? value : value / row.inside;
    fs::create_directories(row.file ? value.parent_path() : place);
    const fs::path target = row.file ? place : place / "export.csv";
    const Outcome r = l.home.run({"export", "-o", target.string()}, {{"SPDLOG_LEVEL", "off"}});
    if (row.name.empty()) {
      EXPECT_EQ(r.code(), 0) << r.err;
      EXPECT_TRUE(fs::exists(target));
      continue;
    }
    EXPECT_EQ(r.code(), 1) << r.err;
    const std::string why = row.file ? " is " + row.name + "; a command's output never replaces it."
                                     : " is in " + row.name + " (" + place.string() + "); a command's output never "
                                       "goes there.";
    EXPECT_EQ(r.err, "Error: --output " + target.string() + why + " Choose another path.\n");
    EXPECT_FALSE(fs::exists(target));
    // Beside the place, the folder or the vault it is in, the user's own.
    const fs::path beside = value.parent_path() / "beside.csv";
    const Outcome allowed = l.home.run({"export", "-o", beside.string()}, {{"SPDLOG_LEVEL", "off"}});
    EXPECT_EQ(allowed.code(), 0) << allowed.err;
    if (!row.inside.empty()) {
      const Outcome in_vault = l.home.run({"export", "-o", (value / "report.csv").string()}, {{"SPDLOG_LEVEL", "off"}});
      EXPECT_EQ(in_vault.code(), 0) << in_vault.err;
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
// name is the file dictation writes into is refused before the digest is written.
TEST(OutputTargets, AutomateRefusesAFileBesideItsOutput) {
  Library l;
  const fs::path dictated = l.home.root() / "mine" / "expenses.json";
  l.home.write_config("output_dir = \"" + l.meetings.string() + "\"\n[dictation]\ndestination_file = \"" +
                      dictated.string() + "\"\n");
  const fs::path artifact = l.home.root() / "mine" / "expenses.txt";
  const Outcome r = l.home.run({"automate", "weekly-summary", "-o", artifact.string()}, {{"SPDLOG_LEVEL", "off"}});
  EXPECT_EQ(r.code(), 1);
  EXPECT_EQ(r.err, "Error: " + dictated.string() +
                       " is the file dictation writes into; a command's output never replaces it. Choose another path.\n");
  EXPECT_FALSE(fs::exists(dictated));
  EXPECT_FALSE(fs::exists(artifact));
}

// What `automate` writes beside the artifact it was named (its record, its delivery
// draft) replaces only what a run for that artifact wrote there: a file of the user's
// under one of those names stays as it was and nothing is written. A run again over its
// own earlier files, named as before (from a working folder too), goes ahead.
TEST(OutputTargets, AutomateNeverReplacesAFileBesideItsOutputThatItDidNotWrite) {
  Library l;
  const fs::path own = l.home.root() / "mine";
  const fs::path artifact = own / "report.md";
  const struct {
    std::string what;
    std::vector<std::string> target;
    fs::path beside;
    std::string name;
  } rows[] = {
      {"its record", {}, own / "report.json", "record"},
      {"its Slack draft", {"--delivery-target", "slack-json"}, own / "report.delivery.json", "delivery draft"},
      {"its e-mail draft", {"--delivery-target", "email-markdown"}, own / "report.delivery.md", "delivery draft"},
  };
  const auto clear = [&] {
    for (const char* name : {"report.md", "report.json", "report.delivery.json", "report.delivery.md"})
      fs::remove(own / name);
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    clear();
    const std::string users = row.beside.extension() == ".md" ? "my own notes\n" : "{\"mine\": true}\n";
    orvane::test_support::write_text(row.beside, users);
    std::vector<std::string> args = {"automate", "weekly-summary", "-o", artifact.string()};
    args.insert(args.end(), row.target.begin(), row.target.end());
    const Outcome refused = l.home.run(args, {{"SPDLOG_LEVEL", "off"}});
    EXPECT_EQ(refused.code(), 1);
    EXPECT_EQ(refused.err, "Error: " + row.beside.string() + " is already there and is not what a run for " +
                               artifact.string() + " wrote: the run writes its " + row.name +
                               " there and never replaces a file you did not name. Choose another --output.\n");
    EXPECT_EQ(slurp(row.beside), users);
    EXPECT_FALSE(fs::exists(artifact));

    clear();
    for (const bool relative : {false, false, true, true}) {
      l.home.run_in(relative ? std::optional(own) : std::nullopt);
      std::vector<std::string> again = args;
      if (relative) again[3] = "report.md";
      const Outcome ran = l.home.run(again, {{"SPDLOG_LEVEL", "off"}});
      EXPECT_EQ(ran.code(), 0) << ran.err;
      EXPECT_NE(slurp(row.beside), users);
    }
    l.home.run_in(std::nullopt);
  }
}

// No output replaces a file Pellum reads, wherever it lies and whatever it is called:
// the settings file (named by ORVANE_CONFIG_PATH, at the default place of the command
// line, the desktop program's, or a hard link to it), the file of meetings shared with AI
// tools (named or at its default place), a model in each folder models are read from,
// the log of summary usage, and a file of the state home or of the command line's default
// data directory. Every declared output, of a file or of a folder, is refused there, and
// the file stays as it was. The rows take in every path variable, so one added later
// fails here until it has a row; a file of the user's in the home stays theirs to replace.
TEST(OutputTargets, NoOutputReplacesAFilePellumReads) {
  Home home;
  const fs::path root = home.root();
  const fs::path meetings = root / "meetings";
  fs::create_directories(meetings);
  const std::string settings = "output_dir = \"" + meetings.string() + "\"\n[transcription]\nmodel_path = \"" +
                               (root / "models").string() + "\"\nsherpa_model_dir = \"" + (root / "sherpa").string() +
                               "\"\n[diarization]\nmodel_path = \"" + (root / "speakers").string() + "\"\n";
  for (const fs::path& file : {home.config(), root / ".config" / "orvane" / "config.toml",
                               root / "xdg" / "orvane" / "config.toml", root / ".pellum" / "config.toml"}) {
    fs::create_directories(file.parent_path());
    orvane::test_support::write_text(file, settings);
  }
  // Known by its device and inode, whatever its name.
  fs::create_hard_link(home.config(), root / "hard-link.toml");
  struct Row {
    std::string what;
    fs::path file;
    std::map<std::string, std::string> env;
    std::string name;    // the place's name; empty: the user's file, written
    fs::path folder{};   // the folder place the file is in, a folder output's target
    std::string variable{};  // the path variable the row is for
  };
  const Row rows[] = {
      {"the settings file ORVANE_CONFIG_PATH names", home.config(), {}, "your settings file", {}, "ORVANE_CONFIG_PATH"},
      {"a hard link to the settings file", root / "hard-link.toml", {}, "your settings file"},
      {"the settings file of a pellum no variable points elsewhere", root / ".config" / "orvane" / "config.toml",
       {{"ORVANE_CONFIG_PATH", ""}, {"XDG_CONFIG_HOME", ""}}, "your settings file"},
      {"the settings file in the folder XDG_CONFIG_HOME names", root / "xdg" / "orvane" / "config.toml",
       {{"ORVANE_CONFIG_PATH", ""}, {"XDG_CONFIG_HOME", (root / "xdg").string()}}, "your settings file", {},
       "XDG_CONFIG_HOME"},
      {"the command line's default settings file while another is read", root / ".config" / "orvane" / "config.toml",
       {{"XDG_CONFIG_HOME", ""}}, "the command line's default settings file"},
      {"the desktop program's settings file", root / ".pellum" / "config.toml", {},
       "the desktop program's settings file"},
      {"the selection file PELLUM_MCP_SELECTION names", root / "shared" / "selection.json",
       {{"PELLUM_MCP_SELECTION", (root / "shared" / "selection.json").string()}},
       "the file of meetings shared with AI tools", {}, "PELLUM_MCP_SELECTION"},
      {"the selection file at its default place", root / ".pellum" / "mcp-selection.json",
       {{"PELLUM_MCP_SELECTION", ""}}, "the file of meetings shared with AI tools"},
      {"the log of summary usage beside the settings file", root / "summary-usage.jsonl", {},
       "the log of summary usage"},
      {"a model of the transcription models folder", root / "models" / "ggml-small.bin", {},
       "your transcription models folder", root / "models"},
      {"a model of the sherpa model folder", root / "sherpa" / "model.onnx", {}, "your sherpa model folder",
       root / "sherpa"},
      {"a model of the folder ORVANE_SHERPA_MODEL_DIR names", root / "sherpa-named" / "model.onnx",
       {{"ORVANE_SHERPA_MODEL_DIR", (root / "sherpa-named").string()}}, "your sherpa model folder",
       root / "sherpa-named", "ORVANE_SHERPA_MODEL_DIR"},
      {"a model of the speaker models folder", root / "speakers" / "segmentation.onnx", {},
       "your speaker models folder", root / "speakers"},
      {"a file of the data directory ORVANE_DATA_DIR names", home.data() / "vocabulary.toml", {},
       "Pellum's data directory", home.data(), "ORVANE_DATA_DIR"},
      {"a file of the state home", root / "state" / "overlays.db", {{"ORVANE_HOME", (root / "state").string()}},
       "Pellum's state home", root / "state"},
      {"a template of the command line's default data directory", root / ".orvane" / "templates" / "standup.md", {},
       "the command line's default data directory", root / ".orvane"},
      {"a file of the user's in the home", root / "mine.csv", {}, "", {}, "HOME"},
  };
  {
    std::set<std::string> declared, covered;
    for (const auto& variable : base::path_variables) declared.insert(std::string(variable.name));
    for (const Row& row : rows)
      if (!row.variable.empty()) covered.insert(row.variable);
    EXPECT_EQ(declared, covered) << "a path variable needs a row here";
  }
  std::set<std::string> declared, folders;
  declared_outputs(cli_tree::Tree::declared().root(), "", declared, folders);
  const auto table = commands(root / "mine.csv");
  for (const Row& row : rows) {
    for (const auto& [key, args] : table) {
      const bool folder = folders.contains(key);
      if (row.name.empty() && folder) continue;
      SCOPED_TRACE(key + ": " + row.what);
      if (!fs::exists(row.file)) {
        fs::create_directories(row.file.parent_path());
        orvane::test_support::write_text(row.file, row.file.extension() == ".toml" ? settings : "kept as it was\n");
      }
      const std::string before = slurp(row.file);
      // A folder output is given the folder place itself where there is one.
      const bool at_folder = folder && !row.folder.empty();
      const fs::path target = at_folder ? row.folder : row.file;
      auto env = row.env;
      env["SPDLOG_LEVEL"] = "off";
      const Outcome r = home.run(with(args, target), env);
      if (row.name.empty()) {
        EXPECT_EQ(r.code(), 0) << r.err;
        fs::remove(row.file);
        continue;
      }
      const std::string why = row.folder.empty() || at_folder
                                  ? " is " + row.name
                                  : " is a file in " + row.name + " (" + row.folder.string() + ")";
      const std::string option = key.substr(key.rfind(' ') + 1);
      EXPECT_EQ(r.code(), 1) << r.err;
      EXPECT_TRUE(r.err.starts_with("Error: " + option + " " + target.string() + why + "; ")) << r.err;
      EXPECT_EQ(slurp(row.file), before);
    }
  }
}

// Every setting the schema declares for a command Pellum runs (the post_record hook, an
// agent program, a helper binary, an MCP server's command): no output replaces a file
// the command runs or names, however its text spells it: its path, a path from the home
// ("~/" or $HOME), a bare name the search path finds, a shell command with the file as a
// word, a script a shell is handed (`sh -c '~/…'`), a path after a `cd … &&`, a path
// from a variable of the environment ($XDG_CONFIG_HOME, ${VAR}, quoted for the shell it
// is handed to or not), a path relative to the home the command runs in; the file stays
// as it was. A command setting added later fails here until it has a row.
TEST(OutputTargets, NoOutputReplacesAFileASettingsCommandRuns) {
  Home home;
  const fs::path root = home.root();
  const fs::path meetings = root / "meetings";
  fs::create_directories(meetings);
  const fs::path script = root / "hooks" / "notify.sh";
  const fs::path on_path = root / "bin" / "pellum-notify";
  const std::string script_text = "#!/bin/sh\necho \"$1\"\n";
  for (const fs::path& file : {script, on_path}) {
    fs::create_directories(file.parent_path());
    orvane::test_support::write_text(file, script_text);
    fs::permissions(file, fs::perms(0755));
  }
  struct Row {
    std::string key;
    std::string settings;  // "{}" is the command
  };
  const std::vector<Row> rows = {
      {"hooks.post_record", "[hooks]\npost_record = {}\n"},
      {"dictation.destination_command", "[dictation]\ndestination_command = {}\n"},
      {"summarization.agent_command", "[summarization]\nagent_command = {}\n"},
      {"knowledge.agent_command", "[knowledge]\nagent_command = {}\n"},
      {"transcription.parakeet_binary", "[transcription]\nparakeet_binary = {}\n"},
      {"voice_live.mcp_servers[].command", "[[voice_live.mcp_servers]]\nname = \"notes\"\ncommand = {}\n"},
  };
  // The command as a TOML basic string.
  const auto quoted = [](const std::string& command) {
    std::string text = "\"";
    for (const char c : command) {
      if (c == '"' || c == '\\') text += '\\';
      text += c;
    }
    return text + "\"";
  };
  {
    std::set<std::string> declared, covered;
    for (const std::string& key : config::command_setting_keys()) declared.insert(key);
    for (const Row& row : rows) covered.insert(row.key);
    EXPECT_EQ(declared, covered) << "a command setting the schema declares needs a row here";
  }
  const struct {
    std::string what;
    std::string command;
    fs::path runs;
  } forms[] = {
      {"its path", script.string(), script},
      {"a path from the home", "~/hooks/notify.sh", script},
      {"a bare name the search path finds", "pellum-notify", on_path},
      {"a shell command with the file as a word", "sh \"" + script.string() + "\" --quiet", script},
      {"a path from the home's variable", "\"${HOME}\"/hooks/notify.sh", script},
      {"a script sh is handed, from the home", "sh -c '~/hooks/notify.sh'", script},
      {"a path after cd", "cd ~/hooks && ./notify.sh", script},
      {"a path after cd, in a script sh is handed", "sh -c \"cd '$HOME/hooks' && ./notify.sh\"", script},
      {"a path from a variable of the environment", "$XDG_CONFIG_HOME/notify.sh", script},
      {"a path from a variable, quoted for the shell it is handed to", "sh -c '${XDG_CONFIG_HOME}/notify.sh'", script},
      {"a path from a variable that is not set, by its default", "${PELLUM_UNSET:-" + (root / "hooks").string() + "}/notify.sh",
       script},
      {"a path relative to the home it runs in", "sh hooks/notify.sh", script},
  };
  const std::map<std::string, std::string> env = {{"SPDLOG_LEVEL", "off"},
                                                  {"PATH", (root / "bin").string() + ":/usr/bin:/bin"},
                                                  {"XDG_CONFIG_HOME", (root / "hooks").string()}};
  for (const Row& row : rows) {
    std::string shown = row.key;
    if (const auto list = shown.find("[]"); list != std::string::npos) shown.replace(list, 2, "[0]");
    for (const auto& form : forms) {
      std::string settings = row.settings;
      settings.replace(settings.find("{}"), 2, quoted(form.command));
      home.write_config("output_dir = \"" + meetings.string() + "\"\n" + settings);
      for (const std::vector<std::string>& args :
           {std::vector<std::string>{"export", "-o"}, std::vector<std::string>{"automate", "weekly-summary", "-o"}}) {
        SCOPED_TRACE(row.key + ", " + form.what + ": " + args.front());
        std::vector<std::string> run = args;
        run.push_back(form.runs.string());
        const Outcome r = home.run(run, env);
        EXPECT_EQ(r.code(), 1) << r.err;
        EXPECT_EQ(r.err, "Error: --output " + form.runs.string() + " is a file the command in your " + shown +
                             " setting uses; a command's output never replaces it. Choose another path.\n");
        EXPECT_EQ(slurp(form.runs), script_text);
        EXPECT_FALSE(fs::exists(fs::path(form.runs).replace_extension("json")));
      }
    }
  }
  // A file beside the script is the user's.
  home.write_config("output_dir = \"" + meetings.string() + "\"\n[hooks]\npost_record = " + quoted(script.string()) + "\n");
  const Outcome beside = home.run({"export", "-o", (root / "hooks" / "export.csv").string()}, env);
  EXPECT_EQ(beside.code(), 0) << beside.err;
}

}  // namespace output_targets_test
}  // namespace orvane::cli_app
