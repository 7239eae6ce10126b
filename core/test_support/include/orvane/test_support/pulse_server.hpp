// Test support: a private PulseAudio server for one test (or bench), started with its
// own HOME and XDG_RUNTIME_DIR in a temporary folder and reached through PULSE_SERVER,
// so the user's own server is never touched. Devices: a null sink "speakers" (default
// sink, heard on "speakers.monitor") and a null sink "micsink" remapped as the source
// "mic" (default source); a test may add a source fed through a pipe. The server dies with the process that started it and is
// stopped by its pid when the fixture ends, also when the test failed.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "orvane/test_support/env.hpp"

// libpulse is not built with ThreadSanitizer, which then takes the server library's own
// locking for races (and its threads can stall under it): the sanitizer build's tests
// against a private server skip. Used first thing in such a test.
#if defined(__SANITIZE_THREAD__)
#define ORVANE_SKIP_PULSE_UNDER_TSAN() GTEST_SKIP() << "libpulse's threads cannot be judged by ThreadSanitizer"
#else
#define ORVANE_SKIP_PULSE_UNDER_TSAN() static_cast<void>(0)
#endif

namespace orvane::test_support {

// Runs a program (argument vector, no shell) and returns its exit status and standard
// output. The child dies with the caller.
struct RunResult {
  int status = -1;
  std::string out;
  bool ok() const { return status == 0; }
};

inline RunResult run_program(const std::vector<std::string>& argv) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::dup2(out[1], 1);
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(out[1]);
  RunResult result;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(out[0], buffer, sizeof buffer)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    result.out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// A program running in the background (paplay, parecord), stopped by its pid.
class BackgroundProgram {
 public:
  explicit BackgroundProgram(const std::vector<std::string>& argv) {
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      const int null = ::open("/dev/null", O_RDWR);
      if (null >= 0) {
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
      }
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
  }
  ~BackgroundProgram() { stop(); }
  BackgroundProgram(const BackgroundProgram&) = delete;
  BackgroundProgram& operator=(const BackgroundProgram&) = delete;

  pid_t pid() const { return pid_; }

  // Waits for the program to end; its exit status, or -1.
  int wait() {
    if (pid_ <= 0) return -1;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // SIGTERM, up to `grace` to end, then SIGKILL.
  void stop(std::chrono::milliseconds grace = std::chrono::milliseconds(3000)) {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid_, SIGKILL);
    wait();
  }

