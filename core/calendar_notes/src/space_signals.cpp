#include "orvane/calendar_notes/space_signals.hpp"

#include <sys/stat.h>

#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/note/corpus.hpp"
#include "orvane/note/frontmatter.hpp"
#include "orvane/note/layout.hpp"

namespace orvane::calendar_notes::meeting_spaces {

namespace {

namespace markdown = note::markdown;

// A FIFO or device named like a note would block the reader, and a link could lead
// anywhere: only a regular file is read.
std::optional<std::string> read_note(const std::filesystem::path& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  auto bytes = base::util::read_file(path, markdown::note_size_ceiling);
  if (!bytes || !base::text::valid_utf8(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

// The first `chars` characters of valid UTF-8 text.
std::string_view first_chars(std::string_view s, std::size_t chars) {
  std::size_t at = 0;
  for (std::size_t n = 0; n < chars && at < s.size(); ++n) at += base::text::decode(s, at).size;
  return s.substr(0, at);
}

// Occurrences of one recurring event differ only after the first underscore of their id.
std::string series_key(const markdown::CalendarAssociation& association) {
  const std::string_view id = association.id;
  return association.calendar_id + "|" + std::string(id.substr(0, id.find('_')));
}

}  // namespace

std::optional<MeetingSignals> read_signals(const std::filesystem::path& note_path) {
  const std::optional<std::string> text = read_note(note_path);
  if (!text) return std::nullopt;
  const markdown::SplitNote split = markdown::split_frontmatter(*text);
  if (split.frontmatter.empty()) return std::nullopt;

  MeetingSignals signals;
  if (auto fm = markdown::read_frontmatter(split.frontmatter)) {
    signals.title = fm->title;
    signals.people = fm->normalized_attendees();
    if (fm->calendar_association) signals.series = series_key(*fm->calendar_association);
  } else {
    // A front matter that does not read as a record still names its title.
    signals.title = markdown::extract_field(split.frontmatter, "title").value_or("");
  }
  signals.body = std::string(first_chars(split.body, calendar::meeting_spaces::signals_body_chars));
  return signals;
}

}  // namespace orvane::calendar_notes::meeting_spaces
