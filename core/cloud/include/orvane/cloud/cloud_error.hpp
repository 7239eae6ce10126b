// The one error of the cloud code's calls to the hosted service, and of the local
// steps around them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "orvane/base/errors.hpp"

namespace orvane::cloud::cloud_sync {

struct CloudError {
  struct Network { std::string text; };  // the service could not be reached
  struct Unauthorized {};                // the session is not (or no longer) accepted
  struct Server {                        // another 4xx of a procedure call
    std::uint16_t status = 0;
    std::string message;
  };
  struct Failed { std::string text; };  // anything else the exchange went wrong with
  struct Local { std::string text; };   // a failure on this computer, outside HTTP
  using Variant = std::variant<Network, Unauthorized, Server, Failed, Local>;

  template <orvane::detail::AlternativeOf<Variant> A>
  CloudError(A alt) : value(std::move(alt)) {}
  // "unauthorized", "status 404: <message>", or the carried text.
  std::string detail() const;

  Variant value;
};

}  // namespace orvane::cloud::cloud_sync
