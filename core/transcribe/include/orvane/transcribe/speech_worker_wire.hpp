// The speech worker's messages as they travel over its socket on Linux: each request
// and reply is one MessagePack map of the exchange's keys (strings, unsigned integers,
// booleans, and bytes as MessagePack binary), framed by the platform's transport
// (orvane/platform/speech_transport.hpp). Client and worker share this one codec;
// its users link orvane_xpc_transport themselves.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "orvane/xpc_transport/connection.hpp"

namespace orvane::transcribe::speech_worker_wire {

// The keys of the exchange's requests and replies; a dictionary's other keys are not
// sent.
std::string encode(const xpc_transport::Dictionary& message);

// A MessagePack map, or none. Values of a type the exchange never sends (floats,
// arrays, maps, negative numbers) are left out, as a reader of the wrong type would
// see them missing.
std::optional<xpc_transport::Dictionary> decode(std::string_view bytes);

// Overwrites the whole capacity with zeros: messages carry private audio.
void wipe(std::string& bytes);

}  // namespace orvane::transcribe::speech_worker_wire
