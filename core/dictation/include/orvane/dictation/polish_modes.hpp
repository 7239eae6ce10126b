// Whether a finished dictation is polished by a model, and in which style: the kind of
// application that receives it, combined with the target's text mode, the user's
// writing style and the per-destination mode settings.
#pragma once

#include <optional>
#include <string_view>

#include "orvane/config/dictation_sections.hpp"
#include "orvane/dictation/target_kind.hpp"

namespace orvane::dictation::dictation_polish {

// The settings' types: one definition, shared with `[dictation.polish.modes]`.
using PolishMode = config::PolishMode;
using PolishDestination = config::PolishDestination;
using TextMode = DictationTargetKind;

// The word for the mode as the prompt writes it ("literal", "clean", ...).
std::string_view mode_name(PolishMode mode);

// Mail, notes and code editors by bundle identifier fragment or whole application name
// (ASCII case ignored); everything else is `Other`. On Linux the identifier is the
// window's application id (else its class) and the name its class or process name.
// Terminals are no destination: their text mode says so.
PolishDestination infer_destination(std::optional<std::string_view> app_name,
                                    std::optional<std::string_view> bundle_id);

// The mode of the pass, or none for no polish: a "literal" writing style never
// polishes, prompts and chats get `Clean`, documents the destination's setting (when
// `modes.enabled`), terminals only a mode named outright in `modes.terminal`.
std::optional<PolishMode> mode_for_target(TextMode text_mode, std::string_view writing_style,
                                          PolishDestination destination, const config::PolishModeDefaults& modes);

}  // namespace orvane::dictation::dictation_polish
