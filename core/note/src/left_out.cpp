// What keeps a file from being a note any reader takes, and how readers name it.
#include "orvane/note/left_out.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <vector>

#include <fmt/core.h>
#include <spdlog/spdlog.h>
#include "orvane/base/fmt_extern.hpp"

#include "orvane/base/text/controls.hpp"
#include "orvane/base/text/shell.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/note/corpus.hpp"
#include "orvane/note/frontmatter.hpp"
#include "orvane/note/layout.hpp"

namespace orvane::note::markdown {

namespace fs = std::filesystem;

namespace {

using base::text::escape_controls;
using base::text::shell_quote;

std::string delete_command(const fs::path& path) {
  return fmt::format("`pellum delete {} --force`", shell_quote(path.native()));
}

// The name with each byte that is not UTF-8 read as Latin-1, the encoding such names
// mostly come from: "caf\xE9" becomes "café".
std::string latin1_repaired(std::string_view name) {
  std::string out;
  for (std::size_t at = 0; at < name.size();) {
    const base::text::Scalar scalar = base::text::decode(name, at);
    if (scalar.valid) out.append(name.substr(at, scalar.size));
    else
      for (std::size_t i = 0; i < scalar.size; ++i) base::text::append_utf8(out, static_cast<unsigned char>(name[at + i]));
    at += scalar.size;
  }
  return out;
}

// The first name on the path that is not UTF-8, as a path: what must be renamed.
std::optional<fs::path> first_name_not_utf8(const fs::path& path) {
  fs::path at;
  for (const fs::path& part : path) {
    at /= part;
    if (!base::text::valid_utf8(part.native())) return at;
  }
  return std::nullopt;
}

std::string rename_command(const fs::path& named) {
  const fs::path renamed = named.parent_path() / latin1_repaired(named.filename().native());
  return fmt::format("`mv -n -- {} {}`", shell_quote(named.native()), shell_quote(renamed.native()));
}

// What the user can do, the file named as `it` ("the note" in a warning, "it" in a refusal).
std::string ways_out(const LeftOut& note, std::string_view it) {
  switch (note.fault) {
    case Fault::Link:
      return fmt::format("put the note itself in its place, or remove the link with {}", delete_command(note.path));
    case Fault::NotAFile: return fmt::format("remove it with {}", delete_command(note.path));
    case Fault::HardLinks: {
      // A copy under a name no reader takes, moved over the name: the other names keep
      // the old file.
      const std::string copy = note.path.native() + ".pellum-copy";
      return fmt::format("give it a file of its own with `cp -p -- {} {} && mv -- {} {}`", shell_quote(note.path.native()),
                         shell_quote(copy), shell_quote(copy), shell_quote(note.path.native()));
    }
    case Fault::NameNotUtf8:
      if (auto named = first_name_not_utf8(note.path)) return "rename it, for example with " + rename_command(*named);
      break;
    default: break;
  }
  return fmt::format("repair it, or remove {} with {}", it, delete_command(note.path));
}

std::string detail_of(const LeftOut& note) {
  return note.detail.empty() ? "" : " (" + escape_controls(note.detail) + ")";
}

std::string_view kind_of_entry(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  return "a device";
}

// UTF-16 opens with its byte-order mark, or, without one, with a NUL beside the first
// character of a text that is mostly ASCII.
bool utf16_text(std::string_view bytes) {
  if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) return true;
  return bytes.size() >= 2 && (bytes[0] == '\0') != (bytes[1] == '\0');
}

// `path` lexically, absolute and without "." or ".." (none when it climbs).
std::optional<fs::path> lexical(const fs::path& path) {
  std::error_code ec;
  const fs::path absolute = path.is_absolute() ? path : fs::current_path(ec) / path;
  if (ec) return std::nullopt;
  fs::path out;
  for (const fs::path& part : absolute) {
    if (part == "..") return std::nullopt;
    if (part.empty() || part == ".") continue;
    out /= part;
  }
  return out;
}

// The names of `path` below `root`; none when it is not strictly below.
std::optional<std::vector<std::string>> below(const fs::path& root, const fs::path& path) {
  auto r = root.begin();
  auto p = path.begin();
  for (; r != root.end(); ++r, ++p) {
    if (r->empty()) break;
    if (p == path.end() || *r != *p) return std::nullopt;
  }
  std::vector<std::string> names;
  for (; p != path.end(); ++p) names.push_back(p->native());
  if (names.empty()) return std::nullopt;
  return names;
}

bool has_note_name(std::string_view name) {
  const auto dot = name.rfind('.');
  return dot != std::string_view::npos && dot > 0 && name.substr(dot + 1) == "md";
}

// The entry with its folder resolved through links, its own name kept.
std::optional<fs::path> resolved_entry(const fs::path& note) {
  auto plain = lexical(note);
  if (!plain || !plain->has_filename()) return std::nullopt;
  std::error_code ec;
  const fs::path folder = fs::canonical(plain->parent_path(), ec);
  if (ec) return std::nullopt;
  return folder / plain->filename();
}

}  // namespace

