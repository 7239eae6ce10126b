// The release-notes reader over outside bytes: the notes an update offer brings (and the
// ones the program carries), shown to the user as they read. Properties: no crash; every
// entry has a semantic version and something to show, its texts trimmed, valid UTF-8 and
// no title empty; all the texts together no longer than the input (each is one of its
// strings, unescaped); an entry written out again reads back as itself, and the entries
// written out as a list read back as the same list; a list's entries are, in order, its
// elements' entries each read alone, so no two merge and none is lost; the highlights
// are the first entry's; and what's new between two versions is, newest first and once
// each, every entry's version between them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvane/base/text/utf8.hpp"
#include "orvane/desktop_assets/app_context.hpp"
#include "orvane/desktop_updates/release_notes.hpp"

namespace {

namespace dc = orvane::desktop_updates::commands;
namespace da = orvane::desktop_assets;
namespace text = orvane::base::text;
using Json = nlohmann::json;
using Notes = std::vector<dc::ReleaseNote>;

void check(bool holds) {
  if (!holds) std::abort();
}

bool shown_text(const std::string& s) { return text::valid_utf8(s) && text::trim_white_space(s) == s; }

std::size_t text_bytes(const dc::ReleaseNote& note) {
  std::size_t bytes = note.version.size() + note.notes.size();
  for (const auto& h : note.highlights) bytes += h.title.size() + h.detail.size();
  for (const auto& s : note.smaller) bytes += s.size();
  return bytes;
}

void check_entry(const dc::ReleaseNote& note) {
  check(shown_text(note.version) && da::parse_semver(note.version).has_value());
  check(!note.highlights.empty() || !note.smaller.empty() || !note.notes.empty());
  for (const auto& h : note.highlights) check(!h.title.empty() && shown_text(h.title) && shown_text(h.detail));
  for (const auto& s : note.smaller) check(!s.empty() && shown_text(s));
  check(shown_text(note.notes));
}

// The entry as a release-notes text holds it (the reader's own keys, not the page's).
Json entry_json(const dc::ReleaseNote& note) {
  Json highlights = Json::array();
  for (const auto& h : note.highlights) highlights.push_back({{"title", h.title}, {"detail", h.detail}});
  Json entry = {{"version", note.version}, {"highlights", highlights}, {"smaller", note.smaller}};
  if (!note.notes.empty()) entry["notes"] = note.notes;
  return entry;
}

void check_written_back(const Notes& notes) {
  Json list = Json::array();
  for (const auto& note : notes) {
    check(dc::parse_release_notes(entry_json(note).dump()) == Notes{note});
    list.push_back(entry_json(note));
  }
  check(dc::parse_release_notes(list.dump()) == notes);
  check(dc::parse_release_notes(Json{{"releases", list}}.dump()) == notes);
}

// Each element read alone, as a list of one so that its own keys cannot make it a list.
void check_boundaries(const Json& document, const Notes& notes) {
  const Json* list = document.is_array() ? &document : nullptr;
  if (document.is_object() && document.contains("releases")) {
    if (!document["releases"].is_array()) return check(notes.empty());
    list = &document["releases"];
  }
  if (!list) return check(dc::parse_release_notes("[" + document.dump() + "]") == notes);
  Notes joined;
  for (const Json& element : *list)
    for (auto& note : dc::parse_release_notes("[" + element.dump() + "]")) joined.push_back(std::move(note));
  check(joined == notes);
}

void check_highlights(std::string_view input, const Notes& notes) {
  const Json highlights = dc::release_highlights(input);
  if (notes.empty() || (notes.front().highlights.empty() && notes.front().smaller.empty()))
    return check(highlights.is_null());
  const Json first = dc::release_note_json(notes.front());
  check(highlights == Json{{"highlights", first["highlights"]}, {"smaller", first["smaller"]}});
}

void check_whats_new(std::string_view input, const Notes& notes, std::string_view last_seen, std::string_view running) {
  const auto now = da::parse_semver(running);
  const auto seen = da::parse_semver(last_seen);
  const auto wanted = [&](const da::SemVer& v) {
    return !std::is_gt(da::semver_order(v, *now)) &&
           (seen ? std::is_gt(da::semver_order(v, *seen)) : std::is_eq(da::semver_order(v, *now)));
  };
  // Versions as the order sees them: "1.0.0-1" and "1.0.0-01" are one version.
  const auto before = [](const da::SemVer& a, const da::SemVer& b) { return std::is_lt(da::semver_order(a, b)); };
  std::set<da::SemVer, decltype(before)> expected(before), versions(before);
  for (const auto& note : notes)
    if (const auto v = da::parse_semver(note.version); wanted(*v)) expected.insert(*v);
  const Notes got = dc::whats_new_since(last_seen, running, input);
  for (std::size_t i = 0; i < got.size(); ++i) {
    const auto v = *da::parse_semver(got[i].version);
    check(wanted(v) && std::ranges::find(notes, got[i]) != notes.end());
    if (i > 0) check(std::is_gt(da::semver_order(*da::parse_semver(got[i - 1].version), v)));
    versions.insert(v);
  }
  check(std::ranges::equal(versions, expected,
                           [](const auto& a, const auto& b) { return std::is_eq(da::semver_order(a, b)); }));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const Notes notes = dc::parse_release_notes(input);
  std::size_t bytes = 0;
  for (const auto& note : notes) {
    check_entry(note);
    bytes += text_bytes(note);
  }
  check(bytes <= size);
  check_written_back(notes);
  if (const Json document = Json::parse(input, nullptr, false); !document.is_discarded())
    check_boundaries(document, notes);
  else
    check(notes.empty());
  check_highlights(input, notes);
  const std::string first = notes.empty() ? "1.0.0" : notes.front().version;
  for (const auto& [last_seen, running] : {std::pair<std::string, std::string>{"0.0.0", "99.0.0"},
                                           {"", first},
                                           {"not a version", first},
                                           {"0.4.4", "0.30.6"},
                                           {first, "99.0.0"}})
    check_whats_new(input, notes, last_seen, running);
  return 0;
}
