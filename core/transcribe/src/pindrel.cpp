// The Pindrel installer: the manifest and model file records, the verify-or-fetch step
// over the one model downloader, and the install under the folder's lock.
#include "orvane/transcribe/pindrel.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <type_traits>
#include <variant>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/util/file_lock.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/transcribe/model_download.hpp"

namespace orvane::transcribe::pindrel {

namespace fs = std::filesystem;
namespace sm = speech_models;

namespace {

constexpr std::uint64_t small_file_bytes = 1'048'576;

// The installer's texts name an operating-system error by its description alone.
std::string os_text(const IoError& error) {
  return error.os_code() != 0 ? std::string(std::strerror(error.os_code())) : error.text();
}

std::unexpected<PindrelError> fail(std::string message) { return std::unexpected(PindrelError{std::move(message)}); }

// The downloader's failures in the installer's words.
PindrelError from_download(const sm::DownloadError& error, std::string_view name) {
  using E = sm::DownloadError;
  return std::visit(
      [&](const auto& alt) -> PindrelError {
        using A = std::decay_t<decltype(alt)>;
        if constexpr (std::is_same_v<A, E::LongerThanPublished> || std::is_same_v<A, E::Short>)
          return {fmt::format("Pindrel size mismatch: {}", name)};
        else if constexpr (std::is_same_v<A, E::DigestMismatch>)
          return {fmt::format("Pindrel checksum mismatch: {}", name)};
        else if constexpr (std::is_same_v<A, E::Temporary> || std::is_same_v<A, E::Finish> ||
                           std::is_same_v<A, E::Rename> || std::is_same_v<A, E::LockOpen> ||
                           std::is_same_v<A, E::LockWait>)
          return {error.text()};
        else
          // The client could not make the request, had no answer in time, got an error
          // status or a reply that broke its own declaration.
          return {fmt::format("Pindrel download failed for {}: {}", name, error.text())};
      },
      error.value);
}

}  // namespace

const json::Record<Entry>& Entry::json_record() {
  static const json::Record<Entry> r{"Entry",
                                     {
                                         json::defaulted("path", &Entry::path),
                                         json::required("bytes", &Entry::bytes),
                                         json::required("sha256", &Entry::sha256),
                                     }};
  return r;
}

const json::Record<Manifest>& Manifest::json_record() {
  static const json::Record<Manifest> r{"Manifest", {json::required("files", &Manifest::files)}};
  return r;
}

std::optional<Source> pinned_source() {
  // No published revision of the model is pinned in this build: the address and the
  // manifest's size and digest stay empty, and the installer refuses.
  constexpr std::string_view base_url;
  constexpr std::uint64_t manifest_bytes = 0;
  constexpr std::string_view manifest_sha256;
  if (base_url.empty() || manifest_bytes == 0 || manifest_sha256.empty()) return std::nullopt;
  return Source{std::string(base_url), Entry{std::string(manifest_file), manifest_bytes, std::string(manifest_sha256)},
                std::nullopt};
}

fs::path model_folder(const fs::path& models_root) { return models_root / sherpa_folder / model_folder_name; }

std::chrono::seconds overall_timeout(std::uint64_t bytes) {
  return std::chrono::seconds(bytes <= small_file_bytes ? 30 : 1200);
}

std::expected<bool, PindrelError> verify_file(const fs::path& path, const Entry& entry) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return false;
    return fail(std::strerror(errno));
  }
  // A name holding something else (a folder) of another size is simply wrong; a link is
  // never followed, so reading one fails below.
  if (static_cast<std::uint64_t>(st.st_size) != entry.bytes && !S_ISLNK(st.st_mode)) return false;
  auto digest = sm::file_digest(path, sm::DigestKind::Sha256);
  if (!digest) return fail(os_text(digest.error()));
  return *digest == entry.sha256;
}

std::expected<void, PindrelError> download_verified_file(const fs::path& folder, std::string_view name,
                                                         const Entry& entry, const Source& source) {
  auto present = verify_file(folder / name, entry);
  if (!present) return std::unexpected(std::move(present.error()));
  if (*present) return {};
  fmt::print(stderr, "Downloading Pindrel {} ...\n", name);
  std::fflush(stderr);
  sm::ModelDownload request;
  request.url = fmt::format("{}/{}", source.base_url, name);
  request.file_name = std::string(name);
  request.size_bytes = entry.bytes;
  request.digest = sm::Digest{sm::DigestKind::Sha256, entry.sha256};
  request.limits.connect = std::chrono::seconds(15);
  request.limits.response_head = std::chrono::seconds(30);
  request.limits.total = overall_timeout(entry.bytes);
  request.limits.https_only = true;
  request.limits.ca_file = source.ca_file;
  if (auto done = sm::download_into(folder, request, {}); !done)
    return std::unexpected(from_download(done.error(), name));
  return {};
}

std::expected<fs::path, PindrelError> install(const fs::path& models_root, const Source& source) {
  const fs::path folder = model_folder(models_root);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(ec.message());
  auto lock = base::util::FileLock::take(folder / install_lock_file, std::nullopt);
  if (!lock) return fail(os_text(lock.error()));

  if (auto got = download_verified_file(folder, manifest_file, source.manifest, source); !got)
    return std::unexpected(std::move(got.error()));
  // The manifest now has its pinned size, so it is read whole.
  auto text = base::util::read_file(folder / manifest_file);
  if (!text) return fail(os_text(text.error()));
  auto manifest = json::read<Manifest>(*text);
  if (!manifest) return fail(fmt::format("Invalid Pindrel manifest: {}", manifest.error().text()));

  for (std::string_view name : model_files) {
    const auto entry = std::ranges::find(manifest->files, name, &Entry::path);
    if (entry == manifest->files.end()) return fail(fmt::format("Pindrel manifest is missing {}", name));
    if (auto got = download_verified_file(folder, name, *entry, source); !got)
      return std::unexpected(std::move(got.error()));
  }
  return folder;
}

std::expected<fs::path, PindrelError> install(const fs::path& models_root) {
  const auto source = pinned_source();
  if (!source)
    return fail(
        "Pindrel cannot be installed: no published revision of the model is pinned, so nothing could be "
        "verified.");
  return install(models_root, *source);
}

}  // namespace orvane::transcribe::pindrel
