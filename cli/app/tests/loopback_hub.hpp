// The shared loopback model hub (support/loopback_hub.hpp) under the names the
// program's tests use.
#pragma once

#include "support/loopback_hub.hpp"

namespace orvane::cli_app::testing {

using orvane::testing::LoopbackHub;
using orvane::testing::response;
using orvane::testing::send_all;

}  // namespace orvane::cli_app::testing
