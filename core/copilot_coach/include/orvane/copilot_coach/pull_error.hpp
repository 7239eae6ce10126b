// Why downloading Coach's model through the local model server failed. Each text is
// one sentence for the user that ends by saying what to do next.
#pragma once

#include <string>
#include <utility>
#include <variant>

#include "orvane/base/errors.hpp"

namespace orvane::copilot_coach::local_model {

struct PullError {
  // The request could not be made, or the server answered with an error status.
  struct RequestFailed { std::string tag; };
  // A progress frame that does not read.
  struct InvalidFrame { std::string tag; };
  // The server's own refusal, from a progress frame.
  struct Refused { std::string tag; std::string reason; };
  // The stream broke off.
  struct Interrupted {};
  // The stream ended without "success".
  struct Unfinished { std::string tag; };
  // The server stopped answering its model list after the download.
  struct Unresponsive { std::string tag; };
  // The download ended, but the model list does not hold the tag.
  struct Missing { std::string tag; };
  using Variant = std::variant<RequestFailed, InvalidFrame, Refused, Interrupted, Unfinished, Unresponsive, Missing>;

  template <orvane::detail::AlternativeOf<Variant> A>
  PullError(A alt) : value(std::move(alt)) {}
  std::string text() const;

  Variant value;
};

}  // namespace orvane::copilot_coach::local_model
