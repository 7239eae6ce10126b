// Path sets over the dictation history's recovery recordings: which recordings the
// history still references, by canonical or by stored path.
#include <system_error>

#include "orvane/dictation/memory.hpp"

namespace orvane::dictation::dictation_memory {
namespace {

// The path's components joined by single separators: "/x//a.wav", "/x/./a.wav" and
// "/x/a.wav/" give one key. A leading "." of a relative path stays, as it names the
// path differently.
std::string component_key(const std::filesystem::path& path) {
  const std::string_view text = path.native();
  const bool absolute = text.starts_with('/');
  std::string key = absolute ? "/" : "";
  bool seen = false;
  std::size_t at = 0;
  while (at <= text.size()) {
    const std::size_t end = std::min(text.find('/', at), text.size());
    const std::string_view part = text.substr(at, end - at);
    at = end + 1;
    if (part.empty() || (part == "." && (absolute || seen))) continue;
    if (!key.empty() && key.back() != '/') key += '/';
    key += part;
    seen = true;
  }
  return key;
}

}  // namespace

bool RecoveryPathSet::insert(const std::filesystem::path& path) {
  if (!keys_.insert(component_key(path)).second) return false;
  paths_.push_back(path);
  return true;
}

bool RecoveryPathSet::contains(const std::filesystem::path& path) const { return keys_.contains(component_key(path)); }

RecoveryPathSet canonical_recovery_audio_paths(std::span<const DictationMemoryRecord> records) {
  RecoveryPathSet set;
  for (const DictationMemoryRecord& record : records) {
    if (!record.recovery_audio_path) continue;
    // The C library would stop at a NUL and resolve some other file.
    if (record.recovery_audio_path->native().find('\0') != std::string::npos) continue;
    std::error_code ec;
    const std::filesystem::path canonical = std::filesystem::canonical(*record.recovery_audio_path, ec);
    if (!ec) set.insert(canonical);
  }
  return set;
}

RecoveryPathSet stored_recovery_audio_paths(std::span<const DictationMemoryRecord> records) {
  RecoveryPathSet set;
  for (const DictationMemoryRecord& record : records) {
    if (record.recovery_audio_path) set.insert(*record.recovery_audio_path);
  }
  return set;
}

std::optional<std::filesystem::path> next_unreferenced_recovery_audio(RecoveryAudioCursor& cursor,
                                                                      const RecoveryPathSet& set) {
  while (cursor.next < cursor.records.size()) {
    const DictationMemoryRecord& record = cursor.records[cursor.next++];
    if (record.recovery_audio_path && !set.contains(*record.recovery_audio_path)) return record.recovery_audio_path;
  }
  return std::nullopt;
}

}  // namespace orvane::dictation::dictation_memory
