// Why a model file could not be verified, installed or opened outside a transcription
// (a transcription's own failures are TranscribeError): each variant keeps what the
// sentence shown for it names.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <variant>

#include "orvane/base/errors.hpp"

namespace orvane::transcribe {

struct ModelFileError {
  struct Unpinned { std::string id; };
  struct Unreadable { std::string message; };   // the operating system's description
  struct InstallLock { std::string message; };  // the models lock's own text
  struct DownloadFailed { std::string id; std::uint32_t attempts = 0; std::string last_error; };
  struct Unusable { std::string message; };     // not a regular file with one link, or unopenable
  struct WrongSize { std::filesystem::path path; std::uint64_t size = 0; std::uint64_t published = 0; };
  using Variant = std::variant<Unpinned, Unreadable, InstallLock, DownloadFailed, Unusable, WrongSize>;

  template <orvane::detail::AlternativeOf<Variant> A>
  ModelFileError(A alt) : value(std::move(alt)) {}
  std::string text() const;

  Variant value;
};

}  // namespace orvane::transcribe
