// The catalogue's rows for known details: the sentences `UserError::make` shows for a
// failure whose detail makes its row's own remedy mislead.
#pragma once

#include <string_view>

#include "orvane/base/error.hpp"

namespace orvane::base::error {

// The row a failure of `code` is shown as when its detail is exactly one whose row's own
// sentence and remedy would mislead (an update check in a build with no update address
// is not a connection problem); null otherwise. Same code, its own sentence and action.
const CatalogueRow* catalogue_case(std::string_view code, std::string_view detail);

}  // namespace orvane::base::error
