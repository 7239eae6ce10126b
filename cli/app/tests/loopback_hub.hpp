// The shared loopback model hub (orvane/test_support/loopback_hub.hpp) under the names the
// program's tests use.
#pragma once

#include "orvane/test_support/loopback_hub.hpp"

namespace orvane::cli_app::testing {

using orvane::test_support::LoopbackHub;
using orvane::test_support::response;
using orvane::test_support::send_all;

}  // namespace orvane::cli_app::testing
