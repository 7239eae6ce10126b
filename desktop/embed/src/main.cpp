// pellum-embed: turns the front-end folder into the one blob the desktop program
// carries (its layout in orvane/desktop_assets/blob_format.hpp). Each file becomes a
// brotli stream checked by decompressing it again, pages and scripts are checked for
// what the content-security policy would refuse, and the SHA-256 digests of the
// scripts and of every inline script block are listed for that policy.
//
//   pellum-embed <front-end folder> <application icon, 1024x1024 PNG> <output blob>
//                [<list of extra files> <folder the list's sources are below>]
//
// The list adds files that come from packages (fonts, icons, libraries) at keys of
// their own, one "key source" pair a line ("#" starts a comment); a listed source
// that is missing fails the build and names scripts/setup, which fetches them.
//
// The output is written beside its place and renamed in, so a refused build leaves
// the previous blob or none, never half of one.
#include <brotli/decode.h>
#include <brotli/encode.h>
#include <fmt/core.h>
#include <openssl/evp.h>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "orvane/desktop_assets/blob_format.hpp"
#include "page_scan.hpp"

namespace fs = std::filesystem;
namespace blob = orvane::desktop_assets::blob;
using orvane::desktop_embed::check_script;
using orvane::desktop_embed::inline_scripts;
using orvane::desktop_embed::module_imports;
using orvane::desktop_embed::resolve_import;

namespace {

struct File {
  std::string key;
  std::string plain;
  std::string stored;
  std::uint32_t mime = 0;
};

std::expected<std::string, std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(fmt::format("cannot read {}", path.string()));
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::expected<std::string, std::string> compress(const std::string& plain, int quality = BROTLI_MAX_QUALITY) {
  std::string out(BrotliEncoderMaxCompressedSize(plain.size()), '\0');
  std::size_t size = out.size();
  if (BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                            reinterpret_cast<const uint8_t*>(plain.data()), &size,
                            reinterpret_cast<uint8_t*>(out.data())) != BROTLI_TRUE)
    return std::unexpected("brotli compression failed");
  out.resize(size);
  // The program trusts these streams without checking them again: check here.
  std::string back(plain.size(), '\0');
  std::size_t back_size = back.size();
  if (BrotliDecoderDecompress(out.size(), reinterpret_cast<const uint8_t*>(out.data()), &back_size,
                              reinterpret_cast<uint8_t*>(back.data())) != BROTLI_DECODER_RESULT_SUCCESS ||
      back_size != plain.size() || back != plain)
    return std::unexpected("the compressed stream does not decompress to the file");
  return out;
}

std::string sha256_digest(std::string_view bytes) {
  unsigned char md[32];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
  unsigned char b64[48];
  const int n = EVP_EncodeBlock(b64, md, static_cast<int>(len));
  return fmt::format("'sha256-{}'", std::string_view(reinterpret_cast<const char*>(b64), static_cast<std::size_t>(n)));
}

// The media type from the extension, confirmed by the content for the kinds that
// have a signature, so a misnamed file is caught here rather than in a window.
std::expected<std::uint32_t, std::string> media_type(const std::string& key, const std::string& plain) {
  const std::string_view name(key);
  auto index = [](std::string_view mime) {
    return static_cast<std::uint32_t>(std::find(orvane::desktop_assets::blob::mime_types.begin(),
                                                orvane::desktop_assets::blob::mime_types.end(), mime) -
                                      orvane::desktop_assets::blob::mime_types.begin());
  };
  auto confirmed = [&](bool ok, std::string_view mime) -> std::expected<std::uint32_t, std::string> {
    if (!ok) return std::unexpected(fmt::format("content is not {}", mime));
    return index(mime);
  };
  if (name.ends_with(".html")) return index("text/html");
  if (name.ends_with(".js") || name.ends_with(".mjs")) return index("text/javascript");
  if (name.ends_with(".css")) return index("text/css");
  if (name.ends_with(".json")) return confirmed(nlohmann::json::accept(plain), "application/json");
  if (name.ends_with(".woff2")) return confirmed(plain.starts_with("wOF2"), "font/woff2");
  if (name.ends_with(".wav"))
    return confirmed(plain.size() >= 12 && plain.starts_with("RIFF") && plain.compare(8, 4, "WAVE") == 0, "audio/wav");
  if (name.ends_with(".png")) return confirmed(plain.starts_with("\x89PNG\r\n\x1a\n"), "image/png");
  if (name.ends_with(".svg")) return confirmed(plain.find("<svg") != std::string::npos, "image/svg+xml");
  if (name.ends_with(".txt") || name.ends_with(".d.ts")) return index("text/plain");
  return std::unexpected("no media type for this extension");
}

