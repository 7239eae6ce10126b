// The verified installer of the Pindrel model (the sherpa engine's int8 transducer,
// version 0.1.0): a manifest pinned by size and SHA-256, then every model file that
// manifest lists, each checked against its own entry before it takes its name. A file
// already present and correct is never fetched again, so an install can be repeated and
// resumes after an interruption.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/json/record.hpp"

namespace orvane::transcribe::pindrel {

// One file of a model manifest: its name in the model folder, exact size and lower-case
// hexadecimal SHA-256.
struct Entry {
  std::string path;
  std::uint64_t bytes = 0;
  std::string sha256;

  static const json::Record<Entry>& json_record();
  bool operator==(const Entry&) const = default;
};

// The content of "manifest.json".
struct Manifest {
  std::vector<Entry> files;

  static const json::Record<Manifest>& json_record();
};

struct PindrelError {
  std::string message;
  const std::string& text() const { return message; }
};

// Where the files come from: the folder address of one pinned revision and the pinned
// manifest entry. `ca_file` replaces the system's trusted certificates (tests only).
struct Source {
  std::string base_url;
  Entry manifest;
  std::optional<std::filesystem::path> ca_file;
};

inline constexpr std::string_view sherpa_folder = "sherpa";
inline constexpr std::string_view model_folder_name = "pindrel-v0.1.0-int8";
inline constexpr std::string_view manifest_file = "manifest.json";
inline constexpr std::string_view install_lock_file = ".install.lock";
// The model files, in the order they are installed.
inline constexpr std::array<std::string_view, 6> model_files = {
    "encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx", "tokens.txt", "LICENSE-WEIGHTS", "NOTICE.md"};

// This build's pinned source; none, since no published revision is pinned here.
std::optional<Source> pinned_source();

// <models root>/sherpa/pindrel-v0.1.0-int8
std::filesystem::path model_folder(const std::filesystem::path& models_root);

// True when `path` is a file of exactly the entry's size whose lower-case hexadecimal
// SHA-256 equals the entry's text exactly; false when it is missing or differs; an error
// when it cannot be examined or read.
std::expected<bool, PindrelError> verify_file(const std::filesystem::path& path, const Entry& entry);

// The limit of the whole transfer: 30 s up to 1 MiB, 1,200 s above.
std::chrono::seconds overall_timeout(std::uint64_t bytes);

// Leaves `folder/name` holding a file that matches `entry`, fetching
// `<source.base_url>/<name>` over https when it does not; a failure never changes the
// file under that name. The caller holds the install lock.
std::expected<void, PindrelError> download_verified_file(const std::filesystem::path& folder, std::string_view name,
                                                         const Entry& entry, const Source& source);

// Installs the model under `models_root` from `source` and returns its folder; two
// installs of one folder take turns on its ".install.lock".
std::expected<std::filesystem::path, PindrelError> install(const std::filesystem::path& models_root,
                                                           const Source& source);
// The same from the pinned source; fails while this build pins none.
std::expected<std::filesystem::path, PindrelError> install(const std::filesystem::path& models_root);

}  // namespace orvane::transcribe::pindrel
