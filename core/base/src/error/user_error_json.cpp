// The record table of UserError and its two JSON forms.
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/json/user_error.hpp"

namespace orvane::json {

const Record<UserError>& RecordOf<UserError>::get() {
  static const Record<UserError> r{"UserError",
                                   {
                                       required("code", &UserError::code),
                                       required("area", &UserError::area),
                                       required("message", &UserError::message),
                                       optional("action", &UserError::action),
                                       required("detail", &UserError::detail),
                                       required("id", &UserError::id),
                                       required("transient", &UserError::transient),
                                   }};
  return r;
}

std::string user_error_text(const UserError& e) { return dump(write(e)); }

nlohmann::json user_error_value(const UserError& e) { return nlohmann::json(write(e)); }

}  // namespace orvane::json
