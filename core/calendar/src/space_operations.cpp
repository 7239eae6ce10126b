#include "orvane/calendar/space_operations.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <set>
#include <span>
#include <utility>

#include <fmt/format.h>
#include "orvane/base/fmt_extern.hpp"

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/text/fold.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/platform/user.hpp"

namespace orvane::calendar::meeting_spaces {

namespace fs = std::filesystem;

namespace {

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Runs of Unicode white space become one space; the ends lose theirs.
std::string normalise_white_space(std::string_view text) {
  const std::string valid = base::text::to_valid_utf8(text);
  std::string out;
  for (const auto word : base::text::split_white_space(valid)) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

bool has_control(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const auto s = base::text::decode(text, at);
    if (is_control(s.value)) return true;
    at += s.size;
  }
  return false;
}

std::string now_text() {
  auto now = base::timefmt::to_local(base::timefmt::Clock::now());
  now.nanosecond = 0;
  return base::timefmt::format_rfc3339(now);
}

std::vector<Space>::iterator find_space(SpacesStore& store, std::string_view id) {
  return std::ranges::find(store.spaces, id, &Space::id);
}

// One change of the store: lock, load, refuse a newer store, change, save. The change
// returns false (with its error) to save nothing.
template <class Change>
auto change_store(const fs::path& meetings_dir, Change&& change)
    -> std::expected<typename std::invoke_result_t<Change, SpacesStore&>::value_type, SpacesError> {
  auto held = SpacesLock::take(meetings_dir);
  if (!held) return std::unexpected(std::move(held.error()));
  auto store = load(meetings_dir);
  if (!store) return std::unexpected(std::move(store.error()));
  if (store->version >= 2) return std::unexpected(newer_version());
  auto result = change(*store);
  if (!result) return result;
  if (auto saved = save(meetings_dir, *store, *held); !saved) return std::unexpected(std::move(saved.error()));
  return result;
}

}  // namespace

std::expected<std::string, SpacesError> validate_name(std::string_view text) {
  std::string name = normalise_white_space(text);
  if (name.empty()) return std::unexpected(invalid("Give the space a name."));
  if (base::text::count_chars(name) > max_name_chars)
    return std::unexpected(invalid(fmt::format("Keep the name under {} characters.", max_name_chars)));
  if (has_control(name)) return std::unexpected(invalid("The name has characters Pellum can’t keep."));
  return name;
}

std::expected<std::string, SpacesError> validate_color(std::string_view text) {
  if (std::ranges::find(SPACE_COLORS, text) == SPACE_COLORS.end())
    return std::unexpected(invalid("Choose one of the space colors."));
  return std::string(text);
}

std::string name_key(std::string_view text) { return base::text::fold_marks(text); }

std::expected<void, SpacesError> ensure_unique_name(const std::vector<Space>& spaces, std::string_view name,
                                                    std::optional<std::string_view> excluded_id) {
  const std::string key = name_key(name);
  for (const auto& space : spaces) {
    if (excluded_id && space.id == *excluded_id) continue;
    if (name_key(space.name) == key)
      return std::unexpected(invalid(fmt::format("You already have a space called {}.", name)));
  }
  return {};
}

std::string clean_description(std::string_view text) {
  const std::string valid = base::text::to_valid_utf8(text);
  const std::string_view trimmed = base::text::trim_white_space(valid);
  std::string out;
  std::size_t kept = 0;
  for (std::size_t at = 0; at < trimmed.size() && kept < max_description_chars;) {
    const auto s = base::text::decode(trimmed, at);
    if (s.value == U'\n' || !is_control(s.value)) {
      out.append(trimmed.substr(at, s.size));
      ++kept;
    }
    at += s.size;
  }
  return out;
}

std::vector<std::string> clean_list(const std::vector<std::string>& items) {
  std::vector<std::string> out;
  std::set<std::string> keys;
  for (const auto& item : items) {
    if (out.size() == max_list_items) break;
    std::string word = normalise_white_space(item);
    if (word.empty() || base::text::count_chars(word) > max_item_chars || has_control(word)) continue;
    if (!keys.insert(name_key(word)).second) continue;
    out.push_back(std::move(word));
  }
  return out;
}

std::expected<std::string, SpacesError> new_space_id() {
  std::array<std::byte, 6> bytes{};
  if (!platform::fill_random(bytes)) return std::unexpected(io_error("the system's random source failed"));
  std::string id = "sp-";
  for (const auto b : bytes) id += fmt::format("{:02x}", std::to_integer<unsigned>(b));
  return id;
}

std::expected<Space, SpacesError> create_space(const fs::path& meetings_dir, std::string_view name,
                                               std::optional<std::string> color,
                                               std::optional<std::string> description) {
  auto valid = validate_name(name);
  if (!valid) return std::unexpected(std::move(valid.error()));
  return change_store(meetings_dir, [&](SpacesStore& store) -> std::expected<Space, SpacesError> {
    if (store.spaces.size() >= max_spaces)
      return std::unexpected(invalid(fmt::format("Pellum keeps up to {} spaces.", max_spaces)));
    if (auto unique = ensure_unique_name(store.spaces, *valid, std::nullopt); !unique)
      return std::unexpected(std::move(unique.error()));
    Space space;
    if (color) {
      auto checked = validate_color(*color);
      if (!checked) return std::unexpected(std::move(checked.error()));
      space.color = std::move(*checked);
    } else {
      space.color = std::string(SPACE_COLORS[store.spaces.size() % SPACE_COLORS.size()]);
    }
    do {
      auto id = new_space_id();
      if (!id) return std::unexpected(std::move(id.error()));
      space.id = std::move(*id);
    } while (find_space(store, space.id) != store.spaces.end());
    space.name = std::move(*valid);
    space.description = description ? clean_description(*description) : std::string();
    space.created_at = now_text();
    store.spaces.push_back(space);
    return space;
  });
}

std::expected<Space, SpacesError> update_space(const fs::path& meetings_dir, std::string_view id,
                                               const SpaceUpdate& update) {
  std::optional<std::string> name;
  if (update.name) {
    auto valid = validate_name(*update.name);
    if (!valid) return std::unexpected(std::move(valid.error()));
    name = std::move(*valid);
  }
  if (update.color) {
    if (auto valid = validate_color(*update.color); !valid) return std::unexpected(std::move(valid.error()));
  }
  return change_store(meetings_dir, [&](SpacesStore& store) -> std::expected<Space, SpacesError> {
    if (name) {
      if (auto unique = ensure_unique_name(store.spaces, *name, id); !unique)
        return std::unexpected(std::move(unique.error()));
    }
    const auto space = find_space(store, id);
    if (space == store.spaces.end()) return std::unexpected(not_found());
    if (name) space->name = *name;
    if (update.color) space->color = *update.color;
    if (update.description) space->description = clean_description(*update.description);
    if (update.keywords) space->keywords = clean_list(*update.keywords);
    if (update.people) space->people = clean_list(*update.people);
    return *space;
  });
}

std::expected<std::size_t, SpacesError> delete_space(const fs::path& meetings_dir, std::string_view id) {
  return change_store(meetings_dir, [&](SpacesStore& store) -> std::expected<std::size_t, SpacesError> {
    if (std::erase_if(store.spaces, [&](const Space& s) { return s.id == id; }) == 0)
      return std::unexpected(not_found());
    const std::size_t count = std::erase_if(store.assignments, [&](const auto& a) { return a.second.space == id; });
    std::erase_if(store.dismissed, [&](const auto& d) { return d.second == id; });
    return count;
  });
}

std::expected<void, SpacesError> reorder_spaces(const fs::path& meetings_dir, const std::vector<std::string>& ids) {
  return change_store(meetings_dir, [&](SpacesStore& store) -> std::expected<void, SpacesError> {
    const std::set<std::string> wanted(ids.begin(), ids.end());
    std::set<std::string> have;
    for (const auto& s : store.spaces) have.insert(s.id);
    if (ids.size() != store.spaces.size() || wanted.size() != ids.size() || wanted != have)
      return std::unexpected(invalid("Your spaces changed. Try again."));
    std::vector<Space> ordered;
    ordered.reserve(ids.size());
    for (const auto& id : ids) ordered.push_back(std::move(*find_space(store, id)));
    store.spaces = std::move(ordered);
    return {};
  });
}

std::expected<void, SpacesError> assign_meeting(const fs::path& meetings_dir, const fs::path& note,
                                                std::optional<std::string> space_id, bool from_suggestion) {
  auto key = meeting_key(meetings_dir, note);
  if (!key) return std::unexpected(std::move(key.error()));
  return change_store(meetings_dir, [&](SpacesStore& store) -> std::expected<void, SpacesError> {
    if (space_id) {
      if (find_space(store, *space_id) == store.spaces.end()) return std::unexpected(not_found());
      store.assignments.insert_or_assign(
          *key, Assignment{*space_id, from_suggestion ? AssignmentSource::Suggestion : AssignmentSource::Manual,
                           now_text()});
    } else {
      store.assignments.erase(*key);
    }
    store.dismissed.erase(*key);
    return {};
  });
}

std::expected<void, SpacesError> move_meeting(const fs::path& meetings_dir, const fs::path& old_note,
                                              const fs::path& new_note) {
  auto new_key = meeting_key(meetings_dir, new_note);
  if (!new_key) return std::unexpected(std::move(new_key.error()));
  std::error_code ec;
  const fs::path folder = fs::canonical(meetings_dir, ec);
  if (ec) return std::unexpected(io_error(fmt::format("meetings folder: {}", ec.message())));
  // The old note is gone: only its folder can still be resolved.
  if (!old_note.has_parent_path() || !old_note.has_filename()) return std::unexpected(invalid("Unknown meeting."));
  const fs::path parent = fs::canonical(old_note.parent_path(), ec);
  if (ec) return std::unexpected(invalid("Unknown meeting."));
  const fs::path old_path = parent / old_note.filename();
  auto [end, rest] = std::mismatch(folder.begin(), folder.end(), old_path.begin(), old_path.end());
  if (end != folder.end()) return {};
  std::string old_key;
  for (; rest != old_path.end(); ++rest) {
    if (rest->empty()) continue;
    if (!old_key.empty()) old_key += '/';
    old_key += base::text::to_valid_utf8(rest->native());
  }
  return change_store(meetings_dir, [&](SpacesStore& store) -> std::expected<void, SpacesError> {
    if (old_key == *new_key) return {};
    if (auto a = store.assignments.extract(old_key)) store.assignments.insert_or_assign(*new_key, std::move(a.mapped()));
    if (auto d = store.dismissed.extract(old_key)) store.dismissed.insert_or_assign(*new_key, std::move(d.mapped()));
    return {};
  });
}

std::expected<void, SpacesError> dismiss_suggestion(const fs::path& meetings_dir, const fs::path& note,
                                                    const std::string& space_id) {
  auto key = meeting_key(meetings_dir, note);
  if (!key) return std::unexpected(std::move(key.error()));
  return change_store(meetings_dir, [&](SpacesStore& store) -> std::expected<void, SpacesError> {
    store.dismissed.insert_or_assign(*key, space_id);
    return {};
  });
}

std::expected<SpacesSnapshot, SpacesError> snapshot(const fs::path& meetings_dir) {
  std::expected<SpacesStore, SpacesError> store;
  {
    const std::lock_guard held(SPACES_LOCK);
    store = load(meetings_dir);
  }
  if (!store) return std::unexpected(std::move(store.error()));
  SpacesSnapshot out;
  out.version = store->version;
  out.read_only = store->version >= 2;
  std::map<std::string, std::size_t> counts;
  for (const auto& [key, assignment] : store->assignments) {
    if (std::ranges::find(store->spaces, assignment.space, &Space::id) == store->spaces.end()) continue;
    const fs::path path = meeting_path_from_key(meetings_dir, key);
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) continue;
    ++counts[assignment.space];
    out.assignments.insert_or_assign(base::text::to_valid_utf8(path.native()), assignment.space);
  }
  for (const auto& [key, space] : store->dismissed)
    out.dismissed.insert_or_assign(base::text::to_valid_utf8(meeting_path_from_key(meetings_dir, key).native()), space);
  for (auto& space : store->spaces) {
    const auto found = counts.find(space.id);
    out.spaces.push_back({std::move(space), found == counts.end() ? 0 : found->second});
  }
  return out;
}

json::Json snapshot_json(const SpacesSnapshot& snapshot) {
  json::Json out = json::Json::object();
  out["version"] = snapshot.version;
  json::Json spaces = json::Json::array();
  for (const auto& view : snapshot.spaces) {
    json::Json one = json::write(view.space);
    one["count"] = view.count;
    spaces.push_back(std::move(one));
  }
  out["spaces"] = std::move(spaces);
  out["assignments"] = json::write(snapshot.assignments);
  out["dismissed"] = json::write(snapshot.dismissed);
  out["read_only"] = snapshot.read_only;
  return out;
}

}  // namespace orvane::calendar::meeting_spaces
