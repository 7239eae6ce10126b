#include "orvane/transcribe/model_file_error.hpp"

#include <fmt/format.h>

#include "orvane/base/fmt_extern.hpp"

namespace orvane::transcribe {

std::string ModelFileError::text() const {
  struct Visitor {
    std::string operator()(const Unpinned& v) const { return fmt::format("{} has no pinned size and checksum", v.id); }
    std::string operator()(const Unreadable& v) const { return v.message; }
    std::string operator()(const InstallLock& v) const { return v.message; }
    std::string operator()(const DownloadFailed& v) const {
      return fmt::format("Could not download {} after {} attempts: {}", v.id, v.attempts, v.last_error);
    }
    std::string operator()(const Unusable& v) const { return v.message; }
    std::string operator()(const WrongSize& v) const {
      return fmt::format("{} is {} bytes, not the published {}", v.path.string(), v.size, v.published);
    }
  };
  return std::visit(Visitor{}, value);
}

}  // namespace orvane::transcribe
