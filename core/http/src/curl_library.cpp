#include "curl_library.hpp"

#include "orvane/base/util/shared_library.hpp"

namespace orvane::http::detail {

const std::expected<Curl, std::string>& curl_library() {
  static const auto loaded = []() -> std::expected<Curl, std::string> {
    // The soname of the ABI these headers describe.
    constexpr const char* soname = "libcurl.so.4";
    auto library = base::util::load_shared_library(soname);
    if (!library) return std::unexpected(std::move(library.error().message));
    Curl table;
#define PELLUM_CURL_LOAD(name)                                                                    \
  if (auto symbol = base::util::shared_library_symbol<decltype(::name)>(*library, soname, #name)) \
    table.name = *symbol;                                                                         \
  else                                                                                            \
    return std::unexpected(std::move(symbol.error().message));
    PELLUM_CURL_FUNCTIONS(PELLUM_CURL_LOAD)
#undef PELLUM_CURL_LOAD
    return table;
  }();
  return loaded;
}

}  // namespace orvane::http::detail
