// Socket reads and writes shared by the relay and its client: whole lines, writes that
// never raise SIGPIPE (the relay runs inside a recording), and bounded reads.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "orvane/base/io_error.hpp"
#include "orvane/copilot/relay_error.hpp"
#include "orvane/copilot/relay_frames.hpp"

namespace orvane::copilot::relay {

// Sets both time-outs on a blocking connection.
std::expected<void, IoError> set_timeouts(int fd, int seconds);

// Refuses a connected peer of another uid (PermissionDenied): a client checks this
// before its hello hands the relay's token to whoever listens on the path.
std::expected<void, IoError> require_own_uid(int fd);

// Writes all of `bytes` with MSG_NOSIGNAL; a peer that went away is an error, never a
// signal.
std::expected<void, IoError> send_all(int fd, std::string_view bytes);

std::expected<void, CaptureRelayError> write_frame(int fd, const RelayFrame& frame);

// Reads up to and including the next newline, or to the end of the stream, keeping
// bytes after the newline in `pending`. A line longer than `limit` is InvalidData; an
// end of stream before any byte is UnexpectedEof.
std::expected<std::string, CaptureRelayError> read_line(int fd, std::string& pending, std::size_t limit);

}  // namespace orvane::copilot::relay
