// Socket reads and writes shared by the relay and its client: whole lines, writes that
// never raise SIGPIPE (the relay runs inside a recording), and bounded reads.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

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

// The client's refusals and failures as the error they return.
template <class A>
std::unexpected<CaptureRelayError> fail(A alt) {
  return std::unexpected<CaptureRelayError>(std::in_place, std::move(alt));
}
inline std::unexpected<CaptureRelayError> io(IoError e) {
  return std::unexpected<CaptureRelayError>(std::in_place, std::move(e));
}
inline std::unexpected<CaptureRelayError> io(IoErrorKind kind, std::string text) {
  return std::unexpected<CaptureRelayError>(std::in_place, IoError(kind, std::move(text)));
}

// An Error frame in answer to a hello.
inline std::unexpected<CaptureRelayError> refused(const RelayFrame::Error& error) {
  if (error.message.find("authentication") != std::string::npos) return fail(CaptureRelayError::AuthenticationFailed{});
  return fail(CaptureRelayError::InvalidData{error.message});
}

// A frame's line without its newline, for a message that names the frame.
inline std::string frame_name(const RelayFrame& frame) {
  const std::string line = frame_line(frame);
  return line.substr(0, line.size() - 1);
}

}  // namespace orvane::copilot::relay
