#include "orvane/desktop_updates/update_archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <system_error>

#include "minisign.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/encoding.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/files.hpp"

namespace orvane::desktop_updates::commands {

using desktop_assets::SemVer;

namespace fs = std::filesystem;

namespace {

// What one update may unpack to: far above any release, low enough that a crafted
// archive cannot fill the disk behind the check.
constexpr std::uint64_t unpacked_size_limit = 4ull << 30;
constexpr std::size_t entry_limit = 200'000;
constexpr std::size_t bundle_info_limit = 64u << 10;

// The listing rule for one name: nothing when it is skipped, false when it breaks
// the rule, true when it counts.
std::optional<bool> name_counts(std::string_view& name) {
  if (name.starts_with("./")) name.remove_prefix(2);
  if (name.empty()) return std::nullopt;
  if (name != update_bundle && !name.starts_with(fmt::format("{}/", update_bundle))) return false;
  for (std::string_view rest = name; !rest.empty();) {
    const std::size_t slash = rest.find('/');
    if (rest.substr(0, slash) == "..") return false;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return true;
}

UpdateError unreadable_archive(std::string detail) { return UpdateError::Unreadable{std::move(detail)}; }
UpdateError unpack_failed(std::string detail) { return UpdateError::Unpack{std::move(detail)}; }
UpdateError unexpected_file(std::string name) { return UpdateError::UnexpectedFile{std::move(name)}; }

struct ArchiveReader {
  std::unique_ptr<archive, decltype(&archive_read_free)> handle{archive_read_new(), &archive_read_free};
};

std::string archive_text(archive* a) {
  const char* text = archive_error_string(a);
  return text ? base::text::to_valid_utf8(text) : std::string("unknown error");
}

// One entry of an archive that passed the rules.
struct Entry {
  archive_entry* entry;
  std::string_view name;  // after the listing rule
  bool directory;
};

// Reads the archive's entries front to back, each through the listing and type rules,
// handing every counted one to `each` (which may read its data).
std::expected<void, UpdateError> read_entries(
    std::string_view bytes, const std::function<std::expected<void, UpdateError>(archive*, const Entry&)>& each) {
  ArchiveReader reader;
  archive* a = reader.handle.get();
  if (!a) return std::unexpected(unreadable_archive("out of memory"));
  archive_read_support_filter_gzip(a);
  archive_read_support_format_tar(a);
  if (archive_read_open_memory(a, bytes.data(), bytes.size()) != ARCHIVE_OK)
    return std::unexpected(unreadable_archive(archive_text(a)));
  std::size_t counted = 0, entries = 0;
  std::uint64_t unpacked = 0;
  for (;;) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(a, &entry);
    if (status == ARCHIVE_EOF) break;
    if (status < ARCHIVE_WARN) return std::unexpected(unreadable_archive(archive_text(a)));
    if (archive_filter_code(a, 0) != ARCHIVE_FILTER_GZIP)
      return std::unexpected(unreadable_archive("the archive is not gzip-compressed"));
    if (++entries > entry_limit)
      return std::unexpected(unreadable_archive(fmt::format("it holds more than {} entries", entry_limit)));
    const char* raw = archive_entry_pathname(entry);
    std::string_view name = raw ? raw : "";
    const auto counts = name_counts(name);
    const std::string shown = base::text::to_valid_utf8(name.empty() && raw ? raw : name);
    if (counts == false) return std::unexpected(unexpected_file(shown));
    // Links, FIFOs and devices have no place in an application folder; a hard link is a
    // regular file in tar's eyes, so it is told by its target.
    const mode_t type = archive_entry_filetype(entry);
    const bool directory = type == AE_IFDIR;
    if (archive_entry_hardlink(entry) || (type != AE_IFREG && !directory))
      return std::unexpected(unexpected_file(shown));
    if (!counts) continue;
    ++counted;
    if (!directory) {
      unpacked += static_cast<std::uint64_t>(std::max<la_int64_t>(archive_entry_size(entry), 0));
      if (unpacked > unpacked_size_limit)
        return std::unexpected(
            unreadable_archive(fmt::format("it unpacks to more than {} GiB", unpacked_size_limit >> 30)));
    }
    if (auto done = each(a, Entry{entry, name, directory}); !done) return done;
  }
  if (counted == 0) return std::unexpected(UpdateError::EmptyArchive{});
  return {};
}

// Writes the entries under `root` (an empty folder of ours, its path free of links) as
// they pass the rules, so a bad one ends the unpacking before it is written and the
// caller removes the folder: no owners, no extended attributes, modes 0755 for folders
// and executables and 0644 for other files, and libarchive refusing any path through
// a link or "..".
std::expected<void, UpdateError> unpack_into(std::string_view bytes, const fs::path& root) {
  std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_disk_new(), &archive_write_free);
  if (!writer) return std::unexpected(unpack_failed("out of memory"));
  archive* w = writer.get();
  archive_write_disk_set_options(
      w, ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  auto done = read_entries(bytes, [&](archive* a, const Entry& e) -> std::expected<void, UpdateError> {
    const std::string target = (root / std::string(e.name)).string();
    archive_entry* entry = e.entry;
    archive_entry_set_pathname(entry, target.c_str());
    archive_entry_set_perm(entry, e.directory || (archive_entry_perm(entry) & 0111) ? 0755 : 0644);
    archive_entry_acl_clear(entry);
    archive_entry_xattr_clear(entry);
    archive_entry_set_fflags(entry, 0, 0);
    if (archive_write_header(w, entry) < ARCHIVE_WARN) return std::unexpected(unpack_failed(archive_text(w)));
    if (!e.directory) {
      const void* block = nullptr;
      std::size_t size = 0;
      la_int64_t offset = 0;
      for (;;) {
        const int status = archive_read_data_block(a, &block, &size, &offset);
        if (status == ARCHIVE_EOF) break;
        if (status < ARCHIVE_WARN) return std::unexpected(unreadable_archive(archive_text(a)));
        if (archive_write_data_block(w, block, size, offset) < ARCHIVE_WARN)
          return std::unexpected(unpack_failed(archive_text(w)));
      }
    }
    if (archive_write_finish_entry(w) < ARCHIVE_WARN) return std::unexpected(unpack_failed(archive_text(w)));
    return {};
  });
  if (!done) return done;
  // Folders get their final modes only here.
  if (archive_write_close(w) != ARCHIVE_OK) return std::unexpected(unpack_failed(archive_text(w)));
  return {};
}

// Removes a folder this check made, whatever happens; a failure to remove is ignored.
struct RemovedOnExit {
  fs::path path;
  bool armed = true;
  ~RemovedOnExit() {
    std::error_code ec;
    if (armed && !path.empty()) fs::remove_all(path, ec);
  }
};

std::error_code errno_code(int error) { return {error, std::generic_category()}; }
std::string errno_text(int error) { return errno_code(error).message(); }

// Every file and folder under `root` on disk before the caller points the program at
// it: a crash after the switch must not find a half-written version.
std::expected<void, UpdateError> sync_tree(const fs::path& root) {
  std::error_code ec;
  std::vector<fs::path> paths{root};
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
    paths.push_back(it->path());
  if (ec) return std::unexpected(unpack_failed(ec.message()));
  for (const fs::path& path : paths) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
      const int error = errno;
      if (fd >= 0) ::close(fd);
      return std::unexpected(unpack_failed(fmt::format("{}: {}", path.string(), errno_text(error))));
    }
    ::close(fd);
  }
  return {};
}

