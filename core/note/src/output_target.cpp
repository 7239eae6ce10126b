// Output targets judged against the meetings folder and the data directory.
#include "orvane/note/output_target.hpp"

#include <sys/stat.h>

#include <fmt/format.h>
#include "orvane/base/fmt_extern.hpp"

#include <system_error>

#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/utf8.hpp"

namespace orvane::note::output_target {
namespace {

namespace fs = std::filesystem;

struct Identity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const Identity&) const = default;
};

// Links followed: a folder reached through one is the folder it leads to.
std::optional<Identity> identity_of(const fs::path& path) {
  struct stat st{};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return std::nullopt;
  return Identity{st.st_dev, st.st_ino};
}

// Absolute, with `..` and every link of the part that exists resolved.
fs::path resolved(const fs::path& target) {
  std::error_code ec;
  fs::path absolute = fs::absolute(target, ec);
  if (ec) absolute = target;
  fs::path canonical = fs::weakly_canonical(absolute, ec);
  return ec ? absolute.lexically_normal() : canonical;
}

std::string text(const fs::path& path) { return base::text::to_valid_utf8(path.native()); }

// The target as given, and where it leads when that reads otherwise.
std::string shown(const fs::path& given, const fs::path& real) {
  if (given == real) return text(given);
  return fmt::format("{} (that is {})", text(given), text(real));
}

enum class Place { None, Meetings, Data };

// The place `identity` is, if it is one of them.
Place place_of(const std::optional<Identity>& identity, const std::optional<Identity>& meetings,
               const std::optional<Identity>& data) {
  if (!identity) return Place::None;
  if (identity == meetings) return Place::Meetings;
  if (identity == data) return Place::Data;
  return Place::None;
}

// The nearest of the two places that holds `path`, walking up its folders.
Place holder_of(const fs::path& path, const std::optional<Identity>& meetings, const std::optional<Identity>& data) {
  for (fs::path folder = path.parent_path(); !folder.empty(); folder = folder.parent_path()) {
    if (const Place place = place_of(identity_of(folder), meetings, data); place != Place::None) return place;
    if (folder == folder.root_path()) break;
  }
  return Place::None;
}

bool is_note_name(const fs::path& path) { return base::text::ascii_lower(path.extension().native()) == ".md"; }

}  // namespace

std::optional<std::string> refusal(const fs::path& target, Kind kind, const Places& places) {
  const fs::path real = resolved(target);
  const auto meetings = identity_of(places.meetings);
  const auto data = identity_of(places.data);
  const auto found = identity_of(real);
  const std::string name = shown(target, real);
  const std::string choose = kind == Kind::Folder ? "Choose another folder." : "Choose another path.";
  switch (place_of(found, meetings, data)) {
    case Place::Meetings:
      return fmt::format("{} is your meetings folder; a command's output never goes there. {}", name, choose);
    case Place::Data:
      return fmt::format("{} is Pellum's data directory; a command's output never goes there. {}", name, choose);
    case Place::None:
      break;
  }
  // A folder elsewhere, a file that is not there yet and an existing file of the
  // user's own are the command's to write.
  if (kind == Kind::Folder || !found) return std::nullopt;
  switch (holder_of(real, meetings, data)) {
    case Place::Meetings:
      return fmt::format("{} is {} in your meetings folder ({}); a command's output never replaces it. {}", name,
                         is_note_name(real) ? "a note" : "a file", text(places.meetings), choose);
    case Place::Data:
      return fmt::format("{} is a file in Pellum's data directory ({}); a command's output never replaces it. {}",
                         name, text(places.data), choose);
    case Place::None:
      break;
  }
  return std::nullopt;
}

}  // namespace orvane::note::output_target
