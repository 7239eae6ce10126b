// The meeting spaces store: `spaces.json` (with its backup `spaces.json.bak`) in the
// `.pellum` directory of the meetings folder, holding the user's spaces, which space
// each saved meeting belongs to, and the suggestions the user dismissed. Loading falls
// back to the backup; saving keeps a backup, never writes over a file it cannot read
// unless the backup holds the user's data, and leaves a newer program's file alone.
// Every change holds the store's lock from before its load to after its save, so two
// changes, in one process or two, never lose each other's update.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/json/record.hpp"
#include "orvane/base/util/state_file.hpp"

namespace orvane::calendar::meeting_spaces {

inline constexpr std::string_view default_color = "blue";
// The palette in its order: a space made without a colour takes the next one round.
inline constexpr std::array<std::string_view, 6> SPACE_COLORS = {"blue", "sage", "apricot", "amber", "red", "gray"};

struct Space {
  std::string id;
  std::string name;
  std::string description{};
  std::string color{default_color};
  std::vector<std::string> keywords{};
  std::vector<std::string> people{};
  std::string created_at{};  // as this module wrote it

  static const json::Record<Space>& json_record();
  bool operator==(const Space&) const = default;
};

enum class AssignmentSource : std::uint8_t { Manual, Suggestion };

struct Assignment {
  std::string space;  // a Space's id
  AssignmentSource source = AssignmentSource::Manual;
  std::string at;  // local RFC 3339 time with whole seconds; empty when unknown

  static const json::Record<Assignment>& json_record();
  bool operator==(const Assignment&) const = default;
};

// The version this program writes; a store of a higher version is read but not changed.
inline constexpr std::uint32_t store_version = 1;

struct SpacesStore {
  std::uint32_t version = store_version;
  std::vector<Space> spaces;
  std::map<std::string, Assignment> assignments;  // by meeting key
  std::map<std::string, std::string> dismissed;   // meeting key -> dismissed space id
  // Top-level keys of a newer or older program, written back unchanged.
  std::map<std::string, json::Json> carried;

  bool operator==(const SpacesStore&) const = default;
};

// Reads a store from a file's bytes: only the object shape.
json::Read<SpacesStore> read_store(std::string_view bytes);
// The file's text: two-space indentation, the four keys first, then the carried ones.
std::string store_text(const SpacesStore& store);

// `message` is the text shown to the user: the Invalid message itself, or the kind's
// sentence with what it carries (the file's path, the system's error text) filled in.
struct SpacesError {
  enum Kind : std::uint8_t { Invalid, NotFound, Unreadable, NewerVersion, Io };
  Kind kind = Io;
  std::string message;
};

SpacesError invalid(std::string message);
SpacesError not_found();
SpacesError newer_version();
SpacesError io_error(std::string_view detail);  // "Could not save your spaces: {}"

std::filesystem::path store_path(const std::filesystem::path& meetings_dir);
std::filesystem::path backup_path(const std::filesystem::path& meetings_dir);

// The key of a saved meeting in the store: the note's canonical path relative to the
// canonical meetings folder, its pieces joined with "/" (invalid UTF-8 as U+FFFD). The
// name is checked before the disk is touched.
std::expected<std::string, SpacesError> meeting_key(const std::filesystem::path& meetings_dir,
                                                    const std::filesystem::path& note_path);
// The meetings folder as given joined with each piece of the key.
std::filesystem::path meeting_path_from_key(const std::filesystem::path& meetings_dir, std::string_view key);

// The process-wide half of the store's lock; readers that want a stable load take it alone.
extern std::mutex SPACES_LOCK;

// The store's whole lock: SPACES_LOCK, then `spaces.json.lock` for other processes.
// A changing operation takes it before `load` and saves with it.
class SpacesLock {
 public:
  static std::expected<SpacesLock, SpacesError> take(const std::filesystem::path& meetings_dir);
  const base::util::StateLock& file() const { return file_; }

 private:
  SpacesLock(std::unique_lock<std::mutex> process, base::util::StateLock file)
      : process_(std::move(process)), file_(std::move(file)) {}
  std::unique_lock<std::mutex> process_;
  base::util::StateLock file_;
};

// The store of the meetings folder: a new empty one when there is no file, else the
// file, else its backup when the file does not read or has version 0. Takes no lock.
std::expected<SpacesStore, SpacesError> load(const std::filesystem::path& meetings_dir);

// Writes the store, first copying the readable file on disk to the backup (or, when the
// file does not read but the backup does, keeping its bytes as
// `spaces.json.damaged-<local time>`); `.pellum` is made 0700. The first form takes the
// lock for this save alone; a caller that loaded under the lock passes it.
std::expected<void, SpacesError> save(const std::filesystem::path& meetings_dir, const SpacesStore& store);
std::expected<void, SpacesError> save(const std::filesystem::path& meetings_dir, const SpacesStore& store,
                                      const SpacesLock& held);

// Changes in memory; both refuse a store written by a newer program.
std::expected<void, SpacesError> assign_meeting(SpacesStore& store, const std::string& meeting_key,
                                                const std::string& space_id, AssignmentSource source);
std::expected<void, SpacesError> dismiss_suggestion(SpacesStore& store, const std::string& meeting_key,
                                                    const std::string& space_id);

}  // namespace orvane::calendar::meeting_spaces

namespace orvane::json {

template <>
struct EnumForms<calendar::meeting_spaces::AssignmentSource> {
  static constexpr std::array<std::string_view, 2> forms = {"manual", "suggestion"};
};

}  // namespace orvane::json
