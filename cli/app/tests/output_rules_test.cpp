// No command writes colour or terminal controls into a pipe or a file: every command
// the program's help lists is run with both streams piped, then with standard output
// on a terminal and standard error piped, then the other way round, and the piped
// stream must hold plain text (line feeds and tabs the only controls). A command added
// later fails here until it has a row.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "help_commands.hpp"
#include "orvane/speakers/diarize_models.hpp"
#include "program.hpp"

namespace orvane::cli_app {
namespace {

namespace fs = std::filesystem;
using testing::Home;
using testing::Outcome;

// The first terminal control in `text`, or nothing: C0 controls but line feed and tab,
// DEL, and the C1 controls as UTF-8 (U+0080..U+009F).
std::optional<std::size_t> control_at(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7f) return i;
    if (c == 0xc2 && i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xe0) == 0x80) return i;
  }
  return std::nullopt;
}

std::string around(const std::string& text, std::size_t at) {
  const std::size_t from = at < 40 ? 0 : at - 40;
  std::string shown;
  for (char c : text.substr(from, 80)) {
    const auto u = static_cast<unsigned char>(c);
    shown += u < 0x20 || u == 0x7f ? "\\x" + std::string(1, "0123456789abcdef"[u >> 4]) + "0123456789abcdef"[u & 15]
                                   : std::string(1, c);
  }
  return shown;
}

// A library with one note, a name, stand-in speaker models and a meeting to name.
struct Fixture {
  Home home;
  fs::path meetings = home.root() / "meetings";
  fs::path note = meetings / "2026-03-16-budget.md";
  int busy_port = 0;
  int busy_socket = -1;
  Fixture() {
    fs::create_directories(meetings);
    home.write_config("output_dir = \"" + meetings.string() + "\"\n[identity]\nname = \"Ada\"\n");
    std::ofstream(note) << "---\ntitle: Budget\ntype: meeting\ndate: 2026-03-16T09:00:00+00:00\nduration: 5m\n"
                           "attendees: [Maren Holt]\naction_items:\n- {assignee: Maren Holt, task: Send it, status: open}\n"
                           "speaker_map:\n- speaker_label: SPEAKER_0\n  name: Maren Holt\n  confidence: low\n"
                           "  source: llm\n---\n\n## Summary\n\nWe met.\n\n## Transcript\n\n"
                           "[00:00:01] SPEAKER_0: Kestrel Way. Kestrel Way.\n";
    const fs::path models = home.data() / "models" / "diarization";
    fs::create_directories(models);
    for (const char* name : {"segmentation-3.0.onnx", "wespeaker_en_voxceleb_CAM++.onnx"}) {
      { std::ofstream(models / name, std::ios::binary).put('\0'); }
      fs::resize_file(models / name, speakers::diarize::model_file_min_bytes);
    }
    // A port already taken, so the dashboard says so at once instead of serving.
    busy_socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(busy_socket, reinterpret_cast<sockaddr*>(&address), length) == 0 && ::listen(busy_socket, 1) == 0 &&
        ::getsockname(busy_socket, reinterpret_cast<sockaddr*>(&address), &length) == 0)
      busy_port = ntohs(address.sin_port);
  }
  ~Fixture() { ::close(busy_socket); }
};

