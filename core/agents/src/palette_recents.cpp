#include "orvane/agents/palette_recents.hpp"

#include <spdlog/spdlog.h>
#include "orvane/base/data_files.hpp"
#include "orvane/base/fmt_extern.hpp"

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/base/util/durable.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/base/util/state_file.hpp"
#include <cerrno>

namespace orvane::agents::palette {

namespace fs = std::filesystem;

namespace {

// Ten entries of a few hundred bytes each; anything far larger is not ours.
constexpr std::size_t recents_budget = 4u << 20;

// A file that does not parse is set aside; one that cannot be read makes the store
// read-only instead.
base::util::StateFile<RecentsFile> recents_file(const fs::path& path) {
  return {path, {.budget = recents_budget, .folder = base::util::MakeFolder::owner_only}};
}

// JSON equality where objects compare by their members, not by their order.
bool same_json(const json::Json& a, const json::Json& b) { return nlohmann::json(a) == nlohmann::json(b); }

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

fs::path recents_path() { return base::data_dir() / base::data_files::palette; }

RecentsStore RecentsStore::load(const fs::path& path) {
  if (!base::util::exists_no_follow(path)) return {};
  const auto file = recents_file(path);
  auto found = file.read();
  // A link to nothing reads as missing; it is there all the same.
  if (!found.exists || (!found.value && found.value.error().kind == base::util::StateFailure::unreadable)) {
    const IoError why = found.exists ? found.value.error().error : IoError::from_errno(ENOENT);
    spdlog::warn("[palette/recents] could not read {}: {}", path.string(), why.text());
    // Its entries are unknown, not absent: writing would destroy them.
    return {{}, true};
  }
  if (!found.value) {
    spdlog::warn("[palette/recents] failed to parse {}: {}; quarantining", path.string(),
                 found.value.error().error.text());
    // Under the lock, read again: a stamped name, so an earlier quarantined file is never replaced.
    auto loaded = file.load();
    if (!loaded) {
      spdlog::warn("[palette/recents] could not quarantine {} to {}: {}", path.string(),
                   path.string() + ".broken-<stamp>", loaded.error().error().text());
      return {{}, true};
    }
    if (loaded->kept) return {};
    found.value = std::move(loaded->value);  // a writer replaced it meanwhile
  }
  if (found.value->version > recents_version) {
    spdlog::info("[palette/recents] {} has version {} > current {}; treating as read-only", path.string(),
                 found.value->version, recents_version);
    return {std::move(*found.value), true};
  }
  return {std::move(*found.value), false};
}

std::expected<void, IoError> RecentsStore::save(const fs::path& path) const {
  if (read_only) return {};
  return recents_file(path).save(file);
}

std::expected<void, IoError> RecentsStore::push_and_save(const ActionId& action, const fs::path& path) {
  // A later version's file is never overwritten.
  if (read_only) return {};
  const json::Json entry = action_json(action);
  // An entry that reads as this very action is it too, whatever else it holds (a key of
  // a later version, the payload key left out): the palette would show it twice.
  const auto same_action = [&](const json::Json& e) {
    if (same_json(e, entry)) return true;
    const auto read = action_from_json(e);
    if (!read || read->action != action.action) return false;
    return !payload_key(action.action) || read->payload == action.payload;
  };
  std::vector<json::Json> ordered{entry};
  for (auto& e : file.entries)
    if (!same_action(e)) ordered.push_back(std::move(e));

  // Entries we do not recognise (a later version's actions) keep their places.
  std::vector<json::Json> kept;
  std::size_t shown = 0;
  for (auto& e : ordered) {
    if (kept.size() == recents_kept) break;
    if (action_from_json(e)) {
      if (shown == recents_shown) continue;
      ++shown;
    }
    kept.push_back(std::move(e));
  }
  file.entries = std::move(kept);
  file.version = recents_version;
  return save(path);
}

std::vector<ActionId> RecentsStore::recognised(std::size_t limit) const {
  std::vector<ActionId> out;
  for (const auto& e : file.entries) {
    if (out.size() == limit) break;
    if (auto a = action_from_json(e)) out.push_back(std::move(*a));
  }
  return out;
}

}  // namespace orvane::agents::palette
