// The consent given for the recording in progress, kept in `current-consent.json` in
// the data directory from the start of a recording until its note is written.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/data_files.hpp"
#include "orvane/base/io_error.hpp"
#include "orvane/base/json/record.hpp"
#include "orvane/note/json_forms.hpp"

namespace orvane::jobs::consent {

struct ConsentSidecar {
  std::optional<note::markdown::ConsentBasis> basis;
  std::optional<std::string> notice;

  static const json::Record<ConsentSidecar>& json_record();
  bool operator==(const ConsentSidecar&) const = default;
};

inline constexpr std::string_view consent_file = base::data_files::current_consent;

// The record as the file's text holds it; nothing is trimmed here.
json::Read<ConsentSidecar> read_consent_sidecar(std::string_view text);

// The consent of the recording in progress: none when the file is missing, unreadable
// or does not read (nothing is reported), which differs from a file holding `{}` (a
// record with neither member). The notice comes trimmed of white space at both ends,
// and a blank notice is none.
std::optional<ConsentSidecar> load_consent(const std::filesystem::path& data_dir);
std::optional<ConsentSidecar> load_consent();

// Writes the file as a pretty object, the notice trimmed, leaving out each field that is
// none (a blank notice included): no basis and a notice of spaces write `{}`.
std::expected<void, IoError> save_consent(const std::filesystem::path& data_dir, const ConsentSidecar& consent);
std::expected<void, IoError> save_consent(const ConsentSidecar& consent);

// Deletes the file; one that is already gone is no failure.
std::expected<void, IoError> clear_consent(const std::filesystem::path& data_dir);
std::expected<void, IoError> clear_consent();

}  // namespace orvane::jobs::consent