// What each command is run with after its words: something it does in a fresh home
// without a microphone, a model or a network, and ends by itself.
std::map<std::string, std::vector<std::string>> invocations(const Fixture& f) {
  const std::string note = f.note.string();
  const std::string missing = (f.home.root() / "missing.wav").string();
  return {
      {"recover-stem", {missing, "--output-dir", f.home.root().string()}},
      {"record", {}},
      {"mic-toggle", {}},
      {"note", {"follow up", "--meeting", note}},
      {"stop", {}},
      {"sensitive start", {}},
      {"sensitive stop", {}},
      {"extend", {}},
      {"apple-speech capabilities", {}},
      {"apple-speech benchmark", {"--corpus", missing}},
      {"capabilities", {}},
      {"status", {}},
      {"jobs", {}},
      {"paths", {}},
      {"storage", {}},
      {"cleanup", {}},
      {"search", {"budget"}},
      {"actions", {}},
      {"consistency", {}},
      {"person", {"Maren Holt"}},
      {"people", {}},
      {"people merge", {"Maren Holt", "M. Holt"}},
      {"automations list", {}},
      {"automations add", {"--name", "Hook", "--url", "https://example.com/in"}},
      {"automations remove", {"wh_00000000"}},
      {"automations enable", {"wh_00000000"}},
      {"automations secret", {"wh_00000000"}},
      {"automations conditions", {}},
      {"automations test", {"--meeting", note}},
      {"automations payload", {"--meeting", note}},
      {"vocabulary list", {}},
      {"vocabulary add", {"Kestrel Way"}},
      {"vocabulary remove", {"voc_none"}},
      {"vocabulary suggest", {note}},
      {"vocabulary rebuild", {}},
      {"commitments", {}},
      {"research", {"budget"}},
      {"list", {}},
      {"export", {}},
      {"ingest", {"--all", "--dry-run"}},
      {"clean", {note}},
      {"redo-speaker-mapping", {note}},
      {"resummarize", {note}},
      {"process", {missing}},
      {"transcribe", {missing}},
      {"template list", {}},
      {"template show", {"standup"}},
      {"template validate", {missing}},
      {"watch", {f.meetings.string()}},
      {"setup", {"--diarization"}},
      {"qmd", {"status"}},
      {"automate", {"weekly-summary"}},
      {"dictate", {}},
      {"devices", {}},
      {"sources", {}},
      {"service", {"status"}},
      {"logs", {}},
      {"health", {}},
      {"demo", {"--full"}},
      {"mcp", {}},
      {"schema", {}},
      {"get", {"budget"}},
      {"events", {}},
      {"copilot start", {"--goal", "listen"}},
      {"copilot status", {}},
      {"copilot pause", {}},
      {"copilot resume", {}},
      {"copilot stop", {}},
      {"copilot feedback", {"--nudge-id", "n1", "--rating", "helpful"}},
      {"copilot eval", {"--fixtures", f.home.root().string()}},
      {"copilot setup", {}},
      {"agent-annotate", {"--agent-id", "coach", "--body", "b"}},
      {"insights", {}},
      {"context status", {}},
      {"context screen", {}},
      {"context activity-summary", {}},
      {"context search", {"budget"}},
      {"context get-moment", {}},
      {"import", {"text", "--dir", missing}},
      {"import-repair", {"--dry-run"}},
      {"vault setup", {}},
      {"vault status", {}},
      {"vault unlink", {}},
      {"vault sync", {}},
      {"voice enroll", {}},
      {"voice status", {}},
      {"voice list", {}},
      {"voice test", {}},
      {"voice remove", {"nobody"}},
      {"voice delete-all", {}},
      // Ada's name is set: the banner shows before the file is looked for.
      {"enroll", {"--file", missing}},
      {"voices", {}},
      {"live", {}},
      {"transcript", {}},
      {"dashboard", {"--no-open", "--port", std::to_string(f.busy_port)}},
      {"delete", {"budget"}},
      {"confirm", {"--meeting", note}},
  };
}

// Commands that run until stopped: each is stopped as a person stops it, with Ctrl-C,
// once it has written something (or after ten seconds).
const std::set<std::string> until_stopped = {"watch", "dashboard"};

enum class Terminal { none, out, err };

void interrupt_once_written(const testing::Running& running, int watched) {
  pollfd wanted{watched, POLLIN, 0};
  (void)::poll(&wanted, 1, 10000);
  ::usleep(200 * 1000);  // the rest of its opening lines
  ::kill(running.pid, SIGINT);
}

// One run; the terminal's side, when there is one, takes the stream it stands for.
Outcome run(const Home& home, const std::vector<std::string>& args, Terminal terminal, bool stop) {
  // No sound server and no display: nothing may start recording or open a window.
  const std::map<std::string, std::string> env = {{"TERM", "xterm-256color"},
                                                  {"COLUMNS", "100"},
                                                  {"PULSE_SERVER", "unix:" + (home.root() / "no-pulse").string()},
                                                  {"DISPLAY", ""},
                                                  {"WAYLAND_DISPLAY", ""}};
  if (terminal == Terminal::none) {
    testing::Running running = home.start(args, env);
    if (stop) interrupt_once_written(running, running.err);
    return running.finish();
  }
  int master = -1, slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return {};
  testing::Running running = terminal == Terminal::out ? home.start(args, env, std::nullopt, false, -1, -1, slave)
                                                       : home.start(args, env, std::nullopt, false, -1, slave, -1);
  ::close(slave);
  if (stop) interrupt_once_written(running, terminal == Terminal::err ? master : running.err);
  const std::string seen = testing::read_terminal(master);
  Outcome result = running.finish();
  (terminal == Terminal::out ? result.out : result.err) = seen;
  return result;
}

TEST(OutputRules, NoCommandWritesTerminalControlsIntoAPipe) {
  Fixture listing;
  const auto listed = testing::listed_commands(listing.home);
  ASSERT_GT(listed.size(), 50u);
  std::set<std::string> declared;
  for (const auto& command : listed) declared.insert(command.words());
  {
    std::set<std::string> rows;
    for (const auto& [words, _] : invocations(listing)) rows.insert(words);
    EXPECT_EQ(declared, rows) << "every command the help lists needs a row here";
  }

  for (const auto& command : listed) {
    for (const Terminal terminal : {Terminal::none, Terminal::out, Terminal::err}) {
      Fixture f;
      const auto rows = invocations(f);
      const auto row = rows.find(command.words());
      if (row == rows.end()) break;
      std::vector<std::string> args = command.chain;
      args.insert(args.end(), row->second.begin(), row->second.end());
      SCOPED_TRACE(command.words() + (terminal == Terminal::none  ? ", both piped"
                                      : terminal == Terminal::out ? ", standard output on a terminal"
                                                                  : ", standard error on a terminal"));
      const bool stop = until_stopped.contains(command.words());
      const Outcome r = run(f.home, args, terminal, stop);
      ASSERT_TRUE(WIFEXITED(r.status) || stop) << "ended by a signal: " << r.err;
      if (terminal != Terminal::out)
        if (const auto at = control_at(r.out)) ADD_FAILURE() << "standard output: " << around(r.out, *at);
      if (terminal != Terminal::err)
        if (const auto at = control_at(r.err)) ADD_FAILURE() << "standard error: " << around(r.err, *at);
    }
  }
}