 private:
  pid_t pid_ = -1;
};

class PulseServer {
 public:
  PulseServer() : env_home_("HOME", std::nullopt), env_runtime_("XDG_RUNTIME_DIR", std::nullopt),
                  env_server_("PULSE_SERVER", std::nullopt) {
    std::string pattern = (std::filesystem::temp_directory_path() / "pellum-pulse-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    std::filesystem::create_directories(dir_ / "run");
    std::filesystem::permissions(dir_ / "run", std::filesystem::perms::owner_all);
    socket_ = dir_ / "pulse.sock";
    {
      std::ofstream script(dir_ / "server.pa");
      script << "load-module module-native-protocol-unix socket=" << socket_.string() << " auth-anonymous=1\n"
             << "load-module module-null-sink sink_name=speakers rate=48000\n"
             << "load-module module-null-sink sink_name=micsink rate=48000\n"
             << "load-module module-remap-source master=micsink.monitor source_name=mic\n"
             << "set-default-sink speakers\n"
             << "set-default-source mic\n";
    }
    // Clients of this process and its children reach the private server only.
    setenv("HOME", dir_.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
    setenv("PULSE_SERVER", ("unix:" + socket_.string()).c_str(), 1);
    start();
  }

  ~PulseServer() {
    stop();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  pid_t pid() const { return pid_; }
  const std::filesystem::path& dir() const { return dir_; }
  std::string server() const { return "unix:" + socket_.string(); }

  RunResult pactl(std::vector<std::string> args) const {
    args.insert(args.begin(), "pactl");
    return run_program(args);
  }

  // Loads a module and returns its index (as text), or throws.
  std::string load_module(std::vector<std::string> args) const {
    args.insert(args.begin(), "load-module");
    auto result = pactl(std::move(args));
    if (!result.ok()) throw std::runtime_error("pactl load-module failed");
    while (!result.out.empty() && (result.out.back() == '\n' || result.out.back() == ' ')) result.out.pop_back();
    return result.out;
  }

  // A WAV file of espeak-ng speaking `text` (22.05 kHz mono), made in the server's folder.
  std::filesystem::path speech_file(const std::string& text, const std::string& name) const {
    const auto path = dir_ / (name + ".wav");
    if (!run_program({"espeak-ng", "-w", path.string(), "--", text}).ok()) {
      throw std::runtime_error("espeak-ng failed");
    }
    return path;
  }

  // Plays a file into a sink; the returned program ends when the file has played.
  std::unique_ptr<BackgroundProgram> play(const std::filesystem::path& file, const std::string& sink) const {
    return std::make_unique<BackgroundProgram>(
        std::vector<std::string>{"paplay", "--device=" + sink, "--", file.string()});
  }

  // A source `name` that hands on what is written to its pipe at once, with no clock
  // pacing it: a recorder reading it gets a whole clip however loaded the machine is,
  // where a null sink's monitor plays in real time, and before a reader joins renders
  // two-second blocks nobody hears. 16-bit mono at `rate` (espeak-ng's 22.05 kHz). The
  // pipe to write to.
  std::filesystem::path pipe_source(const std::string& name, unsigned rate = 22050) const {
    const auto pipe = dir_ / (name + ".fifo");
    load_module({"module-pipe-source", "source_name=" + name, "file=" + pipe.string(), "format=s16le",
                 "rate=" + std::to_string(rate), "channels=1"});
    return pipe;
  }

  // How many streams record from source `name` now (a remapped source's own included).
  int readers_of(const std::string& name) const {
    std::string index;
    for (const auto& line : split(pactl({"list", "short", "sources"}).out, '\n')) {
      const auto fields = split(line, '\t');
      if (fields.size() > 1 && fields[1] == name) index = fields[0];
    }
    if (index.empty()) return 0;
    int readers = 0;
    for (const auto& line : split(pactl({"list", "short", "source-outputs"}).out, '\n')) {
      const auto fields = split(line, '\t');
      readers += fields.size() > 1 && fields[1] == index;
    }
    return readers;
  }

  // Whether a stream records from source `name` now.
  bool recorded_from(const std::string& name) const { return readers_of(name) > 0; }

  // Writes `seconds` of a 16-bit mono WAV from `from` seconds on into a pipe source's
  // pipe, whole (the clip ends where the file does).
  static void feed(const std::filesystem::path& pipe, const std::filesystem::path& wav, double from, double seconds) {
    std::ifstream in(wav, std::ios::binary);
    const std::string file{std::istreambuf_iterator<char>(in), {}};
    const auto number = [&](std::size_t at, int bytes) {
      std::uint32_t value = 0;
      for (int i = bytes - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(file.at(at + i));
      return value;
    };
    std::uint32_t rate = 0;
    std::string_view data;
    for (std::size_t at = 12; at + 8 <= file.size(); at += 8 + number(at + 4, 4) + (number(at + 4, 4) & 1)) {
      const std::string_view id(file.data() + at, 4);
      if (id == "fmt " && (number(at + 10, 2) != 1 || number(at + 22, 2) != 16))
        throw std::runtime_error("feed takes 16-bit mono WAV files");
      if (id == "fmt ") rate = number(at + 12, 4);
      if (id == "data") data = std::string_view(file).substr(at + 8, number(at + 4, 4));
      if (id == "data") break;
    }
    if (rate == 0 || data.empty()) throw std::runtime_error("no audio in " + wav.string());
    const auto offset = std::min(data.size(), 2 * static_cast<std::size_t>(from * rate));
    const auto clip = data.substr(offset, 2 * static_cast<std::size_t>(seconds * rate));
    const int fd = ::open(pipe.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open " + pipe.string());
    for (std::size_t done = 0; done < clip.size();) {
      const ssize_t n = ::write(fd, clip.data() + done, clip.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(fd);
  }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }

 private:
  void start() {
    const std::string script = (dir_ / "server.pa").string();
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      const int log = ::open((dir_ / "server.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (log >= 0) {
        ::dup2(log, 1);
        ::dup2(log, 2);
      }
      ::execlp("pulseaudio", "pulseaudio", "-n", "-F", script.c_str(), "--daemonize=no", "--exit-idle-time=-1",
               "--use-pid-file=no", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Bounded for a machine busy with the whole suite.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        throw std::runtime_error("pulseaudio exited at start; see " + (dir_ / "server.log").string());
      }
      if (std::filesystem::exists(socket_) && pactl({"info"}).ok()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    stop();
    throw std::runtime_error("pulseaudio did not come up in time");
  }

  static std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    for (std::size_t at = 0; at < text.size();) {
      const auto end = std::min(text.find(separator, at), text.size());
      parts.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    return parts;
  }

  // Restore the caller's environment when the fixture ends.
  ScopedEnv env_home_;
  ScopedEnv env_runtime_;
  ScopedEnv env_server_;
  std::filesystem::path dir_;
  std::filesystem::path socket_;
  pid_t pid_ = -1;
};

}  // namespace orvane::test_support