std::expected<fs::path, UpdateError> make_staging_folder() {
  std::error_code ec;
  fs::path temp = fs::temp_directory_path(ec);
  if (ec) return std::unexpected(UpdateError::CheckNotPrepared{ec});
  std::string pattern = (temp / fmt::format("{}XXXXXX", update_check_prefix)).string();
  if (!::mkdtemp(pattern.data())) return std::unexpected(UpdateError::CheckNotPrepared{errno_code(errno)});
  // The unpacking refuses paths through links, so it is handed one without any.
  fs::path made = fs::canonical(pattern, ec);
  if (ec) {
    const std::error_code failed = ec;
    fs::remove_all(pattern, ec);
    return std::unexpected(UpdateError::CheckNotPrepared{failed});
  }
  return made;
}

std::string canonical_text(const SemVer& v) {
  std::string out = fmt::format("{}.{}.{}", v.major, v.minor, v.patch);
  if (!v.pre.empty()) out += "-" + v.pre;
  if (!v.build.empty()) out += "+" + v.build;
  return out;
}

std::optional<SemVer> read_version(std::string_view text) {
  if (!base::text::valid_utf8(text)) return std::nullopt;
  return desktop_assets::parse_semver(base::text::trim_white_space(text));
}

// Precedence, then build metadata as the last key, byte by byte.
std::strong_ordering version_order(const SemVer& a, const SemVer& b) {
  SemVer x = a, y = b;
  x.build.clear();
  y.build.clear();
  if (const auto o = desktop_assets::semver_order(x, y); o != 0) return o;
  return a.build.compare(b.build) <=> 0;
}

}  // namespace

std::expected<std::string, UpdateError> updater_public_key(const desktop_assets::Settings& settings) {
  if (base::text::trim(settings.updater.pubkey).empty()) return std::unexpected(UpdateError::KeyMissing{});
  return settings.updater.pubkey;
}

