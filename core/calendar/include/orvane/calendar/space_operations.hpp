// What the user does with meeting spaces: make, change, delete and reorder them, put a
// meeting in one or take it out, carry a renamed note's space over, dismiss a
// suggestion, and the view the desktop shows. Each change is one load-change-save under
// the store's lock; a failed one saves nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/calendar/meeting_spaces.hpp"

namespace orvane::calendar::meeting_spaces {

inline constexpr std::size_t max_spaces = 200;
inline constexpr std::size_t max_name_chars = 60;
inline constexpr std::size_t max_description_chars = 280;
inline constexpr std::size_t max_list_items = 30;
inline constexpr std::size_t max_item_chars = 80;

// A change of one space; an absent member leaves its field as it is.
struct SpaceUpdate {
  std::optional<std::string> name{};
  std::optional<std::string> description{};
  std::optional<std::string> color{};
  std::optional<std::vector<std::string>> keywords;
  std::optional<std::vector<std::string>> people{};
};

struct SpaceView {
  Space space;
  std::size_t count = 0;  // assignments of the snapshot naming this space
};

// Paths are the meetings folder as passed joined with the key, not canonicalised.
struct SpacesSnapshot {
  std::uint32_t version = store_version;
  std::vector<SpaceView> spaces;
  std::map<std::string, std::string> assignments;  // only live notes in live spaces
  std::map<std::string, std::string> dismissed;    // unfiltered
  bool read_only = false;
};

// The desktop's form: the members of each space, then `count`.
json::Json snapshot_json(const SpacesSnapshot& snapshot);

// Pure helpers.
std::expected<std::string, SpacesError> validate_name(std::string_view text);
std::expected<std::string, SpacesError> validate_color(std::string_view text);
std::string name_key(std::string_view text);
std::expected<void, SpacesError> ensure_unique_name(const std::vector<Space>& spaces, std::string_view name,
                                                    std::optional<std::string_view> excluded_id);
std::string clean_description(std::string_view text);
std::vector<std::string> clean_list(const std::vector<std::string>& items);
std::expected<std::string, SpacesError> new_space_id();

std::expected<Space, SpacesError> create_space(const std::filesystem::path& meetings_dir, std::string_view name,
                                               std::optional<std::string> color,
                                               std::optional<std::string> description);
std::expected<Space, SpacesError> update_space(const std::filesystem::path& meetings_dir, std::string_view id,
                                               const SpaceUpdate& update);
// The number of meetings that were in the space.
std::expected<std::size_t, SpacesError> delete_space(const std::filesystem::path& meetings_dir, std::string_view id);
std::expected<void, SpacesError> reorder_spaces(const std::filesystem::path& meetings_dir,
                                                const std::vector<std::string>& ids);
// No space id takes the meeting out of its space.
std::expected<void, SpacesError> assign_meeting(const std::filesystem::path& meetings_dir,
                                                const std::filesystem::path& note,
                                                std::optional<std::string> space_id, bool from_suggestion);
// After a note got a new name or place: its assignment and dismissal follow it.
std::expected<void, SpacesError> move_meeting(const std::filesystem::path& meetings_dir,
                                              const std::filesystem::path& old_note,
                                              const std::filesystem::path& new_note);
std::expected<void, SpacesError> dismiss_suggestion(const std::filesystem::path& meetings_dir,
                                                    const std::filesystem::path& note, const std::string& space_id);
std::expected<SpacesSnapshot, SpacesError> snapshot(const std::filesystem::path& meetings_dir);

}  // namespace orvane::calendar::meeting_spaces