std::optional<LeftOut> left_out_fault(const fs::path& path, std::string_view bytes) {
  if (utf16_text(bytes)) return LeftOut{path, "it is UTF-16 text, not UTF-8", {}, Fault::Utf16};
  if (!base::text::valid_utf8(bytes)) return LeftOut{path, "it is not UTF-8 text", {}, Fault::NotUtf8};
  const auto split = split_frontmatter(bytes);
  if (split.frontmatter.empty()) {
    if (bytes.substr(byte_order_mark_size(bytes)).starts_with("---"))
      return LeftOut{path, "its front matter has no closing `---`", {}, Fault::Unclosed};
    return LeftOut{path, "it has no front matter", {}, Fault::NoFrontmatter};
  }
  auto fm = read_frontmatter(split.frontmatter);
  if (fm) return std::nullopt;
  return LeftOut{path, "its front matter does not read", fm.error().text(), Fault::FrontmatterUnread};
}

std::optional<LeftOut> read_left_out(const fs::path& path) {
  struct stat seen {};
  if (::lstat(path.c_str(), &seen) != 0 || S_ISDIR(seen.st_mode)) return std::nullopt;
  if (S_ISLNK(seen.st_mode)) return LeftOut{path, "it is a symbolic link, which readers do not follow", {}, Fault::Link};
  if (!S_ISREG(seen.st_mode))
    return LeftOut{path, fmt::format("it is {}, not a file", kind_of_entry(seen.st_mode)), {}, Fault::NotAFile};
  if (first_name_not_utf8(path)) return LeftOut{path, "its name is not UTF-8", {}, Fault::NameNotUtf8};
  if (seen.st_nlink > 1)
    return LeftOut{path, fmt::format("it has {} names (hard links), and a note is read only from a file of its own",
                                     seen.st_nlink),
                   {}, Fault::HardLinks};
  if (static_cast<std::uint64_t>(seen.st_size) > note_size_ceiling)
    return LeftOut{path, fmt::format("it is larger than {} MiB, the most a note may hold", note_size_ceiling >> 20), {},
                   Fault::TooLarge};
  const base::util::UniqueFd held(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  const int fd = held.get();
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  auto bytes = base::util::read_fd(fd, note_size_ceiling);
  if (!bytes) return std::nullopt;
  return left_out_fault(path, *bytes);
}

std::optional<fs::path> active_entry(const fs::path& note, const fs::path& root) {
  auto entry = resolved_entry(note);
  if (!entry) return std::nullopt;
  auto names = below(root, *entry);
  if (!names || !has_note_name(names->back()) || names->back().starts_with('.')) return std::nullopt;
  if (std::any_of(names->begin(), names->end() - 1, [](const std::string& n) { return is_inactive_corpus_dir_name(n); }))
    return std::nullopt;
  return entry;
}

std::string left_out_reason(const LeftOut& note) {
  return fmt::format("{}, so it is left out{}; {}", note.what, detail_of(note), ways_out(note, "the note"));
}

std::string left_out_warning(const LeftOut& note) {
  return fmt::format("{}: {}", escape_controls(note.path.native()), left_out_reason(note));
}

std::string left_out_refusal(const LeftOut& note) {
  return fmt::format("{}: {}{}; {}", escape_controls(note.path.native()), note.what, detail_of(note), ways_out(note, "it"));
}

std::string unread_reason(const fs::path& note, const fs::path& root) {
  const std::string shown = escape_controls(note.native());
  struct stat st {};
  if (::lstat(note.c_str(), &st) != 0) return fmt::format("{}: there is no such file", shown);
  auto entry = resolved_entry(note);
  auto names = entry ? below(root, *entry) : std::nullopt;
  if (!names)
    return fmt::format("{} is not in the meetings folder {}", shown, escape_controls(root.native()));
  if (const auto passed = std::find_if(names->begin(), names->end() - 1,
                                       [](const std::string& n) { return is_inactive_corpus_dir_name(n); });
      passed != names->end() - 1)
    return fmt::format("{} is inside the folder \"{}\", which readers of the library pass over", shown,
                       escape_controls(*passed));
  if (S_ISDIR(st.st_mode)) return fmt::format("{} is a folder, not a note", shown);
  if (auto left = read_left_out(*entry)) return left_out_refusal(*left);
  if (!has_note_name(names->back()) || names->back().starts_with('.'))
    return fmt::format("{} is not named as a note is (a name ending in \".md\", not beginning with a dot)", shown);
  return fmt::format("{} changed while it was being read; try again", shown);
}

// Once in a run for each entry and fault, however many scans of one command meet it.
void warn_left_out(const LeftOut& note) {
  static std::mutex lock;
  static std::set<std::string> said;
  std::string warning = left_out_warning(note);
  {
    const std::lock_guard held(lock);
    if (!said.insert(warning).second) return;
  }
  spdlog::warn("{}", warning);
}

void warn_left_out(const fs::path& path, std::string_view why) {
  warn_left_out(LeftOut{path, "its front matter does not read", std::string(why)});
}

bool warn_if_left_out(const fs::path& path) {
  const auto note = read_left_out(path);
  if (note) warn_left_out(*note);
  return note.has_value();
}

}  // namespace orvane::note::markdown
