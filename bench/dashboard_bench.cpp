// `/api/data` of the real `pellum dashboard` over HTTP on generated libraries of 10,000
// and 50,000 notes of about 15 KB, beside a raw pass over the same notes on one thread:
// each read whole and its front matter run through libyaml's event parser, which is the
// least any lenient reader of every note has to do. Best of three warm runs each; the
// document's size is reported beside its time.
#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/core.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <yaml.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "best_time.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/library_generator.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The running program, ended with the measurement.
struct Dashboard {
  Dashboard() = default;
  Dashboard(const Dashboard&) = delete;
  Dashboard& operator=(const Dashboard&) = delete;
  pid_t pid = -1;
  std::uint16_t port = 0;
  std::string token;
  ~Dashboard() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

// Starts the program in `home` on a port of the system's choosing and reads the address
// it announces.
bool start_dashboard(const fs::path& home, const fs::path& meetings, Dashboard& d) {
  fs::create_directories(home / "data");
  std::ofstream(home / "config.toml") << "output_dir = \"" << meetings.string() << "\"\n";
  // Its standard error goes to a file, read here for the address: a pipe left unread
  // would stall the program on a full buffer, a closed one would end it.
  const fs::path err_file = home / "stderr.txt";
  d.pid = ::fork();
  if (d.pid == 0) {
    const int fd = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, STDERR_FILENO);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("ORVANE_DATA_DIR", (home / "data").c_str(), 1);
    ::setenv("ORVANE_CONFIG_PATH", (home / "config.toml").c_str(), 1);
    ::execl(PELLUM_BINARY, "pellum", "dashboard", "--no-open", "--port", "0", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const std::string prefix = "Pellum dashboard: http://127.0.0.1:";
  std::string seen;
  for (int i = 0; i < 300; ++i) {
    seen = orvane::test_support::read_text(err_file);
    const auto at = seen.find(prefix);
    const auto end = at == std::string::npos ? at : seen.find('\n', at);
    if (end != std::string::npos) {
      const std::string rest = seen.substr(at + prefix.size(), end - at - prefix.size());
      const auto mark = rest.find("/#");
      d.port = static_cast<std::uint16_t>(std::stoi(rest.substr(0, mark)));
      d.token = rest.substr(mark + 2);
      return true;
    }
    ::usleep(100'000);
  }
  std::fprintf(stderr, "dashboard did not start: %s\n", seen.c_str());
  return false;
}

// One GET of /api/data; the body's size in bytes, or 0 on any failure.
std::size_t fetch_data(const Dashboard& d) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(d.port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    std::fprintf(stderr, "cannot connect to port %u: %s\n", d.port, std::strerror(errno));
    ::close(fd);
    return 0;
  }
  const std::string request =
      fmt::format("GET /api/data HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nX-Pellum-Token: {}\r\n\r\n", d.port, d.token);
  (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string reply;
  char buffer[1 << 16];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  if (!reply.starts_with("HTTP/1.1 200")) {
    std::fprintf(stderr, "/api/data failed: %.200s\n", reply.c_str());
    return 0;
  }
  const auto head = reply.find("\r\n\r\n");
  return head == std::string::npos ? 0 : reply.size() - head - 4;
}

// The baseline: every note read whole and its front matter parsed into events.
std::size_t raw_read_and_parse(const fs::path& meetings) {
  std::size_t events = 0;
  for (const auto& entry : fs::recursive_directory_iterator(meetings)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".md") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    if (!text.starts_with("---\n")) continue;
    const auto end = text.find("\n---\n", 3);
    if (end == std::string::npos) continue;
    const std::string_view front(text.data() + 4, end - 3);
    yaml_parser_t parser;
    yaml_parser_initialize(&parser);
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(front.data()), front.size());
    for (bool done = false; !done;) {
      yaml_event_t event;
      if (!yaml_parser_parse(&parser, &event)) break;
      done = event.type == YAML_STREAM_END_EVENT;
      yaml_event_delete(&event);
      ++events;
    }
    yaml_parser_delete(&parser);
  }
  return events;
}

struct Row {
  double ours_s = 0;
  double raw_s = 0;
  std::size_t document = 0;
};

Row measure(std::size_t notes) {
  orvane::test_support::TempDir dir;
  const fs::path meetings = dir / "meetings";
  orvane::test_support::LibraryShape shape;
  shape.notes = notes;
  shape.mean_note_bytes = 15 * 1000;
  shape.entity_links = true;
  const auto library = orvane::test_support::generate_library(meetings, shape);

  Row row;
  Dashboard d;
  if (!start_dashboard(dir / "home", meetings, d)) return row;
  fetch_data(d);  // warms the page cache for both sides
  row.ours_s = orvane::bench::best_ms(3, [&] { row.document = fetch_data(d); }) / 1000;
  std::size_t events = 0;
  row.raw_s = orvane::bench::best_ms(3, [&] { events = raw_read_and_parse(meetings); }) / 1000;
  fmt::print(
      "{:>6} notes ({:.0f} MB): /api/data {:.3f} s, document {:.1f} MB; raw read+parse {:.3f} s ({} events); "
      "ratio {:.2f}\n",
      notes, static_cast<double>(library.bytes) / 1e6, row.ours_s, static_cast<double>(row.document) / 1e6, row.raw_s,
      events, row.ours_s / row.raw_s);
  std::fflush(stdout);
  return row;
}

}  // namespace

int main(int argc, char** argv) {
  // A quick look at other sizes: `dashboard_bench 500 2000`.
  if (argc > 1) {
    for (int i = 1; i < argc; ++i) measure(std::stoul(argv[i]));
    return 0;
  }
  const Row small = measure(10'000);
  const Row large = measure(50'000);
  fmt::print("at 50k notes: {:.3f} s (goal: ≤ 1.5 s)\n", large.ours_s);
  fmt::print("dashboard /api/data at 10k notes: {:.3f} s, ratio {:.2f} to raw read+parse (goal: ratio ≤ 1.3; ≤ 1 s)\n",
             small.ours_s, small.ours_s / small.raw_s);
  return small.document == 0 || large.document == 0 ? 1 : 0;
}
