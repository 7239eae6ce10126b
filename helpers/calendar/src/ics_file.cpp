// Reading opens with O_NONBLOCK, so opening a FIFO returns at once, and reads only
// after fstat says the file is regular. Parsing hands libical its lines through a
// generator of our own: libical's string parser searches for each line's end again for
// every chunk of its small buffer, which is quadratic in the length of one line.
#include "ics_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace orvane::calsnap {

namespace {

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The rest of the text, one line (or as much of it as fits `size`) per call.
struct Lines {
  std::string_view text;
  std::size_t at = 0;
};

char* next_line(char* out, std::size_t size, void* data) {
  auto& lines = *static_cast<Lines*>(data);
  if (lines.at >= lines.text.size() || size < 2) return nullptr;
  const std::size_t room = std::min(size - 1, lines.text.size() - lines.at);
  const char* from = lines.text.data() + lines.at;
  const void* nl = std::memchr(from, '\n', room);
  const std::size_t taken = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - from) + 1 : room;
  std::memcpy(out, from, taken);
  lines.at += taken;
  // As libical's own reader: a CR before the line feed goes.
  const bool crlf = nl && taken >= 2 && out[taken - 2] == '\r';
  if (crlf) out[taken - 2] = '\n';
  out[crlf ? taken - 1 : taken] = '\0';
  return out;
}

}  // namespace

std::expected<std::string, Unread> read_calendar_file(const std::filesystem::path& path, std::uintmax_t max_bytes) {
  Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
  if (file.fd < 0) {
    const int error = errno;
    return std::unexpected(Unread{error, std::string("cannot be opened: ") + std::strerror(error)});
  }
  struct stat st {};
  if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::unexpected(Unread{0, "not a regular file"});
  if (static_cast<std::uintmax_t>(st.st_size) > max_bytes)
    return std::unexpected(Unread{0, "larger than " + std::to_string(max_bytes >> 20) + " MiB"});
  std::string text(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t filled = 0;
  while (filled < text.size()) {
    const ssize_t n = ::read(file.fd, text.data() + filled, text.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    filled += static_cast<std::size_t>(n);
  }
  text.resize(filled);  // a file that shrank while read gives what it had
  return text;
}

Component parse_calendar(std::string_view text) {
  icalparser* parser = icalparser_new();
  if (!parser) return nullptr;
  Lines lines{text};
  icalparser_set_gen_data(parser, &lines);
  const icalerrorstate was = icalerror_get_error_state(ICAL_MALFORMEDDATA_ERROR);
  icalerror_set_error_state(ICAL_MALFORMEDDATA_ERROR, ICAL_ERROR_NONFATAL);
  Component root(icalparser_parse(parser, next_line));
  icalerror_set_error_state(ICAL_MALFORMEDDATA_ERROR, was);
  icalparser_free(parser);
  return root;
}

}  // namespace orvane::calsnap
