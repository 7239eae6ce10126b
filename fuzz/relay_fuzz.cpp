// The capture relay's handshake and frames over outside bytes, as a socket delivers
// them. The relay's side reads the input as a client's hello on a real connection; the
// client's side reads it as the relay's frame lines. Properties: a nudge is taken only
// from a hello with the protocol version, the token and a nudge within its bounds, and
// is the hello's nudge; every hello and frame that parses is written back as one line
// that parses to the same record; the client's frame reader agrees with the parser.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "orvane/base/text/lines.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/copilot/relay.hpp"
#include "orvane/copilot/relay_client.hpp"
#include "orvane/copilot/relay_frames.hpp"
#include "orvane/copilot/relay_state.hpp"
#include "relay_loop.hpp"

namespace {

namespace cp = orvane::copilot;
constexpr std::string_view token = "0123456789abcdef0123456789abcdef";

void check(bool ok) {
  if (!ok) std::abort();
}

// A connection whose peer sent `bytes` and went away: what was sent stays readable.
int delivered(std::string_view bytes) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) std::abort();
  for (std::size_t at = 0; at < bytes.size();) {
    const ssize_t n = ::send(ends[1], bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n <= 0) std::abort();
    at += static_cast<std::size_t>(n);
  }
  ::close(ends[1]);
  return ends[0];
}

// What the relay should do with this first line: take its nudge, or not.
std::optional<cp::Nudge> nudge_to_take(std::string_view line) {
  if (!orvane::base::text::valid_utf8(line)) return std::nullopt;
  auto hello = cp::parse_hello(line);
  if (!hello) return std::nullopt;
  cp::CaptureRelayDiscovery ours;
  ours.auth_token = std::string(token);
  const auto* publish = std::get_if<cp::PublishNudgeAction>(&hello->action);
  if (!cp::admit_hello(*hello, ours) || publish == nullptr || cp::published_nudge_refusal(publish->nudge))
    return std::nullopt;
  check(hello->v == cp::relay_protocol_version && hello->auth_token == token);
  return publish->nudge;
}

void relay_side(std::string_view input) {
  const std::size_t lf = input.find('\n');
  const std::string_view first = lf == std::string_view::npos ? input : input.substr(0, lf + 1);
  cp::CaptureRelayState state;
  state.session_id = "session";
  const int fd = delivered(input);
  (void)cp::relay::read_client_hello(fd, state, std::string(token));
  ::close(fd);
  const auto expected = nudge_to_take(first);
  check(state.nudge_seq == (expected ? 1u : 0u) && state.nudges.size() == state.nudge_seq);
  if (expected) check(state.nudges.front().second == *expected);
}

void round_trips(std::string_view line) {
  if (auto hello = cp::parse_hello(line)) {
    const std::string again = cp::hello_line(*hello);
    auto back = cp::parse_hello(again);
    check(back && *back == *hello);
  }
  if (auto frame = cp::parse_frame(line)) {
    const std::string again = cp::frame_line(*frame);
    check(again.ends_with('\n') && again.find('\n') == again.size() - 1);
    auto back = cp::parse_frame(again);
    check(back && *back == *frame);
  }
}

void client_side(std::string_view input) {
  const int fd = delivered(input);
  std::string pending;
  const auto read = cp::relay::read_relay_frame_line(fd, pending);
  ::close(fd);
  // The first line, or all the relay sent before it closed: exactly what the parser reads.
  const std::size_t lf = input.find('\n');
  if (input.empty()) return check(!read);
  const auto parsed = cp::parse_frame(lf == std::string_view::npos ? input : input.substr(0, lf + 1));
  check(read.has_value() == parsed.has_value());
  if (read) check(*read == *parsed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  relay_side(input);
  client_side(input);
  std::size_t lines = 0;
  for (std::string_view line : orvane::base::text::lines(input)) {
    if (++lines > 16) break;
    round_trips(line);
  }
  return 0;
}