// The icon's pixels as 8-bit RGBA, row by row.
std::expected<std::string, std::string> icon_pixels(const fs::path& png) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, png.c_str()) == 0)
    return std::unexpected(fmt::format("{}: {}", png.string(), image.message));
  if (image.width != 1024 || image.height != 1024) {
    png_image_free(&image);
    return std::unexpected(
        fmt::format("{}: the icon is {}x{}, not 1024x1024", png.string(), image.width, image.height));
  }
  image.format = PNG_FORMAT_RGBA;
  std::string pixels(PNG_IMAGE_SIZE(image), '\0');
  if (png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) == 0)
    return std::unexpected(fmt::format("{}: {}", png.string(), image.message));
  return pixels;
}

// A request path loses its query and fragment and is percent-decoded before the
// lookup, so a key holding these could never be asked for.
std::expected<void, std::string> requestable(const std::string& key) {
  if (key.find_first_of("?#%") != std::string::npos)
    return std::unexpected(fmt::format("{}: a file name with ?, # or % cannot be requested", key));
  return {};
}

// The files of the extra list, read from below `base`.
std::expected<std::vector<File>, std::string> collect_listed(const fs::path& list, const fs::path& base) {
  auto text = read_file(list);
  if (!text) return std::unexpected(text.error());
  std::vector<File> files;
  std::size_t line_no = 0, at = 0;
  while (at < text->size()) {
    std::size_t end = text->find('\n', at);
    if (end == std::string::npos) end = text->size();
    std::string_view line(text->data() + at, end - at);
    at = end + 1;
    ++line_no;
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.empty() || line.front() == '#') continue;
    const std::size_t gap = line.find_first_of(" \t");
    const std::size_t from = gap == std::string_view::npos ? gap : line.find_first_not_of(" \t", gap);
    if (gap == std::string_view::npos || from == std::string_view::npos || line.front() != '/')
      return std::unexpected(fmt::format("{}:{}: expected \"/key source\"", list.string(), line_no));
    File f;
    f.key = std::string(line.substr(0, gap));
    const fs::path rel = std::string(line.substr(from));
    if (rel.is_absolute() || std::find(rel.begin(), rel.end(), fs::path("..")) != rel.end())
      return std::unexpected(fmt::format("{}:{}: the source leaves {}", list.string(), line_no, base.string()));
    const fs::path source = base / rel;
    if (auto ok = requestable(f.key); !ok) return std::unexpected(ok.error());
    std::error_code ec;
    if (!fs::is_regular_file(source, ec))
      return std::unexpected(fmt::format("{}: {} is missing: run scripts/setup, which fetches the front-end's packages",
                                         f.key, source.string()));
    auto plain = read_file(source);
    if (!plain) return std::unexpected(fmt::format("{}: {}", f.key, plain.error()));
    f.plain = std::move(*plain);
    files.push_back(std::move(f));
  }
  return files;
}

