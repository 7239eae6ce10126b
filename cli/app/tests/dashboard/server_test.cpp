// `pellum dashboard` through the real binary on a port of the system's choosing: the
// routes; who may read and act (Host, token, method, Origin); what `/api/open` hands
// the opener (a stand-in `xdg-open` on a private PATH records its arguments); clients
// that stay silent, never stop sending or take no answer; the deny policy; notes the
// page must not list; a second start, a taken port and the browser opened on the address.
#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/core.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "program.hpp"
#include "unreadable_kinds.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/processes.hpp"

namespace orvane::cli_app {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using orvane::test_support::mode_of;
using orvane::test_support::read_text;
using orvane::test_support::write_script;
using orvane::test_support::write_text;
using testing::Home;
using testing::Running;

// ---- A raw HTTP client: exactly the bytes a test chooses ---------------------------

struct Reply {
  bool answered = false;
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;

  std::string header(const std::string& name) const {
    const auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
  }
};

// A `receive_buffer` other than 0 is set before connecting, when the window is agreed.
int connect_to(std::uint16_t port, int receive_buffer = 0) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (receive_buffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Everything the server sends until it closes; stops waiting after `limit`.
std::string read_all(int fd, std::chrono::seconds limit = std::chrono::seconds(30)) {
  std::string seen;
  const auto deadline = Clock::now() + limit;
  char buffer[8192];
  while (Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    seen.append(buffer, static_cast<std::size_t>(n));
  }
  return seen;
}

Reply parse_reply(const std::string& raw) {
  Reply reply;
  const auto head_end = raw.find("\r\n\r\n");
  if (raw.empty() || head_end == std::string::npos) return reply;
  reply.answered = true;
  reply.status = std::stoi(raw.substr(raw.find(' ') + 1, 3));
  std::size_t at = raw.find("\r\n") + 2;
  while (at < head_end) {
    const auto end = raw.find("\r\n", at);
    const std::string line = raw.substr(at, end - at);
    const auto colon = line.find(':');
    std::string name = line.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    reply.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
    at = end + 2;
  }
  reply.body = raw.substr(head_end + 4);
  return reply;
}

Reply round_trip(std::uint16_t port, const std::string& request) {
  const int fd = connect_to(port);
  if (fd < 0) return {};
  (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  Reply reply = parse_reply(read_all(fd));
  ::close(fd);
  return reply;
}

// ---- The running dashboard -------------------------------------------------------

struct Address {
  std::uint16_t port = 0;
  std::string token;
};

// The address from the "Pellum dashboard: " line, read from the program's standard
// error as it comes; none when the program ends or says nothing for 30 seconds.
std::optional<Address> announced(int err, std::string& seen) {
  const std::string prefix = "Pellum dashboard: http://127.0.0.1:";
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  char buffer[1024];
  while (Clock::now() < deadline) {
    if (const auto at = seen.find(prefix); at != std::string::npos) {
      const auto end = seen.find('\n', at);
      if (end != std::string::npos) {
        const std::string rest = seen.substr(at + prefix.size(), end - at - prefix.size());
        const auto slash = rest.find("/#");
        return Address{static_cast<std::uint16_t>(std::stoi(rest.substr(0, slash))), rest.substr(slash + 2)};
      }
    }
    pollfd p{err, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = ::read(err, buffer, sizeof buffer);
    if (n <= 0) return std::nullopt;
    seen.append(buffer, static_cast<std::size_t>(n));
  }
  return std::nullopt;
}

class DashboardServer : public ::testing::Test {
 protected:
  Home home;
  fs::path meetings = home.meetings_folder();
  fs::path bin = home.root() / "bin";
  fs::path opened_log = home.root() / "opened.log";
  Running running;
  std::string err_seen;
  Address address;

  void SetUp() override {
    // The stand-in opener: its argument count and its first argument, one line a call.
    write_script(bin / "xdg-open", "printf '%s:%s\\n' \"$#\" \"$1\" >> '" + opened_log.string() + "'");
  }
  void TearDown() override { stop(); }

  std::map<std::string, std::string> env() const { return {{"PATH", bin.string() + ":/usr/bin:/bin"}}; }

  void start(std::vector<std::string> args = {"dashboard", "--no-open", "--port", "0"}) {
    running = home.start(args, env());
    ::fcntl(running.err, F_SETFL, O_NONBLOCK);
    auto found = announced(running.err, err_seen);
    ASSERT_TRUE(found) << err_seen;
    address = *found;
  }
  void stop() {
    if (running.pid <= 0) return;
    ::kill(running.pid, SIGTERM);
    ::kill(running.pid, SIGCONT);  // a test that stopped it and failed before going on
    running.finish();
    running.pid = -1;
  }

  // Whether `needle` reaches standard error within 30 s: the banner's later lines may
  // come in a later read than the address.
  bool err_shows(std::string_view needle) {
    for (int i = 0; i < 600 && err_seen.find(needle) == std::string::npos; ++i) {
      char buffer[4096];
      const ssize_t n = ::read(running.err, buffer, sizeof buffer);
      if (n > 0) {
        err_seen.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return err_seen.find(needle) != std::string::npos;
  }

  std::string host() const { return "127.0.0.1:" + std::to_string(address.port); }

  Reply request(const std::string& method, const std::string& target, std::vector<std::string> headers) {
    std::string text = method + " " + target + " HTTP/1.1\r\n";
    for (const auto& h : headers) text += h + "\r\n";
    return round_trip(address.port, text + "\r\n");
  }
  Reply get_data() { return request("GET", "/api/data", {"Host: " + host(), "X-Pellum-Token: " + address.token}); }
  // The bytes of the request `get_data` makes, for a client of the test's own.
  std::string data_request() const {
    return "GET /api/data HTTP/1.1\r\nHost: " + host() + "\r\nX-Pellum-Token: " + address.token + "\r\n\r\n";
  }
  Reply open(const std::string& query) {
    return request("POST", "/api/open?" + query,
                   {"Host: " + host(), "X-Pellum-Token: " + address.token, "Content-Length: 0"});
  }

  // The opener's log once it holds `lines` lines (each call appends one).
  std::vector<std::string> opened(std::size_t lines) {
    std::vector<std::string> seen;
    for (int i = 0; i < 600; ++i) {
      seen.clear();
      std::string text = read_text(opened_log);
      for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        seen.push_back(text.substr(at, end - at));
      if (seen.size() >= lines) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return seen;
  }

  // A note every reader takes: the front matter given, with a type and a date when it
  // gives none.
  fs::path note(const std::string& name, std::string frontmatter) {
    const fs::path path = meetings / name;
    fs::create_directories(path.parent_path());
    if (frontmatter.find("type:") == std::string::npos) frontmatter += "type: meeting\n";
    if (frontmatter.find("date:") == std::string::npos) frontmatter += "date: 2026-01-01\n";
    write_text(path, "---\n" + frontmatter + "---\n\nBody of " + name + "\n");
    return path;
  }
};

TEST_F(DashboardServer, ServesThePageFreelyAndItsDataOnlyWithTheToken) {
  note("standup.md", "title: Standup\ndate: 2026-03-10T09:00:00+01:00\n");
  start();
  EXPECT_EQ(err_seen.find("in use"), std::string::npos) << "port 0 is bound directly";
  EXPECT_TRUE(err_shows("Press Ctrl+C to stop.\n")) << err_seen;
  EXPECT_EQ(address.token.size(), 64u);

  const Reply page = request("GET", "/", {"Host: " + host()});
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.header("content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(page.header("content-length"), std::to_string(page.body.size()));
  EXPECT_EQ(page.header("cache-control"), "no-store");
  EXPECT_EQ(page.header("connection"), "close");
  EXPECT_NE(page.body.find("<title>Pellum — Meeting Intelligence</title>"), std::string::npos);
  EXPECT_EQ(page.body.find(address.token), std::string::npos);

  const Reply data = get_data();
  ASSERT_EQ(data.status, 200);
  EXPECT_EQ(data.header("content-type"), "application/json");
  EXPECT_EQ(data.header("cache-control"), "no-store");
  const auto doc = nlohmann::json::parse(data.body);
  ASSERT_EQ(doc["meetings"].size(), 1u);
  EXPECT_EQ(doc["meetings"][0]["title"], "Standup");

  // The route is compared whole and exactly; a query after it is ignored.
  struct Case {
    std::string target;
    int status;
  };
  for (const Case& c : std::vector<Case>{{"/api/data?x=1", 200},
                                         {"/API/DATA", 404},
                                         {"/api/data/", 404},
                                         {"/api/%64ata", 404},
                                         {"/nothing", 404},
                                         {"/index.html", 404}}) {
    const Reply reply = request("GET", c.target, {"Host: " + host(), "X-Pellum-Token: " + address.token});
    EXPECT_EQ(reply.status, c.status) << c.target;
    if (c.status == 404) {
      EXPECT_EQ(reply.body, "Not Found") << c.target;
    }
  }
}

TEST_F(DashboardServer, AnswersOnlyItsOwnHostTheTokenHolderAndTheRightMethod) {
  const fs::path standup = note("standup.md", "title: Standup\n");
  start();
  const std::string port = std::to_string(address.port);
  const std::string good_host = "Host: 127.0.0.1:" + port;
  const std::string token = "X-Pellum-Token: " + address.token;
  std::string wrong = address.token;
  wrong.back() = wrong.back() == '0' ? '1' : '0';
  const std::string open_target = "/api/open?path=" + standup.string();
  struct Case {
    std::string method;
    std::string target;
    std::vector<std::string> headers;
    int status;
  };
  const std::vector<Case> cases = {
      // Host: only the loopback address or localhost, with the port bound.
      {"GET", "/", {"Host: localhost:" + port}, 200},
      {"GET", "/", {"Host: LOCALHOST:" + port}, 200},
      {"GET", "/", {"Host: evil.example:" + port}, 403},
      {"GET", "/", {"Host: localhost.evil.example:" + port}, 403},
      {"GET", "/", {"Host: 127.0.0.1"}, 403},
      {"GET", "/", {"Host: 127.0.0.1:1" + port}, 403},
      {"GET", "/", {}, 403},
      {"GET", "/", {good_host, "Host: evil.example"}, 403},
      {"GET", "/api/data", {"Host: rebound.example:" + port, token}, 403},
      // The token, whole and once.
      {"GET", "/api/data", {good_host}, 403},
      {"GET", "/api/data", {good_host, "X-Pellum-Token: " + wrong}, 403},
      {"GET", "/api/data", {good_host, "X-Pellum-Token: " + address.token.substr(0, 32)}, 403},
      {"GET", "/api/data", {good_host, "X-Pellum-Token: " + address.token + "0"}, 403},
      {"GET", "/api/data", {good_host, token, token}, 403},
      {"GET", "/api/data", {good_host, "x-pellum-token: " + address.token}, 200},
      {"HEAD", "/api/data", {good_host, token}, 200},
      // Methods: reading by GET, opening by POST only.
      {"POST", "/api/data", {good_host, token, "Content-Length: 0"}, 405},
      {"POST", "/", {good_host, "Content-Length: 0"}, 405},
      {"GET", open_target, {good_host, token}, 405},
      {"HEAD", open_target, {good_host, token}, 405},
      {"PUT", open_target, {good_host, token, "Content-Length: 0"}, 405},
      {"POST", open_target, {good_host, "Content-Length: 0"}, 403},
      // Origin: none, or the dashboard's own.
      {"POST", open_target, {good_host, token, "Origin: http://127.0.0.1:" + port, "Content-Length: 0"}, 200},
      {"POST",
       open_target,
       {"Host: localhost:" + port, token, "Origin: http://localhost:" + port, "Content-Length: 0"},
       200},
      {"POST", open_target, {good_host, token, "Origin: http://localhost:" + port, "Content-Length: 0"}, 403},
      {"POST", open_target, {good_host, token, "Origin: http://evil.example", "Content-Length: 0"}, 403},
      {"POST", open_target, {good_host, token, "Origin: null", "Content-Length: 0"}, 403},
      {"POST", open_target, {good_host, token, "Content-Length: 0"}, 200},
  };
  int opens = 0;
  for (const Case& c : cases) {
    const Reply reply = request(c.method, c.target, c.headers);
    std::string label = c.method + " " + c.target;
    for (const auto& h : c.headers) label += " | " + h;
    EXPECT_EQ(reply.status, c.status) << label;
    EXPECT_EQ(reply.header("cache-control"), "no-store") << label;
    if (c.status == 405) {
      EXPECT_FALSE(reply.header("allow").empty()) << label;
    }
    if (c.method == "POST" && c.target == open_target && c.status == 200) ++opens;
  }
  // Only the allowed opens reached the opener, each with the note alone.
  const auto seen = opened(static_cast<std::size_t>(opens));
  EXPECT_EQ(seen, std::vector<std::string>(static_cast<std::size_t>(opens), "1:" + fs::canonical(standup).string()));
}

TEST_F(DashboardServer, OpensOnlyMarkdownNotesInsideTheMeetingsFolder) {
  const fs::path standup = note("team/standup.md", "title: Standup\n");
  const fs::path spaced = note("a b+c.md", "title: Spaced\n");
  note("upper.MD", "title: Upper\n");
  write_text(meetings / "notes.txt", "plain\n");
  const fs::path outside = home.root() / "outside.md";
  write_text(outside, "---\ntitle: Outside\n---\n");
  fs::create_symlink(outside, meetings / "link-out.md");
  fs::create_directories(meetings / "folder.md");
  start();

  const std::string root = meetings.string();
  struct Case {
    std::string query;
    int status;
    std::optional<fs::path> opened;
  };
  const std::vector<Case> cases = {
      {"path=" + standup.string(), 200, standup},
      {"path=" + root + "/team/../team/standup.md", 200, standup},
      {"path=" + root + "%2Fteam%2fstandup.md", 200, standup},
      {"x=1&path=" + root + "/a%20b%2Bc.md", 200, spaced},
      {"path=" + root + "/a+b%2Bc.md", 200, spaced},
      {"path=" + root + "/../outside.md", 403, std::nullopt},
      {"path=" + outside.string(), 403, std::nullopt},
      {"path=" + root + "/link-out.md", 403, std::nullopt},
      {"path=" + root + "/upper.MD", 403, std::nullopt},
      {"path=" + root + "/notes.txt", 403, std::nullopt},
      {"path=" + root + "/folder.md", 403, std::nullopt},
      {"path=" + root + "/missing.md", 403, std::nullopt},
      {"path=" + root + "/team/standup.md%", 403, std::nullopt},
      {"path=" + root + "/team/standup.m%6", 403, std::nullopt},
      {"path=" + root + "/%zzteam/standup.md", 403, std::nullopt},
      {"path=" + root + "/%FF.md", 403, std::nullopt},
      {"path=", 403, std::nullopt},
      {"path=" + root, 403, std::nullopt},
      {"", 400, std::nullopt},
      {"paths=" + standup.string(), 400, std::nullopt},
  };
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    const Reply reply = open(c.query);
    EXPECT_EQ(reply.status, c.status) << c.query;
    EXPECT_EQ(reply.header("content-type"), "application/json") << c.query;
    if (c.status == 200) {
      EXPECT_EQ(reply.body, R"({"ok":true})") << c.query;
    }
    if (c.status == 403) {
      EXPECT_EQ(reply.body, R"({"error":"path outside meetings dir"})") << c.query;
    }
    if (c.status == 400) {
      EXPECT_EQ(reply.body, R"({"error":"missing path or meetings dir"})") << c.query;
    }
    if (c.opened) expected.push_back("1:" + fs::canonical(*c.opened).string());
  }
  // Each open starts its own detached opener, so the lines arrive in any order.
  std::vector<std::string> seen = opened(expected.size());
  std::ranges::sort(seen);
  std::ranges::sort(expected);
  EXPECT_EQ(seen, expected);
}

TEST_F(DashboardServer, AnUnusableMeetingsFolderIsABadRequest) {
  home.write_config("output_dir = \"" + (home.root() / "gone").string() + "\"\n");
  start();
  const Reply reply = open("path=" + (home.root() / "gone" / "x.md").string());
  EXPECT_EQ(reply.status, 400);
  const auto doc = nlohmann::json::parse(get_data().body);
  EXPECT_EQ(doc["warnings"][0],
            "Meetings directory not found: " + (home.root() / "gone").string() + ". Using default ~/meetings/.");
  EXPECT_EQ(doc["stats"]["hours_captured"], "0");
}

TEST_F(DashboardServer, ASilentOrEndlessClientHoldsNoLaterRequestForLong) {
  note("standup.md", "title: Standup\n");
  start();
  // Connected and saying nothing, as a browser's speculative connection does.
  const int silent = connect_to(address.port);
  ASSERT_GE(silent, 0);
  const auto page = request("GET", "/", {"Host: " + host()});
  EXPECT_EQ(page.status, 200) << "answered after the silent client's time ran out";
  // The silent client was closed without an answer.
  EXPECT_EQ(read_all(silent, std::chrono::seconds(1)), "");
  ::close(silent);

  // A request line that never ends, and headers past their limit: no answer, closed.
  for (const std::string& flood :
       {"GET /" + std::string(20'000, 'a'), "GET / HTTP/1.1\r\nHost: " + host() + "\r\n" + [] {
          std::string h;
          for (int i = 0; i < 2000; ++i) h += "X-Filler-" + std::to_string(i) + ": " + std::string(40, 'x') + "\r\n";
          return h;
        }() + "\r\n"}) {
    const int fd = connect_to(address.port);
    ASSERT_GE(fd, 0);
    (void)::send(fd, flood.data(), flood.size(), MSG_NOSIGNAL);
    // Cut off: nothing, or the parser's 400 for headers that did not end.
    const Reply reply = parse_reply(read_all(fd));
    EXPECT_TRUE(!reply.answered || reply.status == 400) << flood.substr(0, 40);
    ::close(fd);
  }
  // Just inside the limits is still answered.
  std::string headers;
  for (int i = 0; i < 60; ++i) headers += "X-Filler-" + std::to_string(i) + ": " + std::string(1000, 'x') + "\r\n";
  const std::string near =
      "GET /?" + std::string(8000, 'q') + " HTTP/1.1\r\nHost: " + host() + "\r\n" + headers + "\r\n";
  EXPECT_EQ(round_trip(address.port, near).status, 200);
  EXPECT_EQ(get_data().status, 200);
}

// Whether the server closes `fd` within 30 s without sending a byte.
bool closed_unanswered(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 30'000) <= 0) return false;
  char byte = 0;
  return ::recv(fd, &byte, 1, 0) <= 0;
}

TEST_F(DashboardServer, IdleConnectionsHoldNoRequestBack) {
  start();
  // Silent sockets, more than a few browser tabs open speculatively: answered one after
  // another, each would hold the request back for its whole 2 s head deadline (40 s),
  // where side by side it is answered at once; 10 s leaves room for a busy machine.
  std::vector<int> idle;
  for (int i = 0; i < 20; ++i) idle.push_back(connect_to(address.port));
  ASSERT_EQ(std::count(idle.begin(), idle.end(), -1), 0);
  const auto asked = Clock::now();
  EXPECT_EQ(request("GET", "/", {"Host: " + host()}).status, 200);
  EXPECT_LT(Clock::now() - asked, std::chrono::seconds(10));

  // Each silent socket is closed in time, with no answer.
  for (const int fd : {idle.front(), idle[19]}) EXPECT_TRUE(closed_unanswered(fd));

  // Past the number of connections that may wait for their head, the oldest make room
  // at once: a flood of silent sockets does not lock a real client out. The cap closes
  // the flood's first socket as the later ones arrive (in hundredths of a second); its
  // own head deadline would close it only after 2 s. Under 1 s tells the two apart on a
  // busy machine.
  const auto flooded = Clock::now();
  for (int i = 0; i < 300; ++i) idle.push_back(connect_to(address.port));
  ASSERT_GE(idle[20], 0);
  EXPECT_TRUE(closed_unanswered(idle[20]));
  EXPECT_LT(Clock::now() - flooded, std::chrono::seconds(1)) << "closed by its deadline, not to make room";
  EXPECT_EQ(get_data().status, 200);
  EXPECT_TRUE(closed_unanswered(idle.back()));
  for (const int fd : idle)
    if (fd >= 0) ::close(fd);
}

// A client whose kernel takes little of an answer it does not read.
int connect_reading_little(std::uint16_t port) { return connect_to(port, 4096); }

// Sends `request` and waits up to 30 s for the answer's first bytes, leaving them unread.
bool answer_begins(int fd, const std::string& request) {
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return false;
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 30'000) > 0;
}

// Whether the answer was cut: its head came, its body stopped short of its length.
::testing::AssertionResult cut_short(const Reply& reply) {
  if (reply.status != 200) return ::testing::AssertionFailure() << "status " << reply.status;
  const std::string length = reply.header("content-length");
  if (std::to_string(reply.body.size()) == length)
    return ::testing::AssertionFailure() << "the whole answer came: " << length << " bytes";
  return ::testing::AssertionSuccess() << reply.body.size() << " of " << length << " bytes";
}

// Clients that pipeline requests and take no answer, more of them than there are
// workers: a worker hands each answer to the loop, which writes it as its client reads,
// so a later request is answered while theirs still wait to be taken, and each of them
// still gets its whole answer once it reads. A worker that waited on them would give up
// their answers part-way, at its write limit, before it reached the later request.
TEST_F(DashboardServer, ClientsThatDoNotReadHoldNoWorker) {
  // An answer far wider than the sockets' buffers hold.
  for (int i = 0; i < 12'000; ++i)
    note(fmt::format("n{:05}.md", i), fmt::format("title: Meeting {} {}\n", i, std::string(300, 'x')));
  start();
  const std::string ask = data_request();
  std::string pipelined;
  for (int i = 0; i < 50; ++i) pipelined += ask;
  std::vector<int> hogs;
  for (int i = 0; i < 8; ++i) {
    const int fd = connect_reading_little(address.port);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::send(fd, pipelined.data(), pipelined.size(), MSG_NOSIGNAL), static_cast<ssize_t>(pipelined.size()));
    hogs.push_back(fd);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // each hog's request reaches a worker first
  EXPECT_EQ(request("GET", "/", {"Host: " + host()}).status, 200);
  // Each answer waits only so long for its client: the hogs are read side by side, so
  // a busy machine's slow reads do not add up past that wait.
  std::vector<std::future<std::string>> answers;
  for (const int fd : hogs) answers.push_back(std::async(std::launch::async, [fd] { return read_all(fd); }));
  for (std::size_t i = 0; i < hogs.size(); ++i) {
    const int fd = hogs[i];
    const Reply reply = parse_reply(answers[i].get());
    EXPECT_EQ(reply.status, 200);
    EXPECT_GT(reply.body.size(), 4'500'000u);
    EXPECT_EQ(std::to_string(reply.body.size()), reply.header("content-length"));
    ::close(fd);
  }
}

// Answers their clients do not take wait in the loop, but not without end. Past as many
// as may wait (256), the oldest is dropped: each client here waits for the first bytes
// of its answer, so the order the answers began to wait is known, and reads no further.
// The kernel holds only the beginning of each (the server caps its send buffer, the
// client keeps a small receive buffer), so what the loop holds is the rest.
TEST_F(DashboardServer, PastTheirNumberTheOldestUntakenAnswersAreDropped) {
  note("long.md", "title: " + std::string(400'000, 'x') + "\n");
  start();
  constexpr std::size_t kept = 256;
  constexpr std::size_t dropped = 3;
  std::vector<int> clients;
  for (std::size_t i = 0; i < kept + dropped; ++i) {
    const int fd = connect_reading_little(address.port);
    ASSERT_GE(fd, 0) << i;
    clients.push_back(fd);
    ASSERT_TRUE(answer_begins(fd, data_request())) << i;
  }
  // The newest first: an answer waits 5 s at most, and it is the youngest.
  const Reply newest = parse_reply(read_all(clients.back()));
  EXPECT_EQ(newest.status, 200);
  EXPECT_GT(newest.body.size(), 400'000u);
  EXPECT_EQ(std::to_string(newest.body.size()), newest.header("content-length"));
  for (std::size_t i = 0; i < dropped; ++i) EXPECT_TRUE(cut_short(parse_reply(read_all(clients[i])))) << i;
  for (const int fd : clients) ::close(fd);
  EXPECT_EQ(get_data().status, 200);
}

// And an answer whose client takes none of it for 5 s is dropped then, however few wait.
TEST_F(DashboardServer, AnUntakenAnswerIsDroppedInTime) {
  note("long.md", "title: " + std::string(400'000, 'x') + "\n");
  start();
  const int fd = connect_reading_little(address.port);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(answer_begins(fd, data_request()));
  std::this_thread::sleep_for(std::chrono::seconds(6));
  EXPECT_TRUE(cut_short(parse_reply(read_all(fd))));
  ::close(fd);
  EXPECT_EQ(get_data().status, 200);
}

// More requests at once than the workers and their queue hold (4 and 64): each request
// past them is told to come back, none is closed unanswered. The library makes each
// answer take the workers a while, so the loop has read every head long before. The
// server is stopped while the clients connect and send, so that it finds all 300 at
// once, more than may wait for their heads (256), each with its head already there.
TEST_F(DashboardServer, RequestsPastTheWorkersAndTheirQueueAreToldToComeBack) {
  for (int i = 0; i < 2'000; ++i) note(fmt::format("n{:05}.md", i), fmt::format("title: Meeting {}\n", i));
  start();
  const std::string ask = data_request();
  std::vector<int> clients;
  ASSERT_EQ(::kill(running.pid, SIGSTOP), 0);
  for (int i = 0; i < 300; ++i) {
    const int fd = connect_to(address.port);
    ASSERT_GE(fd, 0) << i;
    ASSERT_EQ(::send(fd, ask.data(), ask.size(), MSG_NOSIGNAL), static_cast<ssize_t>(ask.size())) << i;
    clients.push_back(fd);
  }
  ASSERT_EQ(::kill(running.pid, SIGCONT), 0);
  std::size_t busy = 0;
  for (std::size_t i = 0; i < clients.size(); ++i) {
    const Reply reply = parse_reply(read_all(clients[i]));
    ::close(clients[i]);
    ASSERT_TRUE(reply.answered) << "request " << i << " was closed unanswered";
    if (reply.status == 200) continue;
    ASSERT_EQ(reply.status, 503) << i;
    EXPECT_EQ(reply.header("retry-after"), "1");
    EXPECT_EQ(reply.body, R"({"error":"busy"})");
    ++busy;
  }
  EXPECT_GE(busy, 300u - 4 - 64);
  EXPECT_EQ(get_data().status, 200);
}

TEST_F(DashboardServer, AMalformedRequestLineGetsABadRequest) {
  start();
  EXPECT_EQ(round_trip(address.port, "GET\r\n\r\n").status, 400);
  EXPECT_EQ(request("GET", "/", {"Host: " + host()}).status, 200);
}

TEST_F(DashboardServer, ListsNeitherRestrictedNotesNorInactiveFolders) {
  note("kept.md", "title: Kept\ndate: 2026-03-10\ntags: [roadmap]\nattendees: [Ann]\n");
  note("secret.md", "title: Secret\nsensitivity: restricted\ntags: [roadmap]\nattendees: [Mallory]\n");
  note("archive/deleted.md", "title: Deleted\n");
  note("Archive/old.md", "title: Old\n");
  note(".trash/hidden.md", "title: Hidden\n");
  note("failed/broken.md", "title: Broken\n");
  start();
  const auto doc = nlohmann::json::parse(get_data().body);
  std::vector<std::string> titles;
  for (const auto& m : doc["meetings"]) titles.push_back(m["title"]);
  EXPECT_EQ(titles, std::vector<std::string>{"Kept"});
  EXPECT_EQ(doc["stats"]["people_count"], 1);
  EXPECT_EQ(doc["topics"], nlohmann::json::parse(R"([{"tag":"roadmap","count":1}])"));
  EXPECT_EQ(doc["warnings"], nlohmann::json::array());
}

// Each file of the folder that no reader takes as a note (another encoding, front
// matter never closed or none) is named in the data's warnings, with the fault and how
// to remove it, and the note beside it is listed.
TEST_F(DashboardServer, NamesInItsWarningsEachFileNoReaderTakes) {
  const fs::path folder = fs::canonical(meetings);
  fs::create_directories(home.root() / "elsewhere");
  write_text(folder / "2026-03-16-budget.md", std::string(testing::unreadable::good_note));
  std::vector<std::pair<fs::path, std::string>> named;  // an empty text: the reader's own words follow
  for (const auto& kind : testing::unreadable::kinds()) {
    // Each kind in a folder of its own; the byte-order mark goes on the good note.
    if (!kind.code) {
      kind.make(folder, home.root() / "elsewhere");
      continue;
    }
    fs::create_directories(folder / kind.name);
    const auto bad = kind.make(folder / kind.name, home.root() / "elsewhere");
    ASSERT_TRUE(bad) << kind.name;
    named.emplace_back(*bad, testing::unreadable::warning(*bad, kind));
  }
  // Front matter every command refuses, in the forms a hand edit leaves.
  for (const std::string& name : {"2026-03-20-tab.md", "2026-03-21-fence.md"}) {
    write_text(folder / name, name.ends_with("tab.md") ? "---\ntitle: Tab\n\tdate: 2026-03-20\n---\n\nBody.\n"
                                                       : "----\ntitle: Fence\n----\n\nBody.\n");
    named.emplace_back(folder / name, "");
  }
  std::ranges::sort(named, [](const auto& a, const auto& b) { return a.first < b.first; });
  start();
  const auto doc = nlohmann::json::parse(get_data().body);
  ASSERT_EQ(doc["meetings"].size(), 1u) << doc.dump();
  EXPECT_EQ(doc["meetings"][0]["title"], "Budget");
  ASSERT_EQ(doc["warnings"].size(), named.size()) << doc["warnings"].dump();
  for (std::size_t i = 0; i < named.size(); ++i) {
    const std::string said = doc["warnings"][i].get<std::string>();
    if (named[i].second.empty())
      EXPECT_TRUE(said.starts_with(named[i].first.native() + ": its front matter does not read, so it is left out ("))
          << said;
    else
      EXPECT_EQ(said, named[i].second);
  }
}

TEST_F(DashboardServer, IsRefusedUnderTheDenyPolicy) {
  auto run = home.run({"dashboard", "--no-open", "--port", "0"}, {{"ORVANE_CLI_RESTRICTED_POLICY", " Deny "}});
  EXPECT_EQ(run.code(), 1);
  EXPECT_NE(run.err.find("the dashboard is unavailable under the active assistant policy"), std::string::npos)
      << run.err;
  EXPECT_FALSE(fs::exists(home.data() / "dashboard.pid"));
}

TEST_F(DashboardServer, ASecondStartNamesTheRunningAddressWithItsToken) {
  start();
  EXPECT_EQ(mode_of(home.data() / "dashboard.url"), 0600u);
  // A port that is free now: the second start must not bind it, or any other.
  auto second = home.run({"dashboard", "--no-open", "--port", "0"}, env());
  EXPECT_EQ(second.code(), 0);
  EXPECT_EQ(second.err, "Dashboard already running (PID " + std::to_string(running.pid) + "). Open http://127.0.0.1:" +
                            std::to_string(address.port) + "/#" + address.token + " in your browser.\n");
  EXPECT_EQ(request("GET", "/", {"Host: " + host()}).status, 200);
}

// The address file holds the token: it goes with the dashboard however it is stopped,
// and one a killed dashboard left is not kept by the next.
TEST_F(DashboardServer, TheAddressFileGoesWithTheDashboard) {
  const fs::path url = home.data() / "dashboard.url";
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    err_seen.clear();  // each start's banner is its own
    start();
    ASSERT_TRUE(fs::exists(url)) << signal;
    ::kill(running.pid, signal);
    const int status = running.finish().status;
    running.pid = -1;
    EXPECT_FALSE(fs::exists(url)) << "left behind after signal " << signal;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "the dashboard still ends by the signal";
  }
  err_seen.clear();
  start();
  ::kill(running.pid, SIGKILL);
  running.finish();
  running.pid = -1;
  ASSERT_TRUE(fs::exists(url));
  const std::string stale_token = address.token;
  err_seen.clear();
  start();
  EXPECT_NE(address.token, stale_token);
  EXPECT_EQ(read_text(url).find(stale_token), std::string::npos);
}

// A second start reads the address only from a file the running dashboard wrote: one
// naming another process, or an address that is not its loopback one, is not shown, and
// the second start names the plain address of the port it was given.
TEST_F(DashboardServer, ASecondStartShowsNoStaleOrForeignAddress) {
  start();
  const fs::path url = home.data() / "dashboard.url";
  const std::string pid = std::to_string(running.pid);
  const std::string cases[] = {
      "1\nhttp://127.0.0.1:9/#stale\n",             // another process's
      pid + "\nhttp://example.com/#foreign\n",       // not the loopback address
      pid + "\nhttp://127.0.0.1:9/#a\nhttp://x/\n",  // a second line
      pid + "\n",                                    // no address
  };
  const std::string unanswered = "Dashboard already running (PID " + pid +
                                 "), but no address it recorded answers; stop it with `kill " + pid +
                                 "` to start another.\n";
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    write_text(url, text);
    auto second = home.run({"dashboard", "--no-open", "--port", "8765"}, env());
    EXPECT_EQ(second.code(), 0);
    EXPECT_EQ(second.err, unanswered);
  }
  fs::remove(url);
  auto second = home.run({"dashboard", "--no-open", "--port", "8765"}, env());
  EXPECT_EQ(second.err, unanswered);
}

// The files of a dashboard killed outright whose pid the system then gave to another
// program: the next start replaces them and serves, where it took that program for a
// running dashboard and pointed to an address where nothing listened.
TEST_F(DashboardServer, AKilledDashboardsPidGivenToAnotherProgramIsNoDashboard) {
  orvane::test_support::ChildProcess other({"/bin/sleep", "60"});
  const std::string pid = std::to_string(other.pid());
  write_text(home.data() / "dashboard.pid", pid);
  write_text(home.data() / "dashboard.url", pid + "\nhttp://127.0.0.1:9/#stale\n");
  start();
  EXPECT_NE(address.token, "stale");
  EXPECT_EQ(read_text(home.data() / "dashboard.pid"), std::to_string(running.pid));
  EXPECT_EQ(get_data().status, 200);
}

// A dashboard.pid some process holds is a running dashboard, whatever its pid names
// here: no second one starts, its file stays, and the address it recorded is shown once
// it answers.
TEST_F(DashboardServer, APidFileAnotherProcessHoldsIsARunningDashboard) {
  const fs::path pid_file = home.data() / "dashboard.pid";
  orvane::test_support::LockHolder other(pid_file);
  const std::string pid = std::to_string(other.pid());
  const int listening = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listening, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listening, 4), 0);
  socklen_t len = sizeof addr;
  ::getsockname(listening, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::string address = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/#running";
  write_text(home.data() / "dashboard.url", pid + "\n" + address + "\n");

  auto second = home.run({"dashboard", "--no-open", "--port", "0"}, env());
  ::close(listening);
  EXPECT_EQ(second.code(), 0) << second.err;
  EXPECT_EQ(second.err, "Dashboard already running (PID " + pid + "). Open " + address + " in your browser.\n");
  EXPECT_EQ(read_text(pid_file), pid);
}

// Only an address that answers is shown: one the running dashboard recorded for a port
// where nothing listens (it lost it, or the file was written by hand) is not.
TEST_F(DashboardServer, ASecondStartShowsOnlyAnAddressThatAnswers) {
  start();
  const std::string pid = std::to_string(running.pid);
  write_text(home.data() / "dashboard.url", pid + "\nhttp://127.0.0.1:9/#" + address.token + "\n");
  auto second = home.run({"dashboard", "--no-open", "--port", "0"}, env());
  EXPECT_EQ(second.code(), 0);
  EXPECT_EQ(second.err, "Dashboard already running (PID " + pid +
                            "), but no address it recorded answers; stop it with `kill " + pid +
                            "` to start another.\n");
}

TEST_F(DashboardServer, ATakenPortFallsBackAndTheBrowserOpensTheAddress) {
  // Hold a port of our own so the dashboard cannot have it.
  const int held = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(held, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(held, 1), 0);
  socklen_t len = sizeof addr;
  ::getsockname(held, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::uint16_t taken = ntohs(addr.sin_port);

  start({"dashboard", "--port", std::to_string(taken)});
  ::close(held);
  EXPECT_NE(err_seen.find("Port " + std::to_string(taken) + " in use, using random port...\n"), std::string::npos);
  EXPECT_NE(address.port, taken);
  const std::string url = "http://127.0.0.1:" + std::to_string(address.port) + "/#" + address.token;
  EXPECT_EQ(opened(1), std::vector<std::string>{"1:" + url});
  EXPECT_EQ(request("GET", "/", {"Host: " + host()}).status, 200);
}

}  // namespace
}  // namespace orvane::cli_app
