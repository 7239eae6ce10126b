#include "orvane/calendar/meeting_spaces.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <utility>

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include "orvane/base/fmt_extern.hpp"

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/base/util/durable.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/base/util/state_file.hpp"

namespace orvane::calendar::meeting_spaces {

namespace fs = std::filesystem;

const json::Record<Space>& Space::json_record() {
  static const json::Record<Space> r{
      "Space",
      {
          json::required("id", &Space::id),
          json::required("name", &Space::name),
          json::defaulted("description", &Space::description),
          json::defaulted("color", &Space::color),
          json::defaulted("keywords", &Space::keywords),
          json::defaulted("people", &Space::people),
          json::defaulted("created_at", &Space::created_at),
      }};
  return r;
}

const json::Record<Assignment>& Assignment::json_record() {
  static const json::Record<Assignment> r{
      "Assignment",
      {
          json::required("space", &Assignment::space),
          json::defaulted("source", &Assignment::source),
          json::defaulted("at", &Assignment::at),
      }};
  return r;
}

namespace {

constexpr std::string_view unreadable_text = "Your spaces file can’t be read, so Pellum won’t change it. It’s kept at {}.";

SpacesError unreadable(const fs::path& meetings_dir) {
  return {SpacesError::Unreadable, fmt::format(fmt::runtime(unreadable_text), store_path(meetings_dir).string())};
}

SpacesError io(const fs::path& path, const IoError& e) { return io_error(fmt::format("{}: {}", path.string(), e.text())); }

json::Read<void> read_member(json::Reader& r, const std::string& key, SpacesStore& out) {
  if (key == "version") {
    auto v = json::Codec<std::uint32_t>::read(r);
    if (!v) return std::unexpected(std::move(v.error()));
    out.version = *v;
  } else if (key == "spaces") {
    auto v = json::Codec<std::vector<Space>>::read(r);
    if (!v) return std::unexpected(std::move(v.error()));
    out.spaces = std::move(*v);
  } else if (key == "assignments") {
    auto v = json::Codec<std::map<std::string, Assignment>>::read(r);
    if (!v) return std::unexpected(std::move(v.error()));
    out.assignments = std::move(*v);
  } else if (key == "dismissed") {
    auto v = json::Codec<std::map<std::string, std::string>>::read(r);
    if (!v) return std::unexpected(std::move(v.error()));
    out.dismissed = std::move(*v);
  } else {
    auto v = json::read_any(r);
    if (!v) return std::unexpected(std::move(v.error()));
    out.carried.insert_or_assign(key, std::move(*v));
  }
  return {};
}

json::Read<void> read_members(json::Reader& r, SpacesStore& out) {
  static constexpr std::array<std::string_view, 4> own = {"version", "spaces", "assignments", "dismissed"};
  std::array<bool, 4> seen{};
  for (bool first = true;;) {
    auto key = r.next_key(first);
    if (!key) return std::unexpected(std::move(key.error()));
    if (!*key) break;
    for (std::size_t i = 0; i < own.size(); ++i) {
      if (own[i] != **key) continue;
      if (seen[i]) return std::unexpected(json::duplicate_field(own[i]));
      seen[i] = true;
    }
    if (auto sep = r.colon(); !sep) return sep;
    if (auto v = read_member(r, **key, out); !v) return v;
  }
  if (!seen[0]) return std::unexpected(json::missing_field("version"));
  return {};
}

// The store a file's bytes hold when it is usable: it reads and its version is not 0.
std::expected<SpacesStore, IoError> usable(const fs::path& path, std::string_view bytes) {
  auto store = read_store(bytes);
  if (!store) {
    spdlog::warn("spaces file {} could not be read: {}", path.string(), store.error().text());
    return std::unexpected(IoError(IoErrorKind::InvalidData, store.error().text()));
  }
  if (store->version == 0) {
    spdlog::warn("spaces file {} has version 0 and is not used", path.string());
    return std::unexpected(IoError(IoErrorKind::InvalidData, "version 0"));
  }
  return std::move(*store);
}

std::optional<SpacesStore> usable_file(const fs::path& path) {
  auto bytes = base::util::read_file(path);
  if (!bytes) {
    if (bytes.error().kind() != IoErrorKind::NotFound)
      spdlog::warn("spaces file {} could not be read: {}", path.string(), bytes.error().text());
    return std::nullopt;
  }
  auto store = usable(path, *bytes);
  if (!store) return std::nullopt;
  return std::move(*store);
}

std::string damaged_stamp() {
  const auto t = base::timefmt::to_local(base::timefmt::Clock::now());
  return fmt::format("{:04}{:02}{:02}{:02}{:02}{:02}", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

// A file that does not read is refused, or, when the backup holds the user's data, its
// bytes are copied aside (the file itself is then replaced by the save, so a crash in
// between leaves it as it was). The caller makes the folder.
base::util::StateFile<SpacesStore> spaces_file(const fs::path& meetings_dir) {
  const fs::path path = store_path(meetings_dir);
  return {path,
          {.invalid = base::util::OnFailure::refuse,
           .aside = {.word = "damaged", .stamp = damaged_stamp, .keep = base::util::Aside::Keep::copy}},
          [path](std::string_view bytes) { return usable(path, bytes); },
          &store_text};
}

}  // namespace

json::Read<SpacesStore> read_store(std::string_view bytes) {
  json::Reader r(bytes);
  const auto c = r.peek();
  if (!c) return std::unexpected(r.peek_error("EOF while parsing a value"));
  if (*c != '{') return std::unexpected(r.invalid_type_here(json::struct_text("SpacesStore")));
  if (auto d = r.descend(); !d) return std::unexpected(std::move(d.error()));
  SpacesStore out;
  auto body = read_members(r, out);
  r.ascend();
  auto end = r.end_object();
  if (!body) return std::unexpected(r.place(std::move(body.error())));
  if (!end) return std::unexpected(std::move(end.error()));
  if (auto rest = r.end(); !rest) return std::unexpected(std::move(rest.error()));
  return out;
}

std::string store_text(const SpacesStore& store) {
  json::Json out = json::Json::object();
  out["version"] = store.version;
  out["spaces"] = json::write(store.spaces);
  out["assignments"] = json::write(store.assignments);
  out["dismissed"] = json::write(store.dismissed);
  for (const auto& [key, value] : store.carried) out[key] = value;
  return json::dump(out, true);
}

fs::path store_path(const fs::path& meetings_dir) { return meetings_dir / ".pellum" / "spaces.json"; }
fs::path backup_path(const fs::path& meetings_dir) { return meetings_dir / ".pellum" / "spaces.json.bak"; }

std::expected<SpacesStore, SpacesError> load(const fs::path& meetings_dir) {
  const auto file = spaces_file(meetings_dir);
  auto found = file.read();
  if (found.value) return std::move(*found.value);
  if (found.value.error().kind == base::util::StateFailure::unreadable)
    return std::unexpected(io(file.path(), found.value.error().error));
  if (auto backup = usable_file(backup_path(meetings_dir))) return std::move(*backup);
  return std::unexpected(unreadable(meetings_dir));
}

std::mutex SPACES_LOCK;

std::expected<SpacesLock, SpacesError> SpacesLock::take(const fs::path& meetings_dir) {
  std::unique_lock process(SPACES_LOCK);
  const auto file = spaces_file(meetings_dir);
  const fs::path folder = file.path().parent_path();
  if (auto made = base::util::make_dirs(folder, 0700); !made) return std::unexpected(io(folder, made.error()));
  auto held = file.lock();
  if (!held) return std::unexpected(io(file.path(), held.error()));
  return SpacesLock(std::move(process), std::move(*held));
}

std::expected<void, SpacesError> save(const fs::path& meetings_dir, const SpacesStore& store) {
  if (store.version >= 2) return std::unexpected(newer_version());
  auto held = SpacesLock::take(meetings_dir);
  if (!held) return std::unexpected(std::move(held.error()));
  return save(meetings_dir, store, *held);
}

std::expected<void, SpacesError> save(const fs::path& meetings_dir, const SpacesStore& store, const SpacesLock& held) {
  if (store.version >= 2) return std::unexpected(newer_version());
  const auto file = spaces_file(meetings_dir);
  const fs::path& path = file.path();
  if (auto made = base::util::make_dirs(path.parent_path(), 0700); !made)
    return std::unexpected(io(path.parent_path(), made.error()));
  // The umask may have made it wider, or the user may have; a failure here is no reason to refuse.
  (void)::chmod(path.parent_path().c_str(), 0700);

  auto found = file.read();
  if (found.exists) {
    // A version-0 file is as unusable here as on loading: it must not replace a good backup.
    if (found.value) {
      if (found.value->version >= 2) return std::unexpected(newer_version());
      if (auto copied = base::util::write_atomic(backup_path(meetings_dir), found.bytes); !copied)
        return std::unexpected(io(backup_path(meetings_dir), copied.error()));
    } else if (found.value.error().kind == base::util::StateFailure::unreadable) {
      return std::unexpected(io(path, found.value.error().error));
    } else if (usable_file(backup_path(meetings_dir))) {
      auto kept = file.set_aside(held.file(), found.bytes);
      if (!kept) return std::unexpected(io(path, kept.error()));
      spdlog::warn("unreadable spaces file kept as {}", kept->string());
    } else {
      return std::unexpected(unreadable(meetings_dir));
    }
  }
  if (auto written = file.save(store, held.file()); !written) return std::unexpected(io(path, written.error()));
  return {};
}

std::expected<void, SpacesError> assign_meeting(SpacesStore& store, const std::string& meeting_key,
                                                const std::string& space_id, AssignmentSource source) {
  if (store.version >= 2) return std::unexpected(newer_version());
  auto now = base::timefmt::to_local(base::timefmt::Clock::now());
  now.nanosecond = 0;
  store.assignments.insert_or_assign(meeting_key, Assignment{space_id, source, base::timefmt::format_rfc3339(now)});
  return {};
}

std::expected<void, SpacesError> dismiss_suggestion(SpacesStore& store, const std::string& meeting_key,
                                                    const std::string& space_id) {
  if (store.version >= 2) return std::unexpected(newer_version());
  store.dismissed.insert_or_assign(meeting_key, space_id);
  return {};
}

std::expected<std::string, SpacesError> meeting_key(const fs::path& meetings_dir, const fs::path& note_path) {
  // The name alone says whether this can be a note; the disk is not asked.
  const std::string name = note_path.filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || name.substr(dot + 1) != "md")
    return std::unexpected(invalid("Choose a saved meeting."));
  std::error_code ec;
  const fs::path folder = fs::canonical(meetings_dir, ec);
  if (ec) return std::unexpected(io_error(fmt::format("meetings folder: {}", ec.message())));
  const fs::path note = fs::canonical(note_path, ec);
  if (ec) return std::unexpected(invalid("That meeting is no longer on this computer."));
  auto [end, rest] = std::mismatch(folder.begin(), folder.end(), note.begin(), note.end());
  if (end != folder.end()) return std::unexpected(invalid("Choose a meeting inside your meetings folder."));
  std::string key;
  for (; rest != note.end(); ++rest) {
    if (rest->empty()) continue;
    if (!key.empty()) key += '/';
    key += base::text::to_valid_utf8(rest->native());
  }
  if (key.empty()) return std::unexpected(invalid("Choose a saved meeting."));
  return key;
}

fs::path meeting_path_from_key(const fs::path& meetings_dir, std::string_view key) {
  fs::path out = meetings_dir;
  for (std::size_t at = 0; at <= key.size();) {
    const auto slash = std::min(key.find('/', at), key.size());
    if (slash > at) out /= std::string(key.substr(at, slash - at));
    at = slash + 1;
  }
  return out;
}

SpacesError invalid(std::string message) { return {SpacesError::Invalid, std::move(message)}; }
SpacesError not_found() { return {SpacesError::NotFound, "That space no longer exists."}; }
SpacesError newer_version() {
  return {SpacesError::NewerVersion, "Your spaces were saved by a newer Pellum. Update Pellum to change them."};
}
SpacesError io_error(std::string_view detail) {
  return {SpacesError::Io, fmt::format("Could not save your spaces: {}", detail)};
}

}  // namespace orvane::calendar::meeting_spaces