std::expected<std::vector<File>, std::string> collect(const fs::path& root) {
  std::vector<File> files;
  std::error_code ec;
  fs::recursive_directory_iterator it(root, ec), end;
  if (ec) return std::unexpected(fmt::format("cannot read {}: {}", root.string(), ec.message()));
  for (; it != end; it.increment(ec)) {
    if (ec) return std::unexpected(fmt::format("cannot read {}: {}", root.string(), ec.message()));
    const fs::path rel = it->path().lexically_relative(root);
    const std::string first = rel.begin()->string();
    // The page tests and hidden files (editor and tool state) are not part of the front-end.
    if (first == "tests" || rel.filename().string().starts_with(".")) {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (it->is_directory(ec) && !it->is_symlink(ec)) continue;
    if (!it->is_regular_file(ec) || it->is_symlink(ec))
      return std::unexpected(fmt::format("{}: not a regular file", it->path().string()));
    File f;
    f.key = "/" + rel.generic_string();
    if (auto ok = requestable(f.key); !ok) return std::unexpected(ok.error());
    auto plain = read_file(it->path());
    if (!plain) return std::unexpected(plain.error());
    f.plain = std::move(*plain);
    files.push_back(std::move(f));
  }
  std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.key < b.key; });
  return files;
}

void put(std::string& out, const void* data, std::size_t size) { out.append(static_cast<const char*>(data), size); }

void align8(std::string& out) { out.resize((out.size() + 7) / 8 * 8, '\0'); }

