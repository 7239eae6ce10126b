// Whether two Recall sources are the same file at the same content.
#include "orvane/desktop_state/recall_records.hpp"

#include <algorithm>

namespace orvane::desktop_state::commands {

namespace fs = std::filesystem;

bool same_recall_path(const fs::path& a, const fs::path& b) {
  return a.native() == b.native() || std::ranges::equal(a, b);
}

bool same_source(const RecallSource& a, const RecallSource& b) {
  return same_recall_path(a.path, b.path) && a.sha256 == b.sha256 && a.length == b.length;
}

}  // namespace orvane::desktop_state::commands
