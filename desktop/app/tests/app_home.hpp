// The desktop programs run for real in a home of their own: a fresh folder as HOME, an
// environment built per run (nothing inherited but PATH), standard output and error
// captured.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orvane/base/timefmt.hpp"
#include "orvane/test_support/env.hpp"
#include "waits.hpp"
#include "whisper_test_model.hpp"

namespace orvane::desktop_app::testing {

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
  int code() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
};

inline std::string drain(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return text;
}

// The bytes of `path`, as many as could be read: a file of /proc whose process ends while
// it is read reads short, where the stream library threw "No such process" and failed the
// test (every process of a busy machine's is read to find a program's children).
inline std::string slurp(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  return fd < 0 ? std::string() : drain(fd);
}

// What `AppHome::run_page_script` puts before a script: `call(name, args)` answers
// {answer} or {error}, the error as the bridge rejected it (its JSON text for a value).
inline constexpr std::string_view page_call_prelude = R"js(
const call = async (name, args) => {
  try { return { answer: await window.pellumShell.invoke(name, args || {}) }; }
  catch (e) { return { error: String((e && (e.message || JSON.stringify(e))) || e) }; }
};
)js";

// Reads `fd` (a program's standard error) into `seen` until `done(seen)` holds; false
// when the program ends or `limit` passes first.
template <class P>
bool read_until(int fd, std::string& seen, P done, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done(seen)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    char chunk[4096];
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) return done(seen);
    seen.append(chunk, static_cast<std::size_t>(n));
  }
  return true;
}

// Reads standard error until a "[page-script] " line arrives (the development build's
// page hook); the line's value, or none when the program ends or `limit` passes first.
inline std::optional<std::string> page_script_line(int fd, std::string& seen, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const std::string marker = "[page-script] ";
  while (std::chrono::steady_clock::now() < deadline) {
    if (const auto at = seen.find(marker); at != std::string::npos) {
      const auto end = seen.find('\n', at);
      if (end != std::string::npos) return seen.substr(at + marker.size(), end - at - marker.size());
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    char chunk[4096];
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) return std::nullopt;
    seen.append(chunk, static_cast<std::size_t>(n));
  }
  return std::nullopt;
}

// The process `root` and every process below it, read from /proc: for a test that looks
// at what each one carries in its environment or arguments.
inline std::vector<pid_t> family_of(pid_t root) {
  std::vector<pid_t> family = {root};
  for (std::size_t i = 0; i < family.size(); ++i) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
      const std::string name = entry.path().filename().string();
      if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
      const std::string stat = slurp(entry.path() / "stat");
      const auto close = stat.rfind(')');
      if (close == std::string::npos) continue;
      // "pid (comm) state ppid ..."
      int parent = 0;
      char state = 0;
      if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) != 2) continue;
      const pid_t pid = static_cast<pid_t>(std::stoi(name));
      if (parent == family[i] && std::find(family.begin(), family.end(), pid) == family.end()) family.push_back(pid);
    }
  }
  return family;
}

// Sends the program SIGTERM when the test's scope ends, however the test ends, so its
// streams end and a reader of them is never left waiting.
struct EndsWithTheTest {
  pid_t pid;
  ~EndsWithTheTest() {
    if (pid > 0) ::kill(pid, SIGTERM);
  }
};

class AppHome {
 public:
  const std::filesystem::path& root() const { return dir_.path(); }
  std::filesystem::path data() const { return root() / ".pellum"; }
  std::filesystem::path config() const { return data() / "config.toml"; }

  // The meetings folder the settings below name.
  std::filesystem::path meetings() const { return data() / "meetings"; }

  // Settings that save notes in meetings() and transcribe with a random-weight Whisper
  // model made here, with no speaker separation; `more` follows them. False when the
  // model cannot be made.
  // `seed` 2 makes a model whose noise decodes to words on test speech; a short
  // `text_ctx` (64) one that ends each decoding after a few words, for a test whose
  // program transcribes what it never reads (a quit waits for that transcription).
  bool use_test_transcription(const std::string& more = {}, int seed = 0, int text_ctx = 448) const {
    const std::filesystem::path models = root() / "models";
    std::filesystem::create_directories(meetings());
    std::filesystem::create_directories(models);
    if (!orvane::test_support::make_whisper_test_model(models / "ggml-test.bin", {.seed = seed, .text_ctx = text_ctx}))
      return false;
    std::ofstream(config()) << "output_dir = \"" << meetings().string() << "\"\n"
                            << "[transcription]\nmodel = \"test\"\nmodel_path = \"" << models.string()
                            << "\"\nvad_model = \"\"\nmin_words = 0\n[diarization]\nengine = \"none\"\n"
                            << more;
    return true;
  }