std::expected<void, UpdateError> verify_update_signature(std::string_view bytes, std::string_view signature_text,
                                                         std::string_view pubkey_text) {
  const auto key_file = base::text::base64_decode(pubkey_text);
  if (!key_file) return std::unexpected(UpdateError::KeyDecode{key_file.error()});
  if (!base::text::valid_utf8(*key_file)) return std::unexpected(UpdateError::KeyNotText{});
  const auto signature_file = base::text::base64_decode(signature_text);
  if (!signature_file) return std::unexpected(UpdateError::SignatureDecode{signature_file.error()});
  if (!base::text::valid_utf8(*signature_file)) return std::unexpected(UpdateError::SignatureNotText{});
  const auto key = minisign::parse_public_key(*key_file);
  if (!key) return std::unexpected(UpdateError::KeyLoad{key.error()});
  const auto signature = minisign::parse_signature(*signature_file);
  if (!signature) return std::unexpected(UpdateError::SignatureLoad{signature.error()});
  if (auto verified = minisign::verify(*key, *signature, bytes); !verified)
    return std::unexpected(UpdateError::SignatureMismatch{verified.error()});
  return {};
}

std::expected<void, UpdateError> check_update_listing(const std::vector<std::string>& names) {
  std::size_t counted = 0;
  for (const std::string& entry : names) {
    std::string_view name = entry;
    const auto counts = name_counts(name);
    if (counts == false) return std::unexpected(unexpected_file(std::string(name)));
    if (counts) ++counted;
  }
  if (counted == 0) return std::unexpected(UpdateError::EmptyArchive{});
  return {};
}

std::expected<std::string, UpdateError> read_bundle_info(const fs::path& info_file, std::string_view key) {
  const auto text = base::util::read_file(info_file, bundle_info_limit);
  if (!text) return std::unexpected(UpdateError::MissingInfo{});
  const auto document = nlohmann::json::parse(*text, nullptr, false);
  if (!document.is_object()) return std::unexpected(UpdateError::MissingInfo{});
  const auto found = document.find(std::string(key));
  if (found == document.end() || !found->is_string()) return std::unexpected(UpdateError::MissingInfo{});
  return std::string(base::text::trim_white_space(found->get_ref<const std::string&>()));
}

std::expected<void, UpdateError> check_update_version(std::string_view downloaded, std::string_view offered,
                                                      std::string_view installed) {
  const auto got = read_version(downloaded), want = read_version(offered), have = read_version(installed);
  if (!got || !want || !have) return std::unexpected(UpdateError::UnreadableVersion{});
  if (*got != *want) return std::unexpected(UpdateError::NotOffered{canonical_text(*got), canonical_text(*want)});
  if (version_order(*got, *have) != std::strong_ordering::greater)
    return std::unexpected(UpdateError::NotNewer{canonical_text(*got), canonical_text(*have)});
  return {};
}

std::expected<void, UpdateError> verify_update_archive(std::string_view bytes, std::string_view offered,
                                                       std::string_view installed, std::string_view identifier) {
  auto staging = make_staging_folder();
  if (!staging) return std::unexpected(std::move(staging.error()));
  RemovedOnExit cleanup{*staging};
  const fs::path app = *staging / "app";
  if (::mkdir(app.c_str(), 0700) != 0) return std::unexpected(UpdateError::NotStaged{errno_code(errno)});
  if (auto unpacked = unpack_into(bytes, app); !unpacked) return unpacked;
  const fs::path info = app / std::string(update_bundle) / std::string(bundle_info_file);
  const auto bundle_identifier = read_bundle_info(info, "identifier");
  if (!bundle_identifier) return std::unexpected(bundle_identifier.error());
  if (*bundle_identifier != identifier) return std::unexpected(UpdateError::DifferentApp{});
  const auto version = read_bundle_info(info, "version");
  if (!version) return std::unexpected(version.error());
  return check_update_version(*version, offered, installed);
}

std::expected<void, UpdateError> extract_update_archive(std::string_view bytes, const fs::path& destination_dir) {
  if (::mkdir(destination_dir.c_str(), 0755) != 0)
    return std::unexpected(unpack_failed(fmt::format("{}: {}", destination_dir.string(), errno_text(errno))));
  RemovedOnExit cleanup{destination_dir};
  // The umask may have narrowed it; the folder is as readable as the files in it.
  if (::chmod(destination_dir.c_str(), 0755) != 0) return std::unexpected(unpack_failed(errno_text(errno)));
  std::error_code ec;
  const fs::path root = fs::canonical(destination_dir, ec);
  if (ec) return std::unexpected(unpack_failed(ec.message()));
  if (auto unpacked = unpack_into(bytes, root); !unpacked) return unpacked;
  if (auto synced = sync_tree(root); !synced) return synced;
  if (auto synced = base::util::fsync_dir(root.parent_path()); !synced)
    return std::unexpected(unpack_failed(synced.error().text()));
  cleanup.armed = false;
  return {};
}

}  // namespace orvane::desktop_updates::commands
