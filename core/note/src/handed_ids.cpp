// The record of the meeting ids Pellum handed out, kept in the meetings folder.
#include "orvane/note/handed_ids.hpp"

#include <algorithm>
#include <map>

#include <spdlog/spdlog.h>

#include "orvane/base/data_paths.hpp"
#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/base/util/state_file.hpp"
#include "orvane/calendar/meeting_spaces.hpp"
#include "orvane/note/layout.hpp"
#include "orvane/note/meeting_id.hpp"

namespace orvane::note::markdown {

namespace fs = std::filesystem;

const json::Record<HandedId>& HandedId::json_record() {
  static const json::Record<HandedId> r{"HandedId",
                                        {
                                            json::required("id", &HandedId::id),
                                            json::required("place", &HandedId::place),
                                            json::defaulted("held", &HandedId::held),
                                            json::defaulted("at", &HandedId::at),
                                            json::defaulted("earlier", &HandedId::earlier, json::Write::unless_empty),
                                        }};
  return r;
}

const json::Record<HandedIds>& HandedIds::json_record() {
  static const json::Record<HandedIds> r{"HandedIds",
                                         {
                                             json::defaulted("version", &HandedIds::version),
                                             json::defaulted("ids", &HandedIds::ids),
                                         }};
  return r;
}

const HandedId* HandedIds::find(std::string_view id) const {
  const auto found = std::ranges::find(ids, id, &HandedId::id);
  return found == ids.end() ? nullptr : &*found;
}

std::vector<const HandedId*> HandedIds::at_place(std::string_view place, bool earlier) const {
  std::vector<const HandedId*> out, before;
  for (const HandedId& handed : ids)
    if (handed.place == place) out.push_back(&handed);
    else if (earlier && std::ranges::find(handed.earlier, place) != handed.earlier.end()) before.push_back(&handed);
  // RFC 3339 texts of one offset sort by time; the latest first.
  const auto latest_first = [](const HandedId* a, const HandedId* b) { return a->at > b->at; };
  std::ranges::stable_sort(out, latest_first);
  std::ranges::stable_sort(before, latest_first);
  out.insert(out.end(), before.begin(), before.end());
  return out;
}

std::optional<std::string> HandedIds::place_ending(std::string_view path) const {
  std::optional<std::string> longest;
  const auto consider = [&](const std::string& place) {
    if (place.empty() || path.size() <= place.size() || !path.ends_with(place)) return;
    if (path[path.size() - place.size() - 1] != '/') return;
    if (!longest || place.size() > longest->size()) longest = place;
  };
  for (const HandedId& handed : ids) {
    consider(handed.place);
    for (const std::string& place : handed.earlier) consider(place);
  }
  return longest;
}

namespace {

// `record` goes on at `place`, the one it leaves kept among its earlier places.
void move_record(HandedId& record, std::string place) {
  if (record.place == place) return;
  std::erase(record.earlier, record.place);
  std::erase(record.earlier, place);
  record.earlier.push_back(std::move(record.place));
  if (record.earlier.size() > earlier_places_kept)
    record.earlier.erase(record.earlier.begin(),
                         record.earlier.begin() + static_cast<std::ptrdiff_t>(record.earlier.size() - earlier_places_kept));
  record.place = std::move(place);
}

// One record a line, so the file of a large library stays readable and small.
std::string handed_text(const HandedIds& handed) {
  std::string out = fmt::format("{{\"version\": {}, \"ids\": [", handed.version);
  for (std::size_t i = 0; i < handed.ids.size(); ++i)
    out += (i == 0 ? "\n" : ",\n") + json::dump(json::write(handed.ids[i]), false);
  out += handed.ids.empty() ? "]}\n" : "\n]}\n";
  return out;
}

// A file that does not read is set aside, never written over; a record is a hint, so
// starting afresh loses no note.
base::util::StateFile<HandedIds> handed_file(const fs::path& meetings_dir) {
  return {handed_ids_path(meetings_dir),
          {.budget = std::size_t{64} << 20,
           .unreadable = base::util::OnFailure::refuse,
           .invalid = base::util::OnFailure::set_aside,
           .folder = base::util::MakeFolder::owner_only},
          &base::util::StateFile<HandedIds>::read_json,
          &handed_text};
}

// Past the limit the records changed longest ago give way.
void keep_within_limit(HandedIds& handed, const fs::path& path) {
  if (handed.ids.size() <= handed_ids_kept) return;
  const std::size_t over = handed.ids.size() - handed_ids_kept;
  std::ranges::stable_sort(handed.ids, {}, &HandedId::at);
  handed.ids.erase(handed.ids.begin(), handed.ids.begin() + static_cast<std::ptrdiff_t>(over));
  spdlog::warn("meeting ids: {} keeps the {} ids handed out most recently; the {} handed out longest ago are no longer "
               "kept",
               path.string(), handed_ids_kept, over);
}

// Under the file's lock: `change` alters the records, saved when it says they changed;
// `read`, when given, is left holding what the file holds then.
template <class Change>
std::expected<void, IoError> change_handed(const fs::path& meetings_dir, Change change, HandedIds* read = nullptr) {
  const auto file = handed_file(meetings_dir);
  auto held = file.lock();
  if (!held) return std::unexpected(std::move(held.error()));
  auto loaded = file.load(*held);
  if (!loaded) return std::unexpected(loaded.error().error());
  if (loaded->kept)
    spdlog::warn("meeting ids: {} did not read ({}); kept as {} and started afresh", file.path().string(),
                 loaded->failure->error.text(), loaded->kept->string());
  const bool changed = change(loaded->value);
  if (changed) keep_within_limit(loaded->value, file.path());
  auto saved = changed ? file.save(loaded->value, *held) : std::expected<void, IoError>();
  if (read && saved) *read = std::move(loaded->value);
  return saved;
}

}  // namespace

fs::path handed_ids_path(const fs::path& meetings_dir) { return meetings_dir / ".pellum" / "meeting-ids.json"; }

HandedIds read_handed_ids(const fs::path& meetings_dir) {
  const auto found = handed_file(meetings_dir).read();
  if (found.value) return std::move(*found.value);
  spdlog::warn("meeting ids: {} did not read: {}", handed_ids_path(meetings_dir).string(),
               found.value.error().error.text());
  return {};
}

std::optional<std::string> place_in(const fs::path& meetings_dir, const fs::path& note) {
  const auto place = base::place_within(meetings_dir, note);
  if (!place) return std::nullopt;
  std::string text;
  for (const fs::path& part : *place) {
    if (!text.empty()) text += '/';
    text += base::text::to_valid_utf8(part.native());
  }
  return text;
}

// A place is the key a meeting's space is kept by, read the same way.
fs::path path_of_place(const fs::path& meetings_dir, std::string_view place) {
  return calendar::meeting_spaces::meeting_path_from_key(meetings_dir, place);
}

bool archived_place(std::string_view place) {
  const auto slash = place.find('/');
  return slash != std::string_view::npos && base::text::equals_ignore_ascii_case(place.substr(0, slash), "archive");
}

std::expected<void, IoError> record_handed_out(const fs::path& meetings_dir, const std::vector<HandingOut>& handed,
                                               HandedIds* read) {
  std::vector<HandedId> records;
  for (const HandingOut& out : handed)
    if (auto place = place_in(meetings_dir, out.note))
      records.push_back({out.id, std::move(*place), meeting_id(out.text), {}});
  if (records.empty()) return {};
  // Most hand-outs say again what is recorded: those are settled without the lock.
  const auto said = [](const HandedIds& file, const HandedId& record) {
    const HandedId* found = file.find(record.id);
    return found && found->place == record.place && found->held == record.held;
  };
  if (const HandedIds now = read ? HandedIds{} : read_handed_ids(meetings_dir);
      std::ranges::all_of(records, [&](const HandedId& r) { return said(read ? *read : now, r); }))
    return {};
  return change_handed(
      meetings_dir,
      [&](HandedIds& file) {
        const std::string at = base::timefmt::rfc3339_now();
        bool changed = false;
        for (HandedId& record : records) {
          if (said(file, record)) continue;
          record.at = at;
          if (auto found = std::ranges::find(file.ids, record.id, &HandedId::id); found != file.ids.end()) {
            std::string place = std::move(record.place);
            record.place = std::move(found->place);
            record.earlier = std::move(found->earlier);
            move_record(record, std::move(place));
            *found = std::move(record);
          } else {
            file.ids.push_back(std::move(record));
          }
          changed = true;
        }
        return changed;
      },
      read);
}

std::expected<void, IoError> follow_moved_note(const fs::path& meetings_dir, const fs::path& from, const fs::path& to) {
  std::error_code ec;
  if (!fs::exists(handed_ids_path(meetings_dir), ec)) return {};
  const auto old_place = place_in(meetings_dir, from);
  const auto new_place = place_in(meetings_dir, to);
  if (!old_place || !new_place || *old_place == *new_place) return {};
  return change_handed(meetings_dir, [&](HandedIds& file) {
    bool changed = false;
    for (HandedId& record : file.ids)
      if (record.place == *old_place) {
        move_record(record, *new_place);
        changed = true;
      }
    return changed;
  });
}

std::expected<void, IoError> follow_new_id(const fs::path& meetings_dir, std::string_view place, std::string_view old,
                                           std::string_view now, HandedIds* read) {
  const auto forms_there = [&](const HandedId& record) {
    return record.place == place && record.held == old && record.id != old;
  };
  if (read && std::ranges::none_of(read->ids, forms_there)) return {};
  return change_handed(
      meetings_dir,
      [&](HandedIds& file) {
        bool changed = false;
        for (HandedId& record : file.ids)
          if (forms_there(record)) {
            record.held = now;
            record.at = base::timefmt::rfc3339_now();
            changed = true;
          }
        return changed;
      },
      read);
}

}  // namespace orvane::note::markdown