  // `event` (its "id", "title", "start" and "end" in RFC 3339, "attendees" by name, "url")
  // as an iCalendar file in the calendars folder the program's calendar helper reads, so
  // the program run where the build put it reads the event through its own helper.
  // `binary`, to run; empty when the file could not be written.
  std::filesystem::path program_with_calendar_event(const char* binary, const nlohmann::json& event) const {
    const auto utc = [](const std::string& stamp) {
      const auto parsed = orvane::base::timefmt::parse_rfc3339(stamp);
      if (!parsed) return std::string();
      const std::string z = orvane::base::timefmt::format_rfc3339_z(
          orvane::base::timefmt::to_utc(orvane::base::timefmt::to_time_point(*parsed)));
      std::string basic;  // 2026-09-25T10:00:00Z -> 20260925T100000Z
      for (const char c : z.substr(0, 19))
        if (c != '-' && c != ':') basic.push_back(c);
      return basic + "Z";
    };
    const std::string start = utc(event.value("start", "")), end = utc(event.value("end", ""));
    if (start.empty() || end.empty()) return {};
    std::string ics = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Pellum tests//EN\r\nBEGIN:VEVENT\r\n";
    ics += "UID:" + event.value("id", "event") + "\r\nDTSTAMP:" + start + "\r\nDTSTART:" + start +
           "\r\nDTEND:" + end + "\r\nSUMMARY:" + event.value("title", "") + "\r\n";
    if (event.contains("url")) ics += "URL:" + event.value("url", "") + "\r\n";
    for (const auto& name : event.value("attendees", nlohmann::json::array())) {
      std::string mail = name.get<std::string>();
      std::ranges::transform(mail, mail.begin(), [](unsigned char c) { return c == ' ' ? '.' : std::tolower(c); });
      ics += "ATTENDEE;CN=" + name.get<std::string>() + ":mailto:" + mail + "@example.com\r\n";
    }
    ics += "END:VEVENT\r\nEND:VCALENDAR\r\n";
    const std::filesystem::path calendars = data() / "calendars";
    std::error_code ec;
    std::filesystem::create_directories(calendars, ec);
    std::ofstream file(calendars / "work.ics", std::ios::binary);
    if (!(file << ics)) return {};
    return binary;
  }

  // An owner-only folder for the program's runtime files (XDG_RUNTIME_DIR).
  std::filesystem::path runtime_dir() const {
    const std::filesystem::path runtime = root() / "run";
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    return runtime;
  }

  // Later runs keep to `cores` of the cores this test may use: the test Whisper model is
  // so small that more decoding threads only wait for each other.
  void use_cores(int cores) { cores_ = cores; }

  // A program started and not yet waited for.
  struct Running {
    pid_t pid = -1;
    int out = -1;
    int err = -1;
    // Reads both streams to their end and waits for the program.
    Outcome finish() {
      Outcome result;
      if (pid < 0) return result;
      result.out = drain(out);
      result.err = drain(err);
      ::waitpid(pid, &result.status, 0);
      return result;
    }
  };

  // A page script's run: the development program started with `script` as its page
  // script (after `page_call_prelude`), its report read, the program ended. The report
  // is null when none arrived within `limit`; `err` holds what the program wrote.
  struct PageRun {
    nlohmann::json report;
    std::string err;
  };
  PageRun run_page_script(const char* binary, std::string_view script,
                          std::map<std::string, std::optional<std::string>> env,
                          std::chrono::seconds limit = std::chrono::seconds(120)) const {
    const std::filesystem::path path = root() / "page-script.js";
    std::ofstream(path) << page_call_prelude << script;
    env["PELLUM_DEV_PAGE_SCRIPT"] = path.string();
    auto app = start(binary, {"pellum-app-dev"}, env);
    PageRun run;
    if (app.pid <= 0) return run;
    const auto line = page_script_line(app.err, run.err, limit);
    ::kill(app.pid, SIGTERM);
    run.err += app.finish().err;
    if (line) run.report = nlohmann::json::parse(*line, nullptr, false);
    if (!run.report.is_object()) run.report = nullptr;
    return run;
  }

  // `argv` includes the program name; a variable mapped to nullopt is left unset
  // (HOME included, which is otherwise this home).
  Outcome run(const char* binary, const std::vector<std::string>& argv,
              const std::map<std::string, std::optional<std::string>>& env = {}) const {
    return start(binary, argv, env).finish();
  }

  // `binary` on the test desktop `display`, on the session bus the test set up, with this
  // home's own runtime folder.
  Running start_on_display(const char* binary, const std::vector<std::string>& argv, const std::string& display) const {
    return start(binary, argv, {{"DISPLAY", display}, {"XDG_RUNTIME_DIR", runtime_dir().string()}});
  }

  // `argv` as `run` takes it, its standard input the file `input` (the test's own
  // standard input when none).
  Outcome run_reading(const char* binary, const std::vector<std::string>& argv, const std::filesystem::path& input,
                      const std::map<std::string, std::optional<std::string>>& env = {}) const {
    return start(binary, argv, env, &input).finish();
  }

