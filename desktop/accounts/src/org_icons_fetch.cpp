// A name that any page or redirect hands us could resolve to this machine (the
// dashboard listens on loopback) or the local network, so every hop is resolved here,
// its addresses checked, and libcurl told to connect only to those.
#include "org_icons_fetch.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <thread>

#include "orvane/base/text/ascii.hpp"
#include "orvane/http/client.hpp"
#include "orvane/http/url.hpp"

namespace orvane::desktop_accounts::org_icons {

namespace text = base::text;

namespace {

constexpr auto resolve_limit = std::chrono::seconds(5);

struct V4Range {
  unsigned char first[4];
  int bits;
};

// Not on the public Internet: "this network" (0.0.0.0 reaches this machine on Linux),
// private, shared (carrier-grade NAT, also used by VPN meshes), loopback, link-local
// and multicast.
constexpr V4Range v4_refused[] = {
    {{0, 0, 0, 0}, 8},     {{10, 0, 0, 0}, 8},    {{100, 64, 0, 0}, 10}, {{127, 0, 0, 0}, 8},
    {{169, 254, 0, 0}, 16}, {{172, 16, 0, 0}, 12}, {{192, 168, 0, 0}, 16}, {{224, 0, 0, 0}, 4},
};

bool in_prefix(const unsigned char* address, const unsigned char* prefix, int bits) {
  for (int i = 0; bits > 0; ++i, bits -= 8) {
    const unsigned mask = bits >= 8 ? 0xFFu : (0xFFu << (8 - bits)) & 0xFFu;
    if ((address[i] & mask) != (prefix[i] & mask)) return false;
  }
  return true;
}

bool public_v4(const unsigned char* a) {
  return std::none_of(std::begin(v4_refused), std::end(v4_refused),
                      [&](const V4Range& r) { return in_prefix(a, r.first, r.bits); });
}

bool public_v6(const unsigned char* a) {
  static constexpr unsigned char zero[16] = {};
  static constexpr unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  static constexpr unsigned char nat64[12] = {0, 0x64, 0xff, 0x9b};
  static constexpr unsigned char link_local[2] = {0xfe, 0x80};
  static constexpr unsigned char site_local[2] = {0xfe, 0xc0};
  static constexpr unsigned char unique_local[1] = {0xfc};
  static constexpr unsigned char multicast[1] = {0xff};
  // An IPv4 address carried in IPv6 is judged as itself.
  if (in_prefix(a, mapped, 96) || in_prefix(a, nat64, 96)) return public_v4(a + 12);
  // ::/96 holds the unspecified address, loopback and the old IPv4-compatible form.
  if (in_prefix(a, zero, 96)) return false;
  return !in_prefix(a, link_local, 10) && !in_prefix(a, site_local, 10) && !in_prefix(a, unique_local, 7) &&
         !in_prefix(a, multicast, 8);
}

bool visible_ascii(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
}

std::string media_type_of(const http::Response& response) {
  const auto header = response.header("content-type");
  if (!header || !visible_ascii(*header)) return {};
  return text::ascii_lower(text::trim(header->substr(0, header->find(';'))));
}

// A name libcurl looks up exactly as written, so the pin is the address it takes; one it
// would convert first (an international name) could miss the pin and be looked up anew.
bool plain_host(std::string_view host) {
  return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
  });
}

// The request of one hop, pinned to the host's checked addresses; none when the host
// has no address the rule allows.
std::optional<http::Request> pinned_request(const std::string& url, const Network& network) {
  const auto parts = http::parse_url(url);
  if (!parts || !parts->host || !plain_host(*parts->host)) return std::nullopt;
  std::vector<std::string> addresses;
  for (const auto& address : network.resolve(*parts->host))
    if (network.allowed(address)) addresses.push_back(address.text());
  if (addresses.empty()) return std::nullopt;
  http::Request request{url};
  request.headers = {{"User-Agent", "Pellum (organization icon)"}};
  request.https_only = true;
  request.ca_file = network.ca_file;
  request.pins = {{*parts->host, network.port, std::move(addresses)}};
  if (network.port != 443) request.port = network.port;
  return request;
}

}  // namespace

std::string IpAddress::text() const {
  char out[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(v6 ? AF_INET6 : AF_INET, bytes.data(), out, sizeof out);
  return out;
}

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
  const std::string copy(text);
  IpAddress out;
  if (::inet_pton(AF_INET, copy.c_str(), out.bytes.data()) == 1) return out;
  out.v6 = true;
  if (::inet_pton(AF_INET6, copy.c_str(), out.bytes.data()) == 1) return out;
  return std::nullopt;
}

bool public_address(const IpAddress& address) {
  return address.v6 ? public_v6(address.bytes.data()) : public_v4(address.bytes.data());
}

namespace {

std::vector<IpAddress> look_up(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return {};
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(found, &::freeaddrinfo);
  std::vector<IpAddress> out;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    IpAddress address;
    if (a->ai_family == AF_INET) {
      std::memcpy(address.bytes.data(), &reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr, 4);
    } else if (a->ai_family == AF_INET6) {
      address.v6 = true;
      std::memcpy(address.bytes.data(), &reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr, 16);
    } else {
      continue;
    }
    out.push_back(address);
  }
  return out;
}

}  // namespace

std::vector<IpAddress> system_resolve(const std::string& host) {
  // getaddrinfo has no time limit of its own: a resolver that does not answer would
  // hold the lookup past the 5 s a request may take. It finishes on its own thread,
  // which owns what it fills, and a late answer is dropped.
  auto answer = std::make_shared<std::promise<std::vector<IpAddress>>>();
  auto addresses = answer->get_future();
  std::thread([host, answer] { answer->set_value(look_up(host)); }).detach();
  if (addresses.wait_for(resolve_limit) != std::future_status::ready) return {};
  return addresses.get();
}

std::optional<OrgSite> org_site(std::string_view domain) {
  OrgSite site{std::string(domain), "https://" + std::string(domain) + "/"};
  if (!http::parse_url(site.base_url)) return std::nullopt;
  return site;
}

bool is_allowed_url(const OrgSite& site, std::string_view url) {
  const auto parts = http::parse_url(url);
  if (!parts || parts->scheme != "https" || !parts->host) return false;
  const std::string host = text::ascii_lower(*parts->host);
  if (host == site.domain) return !parts->port || *parts->port == "443";
  return !parts->port && host.ends_with("." + site.domain);
}

std::optional<Fetched> fetch_limited(const OrgSite& site, std::string_view url, std::size_t cap,
                                     const Network& network) {
  std::string current(url);
  for (int hop = 0; hop < 4; ++hop) {
    if (!is_allowed_url(site, current)) return std::nullopt;
    const auto request = pinned_request(current, network);
    if (!request) return std::nullopt;
    auto response = http::send(*request, http::Limits{std::chrono::seconds(5), cap});
    if (!response || response->body_failure) return std::nullopt;
    if (response->status >= 300 && response->status <= 399) {
      const auto location = response->header("location");
      if (hop == 3 || !location || !visible_ascii(*location)) return std::nullopt;
      auto next = http::resolve_url(current, *location);
      if (!next) return std::nullopt;
      current = std::move(*next);
      continue;
    }
    if (response->status != 200) return std::nullopt;
    return Fetched{media_type_of(*response), std::move(response->body), current};
  }
  return std::nullopt;
}

}  // namespace orvane::desktop_accounts::org_icons
