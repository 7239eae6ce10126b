// One directory's entries read one at a time through an open handle, so a walk never
// holds a whole listing in memory and can stop at its entry budget mid-directory.
#pragma once

#include <dirent.h>

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "orvane/base/io_error.hpp"

namespace orvane::note::markdown::detail {

class DirStream {
 public:
  // Lists `dir` through a fresh open of "." so the caller's handle keeps its position.
  static std::expected<DirStream, IoError> open(int dir);
  struct Entry {
    std::string name;
    unsigned char type = DT_UNKNOWN;  // the listing's d_type: the entry's own kind, links not followed
  };
  // The next name other than "." and "..", or none at the end.
  std::expected<std::optional<std::string>, IoError> next();
  // The same with the kind the listing gives, which spares a status call when known.
  std::expected<std::optional<Entry>, IoError> next_entry();
  // The listed directory's own descriptor, for *at calls relative to it.
  int fd() const { return ::dirfd(stream_.get()); }

 private:
  struct Close {
    void operator()(DIR* stream) const { ::closedir(stream); }
  };
  explicit DirStream(DIR* stream) : stream_(stream) {}
  std::unique_ptr<DIR, Close> stream_;
};

}  // namespace orvane::note::markdown::detail
