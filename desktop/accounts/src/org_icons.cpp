// The logo lookup and its cache. Per domain the cache holds "{key}.icon" (the bytes as
// downloaded) and "{key}.json" ({"mime": type or null}); both are replaced whole through
// a private temporary, and the pair is written and read under the cache's lock so a
// reader never pairs one lookup's icon with another's type.
#include "orvane/desktop_accounts/org_icons.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <system_error>

#include "org_icons_fetch.hpp"
#include "org_icons_page.hpp"
#include "orvane/base/data_files.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/json/record.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/encoding.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/durable.hpp"
#include "orvane/base/util/file_lock.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/config/config.hpp"
#include "orvane/storage/policy_fs/audit.hpp"

namespace orvane::desktop_accounts::org_icons {

namespace fs = std::filesystem;
namespace text = base::text;
namespace util = base::util;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t page_cap = 512 * 1024;
constexpr std::size_t icon_cap = 256 * 1024;
constexpr auto negative_fresh = std::chrono::seconds(604'800);
constexpr auto positive_fresh = std::chrono::seconds(2'592'000);
constexpr auto cache_lock_wait = 2s;

// Special-use and private last labels.
constexpr std::array<std::string_view, 7> private_labels = {"localhost", "local", "internal", "lan",
                                                            "home",      "test",  "invalid"};

// Personal mail services and Google Calendar's own domains: no organisation behind them.
constexpr std::array<std::string_view, 35> personal_domains = {
    "gmail.com",      "googlemail.com", "outlook.com",  "outlook.es",   "hotmail.com",
    "hotmail.es",     "hotmail.com.ar", "live.com",     "live.com.ar",  "msn.com",
    "yahoo.com",      "yahoo.es",       "yahoo.com.ar", "ymail.com",    "icloud.com",
    "me.com",         "mac.com",        "aol.com",      "proton.me",    "protonmail.com",
    "pm.me",          "gmx.com",        "gmx.net",      "mail.com",     "yandex.com",
    "yandex.ru",      "zoho.com",       "fastmail.com", "hey.com",      "tutanota.com",
    "qq.com",         "163.com",        "calendar.google.com", "resource.calendar.google.com",
    "group.calendar.google.com",
};

bool valid_label(std::string_view label) {
  if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
  return std::all_of(label.begin(), label.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

std::vector<std::string_view> labels_of(std::string_view domain) {
  std::vector<std::string_view> out;
  for (std::size_t start = 0;;) {
    const auto dot = domain.find('.', start);
    out.push_back(domain.substr(start, dot - start));
    if (dot == std::string_view::npos) return out;
    start = dot + 1;
  }
}

// ---- The cache ----

struct CacheEntry {
  std::optional<std::string> mime;
  static const json::Record<CacheEntry>& json_record() {
    static const json::Record<CacheEntry> r{"CacheEntry", {json::optional_defaulted("mime", &CacheEntry::mime)}};
    return r;
  }
};

std::string cache_key(std::string_view domain) { return storage::policy_fs::content_sha256_hex(domain); }

bool is_fresh(const fs::path& path, std::chrono::seconds max_age) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return false;
  const auto modified = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                                      std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  const auto now = std::chrono::system_clock::now();
  return modified <= now && now - modified < max_age;
}

std::string data_url(std::string_view mime, std::string_view bytes) {
  return "data:" + std::string(mime) + ";base64," + text::base64(bytes);
}

// What the cache answers without the network: a data URL, a fresh "no icon", or
// nothing to go on.
struct Cached {
  bool hit = false;
  std::optional<std::string> url;
};

Cached read_cache(const fs::path& dir, const std::string& key) {
  auto lock = util::FileLock::take(dir / ".lock", cache_lock_wait);
  if (!lock) return {};
  const fs::path entry_path = dir / (key + ".json");
  const auto bytes = util::read_file(entry_path, 4096);
  if (!bytes) return {};
  const auto entry = json::read<CacheEntry>(*bytes);
  if (!entry) return {};
  if (!entry->mime) return {is_fresh(entry_path, negative_fresh), std::nullopt};
  if (!is_fresh(entry_path, positive_fresh)) return {};
  const auto icon = util::read_file(dir / (key + ".icon"), icon_cap);
  if (!icon) return {};
  return {true, data_url(*entry->mime, *icon)};
}

// Failures are silent: the next lookup fetches again.
void write_cache(const fs::path& dir, const std::string& key, const std::optional<std::string>& mime,
                 std::string_view icon) {
  if (!util::make_dirs(dir, 0700)) return;
  auto lock = util::FileLock::take(dir / ".lock", cache_lock_wait);
  if (!lock) return;
  if (mime && !util::write_atomic(dir / (key + ".icon"), icon)) return;
  util::write_atomic(dir / (key + ".json"), json::dump(json::write(CacheEntry{mime})));
}

// ---- The lookup ----

struct Icon {
  std::string mime;
  std::string bytes;
};

std::optional<Icon> first_icon(const OrgSite& site, const std::vector<IconCandidate>& candidates,
                               const Network& network) {
  for (const auto& candidate : candidates) {
    if (!is_allowed_url(site, candidate.url)) continue;
    auto fetched = fetch_limited(site, candidate.url, icon_cap, network);
    if (!fetched || fetched->body.empty()) continue;
    if (auto mime = icon_media_type(fetched->body, fetched->media_type))
      return Icon{std::move(*mime), std::move(fetched->body)};
  }
  return std::nullopt;
}

std::optional<std::string> fetch_org_icon(const OrgSite& site, const fs::path& cache_dir, const Network& network) {
  const std::string key = cache_key(site.domain);
  if (auto cached = read_cache(cache_dir, key); cached.hit) return cached.url;

  std::string page;
  std::string base = site.base_url;
  if (auto home = fetch_limited(site, site.base_url, page_cap, network);
      home && (home->media_type.empty() || home->media_type.find("html") != std::string::npos)) {
    page = text::to_valid_utf8(home->body);
    base = std::move(home->final_url);
  }
  const auto icon = first_icon(site, icon_candidates(page, base), network);
  write_cache(cache_dir, key, icon ? std::optional(icon->mime) : std::nullopt, icon ? icon->bytes : "");
  if (!icon) return std::nullopt;
  return data_url(icon->mime, icon->bytes);
}

// Read anew on every call, so a change made elsewhere counts at once.
bool logos_enabled(const Places& places) { return places.settings->load().calendar.organization_logos; }

}  // namespace

const json::Record<OrgLogosState>& OrgLogosState::json_record() {
  static const json::Record<OrgLogosState> r{"OrgLogosState",
                                             {json::required("enabled", &OrgLogosState::enabled),
                                              json::required("cached", &OrgLogosState::cached)}};
  return r;
}

Places default_places(std::shared_ptr<const desktop_state::Settings> settings) {
  return {std::move(settings), base::data_dir() / base::data_files::org_icons};
}

std::optional<std::string> organization_domain(std::string_view raw) {
  const std::string valid = text::to_valid_utf8(raw);
  std::string_view trimmed = text::trim_white_space(valid);
  while (trimmed.ends_with('.')) trimmed.remove_suffix(1);
  const std::string domain = text::ascii_lower(trimmed);
  if (domain.size() > 253) return std::nullopt;
  const auto labels = labels_of(domain);
  if (labels.size() < 2 || !std::all_of(labels.begin(), labels.end(), valid_label)) return std::nullopt;
  const std::string_view last = labels.back();
  if (std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  if (std::find(private_labels.begin(), private_labels.end(), last) != private_labels.end()) return std::nullopt;
  for (const auto personal : personal_domains)
    if (domain == personal || domain.ends_with("." + std::string(personal))) return std::nullopt;
  return domain;
}

std::optional<std::string> lookup_org_icon(std::string_view domain, const fs::path& cache_dir,
                                           const Network& network) {
  const auto site = org_site(domain);
  if (!site) return std::nullopt;
  return fetch_org_icon(*site, cache_dir, network);
}

std::optional<std::string> cmd_org_icon(std::string_view domain, const Places& places, const Network& network) {
  if (!logos_enabled(places)) return std::nullopt;
  const auto normalised = organization_domain(domain);
  if (!normalised) return std::nullopt;
  return lookup_org_icon(*normalised, places.cache_dir, network);
}

OrgLogosState cmd_org_logos_state(const Places& places) {
  OrgLogosState state{logos_enabled(places), 0};
  std::error_code ec;
  fs::directory_iterator it(places.cache_dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() > 5 && name.ends_with(".icon")) ++state.cached;
  }
  return state;
}

std::expected<OrgLogosState, accounts::AccountsError> cmd_set_org_logos(bool enabled, const Places& places) {
  auto loaded = places.settings->load_strict();
  if (!loaded) return std::unexpected(accounts::AccountsError::LogoSettingUnreadable{loaded.error()});
  loaded->calendar.organization_logos = enabled;
  if (auto saved = loaded->save_to(places.settings->path()); !saved)
    return std::unexpected(accounts::AccountsError::LogoSettingNotSaved{std::move(saved.error())});
  return cmd_org_logos_state(places);
}

std::expected<OrgLogosState, accounts::AccountsError> cmd_clear_org_logos(const Places& places) {
  std::error_code ec;
  fs::remove_all(places.cache_dir, ec);
  if (ec && ec != std::errc::no_such_file_or_directory)
    return std::unexpected(accounts::AccountsError::LogosNotCleared{ec});
  return cmd_org_logos_state(places);
}

}  // namespace orvane::desktop_accounts::org_icons
