// libcurl, loaded when the first address is read or the first request made: linked, it
// and the thirty-odd libraries it needs (TLS, LDAP, Kerberos, SSH, RTMP) would be
// mapped and relocated at the start of every command. The target builds with
// CURL_DISABLE_TYPECHECK, so curl's option checks, which are macros named as the
// functions, leave the calls through this table alone.
#pragma once

#include <curl/curl.h>

#include <expected>
#include <string>

namespace orvane::http::detail {

#define PELLUM_CURL_FUNCTIONS(X) \
  X(curl_easy_cleanup)           \
  X(curl_easy_getinfo)           \
  X(curl_easy_init)              \
  X(curl_easy_perform)           \
  X(curl_easy_setopt)            \
  X(curl_easy_strerror)          \
  X(curl_free)                   \
  X(curl_global_init)            \
  X(curl_slist_append)           \
  X(curl_slist_free_all)         \
  X(curl_strnequal)              \
  X(curl_url)                    \
  X(curl_url_cleanup)            \
  X(curl_url_get)                \
  X(curl_url_set)

struct Curl {
#define PELLUM_CURL_MEMBER(name) decltype(&::name) name = nullptr;
  PELLUM_CURL_FUNCTIONS(PELLUM_CURL_MEMBER)
#undef PELLUM_CURL_MEMBER
};

// Loaded once per process, every entry point found; the loader's reason when not.
const std::expected<Curl, std::string>& curl_library();

// The loaded table, for code that runs only once curl_library() said it loaded.
inline const Curl& curl() { return *curl_library(); }

}  // namespace orvane::http::detail
