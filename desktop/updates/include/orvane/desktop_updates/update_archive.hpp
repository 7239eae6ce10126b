// Proving a downloaded update before anything is installed: its minisign signature
// against the updater key of the build, the archive's contents (one `Pellum.app`
// folder of regular files and directories, nothing else), the bundle's identifier and
// its version against the offer and the running program. The checks read the archive
// in process (libarchive), never through a child; the install itself unpacks the same
// verified bytes again with `extract_update_archive`, never a staged copy.
//
// Every result is a success or an `UpdateError` (its text a diagnostic for the signature
// steps, a sentence for the user otherwise). Bytes are the whole gzip-compressed tar archive as
// downloaded, held by the caller in memory and only read here (`std::string_view`, the
// HTTP client's body).
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/desktop_assets/app_context.hpp"
#include "orvane/desktop_updates/update_error.hpp"

namespace orvane::desktop_updates::commands {

// The only top-level entry an update may hold, and the file in it that names the
// bundle: a JSON object with at least "identifier" and "version" strings.
inline constexpr std::string_view update_bundle = "Pellum.app";
inline constexpr std::string_view bundle_info_file = "manifest.json";
// The staging folder of a check is a new folder of the system's temporary folder
// ($TMPDIR, else /tmp), owner-only, named this and 6 random characters.
inline constexpr std::string_view update_check_prefix = "pellum-update-check";

// The minisign public key (base64 of the key file) the build carries
// (`settings.updater.pubkey`, PELLUM_UPDATE_PUBKEY); a build without one fails here,
// so no update installs unverified.
std::expected<std::string, UpdateError> updater_public_key(const desktop_assets::Settings& settings);

// The archive against the offer's signature (base64 of a minisign signature file) and
// the key (base64 of a minisign public-key file). Prehashed ("ED") and legacy ("Ed")
// signatures are accepted; the key ids must match and the trusted comment's global
// signature must hold. Failures are the seven diagnostics, "Failed to decode updater
// pubkey: {}" through "Signature verification failed: {}".
std::expected<void, UpdateError> verify_update_signature(std::string_view bytes, std::string_view signature_text,
                                                         std::string_view pubkey_text);

// The names of an archive's entries against the listing rule: one leading "./" is
// dropped, empty names skipped; every other name is `Pellum.app`, `Pellum.app/` or
// under `Pellum.app/`, and no component is "..". Fails "The update contains an
// unexpected file ({})." naming the first that breaks it, or "The update archive is
// empty." when none is left.
std::expected<void, UpdateError> check_update_listing(const std::vector<std::string>& names);

// Lists the archive (the listing rule, and only regular files and directories: a
// link, FIFO or device is an unexpected file), unpacks it into a staging folder,
// reads the bundle's identifier (it must equal `identifier`) and version, applies
// `check_update_version`, and removes the staging folder whatever the outcome.
std::expected<void, UpdateError> verify_update_archive(std::string_view bytes, std::string_view offered,
                                                       std::string_view installed, std::string_view identifier);

// One string value of the bundle information file, trimmed; "The update is missing
// its app information." when the file cannot be read, is not a JSON object, or lacks
// the key as a string.
std::expected<std::string, UpdateError> read_bundle_info(const std::filesystem::path& info_file, std::string_view key);

// Each version trimmed and read as a semantic version: "The update has an unreadable
// version.", "The downloaded app is version {}, not the offered {}." (build metadata
// counts), "Version {} is not newer than the installed {}." (precedence, then build
// metadata compared last, byte by byte).
std::expected<void, UpdateError> check_update_version(std::string_view downloaded, std::string_view offered,
                                                      std::string_view installed);

// Unpacks verified bytes into `destination_dir`, which must not exist yet (its parent
// must): the same rules as the check, no owners kept, folders 0755, files 0755 when
// the archive marks them executable and 0644 otherwise, nothing written through a
// link or outside the folder, and all of it on disk (fsync) before it returns. On
// failure nothing is left behind; the failure texts are the check's ("The update
// archive could not be unpacked: {}" for a write that fails).
std::expected<void, UpdateError> extract_update_archive(std::string_view bytes,
                                                        const std::filesystem::path& destination_dir);

}  // namespace orvane::desktop_updates::commands
