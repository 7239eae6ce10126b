// Reading the blob's tables in place, and decompressing one value.
#include "orvane/desktop_assets/table.hpp"

#include <brotli/decode.h>
#include <fmt/core.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "embedded_blob.hpp"
#include "orvane/desktop_assets/blob_format.hpp"

namespace orvane::desktop_assets {

namespace {

template <class T>
T read_at(std::span<const std::byte> blob, std::uint64_t offset) {
  T value;
  std::memcpy(&value, blob.data() + offset, sizeof value);
  return value;
}

bool inside(std::span<const std::byte> blob, std::uint64_t offset, std::uint64_t size) {
  return offset <= blob.size() && size <= blob.size() - offset;
}

std::optional<std::string> inflate(std::span<const std::byte> stored, std::uint64_t plain_size) {
  std::string out(plain_size, '\0');
  std::size_t size = out.size();
  // A stream that would decode to more than its recorded size fails here.
  if (BrotliDecoderDecompress(stored.size(), reinterpret_cast<const uint8_t*>(stored.data()), &size,
                              reinterpret_cast<uint8_t*>(out.data())) != BROTLI_DECODER_RESULT_SUCCESS ||
      size != plain_size)
    return std::nullopt;
  return out;
}

}  // namespace

std::expected<AssetTable, AssetsError> AssetTable::from_blob(std::span<const std::byte> blob) {
  auto fail = [](std::string why) { return assets_error("front-end blob: " + std::move(why)); };
  if (blob.size() < sizeof(blob::Header)) return fail("too short");
  const auto header = read_at<blob::Header>(blob, 0);
  if (header.magic != blob::magic) return fail("not a front-end blob");
  if (!inside(blob, header.entries_offset, std::uint64_t{header.entry_count} * sizeof(blob::Entry)) ||
      !inside(blob, header.digests_offset, std::uint64_t{header.digest_count} * sizeof(blob::Span)) ||
      !inside(blob, header.icon_offset, header.icon_stored_size))
    return fail("a table lies outside the blob");
  auto view = [&](blob::Span s) {
    return std::string_view(reinterpret_cast<const char*>(blob.data() + s.offset), s.size);
  };

  AssetTable table;
  for (std::uint32_t i = 0; i < header.entry_count; ++i) {
    const auto e = read_at<blob::Entry>(blob, header.entries_offset + i * sizeof(blob::Entry));
    if (!inside(blob, e.key.offset, e.key.size) || !inside(blob, e.stored.offset, e.stored.size))
      return fail(fmt::format("entry {} lies outside the blob", i));
    if (e.mime >= blob::mime_types.size()) return fail(fmt::format("entry {} has no media type", i));
    Asset a{view(e.key), blob.subspan(e.stored.offset, e.stored.size), e.plain_size, blob::mime_types[e.mime]};
    if (!a.key.starts_with("/")) return fail(fmt::format("key {} does not begin with /", a.key));
    if (!table.assets_.empty() && !(table.assets_.back().key < a.key))
      return fail(fmt::format("key {} is out of order or repeated", a.key));
    table.assets_.push_back(a);
  }
  for (std::uint32_t i = 0; i < header.digest_count; ++i) {
    const auto s = read_at<blob::Span>(blob, header.digests_offset + i * sizeof(blob::Span));
    if (!inside(blob, s.offset, s.size)) return fail(fmt::format("digest {} lies outside the blob", i));
    table.digests_.push_back(view(s));
  }
  table.icon_stored_ = blob.subspan(header.icon_offset, header.icon_stored_size);
  table.icon_width_ = header.icon_width;
  table.icon_height_ = header.icon_height;
  return table;
}

const AssetTable& AssetTable::embedded() {
  // Written and checked by the build: a blob that does not read is a broken build.
  static const AssetTable table = [] {
    auto t = from_blob(embedded_blob());
    if (!t) {
      fmt::print(stderr, "{}\n", t.error().text());
      std::abort();
    }
    return std::move(*t);
  }();
  return table;
}

const Asset* AssetTable::find(std::string_view key) const {
  const auto it = std::lower_bound(assets_.begin(), assets_.end(), key,
                                   [](const Asset& a, std::string_view k) { return a.key < k; });
  return it != assets_.end() && it->key == key ? &*it : nullptr;
}

std::optional<std::string> AssetTable::decompress(const Asset& asset) const {
  return inflate(asset.stored, asset.plain_size);
}

std::optional<std::string> AssetTable::icon_pixels() const {
  return inflate(icon_stored_, std::uint64_t{icon_width_} * icon_height_ * 4);
}

}  // namespace orvane::desktop_assets
