// What keeps a file from being a note any reader takes, and how readers name it.
#include "orvane/note/left_out.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/core.h>
#include <spdlog/spdlog.h>
#include "orvane/base/fmt_extern.hpp"

#include "orvane/base/text/shell.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/note/corpus.hpp"
#include "orvane/note/frontmatter.hpp"
#include "orvane/note/layout.hpp"

namespace orvane::note::markdown {

namespace fs = std::filesystem;

namespace {

std::string remedy(const fs::path& path) {
  return fmt::format("`pellum delete {} --force`", base::text::shell_quote(path.native()));
}

std::string detail_of(const LeftOut& note) { return note.detail.empty() ? "" : " (" + note.detail + ")"; }

}  // namespace

std::optional<LeftOut> left_out_fault(const fs::path& path, std::string_view bytes) {
  if (!base::text::valid_utf8(bytes)) return LeftOut{path, "it is not UTF-8 text", {}};
  const auto split = split_frontmatter(bytes);
  if (split.frontmatter.empty()) {
    if (bytes.starts_with("---")) return LeftOut{path, "its front matter has no closing `---`", {}};
    return LeftOut{path, "it has no front matter", {}};
  }
  auto fm = read_frontmatter(split.frontmatter);
  if (fm) return std::nullopt;
  return LeftOut{path, "its front matter does not read", fm.error().text()};
}

std::optional<LeftOut> read_left_out(const fs::path& path) {
  const base::util::UniqueFd held(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  const int fd = held.get();
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  auto bytes = base::util::read_fd(fd, note_size_ceiling);
  if (!bytes) return std::nullopt;
  return left_out_fault(path, *bytes);
}

std::string left_out_warning(const LeftOut& note) {
  return fmt::format("{}: {}, so it is left out{}; repair it, or remove the note with {}", note.path.native(),
                     note.what, detail_of(note), remedy(note.path));
}

std::string left_out_refusal(const LeftOut& note) {
  return fmt::format("{}: {}{}; repair it, or remove it with {}", note.path.native(), note.what, detail_of(note),
                     remedy(note.path));
}

void warn_left_out(const LeftOut& note) { spdlog::warn("{}", left_out_warning(note)); }

void warn_left_out(const fs::path& path, std::string_view why) {
  warn_left_out(LeftOut{path, "its front matter does not read", std::string(why)});
}

bool warn_if_left_out(const fs::path& path) {
  const auto note = read_left_out(path);
  if (note) warn_left_out(*note);
  return note.has_value();
}

}  // namespace orvane::note::markdown
