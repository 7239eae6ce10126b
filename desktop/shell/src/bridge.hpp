// The page bridge's rules without the toolkit: the pages' policy, the script every
// page of ours gets, the form of a page's message and of its answer, and the checks a
// message passes before anything runs. The window shell applies them per message.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/desktop_dispatch/grants.hpp"
#include "orvane/desktop_dispatch/page_message.hpp"
#include "orvane/desktop_dispatch/request.hpp"

namespace orvane::desktop_shell {

inline constexpr std::string_view scheme = "pellum-ui";
inline constexpr std::string_view page_origin = "pellum-ui://app/";
// The script message handler's name: window.webkit.messageHandlers.pellum.
inline constexpr std::string_view handler_name = "pellum";

// The page key of one of our addresses ("pellum-ui://app/palette/index.html?x#y" gives
// "palette/index.html"); none for any other address or a key that climbs ("..").
std::optional<std::string> page_key(std::string_view uri);

// Event names: letters, digits, "-", "/", ":" and "_", at least one.
bool valid_event_name(std::string_view name);

// A fresh per-launch key: 32 hex digits from the system's random source.
std::string random_key();

// The document-start script defining window.pellumShell around `key` for the window
// `label` (which the page may read; the native side never takes it from a message).
std::string shell_script(std::string_view key, std::string_view label);

// A page's message and its reader live with the dispatch, which needs no toolkit.
using desktop_dispatch::Message;
using desktop_dispatch::MessageKind;
using desktop_dispatch::parse_message;

// Whether a message from the view at `view_uri`, received by the window `label`, may
// go on: the view shows one of the label's pages and the message holds the key.
std::expected<void, std::string> check_sender(const desktop_dispatch::Grants& grants, std::string_view label,
                                              std::string_view view_uri, std::string_view message_key,
                                              std::string_view launch_key);

// What the script's reply promise resolves with: {"ok":…,"value":…}.
std::string reply_text(const desktop_dispatch::Answer& answer);

// The script that hands one event to a page's listeners. Built once per event and
// evaluated in every receiving view.
std::string delivery_script(std::string_view key, std::string_view event, std::string_view payload_json);

}  // namespace orvane::desktop_shell
