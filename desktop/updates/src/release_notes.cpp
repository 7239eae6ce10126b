// The release-notes reader and the What's New commands. Notes come from the program
// itself or from an update feed, so the reader takes any JSON and keeps what has the
// shape of an entry, one element at a time.
#include "orvane/desktop_updates/release_notes.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "orvane/base/json/record.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/desktop_assets/app_context.hpp"
#include "orvane/desktop_state/state_file_reads.hpp"

namespace orvane::desktop_updates::commands {

const json::Record<WhatsNewFile>& whats_new_record() {
  static const json::Record<WhatsNewFile> r{
      "WhatsNewFile",
      {json::defaulted("last_seen_version", &WhatsNewFile::last_seen_version),
       json::defaulted("generation", &WhatsNewFile::generation)}};
  return r;
}

}  // namespace orvane::desktop_updates::commands

namespace orvane::json {
template <>
struct RecordOf<desktop_updates::commands::WhatsNewFile> {
  static const Record<desktop_updates::commands::WhatsNewFile>& get() {
    return desktop_updates::commands::whats_new_record();
  }
};
}  // namespace orvane::json

namespace orvane::desktop_updates::commands {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

std::string trimmed(const Json& value) {
  return std::string(base::text::trim_white_space(value.get_ref<const std::string&>()));
}

// A text member, trimmed; empty when it is missing or not a text.
std::string text_member(const Json& object, std::string_view key) {
  const auto at = object.find(key);
  return at != object.end() && at->is_string() ? trimmed(*at) : std::string();
}

std::optional<ReleaseNote> note_of(const Json& candidate) {
  if (!candidate.is_object()) return std::nullopt;
  const std::string version = text_member(candidate, "version");
  if (!desktop_assets::parse_semver(version)) return std::nullopt;
  ReleaseNote note;
  note.version = version;
  if (const auto list = candidate.find("highlights"); list != candidate.end() && list->is_array()) {
    for (const Json& item : *list) {
      if (!item.is_object()) continue;
      std::string title = text_member(item, "title");
      if (!title.empty()) note.highlights.push_back({std::move(title), text_member(item, "detail")});
    }
  }
  if (const auto list = candidate.find("smaller"); list != candidate.end() && list->is_array()) {
    for (const Json& item : *list)
      if (item.is_string())
        if (std::string line = trimmed(item); !line.empty()) note.smaller.push_back(std::move(line));
  }
  note.notes = text_member(candidate, "notes");
  if (note.highlights.empty() && note.smaller.empty() && note.notes.empty()) return std::nullopt;
  return note;
}

Json highlights_json(const ReleaseNote& note) {
  Json list = Json::array();
  for (const auto& h : note.highlights) list.push_back({{"title", h.title}, {"detail", h.detail}});
  return list;
}

std::optional<desktop_assets::SemVer> semver(std::string_view text) { return desktop_assets::parse_semver(text); }

Json notes_json(const std::vector<ReleaseNote>& notes) {
  Json list = Json::array();
  for (const auto& note : notes) list.push_back(release_note_json(note));
  return list;
}

base::util::StateFile<WhatsNewFile> whats_new_file(const fs::path& data_dir) {
  return {whats_new_path(data_dir), desktop_state::desktop_state_rules()};
}

// Under the file's lock: `change` decides from what the file holds now whether to
// write, and what; the generation rises with every write.
template <class F>
std::expected<void, WhatsNewError> change_whats_new(const fs::path& data_dir, F change) {
  const auto file = whats_new_file(data_dir);
  auto held = file.lock();
  if (!held) return std::unexpected(std::move(held.error()));
  auto loaded = file.load(*held);
  if (!loaded) return std::unexpected(loaded.error().error());
  WhatsNewFile next = loaded->value;
  if (!change(next)) return {};
  next.generation = loaded->value.generation + 1;
  if (auto saved = file.save(next, *held); !saved) return std::unexpected(std::move(saved.error()));
  return {};
}

}  // namespace

std::vector<ReleaseNote> parse_release_notes(std::string_view text) {
  const Json document = Json::parse(text, nullptr, false);
  if (document.is_discarded()) return {};
  std::vector<const Json*> candidates;
  if (document.is_array()) {
    for (const Json& item : document) candidates.push_back(&item);
  } else if (document.is_object() && document.contains("releases")) {
    if (const Json& releases = document["releases"]; releases.is_array())
      for (const Json& item : releases) candidates.push_back(&item);
  } else {
    candidates.push_back(&document);
  }
  std::vector<ReleaseNote> notes;
  for (const Json* candidate : candidates)
    if (auto note = note_of(*candidate)) notes.push_back(std::move(*note));
  return notes;
}

