// The sign-in redirect's listener over outside bytes: whatever a local process or a web
// page sends to the loopback port while a sign-in waits, read from a real socket, with
// Google's callback path and a state the caller accepts. Properties: no crash; the wait
// ends with the callback only for a "GET" of the callback path that brings back the
// state, with the target of its first line (valid UTF-8, no white space); any other
// request ends in the limit, its peer answered 404 for another path and 400 for the
// path without the state; the callback's own answer reaches the peer. And the query's
// fields, written out again percent-encoded, read back as the same fields.
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/text/encoding.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/desktop_main/loopback_callback.hpp"

namespace {

namespace lc = orvane::desktop_main::loopback_callback;
namespace text = orvane::base::text;
using orvane::base::util::UniqueFd;

constexpr std::string_view callback_path = "/oauth/callback?";
constexpr std::string_view expected_state = "st4te-0f-th1s-s1gn-1n";

void check(bool holds) {
  if (!holds) std::abort();
}

std::string_view query_of(std::string_view target) {
  const std::size_t question = target.find('?');
  return question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
}

bool brings_state(std::string_view target) {
  const auto fields = text::form_fields(query_of(target));
  const auto state = fields.find("state");
  return state != fields.end() && state->second == expected_state;
}

// Every byte but the unreserved ones as "%XX", so no "&", "=", "+" or "%" is left bare.
std::string encoded(std::string_view bytes) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(hex[byte >> 4]);
      out.push_back(hex[byte & 0xF]);
    }
  }
  return out;
}

void check_fields_round_trip(std::string_view query) {
  const auto fields = text::form_fields(query);
  std::string written;
  for (const auto& [name, value] : fields) {
    if (!written.empty()) written.push_back('&');
    written += encoded(name) + "=" + encoded(value);
  }
  check(text::form_fields(written) == fields);
}

// The target the listener should see: the first word after "GET " on the request's
// first line, as far as the listener reads; none for anything else.
std::optional<std::string> first_line_target(std::string_view input) {
  std::string_view read = input.substr(0, lc::max_request_bytes);
  if (const std::size_t end = read.find("\r\n"); end != std::string_view::npos) read = read.substr(0, end);
  std::string line = text::to_valid_utf8(read);
  if (const std::size_t lf = line.find('\n'); lf != std::string::npos) line.resize(lf);
  if (!line.starts_with("GET ")) return std::nullopt;
  const auto words = text::split_white_space(std::string_view(line).substr(4));
  if (words.empty()) return std::nullopt;
  return std::string(words.front());
}

std::string answer_received(int fd) {
  std::string bytes;
  char buffer[512];
  for (;;) {
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto listener = lc::Listener::open();
  if (!listener) return 0;
  UniqueFd peer(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(listener->port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (peer.get() < 0 || ::connect(peer.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return 0;
  // The whole request waits in the socket before the listener looks, and then its end.
  for (std::string_view rest = input.substr(0, lc::max_request_bytes + 64); !rest.empty();) {
    const ssize_t sent = ::send(peer.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
    if (sent <= 0) return 0;
    rest.remove_prefix(static_cast<std::size_t>(sent));
  }
  ::shutdown(peer.get(), SHUT_WR);

  // A clock that each poll moves on, so the limit passes at once when no callback comes.
  auto now = std::make_shared<std::chrono::steady_clock::time_point>();
  lc::WaitOptions options;
  options.path = std::string(callback_path);
  options.limit = std::chrono::seconds(1);
  options.clock = {[now] { return *now; }, [now](std::chrono::milliseconds pause) { *now += pause; }};
  options.read_limit = std::chrono::milliseconds(2000);
  options.accepts = brings_state;
  auto callback = lc::wait_for_callback(std::move(*listener), options);

  const auto target = first_line_target(input);
  const bool for_path = target && target->starts_with(callback_path);
  if (callback) {
    check(for_path && brings_state(*target));
    check(callback->target() == *target);
    check(text::valid_utf8(callback->target()));
    check(callback->target().find_first_of(" \t\r\n") == std::string::npos);
    callback->answer("done");
    check(answer_received(peer.get()) == "done");
    check_fields_round_trip(query_of(callback->target()));
  } else {
    check(callback.error() == lc::WaitFault::TimedOut);
    check(!for_path || !brings_state(*target));
    // A listener that stopped reading early may reset the connection before its answer
    // is read; an answer that arrives is the right one.
    const std::string answer = answer_received(peer.get());
    if (!answer.empty()) check(answer == (for_path ? lc::bad_request_answer : lc::not_found_answer));
  }
  if (target) check_fields_round_trip(query_of(*target));
  check_fields_round_trip(input.substr(0, 4096));
  return 0;
}
