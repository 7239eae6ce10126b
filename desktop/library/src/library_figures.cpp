// The enrolled voices as the settings page lists them.
#include "orvane/desktop_library/library_digest_rows.hpp"

#include "orvane/speakers/voice_profiles.hpp"
#include "orvane/speakers/voice_store.hpp"

namespace orvane::desktop_library::commands {

namespace voice = speakers::voice;

std::expected<json::Json, voice::VoiceError> voice_profiles_answer(const std::filesystem::path& store) {
  auto db = voice::open_db_at(store);
  if (!db) return std::unexpected(std::move(db.error()));
  auto profiles = voice::list_profiles(*db);
  if (!profiles) return std::unexpected(std::move(profiles.error()));
  json::Json list = json::Json::array();
  for (const voice::VoiceProfile& profile : *profiles) list.push_back(voice::profile_json(profile));
  return list;
}

}  // namespace orvane::desktop_library::commands
