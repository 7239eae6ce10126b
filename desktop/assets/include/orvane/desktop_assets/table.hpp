// The embedded front-end: every page, script, style sheet, font, sound and image of
// desktop/ui, carried in the program's read-only data as brotli streams, with the
// digests of the scripts the content-security policy admits. Nothing is read from
// disk; values are decompressed on every request and not cached.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/desktop_assets/assets_error.hpp"

namespace orvane::desktop_assets {

struct Asset {
  std::string_view key;               // "/palette/index.html"
  std::span<const std::byte> stored;  // one brotli stream
  std::uint64_t plain_size = 0;
  std::string_view mime_type;
};

// A read-only view over a blob written by pellum-embed; the blob outlives it.
class AssetTable {
 public:
  // The table built into this program.
  static const AssetTable& embedded();
  // Checks the blob's tables (every range inside it, keys sorted and unique).
  static std::expected<AssetTable, AssetsError> from_blob(std::span<const std::byte> blob);

  // Assets in ascending key order.
  std::size_t size() const { return assets_.size(); }
  std::span<const Asset> assets() const { return assets_; }
  // Exact, case-sensitive match of a key that begins with "/".
  const Asset* find(std::string_view key) const;
  // The file's plain bytes; nothing when the stream does not decompress to its size.
  std::optional<std::string> decompress(const Asset& asset) const;

  // "'sha256-<base64>'" for each script file and each inline script block of a page.
  std::span<const std::string_view> script_digests() const { return digests_; }

  // The default window icon: width x height RGBA pixels, row by row.
  std::uint32_t icon_width() const { return icon_width_; }
  std::uint32_t icon_height() const { return icon_height_; }
  std::optional<std::string> icon_pixels() const;

 private:
  std::vector<Asset> assets_;
  std::vector<std::string_view> digests_;
  std::span<const std::byte> icon_stored_;
  std::uint32_t icon_width_ = 0;
  std::uint32_t icon_height_ = 0;
};

}  // namespace orvane::desktop_assets
