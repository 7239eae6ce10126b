// libical is handed its lines by a generator of our own: libical's string parser
// searches for each line's end again for every chunk of its small buffer, which is
// quadratic in the length of one line.
#include "ics_parse.hpp"

#include <algorithm>
#include <cstring>

namespace orvane::calsnap {

namespace {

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
