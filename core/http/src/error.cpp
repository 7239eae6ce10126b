#include "orvane/http/error.hpp"

#include <fmt/format.h>

#include "orvane/base/fmt_extern.hpp"

namespace orvane::http {

std::string HttpError::text() const {
  if (const auto* transfer = std::get_if<Transfer>(&value))
    return transfer->detail.empty() ? transfer->client_text : transfer->client_text + ": " + transfer->detail;
  if (const auto* none = std::get_if<NoResponse>(&value))
    return fmt::format("the server sent no response within {} seconds", none->limit.count());
  if (std::holds_alternative<NoClient>(value)) return "could not create an HTTP client";
  if (std::holds_alternative<TooLarge>(value)) return "the answer is larger than the size limit";
  if (std::holds_alternative<LineTooLong>(value)) return "the answer has a line longer than the size limit";
  return "the request was cancelled";
}

FailureKind HttpError::kind() const {
  if (const auto* transfer = std::get_if<Transfer>(&value)) return transfer->kind;
  return FailureKind::Other;
}

}  // namespace orvane::http
