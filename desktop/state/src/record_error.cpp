// The texts of the records' write failures.
#include "orvane/desktop_state/record_error.hpp"

namespace orvane::desktop_state {

std::string RecordError::text() const {
  if (std::holds_alternative<InvalidPath>(value)) return std::string(invalid_path);
  return std::get<Serialize>(value).message;
}

}  // namespace orvane::desktop_state
