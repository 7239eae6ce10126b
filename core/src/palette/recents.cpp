#include "orvane/palette/recents.hpp"

#include <spdlog/spdlog.h>
#include "orvane/fmt_extern.hpp"

#include "orvane/config/paths.hpp"
#include "orvane/json/nlohmann.hpp"
#include "util/durable.hpp"
#include "util/files.hpp"

namespace orvane::palette {

namespace fs = std::filesystem;

namespace {

// Ten entries of a few hundred bytes each; anything far larger is not ours.
constexpr std::size_t recents_budget = 4u << 20;

}  // namespace

const json::Record<RecentsFile>& RecentsFile::json_record() {
  static const json::Record<RecentsFile> r{"RecentsFile",
                                           {
                                               json::required("version", &RecentsFile::version),
                                               json::defaulted("entries", &RecentsFile::entries),
                                           }};
  return r;
}

json::Read<RecentsFile> parse_recents(std::string_view text) { return json::read<RecentsFile>(text); }

std::string recents_text(const RecentsFile& file) { return json::dump(json::write(file), true); }

fs::path recents_path() { return config::data_dir() / "palette.json"; }

RecentsStore RecentsStore::load(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec))) return {};
  auto text = util::read_file(path, recents_budget);
  if (!text) {
    spdlog::warn("[palette/recents] could not read {}: {}", path.string(), text.error().text());
    // Its entries are unknown, not absent: writing would destroy them.
    return {{}, true};
  }
  auto file = parse_recents(*text);
  if (!file) {
    spdlog::warn("[palette/recents] failed to parse {}: {}; quarantining", path.string(), file.error().text());
    // A stamped name, so an earlier quarantined file is never replaced.
    auto kept = util::move_aside(path);
    if (!kept) {
      spdlog::warn("[palette/recents] could not quarantine {} to {}: {}", path.string(),
                   path.string() + ".broken-<stamp>", kept.error().text());
      return {{}, true};
    }
    return {};
  }
  if (file->version > recents_version) {
    spdlog::info("[palette/recents] {} has version {} > current {}; treating as read-only", path.string(),
                 file->version, recents_version);
    return {std::move(*file), true};
  }
  return {std::move(*file), false};
}

std::expected<void, IoError> RecentsStore::save(const fs::path& path) const {
  if (read_only) return {};
  if (path.has_parent_path())
    if (auto dir = util::make_dirs(path.parent_path(), 0700); !dir) return dir;
  return util::write_atomic(path, recents_text(file));
}

}  // namespace orvane::palette