Json release_note_json(const ReleaseNote& note) {
  return {{"version", note.version}, {"highlights", highlights_json(note)}, {"smaller", note.smaller},
          {"body", note.notes}};
}

Json release_highlights(std::string_view text) {
  const auto notes = parse_release_notes(text);
  if (notes.empty()) return nullptr;
  const ReleaseNote& first = notes.front();
  if (first.highlights.empty() && first.smaller.empty()) return nullptr;
  return {{"highlights", highlights_json(first)}, {"smaller", first.smaller}};
}

std::vector<ReleaseNote> whats_new_since(std::string_view last_seen, std::string_view running,
                                         std::string_view document) {
  const auto now = semver(running);
  if (!now) return {};
  const auto previous = semver(base::text::trim_white_space(last_seen));
  struct Kept {
    desktop_assets::SemVer version;
    ReleaseNote note;
  };
  std::vector<Kept> kept;
  for (auto& note : parse_release_notes(document)) {
    auto version = semver(note.version);
    if (!version || std::is_gt(desktop_assets::semver_order(*version, *now))) continue;
    const bool wanted = previous ? std::is_gt(desktop_assets::semver_order(*version, *previous))
                                 : std::is_eq(desktop_assets::semver_order(*version, *now));
    if (wanted) kept.push_back({std::move(*version), std::move(note)});
  }
  std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) {
    return std::is_gt(desktop_assets::semver_order(a.version, b.version));
  });
  std::vector<ReleaseNote> out;
  for (std::size_t i = 0; i < kept.size(); ++i)
    if (i == 0 || !std::is_eq(desktop_assets::semver_order(kept[i].version, kept[i - 1].version)))
      out.push_back(std::move(kept[i].note));
  return out;
}

fs::path whats_new_path(const fs::path& data_dir) { return data_dir / "whats-new.json"; }

std::string read_last_seen_version(const fs::path& data_dir) {
  auto found = whats_new_file(data_dir).read();
  return found.value ? found.value->last_seen_version : std::string();
}

Json cmd_check_whats_new(const WhatsNewServices& s) {
  const Json nothing = {{"show", false}};
  if (s.running_version.empty()) return nothing;
  const std::string last_seen = read_last_seen_version(s.data_dir);
  if (last_seen == s.running_version) return nothing;
  if (last_seen.empty()) {
    // A first start shows nothing and records the running version, unless a window
    // recorded one meanwhile. A failed write only means the same next time.
    (void)change_whats_new(s.data_dir, [&](WhatsNewFile& file) {
      if (!file.last_seen_version.empty()) return false;
      file.last_seen_version = s.running_version;
      return true;
    });
    return nothing;
  }
  const auto seen = semver(last_seen);
  const auto running = semver(s.running_version);
  const bool downgrade = seen && running && std::is_gt(desktop_assets::semver_order(*seen, *running));
  const auto releases =
      downgrade ? std::vector<ReleaseNote>{} : whats_new_since(last_seen, s.running_version, s.document);
  return {{"show", !releases.empty()},
          {"version", s.running_version},
          {"previousVersion", last_seen},
          {"releases", notes_json(releases)}};
}

std::expected<Json, WhatsNewError> cmd_get_whats_new(const WhatsNewServices& s) {
  if (s.running_version.empty()) return std::unexpected(WhatsNewError::NoVersion{});
  std::vector<ReleaseNote> releases;
  for (auto& note : parse_release_notes(s.document))
    if (note.version == s.running_version) releases.push_back(std::move(note));
  return Json{{"show", !releases.empty()},
              {"version", s.running_version},
              {"previousVersion", read_last_seen_version(s.data_dir)},
              {"releases", notes_json(releases)}};
}

std::expected<void, WhatsNewError> cmd_dismiss_whats_new(const WhatsNewServices& s) {
  return change_whats_new(s.data_dir, [&](WhatsNewFile& file) {
    file.last_seen_version = s.running_version;
    return true;
  });
}

}  // namespace orvane::desktop_updates::commands
