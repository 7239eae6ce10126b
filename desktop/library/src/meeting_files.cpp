// The facts a library row reads from its note file. Each reader reads and parses the
// note afresh and answers its empty result for a file it cannot use, so one damaged
// note never breaks a listing.
#include <optional>
#include <string>

#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/fold.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/capture/mobile_capture.hpp"
#include "orvane/desktop_library/meeting_library.hpp"
#include "orvane/note/frontmatter.hpp"
#include "orvane/note/layout.hpp"
#include "orvane/note/names.hpp"

namespace orvane::desktop_library::commands {

namespace fs = std::filesystem;
namespace md = note::markdown;
using base::text::trim_white_space;

namespace {

struct ReadNote {
  std::string text;
  md::Frontmatter fm;
  std::string body;
};

std::optional<ReadNote> read_note(const fs::path& path) {
  auto text = base::util::read_file(path);
  if (!text || !base::text::valid_utf8(*text)) return std::nullopt;
  const md::SplitNote split = md::split_frontmatter(*text);
  auto fm = md::read_frontmatter(split.frontmatter);
  if (!fm) return std::nullopt;
  return ReadNote{*text, std::move(*fm), std::string(split.body)};
}

// One piece of a calendar's attendee text: "Ann <ann@x.io>", "Ann (ann@x.io)" or a bare text.
LibraryAttendee raw_attendee(std::string_view piece) {
  const auto bracketed = [&](char open, char close) -> std::optional<LibraryAttendee> {
    if (piece.size() < 2 || piece.back() != close) return std::nullopt;
    const std::size_t at = piece.substr(0, piece.size() - 1).rfind(open);
    if (at == std::string_view::npos) return std::nullopt;
    return LibraryAttendee{std::string(trim_white_space(piece.substr(0, at))),
                           normalized_email(piece.substr(at + 1, piece.size() - at - 2))};
  };
  if (auto a = bracketed('(', ')')) return *a;
  // The name is the one every roster reads ("Ann <ann@x.io>" is Ann).
  if (auto a = bracketed('<', '>')) return {std::string(note::without_address(piece)), std::move(a->email)};
  return {std::string(piece), normalized_email(piece)};
}

// One person once: a second mention of the name only brings the address the first lacked.
void add_attendee(std::vector<LibraryAttendee>& list, LibraryAttendee person) {
  const auto same = std::ranges::find_if(
      list, [&](const LibraryAttendee& a) { return base::text::equals_ignore_ascii_case(a.name, person.name); });
  if (same == list.end())
    list.push_back(std::move(person));
  else if (!same->email)
    same->email = std::move(person.email);
}

void merge_raw_attendees(std::vector<LibraryAttendee>& list, std::string_view raw) {
  std::size_t from = 0;
  while (from <= raw.size()) {
    const std::size_t comma = std::min(raw.find(',', from), raw.size());
    LibraryAttendee piece = raw_attendee(trim_white_space(raw.substr(from, comma - from)));
    from = comma + 1;
    if (piece.name.empty() || base::text::equals_ignore_ascii_case(piece.name, "none")) continue;
    add_attendee(list, std::move(piece));
  }
}

// A note another program wrote, brought in by an import: it names its source. A
// dictation is the one note of Pellum's own that names one.
bool imported(const md::Frontmatter& fm) { return fm.source.has_value() && fm.type != md::ContentType::Dictation; }

}  // namespace

std::optional<std::string> shown_duration(std::string_view written) {
  if (!base::text::valid_utf8(written) || base::timefmt::read_written_duration(trim_white_space(written)) == 0)
    return std::nullopt;
  return std::string(written);
}

std::optional<std::string> normalized_email(std::string_view text) {
  if (!base::text::valid_utf8(text)) return std::nullopt;
  const std::string_view t = trim_white_space(text);
  const std::size_t at = t.find('@');
  if (at == std::string_view::npos || at == 0) return std::nullopt;
  if (t.find('.', at + 1) == std::string_view::npos) return std::nullopt;
  if (base::text::count_words(t) != 1) return std::nullopt;
  return base::text::to_lower(t);
}

PrepSlugs prep_slugs(const fs::path& preps_dir) {
  constexpr std::string_view suffix = ".prep.md";
  constexpr std::size_t prefix = 11;  // "2026-03-02-"
  PrepSlugs slugs;
  std::error_code ec;
  fs::directory_iterator it(preps_dir, ec);
  for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() <= 19 || !name.ends_with(suffix)) continue;
    const std::string slug = name.substr(prefix, name.size() - prefix - suffix.size());
    // A date prefix that ends inside a character cannot be cut there: such a name is skipped.
    if (!base::text::valid_utf8(slug)) continue;
    slugs.insert(base::text::to_lower(slug));
  }
  return slugs;
}

CaptureOriginFacts read_capture_origin(const fs::path& path) {
  const auto note = read_note(path);
  if (!note) return {};
  const md::Frontmatter& fm = note->fm;
  CaptureOriginFacts facts;
  if (fm.source && fm.source_id && !fm.source->empty()) facts.origin = *fm.source;
  facts.capture_origin = capture::mobile_capture::origin_of_device(fm.device);
  // Each entry as the person it names, as every reader of attendees takes it.
  for (const std::string& entry : fm.attendees) {
    const note::WrittenAttendee who = note::written_attendee(entry);
    if (const auto person = who.person())
      add_attendee(facts.attendee_identities, {*person, normalized_email(who.email.value_or(*person))});
  }
  merge_raw_attendees(facts.attendee_identities, fm.attendees_raw.value_or(""));
  facts.duration = shown_duration(fm.duration);
  facts.restricted = fm.sensitivity == md::Sensitivity::Restricted;
  return facts;
}

std::vector<std::string> read_meeting_digest(const fs::path& path, const PrepSlugs& preps) {
  const auto note = read_note(path);
  if (!note) return {};
  std::vector<std::string> badges;
  if (!preps.empty()) {
    for (const std::string& attendee : note->fm.attendees) {
      const auto words = base::text::split_white_space(attendee);
      const std::string first = base::text::to_lower(words.empty() ? std::string_view(attendee) : words.front());
      if (preps.contains(first)) {
        badges.emplace_back("prepped");
        break;
      }
    }
  }
  if (!imported(note->fm) &&
      (note->body.find("## Transcript") != std::string::npos || note->body.find("## Summary") != std::string::npos))
    badges.emplace_back("recorded");
  const bool settled_intent =
      std::ranges::any_of(note->fm.intents, [](const md::Intent& intent) { return intent.status != "open"; });
  if (!note->fm.decisions.empty() || settled_intent) badges.emplace_back("debriefed");
  return badges;
}

std::optional<md::CalendarAssociation> read_frontmatter(const fs::path& path) {
  const auto note = read_note(path);
  if (!note) return std::nullopt;
  return note->fm.calendar_association;
}

}  // namespace orvane::desktop_library::commands
