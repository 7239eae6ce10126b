// What a service handed in to the pipeline answers when it fails (the model title): the
// roads log or record its text unchanged, and a service that was not handed in answers
// "not available". The same error the
// derived-views refresh gets from its services.
#pragma once

#include <string_view>

#include "orvane/graph/derived_error.hpp"

namespace orvane::pipeline {

// What an action service answers when it was not handed in.
inline constexpr std::string_view service_not_available = "not available";

using ServiceError = graph::derived::DerivedError;

}  // namespace orvane::pipeline
