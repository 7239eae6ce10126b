// The layout of the front-end blob that the build program writes and the program
// carries in its read-only data: a header, the entry table sorted by key, the digest
// table, then the strings and the brotli streams they point into. Fixed-width,
// little-endian, 8-byte aligned records, so the program reads them in place.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace orvane::desktop_assets::blob {

inline constexpr std::array<char, 8> magic = {'P', 'L', 'M', 'U', 'I', 'B', 'L', '1'};

// Media types by index; an entry stores the index. Text types carry no charset: every
// text file of the front-end is UTF-8.
inline constexpr std::array<std::string_view, 9> mime_types = {
    "text/html", "text/javascript", "text/css",      "application/json", "font/woff2",
    "audio/wav", "image/png",       "image/svg+xml", "text/plain",
};

struct Header {
  std::array<char, 8> magic;
  std::uint32_t entry_count;
  std::uint32_t digest_count;
  std::uint64_t entries_offset;  // Entry[entry_count]
  std::uint64_t digests_offset;  // Span[digest_count]
  std::uint64_t icon_offset;     // brotli stream of the default window icon's RGBA pixels
  std::uint64_t icon_stored_size;
  std::uint32_t icon_width;
  std::uint32_t icon_height;
};

// A range of the blob.
struct Span {
  std::uint64_t offset;
  std::uint64_t size;
};

struct Entry {
  Span key;     // "/palette/index.html"
  Span stored;  // one complete brotli stream
  std::uint64_t plain_size;
  std::uint32_t mime;  // index into mime_types
  std::uint32_t reserved;
};

static_assert(sizeof(Header) == 56 && sizeof(Span) == 16 && sizeof(Entry) == 48);

}  // namespace orvane::desktop_assets::blob
