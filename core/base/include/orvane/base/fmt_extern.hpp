// Include after <fmt/format.h> or <spdlog/spdlog.h>. fmt 9 defines its formatting
// core in format.h without saying that libfmt already holds the `char` instance, so
// every file including format.h (spdlog includes it) compiled and optimised a copy of
// its own, some 3 s of CPU each. Declared extern here, they call libfmt's instead;
// fmt 10 makes the same declaration itself. Only for GCC: the symbol's name carries the
// template's own signature, which clang mangles differently from the GCC that built
// libfmt, so a clang build (the fuzz targets) instantiates its own copy.
#pragma once

#include <fmt/core.h>

#if FMT_VERSION < 100000 && !defined(FMT_HEADER_ONLY) && !defined(__clang__)
FMT_BEGIN_NAMESPACE
namespace detail {
extern template FMT_API void vformat_to<char>(buffer<char>&, basic_string_view<char>,
                                              basic_format_args<FMT_BUFFER_CONTEXT(char)>, locale_ref);
}  // namespace detail
FMT_END_NAMESPACE
#endif
