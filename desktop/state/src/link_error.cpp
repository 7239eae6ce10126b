// The texts of the opener's refusals.
#include "orvane/desktop_state/link_error.hpp"

#include <fmt/format.h>

namespace orvane::desktop_state {

std::string LinkError::text() const {
  if (std::holds_alternative<NotAbsolute>(value)) return "not an absolute path";
  if (const auto* e = std::get_if<FolderUnresolved>(&value))
    return fmt::format("{}: {}", e->folder.string(), e->reason.message());
  if (const auto* e = std::get_if<Missing>(&value)) return fmt::format("{}: no such file", e->path.string());
  if (std::holds_alternative<IsLink>(value)) return "a link is not opened";
  if (std::holds_alternative<NotFileOrFolder>(value)) return "neither a file nor a folder";
  if (std::holds_alternative<Executable>(value)) return "an executable file is not opened";
  if (std::holds_alternative<Launcher>(value)) return "a launcher is not opened";
  if (std::holds_alternative<OutsideRoots>(value)) return "outside the meetings folder and the data directory";
  if (std::holds_alternative<LinkRefused>(value)) return std::string(link_refused);
  if (std::holds_alternative<NoOpener>(value)) return "Pellum has no program to open links with.";
  return std::get<Opener>(value).error.text();
}

}  // namespace orvane::desktop_state
