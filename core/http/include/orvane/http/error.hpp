// Why an HTTP exchange failed, as a value: the client could not start, the transfer
// failed (libcurl's own words, with its detail), a limit was reached, or the caller
// cancelled. `kind()` sorts a failure for the callers that tell the user "offline" or
// "timed out" apart from the rest.
#pragma once

#include <chrono>
#include <string>
#include <variant>

#include "orvane/base/errors.hpp"

namespace orvane::http {

enum class FailureKind {
  Offline,  // name lookup, connection, TLS set-up, proxy, send or receive
  Timeout,  // the overall limit
  Other,    // anything else: a malformed or oversized answer, a refused certificate
};

struct HttpError {
  struct NoClient {};
  // `client_text` is libcurl's fixed summary; `detail` its error buffer, which may name
  // the address in full.
  struct Transfer {
    FailureKind kind = FailureKind::Other;
    std::string client_text;
    std::string detail;
  };
  struct TooLarge {};
  struct LineTooLong {};
  struct Cancelled {};
  struct NoResponse { std::chrono::seconds limit; };
  using Variant = std::variant<NoClient, Transfer, TooLarge, LineTooLong, Cancelled, NoResponse>;

  template <orvane::detail::AlternativeOf<Variant> A>
  HttpError(A alt) : value(std::move(alt)) {}
  // "could not create an HTTP client", "<summary>: <detail>", "the answer is larger than
  // the size limit", ...
  std::string text() const;
  FailureKind kind() const;

  Variant value;
};

}  // namespace orvane::http
