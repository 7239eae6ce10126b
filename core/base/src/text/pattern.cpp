// PCRE2 behind a small interface. `$` matches only at the very
// end (DOLLAR_ENDONLY), as the patterns are written for whole trimmed items.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "orvane/base/text/pattern.hpp"

#include <pcre2.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace orvane::base::text {

std::optional<std::string_view> PatternMatch::group(std::string_view subject, std::size_t index) const {
  if (index >= groups.size() || !groups[index]) return std::nullopt;
  return subject.substr(groups[index]->first, groups[index]->second - groups[index]->first);
}

namespace {

pcre2_code* compile(std::string_view source, int& error, PCRE2_SIZE& offset) {
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.data()), source.size(),
                                   PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY | PCRE2_MATCH_INVALID_UTF, &error,
                                   &offset, nullptr);
  if (code != nullptr) pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  return code;
}

}  // namespace

Pattern::Pattern(std::string_view source) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  code_ = compile(source, error, offset);
  if (code_ == nullptr) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(error, message, sizeof message);
    std::fprintf(stderr, "static pattern does not compile at %zu: %s\n", static_cast<std::size_t>(offset),
                 reinterpret_cast<const char*>(message));
    std::abort();
  }
}

std::unique_ptr<Pattern> Pattern::try_compile(std::string_view source) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = compile(source, error, offset);
  if (code == nullptr) return nullptr;
  return std::make_unique<Pattern>(Compiled{code});
}

Pattern::~Pattern() { pcre2_code_free(static_cast<pcre2_code*>(code_)); }

std::optional<PatternMatch> Pattern::find(std::string_view subject, std::size_t from) const {
  auto* code = static_cast<pcre2_code*>(code_);
  std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
      pcre2_match_data_create_from_pattern(code, nullptr), &pcre2_match_data_free);
  const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), from, 0,
                             data.get(), nullptr);
  if (rc <= 0) return std::nullopt;
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
  const std::uint32_t count = pcre2_get_ovector_count(data.get());
  PatternMatch match{ovector[0], ovector[1], {}};
  for (std::uint32_t i = 0; i < count; ++i) {
    if (i >= static_cast<std::uint32_t>(rc) || ovector[2 * i] == PCRE2_UNSET) {
      match.groups.emplace_back();
    } else {
      match.groups.emplace_back(std::pair{ovector[2 * i], ovector[2 * i + 1]});
    }
  }
  return match;
}

std::optional<std::size_t> Pattern::group_index(std::string_view name) const {
  const std::string key(name);
  const int n = pcre2_substring_number_from_name(static_cast<pcre2_code*>(code_),
                                                 reinterpret_cast<PCRE2_SPTR>(key.c_str()));
  if (n < 0) return std::nullopt;
  return static_cast<std::size_t>(n);
}

}  // namespace orvane::base::text