// ---- A terminal that is shown outside text and no colour where colour is off ----------

// What a name, a title or an argument may carry that a terminal would obey: an escape
// that retitles the window, and a carriage return that writes over the line.
constexpr std::string_view hostile = "Evil\x1b]0;owned\x07\rback";

// The first value of the invocation, or one more argument after it, made `hostile`.
std::vector<std::string> with_hostile_value(std::vector<std::string> args) {
  for (std::string& arg : args)
    if (!arg.starts_with("-")) {
      arg = std::string(hostile);
      return args;
    }
  args.emplace_back(hostile);
  return args;
}

// Both streams on one terminal: everything it was shown.
std::string on_one_terminal(const Home& home, const std::vector<std::string>& args,
                            const std::map<std::string, std::string>& extra, bool stop) {
  std::map<std::string, std::string> env = {{"COLUMNS", "100"},
                                            {"PULSE_SERVER", "unix:" + (home.root() / "no-pulse").string()},
                                            {"DISPLAY", ""},
                                            {"WAYLAND_DISPLAY", ""}};
  for (const auto& [name, value] : extra) env[name] = value;
  int master = -1, slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return {};
  testing::Running running = home.start(args, env, std::nullopt, false, -1, slave, slave);
  ::close(slave);
  if (stop) interrupt_once_written(running, master);
  const std::string seen = testing::read_terminal(master);
  running.finish();
  return seen;
}

// The first colour (an SGR sequence, ESC [ digits and semicolons m) in `text`.
std::optional<std::size_t> colour_at(const std::string& text) {
  for (std::size_t at = text.find("\x1b["); at != std::string::npos; at = text.find("\x1b[", at + 1)) {
    std::size_t end = at + 2;
    while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == ';')) ++end;
    if (end < text.size() && text[end] == 'm') return at;
  }
  return std::nullopt;
}

// Every command the help lists, over a library holding a note whose file name and title
// carry those controls, and given such a value itself: what reaches the terminal shows
// them escaped, never obeyed. With NO_COLOR set, and again with TERM=dumb, the terminal
// gets no colour at all.
TEST(OutputRules, ATerminalIsShownOutsideTextAndNoColourWhereColourIsOff) {
  Fixture listing;
  const auto listed = testing::listed_commands(listing.home);
  ASSERT_GT(listed.size(), 50u);
  for (const auto& command : listed) {
    Fixture f;
    std::ofstream(f.meetings / ("2026-03-17-" + std::string(hostile) + ".md"))
        << "---\ntitle: \"Evil\\e]0;owned\\a\\rback\"\ntype: meeting\ndate: 2026-03-17T09:00:00+00:00\n"
           "attendees: [Maren Holt]\n---\n\n## Summary\n\nEvil\x1b]0;owned\x07\rback budget.\n";
    const auto rows = invocations(f);
    const auto row = rows.find(command.words());
    if (row == rows.end()) continue;  // the other test says so
    const bool stop = until_stopped.contains(command.words());
    std::vector<std::string> plain = command.chain;
    plain.insert(plain.end(), row->second.begin(), row->second.end());
    std::vector<std::string> odd = command.chain;
    const auto valued = with_hostile_value(row->second);
    odd.insert(odd.end(), valued.begin(), valued.end());
    for (const auto& [args, env, what] :
         {std::tuple(plain, std::map<std::string, std::string>{{"TERM", "xterm-256color"}, {"NO_COLOR", "1"}}, "NO_COLOR"),
          std::tuple(odd, std::map<std::string, std::string>{{"TERM", "xterm-256color"}, {"NO_COLOR", "1"}},
                     "NO_COLOR, a value with controls"),
          std::tuple(plain, std::map<std::string, std::string>{{"TERM", "dumb"}}, "TERM=dumb")}) {
      SCOPED_TRACE(command.words() + ", " + what);
      const std::string seen = on_one_terminal(f.home, args, env, stop);
      if (const auto at = colour_at(seen)) ADD_FAILURE() << "colour: " << around(seen, *at);
      for (std::string_view obeyed : {"\x1b]0;owned", "\rback"})
        if (const auto at = seen.find(obeyed); at != std::string::npos) ADD_FAILURE() << "obeyed: " << around(seen, at);
    }
  }
}

}  // namespace
}  // namespace orvane::cli_app
