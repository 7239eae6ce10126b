// The terminal session: `forkpty` starts the program as the leader of its own session
// and process group, the master side is read by one thread per session and written by
// a duplicate of it. The reader owns the master: it closes it when the output ends, so
// a descendant that keeps the terminal open never leaves a reader on a closed or reused
// descriptor.
#include "orvane/desktop_state/pty.hpp"

#include <fcntl.h>
#include <locale.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "orvane/base/io_error.hpp"
#include "orvane/base/text/encoding.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/storage/process.hpp"

namespace orvane::desktop_state::pty {

// Shared by a terminal and its reader thread; outside the anonymous namespace because
// the terminal, a type the header names, holds it.
struct ReaderState {
  std::atomic<bool> done{false};
};

namespace {

using namespace std::chrono_literals;

std::string os_text(int err) { return IoError::from_errno(err).text(); }

// Reads until the output ends, holding back an unfinished character for the next read.
void reader_loop(int master, const std::string& window, const std::string& data_event, const std::string& exit_event,
                 const Emit& emit) {
  char buffer[chunk_limit];
  std::size_t held = 0;
  std::size_t emits = 0;
  auto send = [&](std::string_view bytes) {
    const std::string payload = "\"" + base::text::base64(bytes) + "\"";
    if (auto sent = emit(window, data_event, payload); !sent)
      std::fprintf(stderr, "[pty] emit_to error: %s (label: %s, event: %s)\n", sent.error().text().c_str(), window.c_str(),
                   data_event.c_str());
    if (++emits == 1)
      std::fprintf(stderr, "[pty] first emit_to: label=%s event=%s bytes=%zu\n", window.c_str(), data_event.c_str(),
                   bytes.size());
  };
  for (;;) {
    const ssize_t n = ::read(master, buffer + held, sizeof buffer - held);
    if (n < 0 && errno == EINTR) continue;
    // The master reads EIO once no process holds the terminal any more: its end of output.
    if (n == 0 || (n < 0 && errno == EIO)) {
      if (held > 0) send(std::string_view(buffer, held));
      std::fprintf(stderr, "[pty] reader EOF after %zu emits\n", emits);
      break;
    }
    if (n < 0) {
      const int err = errno;
      if (held > 0) send(std::string_view(buffer, held));
      std::fprintf(stderr, "[pty] reader error: %s after %zu emits\n", os_text(err).c_str(), emits);
      break;
    }
    const std::size_t have = held + static_cast<std::size_t>(n);
    const std::size_t whole = whole_characters(std::string_view(buffer, have));
    if (whole == 0 && have < sizeof buffer) {
      held = have;
      continue;
    }
    const std::size_t cut = whole == 0 ? have : whole;
    send(std::string_view(buffer, cut));
    held = have - cut;
    std::memmove(buffer, buffer + cut, held);
  }
  (void)emit(window, exit_event, "null");
}

// Ends the program and everything in its group. The leader stays a zombie until the
// group has been killed, so its id names no other group meanwhile.
void end_group(pid_t leader, const ReaderState& reader) {
  (void)::kill(-leader, SIGHUP);
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  for (;;) {
    siginfo_t info{};
    const bool exited = ::waitid(P_PID, static_cast<id_t>(leader), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                        info.si_pid == leader;
    if ((exited && reader.done.load()) || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(10ms);
  }
  (void)::kill(-leader, SIGKILL);
  while (::waitpid(leader, nullptr, 0) < 0 && errno == EINTR) {
  }
}

bool installed_locale(const char* name) {
  locale_t locale = ::newlocale(LC_ALL_MASK, name, static_cast<locale_t>(nullptr));
  if (locale == static_cast<locale_t>(nullptr)) return false;
  ::freelocale(locale);
  return true;
}

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

Session* find(SessionTable& table, std::string_view id) {
  const auto it = table.find(id);
  return it == table.end() ? nullptr : &it->second;
}
const Session* find(const SessionTable& table, std::string_view id) {
  const auto it = table.find(id);
  return it == table.end() ? nullptr : &it->second;
}

}  // namespace

class Terminal {
 public:
  Terminal(pid_t child, base::util::UniqueFd writer, std::shared_ptr<ReaderState> reader_state)
      : child_(child), writer_(std::move(writer)), reader_state_(std::move(reader_state)) {}
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  ~Terminal() { end(); }

  void start_reader(std::thread reader) { reader_ = std::move(reader); }
  int writer() const { return writer_.get(); }

  void end() {
    if (child_ > 0) end_group(std::exchange(child_, -1), *reader_state_);
    if (reader_.joinable()) {
      const auto deadline = std::chrono::steady_clock::now() + 300ms;
      while (!reader_state_->done.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
      if (reader_state_->done.load())
        reader_.join();
      else
        reader_.detach();  // it closes the master itself once the output ends
    }
    writer_ = base::util::UniqueFd();
  }

 private:
  pid_t child_;
  base::util::UniqueFd writer_;
  std::shared_ptr<ReaderState> reader_state_;
  std::thread reader_;
};

Session::Session() = default;
Session::Session(Session&&) noexcept = default;
Session& Session::operator=(Session&&) noexcept = default;
Session::~Session() = default;

EnvInputs EnvInputs::from_process() {
  EnvInputs inputs;
  if (auto home = env_text("HOME"); home && !home->empty()) inputs.home = fs::path(*home);
  inputs.inherited_path = env_text("PATH");
  std::error_code ec;
  if (const auto self = fs::read_symlink("/proc/self/exe", ec); !ec) inputs.program_dir = self.parent_path();
  inputs.en_us_utf8_installed = installed_locale("en_US.UTF-8");
  return inputs;
}

std::vector<std::pair<std::string, std::string>> terminal_env(const EnvInputs& inputs) {
  const std::string home = inputs.home ? inputs.home->string() : std::string("/tmp");
  std::vector<std::string> path = {home + "/.cargo/bin", home + "/.local/bin", "/usr/local/bin", "/usr/bin",
                                   "/bin",               "/usr/sbin",         "/sbin"};
  auto add = [&path](std::string entry, bool first) {
    std::erase(path, entry);
    if (first)
      path.insert(path.begin(), std::move(entry));
    else
      path.push_back(std::move(entry));
  };
  if (inputs.inherited_path) {
    std::string_view rest = *inputs.inherited_path;
    while (true) {
      const auto colon = rest.find(':');
      const std::string entry(rest.substr(0, colon));
      if (std::ranges::find(path, entry) == path.end()) path.push_back(entry);
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  std::error_code ec;
  if (fs::is_directory(fs::path(home) / ".npm-global/bin", ec)) add(home + "/.npm-global/bin", true);
  // The command-line program installed beside the desktop's goes first.
  if (inputs.program_dir && fs::is_regular_file(*inputs.program_dir / "pellum", ec))
    add(inputs.program_dir->string(), true);
  std::string joined;
  for (const auto& entry : path) {
    if (!joined.empty()) joined += ':';
    joined += entry;
  }
  return {{"PATH", joined},
          {"HOME", home},
          {"TERM", "xterm-256color"},
          {"COLORTERM", "truecolor"},
          {"LANG", inputs.en_us_utf8_installed ? "en_US.UTF-8" : "C.UTF-8"}};
}

std::vector<std::pair<std::string, std::string>> session_env(const std::vector<std::pair<std::string, std::string>>& own,
                                                             const EnvInputs& inputs, std::string_view version,
                                                             std::optional<bool> theme_dark) {
  std::vector<std::pair<std::string, std::string>> env = own;
  auto set = [&env](std::string name, std::string value) {
    std::erase_if(env, [&](const auto& pair) { return pair.first == name; });
    env.emplace_back(std::move(name), std::move(value));
  };
  for (auto& [name, value] : terminal_env(inputs)) set(name, value);
  set("TERM_PROGRAM", "Pellum");
  set("TERM_PROGRAM_VERSION", std::string(version));
  if (theme_dark) set("COLORFGBG", *theme_dark ? "15;0" : "0;15");
  return env;
}

Result spawn_session(SessionTable& table, const StartRequest& request, const Emit& emit, std::string_view version,
                     const EnvInputs& inputs) {
  if (!table.empty()) return std::unexpected(TerminalError::SessionRunning{});

  std::vector<std::pair<std::string, std::string>> own;
  for (const std::string& entry : storage::process::own_environment()) {
    const auto equals = entry.find('=');
    if (equals == std::string::npos) continue;
    own.emplace_back(entry.substr(0, equals), entry.substr(equals + 1));
  }
  std::vector<std::string> envp;
  for (const auto& [name, value] : session_env(own, inputs, version, request.theme_dark)) envp.push_back(name + "=" + value);
  std::vector<std::string> argv = {request.program};
  argv.insert(argv.end(), request.arguments.begin(), request.arguments.end());

  auto pty = storage::process::open_pty(request.rows, request.cols);
  if (!pty) return std::unexpected(TerminalError::PtyNotOpened{std::move(pty.error())});
  const auto started = storage::process::spawn_on_pty(argv, envp, request.cwd, *pty);
  if (!started) return std::unexpected(TerminalError::NotSpawned{request.program, started.error()});
  const pid_t child = *started;
  base::util::UniqueFd master_fd = std::move(pty->master);
  const int master = master_fd.get();
  auto release_child = [child] {
    (void)::kill(-child, SIGKILL);
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
  };

  base::util::UniqueFd writer(::fcntl(master, F_DUPFD_CLOEXEC, 0));
  if (writer.get() < 0) {
    const int err = errno;
    release_child();
    return std::unexpected(TerminalError::NoWriter{IoError::from_errno(err)});
  }

  auto state = std::make_shared<ReaderState>();
  auto terminal = std::make_unique<Terminal>(child, std::move(writer), state);
  try {
    terminal->start_reader(std::thread([master = master_fd.release(), state, window = request.window,
                                        data_event = fmt::format("pty:data:{}", request.id),
                                        exit_event = fmt::format("pty:exit:{}", request.id), emit,
                                        before = request.before_output] {
      if (before) before();
      reader_loop(master, window, data_event, exit_event, emit);
      ::close(master);
      state->done.store(true);
    }));
  } catch (const std::system_error& e) {
    // The master went into the thread that never started: closed with the terminal's end.
    ::close(master);
    state->done.store(true);
    terminal.reset();
    return std::unexpected(TerminalError::NoReader{e.what()});
  }

  Session session;
  session.window = request.window;
  session.title = request.title;
  session.program = request.program;
  session.cwd = request.cwd;
  session.terminal = std::move(terminal);
  table.emplace(request.id, std::move(session));
  return {};
}

Result write_input(SessionTable& table, std::string_view id, std::string_view bytes) {
  Session* session = find(table, id);
  if (session == nullptr || !session->terminal) return std::unexpected(TerminalError::SessionNotFound{});
  if (auto written = base::util::write_all(session->terminal->writer(), bytes); !written)
    return std::unexpected(TerminalError::WriteFailed{std::move(written.error())});
  return {};
}

Result set_session_title(SessionTable& table, std::string_view id, std::string title) {
  Session* session = find(table, id);
  if (session == nullptr) return std::unexpected(TerminalError::SessionNotFound{});
  session->title = std::move(title);
  return {};
}

Result resize_session(SessionTable& table, std::string_view id, std::uint16_t cols, std::uint16_t rows) {
  Session* session = find(table, id);
  if (session == nullptr || !session->terminal) return std::unexpected(TerminalError::SessionNotFound{});
  winsize size{};
  size.ws_col = cols;
  size.ws_row = rows;
  if (::ioctl(session->terminal->writer(), TIOCSWINSZ, &size) != 0)
    return std::unexpected(TerminalError::ResizeFailed{IoError::from_errno(errno)});
  return {};
}

std::string kill_session(Session session) {
  session.terminal.reset();
  return std::move(session.window);
}

std::optional<std::string> session_window(const SessionTable& table, std::string_view id) {
  if (const Session* session = find(table, id)) return session->window;
  return std::nullopt;
}
std::optional<std::string> session_title(const SessionTable& table, std::string_view id) {
  if (const Session* session = find(table, id)) return session->title;
  return std::nullopt;
}
std::optional<std::string> session_program(const SessionTable& table, std::string_view id) {
  if (const Session* session = find(table, id)) return session->program;
  return std::nullopt;
}
std::optional<fs::path> session_cwd(const SessionTable& table, std::string_view id) {
  if (const Session* session = find(table, id)) return session->cwd;
  return std::nullopt;
}
std::optional<std::string> assistant_session_id(const SessionTable& table) {
  if (table.contains(assistant_id)) return std::string(assistant_id);
  return std::nullopt;
}

std::size_t whole_characters(std::string_view bytes) {
  // Look back at most three bytes for the start of the last character.
  const std::size_t size = bytes.size();
  for (std::size_t back = 1; back <= 4 && back <= size; ++back) {
    const auto byte = static_cast<unsigned char>(bytes[size - back]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte
    std::size_t need = 1;
    if ((byte & 0xE0) == 0xC0)
      need = 2;
    else if ((byte & 0xF0) == 0xE0)
      need = 3;
    else if ((byte & 0xF8) == 0xF0)
      need = 4;
    return need > back ? size - back : size;
  }
  return size;
}

}  // namespace orvane::desktop_state::pty