std::expected<void, std::string> run(const fs::path& root, const fs::path& icon, const fs::path& output,
                                     const fs::path& list, const fs::path& base) {
  auto files = collect(root);
  if (!files) return std::unexpected(files.error());
  if (files->empty()) return std::unexpected(fmt::format("{} holds no file", root.string()));
  if (!list.empty()) {
    auto listed = collect_listed(list, base);
    if (!listed) return std::unexpected(listed.error());
    for (File& f : *listed) files->push_back(std::move(f));
    std::sort(files->begin(), files->end(), [](const File& a, const File& b) { return a.key < b.key; });
    // Every key is unique: a listed file never hides one of the folder's.
    for (std::size_t i = 1; i < files->size(); ++i)
      if ((*files)[i].key == (*files)[i - 1].key)
        return std::unexpected(fmt::format("{}: listed twice, or listed and present in the folder", (*files)[i].key));
  }

  // A module whose import names no file would fail only in a window, with the page half
  // started: every import of every script and inline block must name one of the keys.
  std::set<std::string> keys;
  for (const File& f : *files) keys.insert(f.key);
  auto imports_found = [&](const std::string& key, std::string_view script) -> std::expected<void, std::string> {
    for (const std::string& specifier : module_imports(script)) {
      auto target = resolve_import(key, specifier);
      if (!target) return std::unexpected(target.error());
      if (!keys.contains(*target))
        return std::unexpected(fmt::format("imports \"{}\", but {} is not a file of the front-end", specifier, *target));
    }
    return {};
  };

  std::vector<std::string> script_digests, inline_digests;
  for (File& f : *files) {
    auto fail = [&](const std::string& why) { return std::unexpected(fmt::format("{}: {}", f.key, why)); };
    auto mime = media_type(f.key, f.plain);
    if (!mime) return fail(mime.error());
    f.mime = *mime;
    if (f.key.ends_with(".js") || f.key.ends_with(".mjs")) {
      if (auto ok = check_script(f.plain); !ok) return fail(ok.error());
      if (auto ok = imports_found(f.key, f.plain); !ok) return fail(ok.error());
      script_digests.push_back(sha256_digest(f.plain));
    }
    if (f.key.ends_with(".html")) {
      auto blocks = inline_scripts(f.plain);
      if (!blocks) return fail(blocks.error());
      for (const std::string& b : *blocks) {
        if (auto ok = imports_found(f.key, b); !ok) return fail(ok.error());
        inline_digests.push_back(sha256_digest(b));
      }
    }
    auto stored = compress(f.plain);
    if (!stored) return fail(stored.error());
    f.stored = std::move(*stored);
  }
  // Scripts first, by key, then the inline blocks; a block repeated on several pages
  // is listed once.
  std::vector<std::string> digests = script_digests;
  for (std::string& d : inline_digests)
    if (std::find(digests.begin(), digests.end(), d) == digests.end()) digests.push_back(std::move(d));

  auto pixels = icon_pixels(icon);
  if (!pixels) return std::unexpected(pixels.error());
  // Four megabytes of pixels: the highest quality costs seconds on every build for a
  // few kilobytes.
  auto icon_stored = compress(*pixels, 9);
  if (!icon_stored) return std::unexpected(fmt::format("{}: {}", icon.string(), icon_stored.error()));

  // Layout: header, entries, digest spans, then the bytes (keys, digests, streams).
  const std::uint64_t entries_offset = sizeof(orvane::desktop_assets::blob::Header);
  const std::uint64_t digests_offset = entries_offset + files->size() * sizeof(orvane::desktop_assets::blob::Entry);
  std::string data;  // everything after the tables
  std::uint64_t data_offset = digests_offset + digests.size() * sizeof(orvane::desktop_assets::blob::Span);
  auto append = [&](std::string_view bytes) {
    align8(data);
    orvane::desktop_assets::blob::Span span{data_offset + data.size(), bytes.size()};
    data.append(bytes);
    return span;
  };
  std::vector<orvane::desktop_assets::blob::Entry> entries;
  for (const File& f : *files) {
    orvane::desktop_assets::blob::Entry e{};
    e.key = append(f.key);
    e.stored = append(f.stored);
    e.plain_size = f.plain.size();
    e.mime = f.mime;
    entries.push_back(e);
  }
  std::vector<orvane::desktop_assets::blob::Span> digest_spans;
  for (const std::string& d : digests) digest_spans.push_back(append(d));
  const orvane::desktop_assets::blob::Span icon_span = append(*icon_stored);

  orvane::desktop_assets::blob::Header header{};
  header.magic = orvane::desktop_assets::blob::magic;
  header.entry_count = static_cast<std::uint32_t>(entries.size());
  header.digest_count = static_cast<std::uint32_t>(digest_spans.size());
  header.entries_offset = entries_offset;
  header.digests_offset = digests_offset;
  header.icon_offset = icon_span.offset;
  header.icon_stored_size = icon_span.size;
  header.icon_width = 1024;
  header.icon_height = 1024;

  std::string out;
  put(out, &header, sizeof header);
  put(out, entries.data(), entries.size() * sizeof(orvane::desktop_assets::blob::Entry));
  put(out, digest_spans.data(), digest_spans.size() * sizeof(orvane::desktop_assets::blob::Span));
  out += data;

  const fs::path tmp = output.string() + ".tmp";
  {
    std::ofstream o(tmp, std::ios::binary | std::ios::trunc);
    o.write(out.data(), static_cast<std::streamsize>(out.size()));
    o.close();
    if (!o) return std::unexpected(fmt::format("cannot write {}", tmp.string()));
  }
  std::error_code ec;
  fs::rename(tmp, output, ec);
  if (ec) return std::unexpected(fmt::format("cannot write {}: {}", output.string(), ec.message()));

  std::uint64_t plain = 0, stored = 0;
  for (const File& f : *files) plain += f.plain.size(), stored += f.stored.size();
  fmt::print("pellum-embed: {} files, {} bytes stored, {} plain, {} script digests\n", files->size(), stored, plain,
             digests.size());
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 6) {
    fmt::print(stderr,
               "usage: pellum-embed <front-end folder> <icon.png> <output blob> [<extra list> <source folder>]\n");
    return 2;
  }
  const fs::path output = argv[3];
  const fs::path list = argc == 6 ? fs::path(argv[4]) : fs::path(), base = argc == 6 ? fs::path(argv[5]) : fs::path();
  if (auto ok = run(argv[1], argv[2], output, list, base); !ok) {
    std::error_code ec;
    fs::remove(output.string() + ".tmp", ec);
    fmt::print(stderr, "pellum-embed: {}\n", ok.error());
    return 1;
  }
  return 0;
}
