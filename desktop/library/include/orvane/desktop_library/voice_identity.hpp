// The voice identity commands: the state of the voices Pellum recognises (your own
// enrolled voice, remembered people, auto-learn), forgetting them, one meeting's voices
// and remembering one of its speakers. Storage and matching are the voice store's; these
// assemble the records the pages read and map failures to user errors.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "orvane/base/error.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_library/voice_enrollment.hpp"
#include "orvane/desktop_state/settings.hpp"
#include "orvane/desktop_state/voice_records.hpp"

namespace orvane::desktop_library::commands {

struct VoiceIdentityServices {
  std::shared_ptr<const desktop_state::Settings> settings;
  // Whether the platform trusts this process for accessibility; false while unset.
  std::function<bool()> accessibility_trusted;
};

template <class T>
using VoiceAnswer = std::expected<T, UserError>;

VoiceAnswer<desktop_state::commands::VoiceIdentityState> voice_identity_state(const config::Config& config,
                                                                              VoiceEnrollmentSession& session,
                                                                              const VoiceIdentityServices& services);
VoiceAnswer<desktop_state::commands::VoiceIdentityState> voice_forget_self(VoiceEnrollmentSession& session,
                                                                           const VoiceIdentityServices& services);
VoiceAnswer<desktop_state::commands::VoiceIdentityState> voice_forget_person(const std::string& slug,
                                                                             VoiceEnrollmentSession& session,
                                                                             const VoiceIdentityServices& services);
// Over a malformed settings file nothing is saved: its problem is the error's detail.
VoiceAnswer<desktop_state::commands::VoiceIdentityState> voice_set_auto_learn(bool enabled,
                                                                              VoiceEnrollmentSession& session,
                                                                              const VoiceIdentityServices& services);
// `restricted` is true also when the note's front matter cannot be read.
VoiceAnswer<desktop_state::commands::MeetingVoiceState> meeting_voice_state(const std::filesystem::path& meeting);
VoiceAnswer<speakers::voice_identity::Remembered> voice_remember_speaker(const std::filesystem::path& meeting,
                                                                         const std::string& speaker_label,
                                                                         const VoiceIdentityServices& services);

}  // namespace orvane::desktop_library::commands
