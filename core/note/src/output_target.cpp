// Output targets judged against the places Pellum owns.
#include "orvane/note/output_target.hpp"

#include <sys/stat.h>

#include <fmt/format.h>
#include "orvane/base/fmt_extern.hpp"

#include <system_error>

#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/output_file.hpp"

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

// A place, with what it is on the file system now (none while it is not there).
struct Known {
  const Place* place;
  std::optional<Identity> identity;
  fs::path real;

  // `path` is this place: the same entry, or, while either is not there, the same path.
  bool is(const fs::path& path, const std::optional<Identity>& identity_of_path) const {
    if (identity && identity_of_path) return *identity == *identity_of_path;
    return path == real;
  }
};

std::vector<Known> known(const Places& places) {
  std::vector<Known> out;
  for (const Place& place : places)
    if (!place.path.empty()) out.push_back({&place, identity_of(place.path), resolved(place.path)});
  return out;
}

// The nearest folder place that holds `path`, walking up its folders.
const Known* holder_of(const fs::path& path, const std::vector<Known>& places) {
  for (fs::path folder = path.parent_path(); !folder.empty(); folder = folder.parent_path()) {
    const auto identity = identity_of(folder);
    for (const Known& place : places)
      if (!place.place->file && place.is(folder, identity)) return &place;
    if (folder == folder.root_path()) break;
  }
  return nullptr;
}

bool is_note_name(const fs::path& path) { return base::text::ascii_lower(path.extension().native()) == ".md"; }

namespace output_file = base::util::output_file;

// Why what stands at a file target takes no output, as the sentence's end; none when it
// does (nothing yet, a file this user may write, a FIFO, a device, a descriptor).
std::optional<std::string> standing_refusal(const fs::path& target, const std::string& name) {
  const output_file::Found found = output_file::look(target);
  constexpr std::string_view into = "a command's output goes into a file, a FIFO or a character device";
  if (auto why = output_file::unwritable(found)) return fmt::format("{} {}.", name, *why);
  switch (found.standing) {
    case output_file::Standing::Folder:
      return fmt::format("{} is a folder; {}.", name, into);
    case output_file::Standing::DanglingLink:
      return fmt::format("{} is a link to {}, which is not there; a command's output goes through a link only to "
                         "what is there.",
                         text(target), text(found.file));
    case output_file::Standing::Socket:
      return fmt::format("{} is a socket; {}.", name, into);
    case output_file::Standing::BlockDevice:
      return fmt::format("{} is a block device; {}.", name, into);
    default:
      return std::nullopt;
  }
}

}  // namespace

std::optional<std::string> refusal(const fs::path& target, Kind kind, const Places& places) {
  // As Unix tools take it: standard output, which a folder cannot be.
  if (target == "-") {
    if (kind == Kind::File) return std::nullopt;
    return "- is standard output, not a folder; this output names a folder. Choose another folder.";
  }
  const fs::path real = resolved(target);
  const std::vector<Known> owned = known(places);
  const auto found = identity_of(real);
  const std::string name = shown(target, real);
  const std::string choose = kind == Kind::Folder ? "Choose another folder." : "Choose another path.";
  for (const Known& place : owned) {
    if (!place.is(real, found)) continue;
    if (place.place->file)
      return fmt::format("{} is {}; a command's output never replaces it. {}", name, place.place->name, choose);
    return fmt::format("{} is {}; a command's output never goes there. {}", name, place.place->name, choose);
  }
  const Known* holder = holder_of(real, owned);
  if (!holder) {
    if (kind == Kind::Folder) return std::nullopt;
    if (auto why = standing_refusal(target, name)) return *why + " " + choose;
    return std::nullopt;
  }
  const std::string where = fmt::format("{} ({})", holder->place->name, text(holder->place->path));
  if (kind == Kind::File && found)
    return fmt::format("{} is {} in {}; a command's output never replaces it. {}", name,
                       holder->place->notes && is_note_name(real) ? "a note" : "a file", where, choose);
  return fmt::format("{} is in {}; a command's output never goes there. {}", name, where, choose);
}

}  // namespace orvane::note::output_target
