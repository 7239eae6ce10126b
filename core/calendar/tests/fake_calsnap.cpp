// A stand-in for the calendar helper, which cannot exist here. The mode comes from
// FAKE_CALSNAP_MODE; the arguments are written, one a line, to the file FAKE_CALSNAP_ARGV
// names, and the pids of the sleeper and its grandchild to FAKE_CALSNAP_PIDS.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

void append_line(const std::string& path, const std::string& line) {
  if (path.empty()) return;
  if (FILE* f = std::fopen(path.c_str(), "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

void write_bytes(FILE* to, std::size_t count, char fill) {
  std::string chunk(64 * 1024, fill);
  while (count > 0) {
    const std::size_t n = std::min(count, chunk.size());
    std::fwrite(chunk.data(), 1, n, to);
    count -= n;
  }
}

constexpr const char* event_lines =
    R"({"id":"e1","title":"Standup","start":"2025-03-04 09:00","end":"2025-03-04 09:15","minutes_until":5,)"
    R"("attendees":["Ana"],"url":"Room 4\nhttps://teams.microsoft.com/l/meetup-join/19%3ameeting_x","source":"google","uid":"  u-1  "})"
    "\n\n"
    "calsnap: note that is not an event\n"
    R"({"id":"e2","title":"Review","start":"2025-03-04 10:00","end":"2025-03-04 11:00","minutes_until":65,)"
    R"("attendees":[],"url":"Room 4"})"
    "\r\n";

}  // namespace

int main(int argc, char** argv) {
  const std::string argv_file = env("FAKE_CALSNAP_ARGV");
  for (int i = 1; i < argc; ++i) append_line(argv_file, argv[i]);
  const std::string mode = env("FAKE_CALSNAP_MODE");
  const std::string_view first = argc > 1 ? argv[1] : "";

  if (mode == "exit2") return 2;
  if (mode == "exit1") return 1;
  if (mode == "sleep") {
    // The grandchild keeps both pipes open: only killing the group ends the run.
    if (::fork() == 0) {
      append_line(env("FAKE_CALSNAP_PIDS"), "grandchild " + std::to_string(::getpid()));
      ::sleep(10);
      return 0;
    }
    append_line(env("FAKE_CALSNAP_PIDS"), "helper " + std::to_string(::getpid()));
    ::sleep(10);
    return 0;
  }
  if (mode == "flood") {
    for (;;) write_bytes(stdout, 64 * 1024, 'x');
  }
  if (mode.starts_with("bytes:")) {
    write_bytes(stdout, std::strtoull(mode.c_str() + 6, nullptr, 10), 'x');
    return 0;
  }
  if (mode == "stderr") {
    write_bytes(stderr, 100 * 1024, 'e');
    std::fputs("END", stderr);
    return 0;
  }
  if (mode == "warns") {
    // As the real helper says what it passed over: on stderr, beside its lines.
    for (int i = 1; i <= 7; ++i) std::fprintf(stderr, "calsnap: team/x.ics line %d: an event skipped\n", i);
    std::fputs("not the helper's own word\n", stderr);
  }
  if (first == "--status") {
    std::fputs(env("FAKE_CALSNAP_STATUS").c_str(), stdout);
    return 0;
  }
  if (first == "--calendars") {
    std::fputs(R"({"id":"c1","title":"Work","account":"me@example.com"})"
               "\nnot a calendar\n"
               R"({"id":"c2","title":"Home","account":"iCloud"})"
               "\n",
               stdout);
    return 0;
  }
  std::fputs(event_lines, stdout);
  return 0;
}