  Running start(const char* binary, const std::vector<std::string>& argv,
                const std::map<std::string, std::optional<std::string>>& env = {},
                const std::filesystem::path* input = nullptr) const {
    if (!may_start(binary)) return {};
    int out[2], err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::dup2(err[1], STDERR_FILENO);
      ::close(out[0]);
      ::close(err[0]);
      if (input != nullptr) {
        const int in = ::open(input->c_str(), O_RDONLY | O_CLOEXEC);
        if (in < 0 || ::dup2(in, STDIN_FILENO) < 0) ::_exit(126);
      }
      std::map<std::string, std::optional<std::string>> vars = {
          {"HOME", root().string()},
          {"PATH", "/usr/bin:/bin"},
          {"XDG_CONFIG_HOME", (root() / ".config").string()},
          {"XDG_DATA_HOME", (root() / ".local/share").string()},
          {"XDG_RUNTIME_DIR", std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : ""},
          {"DBUS_SESSION_BUS_ADDRESS", std::getenv("DBUS_SESSION_BUS_ADDRESS")
                                           ? std::optional<std::string>(std::getenv("DBUS_SESSION_BUS_ADDRESS"))
                                           : std::nullopt},
          {"SPDLOG_LEVEL", "off"},
      };
      // The accessibility bus a test's AT-SPI client reads, while it has one.
      if (const char* accessibility = std::getenv("AT_SPI_BUS_ADDRESS")) vars["AT_SPI_BUS_ADDRESS"] = accessibility;
      for (const auto& [name, value] : env) vars[name] = value;
      std::vector<std::string> entries;
      for (const auto& [name, value] : vars)
        if (value) entries.push_back(name + "=" + *value);
      std::vector<char*> envp;
      for (auto& entry : entries) envp.push_back(entry.data());
      envp.push_back(nullptr);
      if (cores_ > 0) hold_to_cores(cores_);
      std::vector<std::string> args = argv;
      std::vector<char*> raw;
      for (auto& a : args) raw.push_back(a.data());
      raw.push_back(nullptr);
      ::execve(binary, raw.data(), envp.data());
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    return Running{pid, out[0], err[0]};
  }

 private:
  // The desktop program is started only by a program test, a test of a suite whose name
  // ends in "Program": the build gives each such test a slot of the desktop pool by that
  // name, so one that started it under another name would run beside more programs than
  // the machine holds.
  static bool may_start(const char* binary) {
    if (!std::filesystem::path(binary).filename().string().starts_with("pellum-app")) return true;
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    if (test == nullptr) return true;
    const std::string suite = test->test_suite_name();
    if (suite.substr(0, suite.find('/')).ends_with("Program")) return true;
    ADD_FAILURE() << "the desktop program is started only by a test of a suite named \"…Program\", not " << suite;
    return false;
  }

  // The allowed cores numbered 0..count-1; keep `cores` of them, starting at one the pid
  // picks, so tests running side by side spread out.
  static void hold_to_cores(int cores) {
    cpu_set_t allowed;
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
    const int count = CPU_COUNT(&allowed);
    if (count <= cores) return;
    const int first = static_cast<int>((static_cast<long>(::getpid()) * cores) % count);
    cpu_set_t held;
    CPU_ZERO(&held);
    for (int cpu = 0, index = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (!CPU_ISSET(cpu, &allowed)) continue;
      if ((index - first + count) % count < cores) CPU_SET(cpu, &held);
      ++index;
    }
    (void)::sched_setaffinity(0, sizeof held, &held);
  }

  orvane::test_support::TempDir dir_;
  int cores_ = 0;
};

// The lines of the live transcript a running recording writes beside itself.
inline std::vector<nlohmann::json> live_lines(const AppHome& home) {
  std::vector<nlohmann::json> lines;
  std::ifstream in(home.data() / "live-transcript.jsonl");
  for (std::string line; std::getline(in, line);) {
    auto parsed = nlohmann::json::parse(line, nullptr, false);
    if (parsed.is_object()) lines.push_back(std::move(parsed));
  }
  return lines;
}

// The words of the first note in the meetings folder (empty while there is none), each
// run of white space one space and a quote doubled in a quoted value single: the front
// matter folds long values and quotes them.
inline std::string note_words(const AppHome& home) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home.meetings(), ec)) {
    if (entry.path().extension() != ".md") continue;
    std::string words;
    for (const char c : slurp(entry.path())) {
      const bool space = c == ' ' || c == '\n' || c == '\t';
      if (c == '\'' && words.ends_with("'")) continue;
      if (!space || (!words.empty() && words.back() != ' ')) words += space ? ' ' : c;
    }
    return words;
  }
  return {};
}

}  // namespace orvane::desktop_app::testing
