// Setting aside a file that failed to read, so that a fresh one can take its place
// without losing what the old one held. Every store and the configuration keep their
// failed files through this one helper; each names the kept file its own way.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/io_error.hpp"
#include "orvane/base/util/seam.hpp"

namespace orvane::base::util {

// How a file is kept aside and under which name.
struct Aside {
  // The kept file is "<file name>.<word>-<stamp>" beside the original; `name`, when
  // not empty, is used instead (the caller made it safe as a file name).
  std::string word = "broken";
  std::function<std::string()> stamp{};  // empty: timefmt::local_stamp_now ("20250304-093000")
  std::string name{};
  // While a name is taken the next is tried: "<name>-<n>" for n = first_number,
  // first_number + 1, ..., each followed by `extension`.
  std::string extension{};
  unsigned first_number = 2;

  enum class Keep : std::uint8_t {
    move,  // rename the file; nothing is left at its path
    copy,  // copy its bytes; the original stays for the caller to replace
    // As copy, unless an earlier copy ("<file name>.<word>-...") holds the same bytes:
    // that one is the copy, so a file that fails at every start is kept only once.
    copy_unless_kept,
  };
  Keep keep = Keep::move;
};

// Keeps `path` aside as `how` says and returns where it went. A name already taken is
// never replaced. The kept file is owner-only (0600), its content and the folder's
// entry are synced before this returns. `bytes`, with a copy, are the bytes to keep
// (those the caller read and found wrong); without them the file is read. A path with
// no folder part or no file name is refused (InvalidInput).
std::expected<std::filesystem::path, IoError> set_aside(const std::filesystem::path& path, const Aside& how,
                                                        std::optional<std::string_view> bytes = std::nullopt);

// Points a test may hook: "kept file synced" after the kept file's content is flushed,
// "folder synced" after its folder's entry is.
struct AsideSeamTag;
using AsideSeam = Seam<AsideSeamTag>;

}  // namespace orvane::base::util
