// The one instance of nlohmann::ordered_json's parsers and serializer (see orvane/json/nlohmann.hpp).
#include "orvane/base/json/nlohmann.hpp"

NLOHMANN_JSON_NAMESPACE_BEGIN
namespace detail {
ORVANE_NLOHMANN_CLASSES(template, ::nlohmann::ordered_json)
}  // namespace detail
NLOHMANN_JSON_NAMESPACE_END
