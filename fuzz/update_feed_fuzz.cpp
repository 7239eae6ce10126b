// The update feed's reader over outside bytes (what an update server answers), read
// against a few running versions. Properties: no crash; the same answer twice; a
// failure has a text; an offer's version is a semantic version newer than the running
// one, and one offered to a version is offered to every older one, with the same
// download address and signature; no offer for the version it offers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "orvane/desktop_updates/updater.hpp"

namespace {

namespace dc = orvane::desktop_updates::commands;
namespace da = orvane::desktop_assets;

void check(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view document(reinterpret_cast<const char*>(data), size);
  const da::SemVer newest = *da::parse_semver("1.4.0");
  const da::SemVer older = *da::parse_semver("1.4.0-rc.1");
  const auto read = dc::read_update_feed(document, newest);
  const auto again = dc::read_update_feed(document, newest);
  check(read.has_value() == again.has_value());
  if (!read) {
    check(!read.error().text().empty() && read.error().text() == again.error().text());
    return 0;
  }
  check(read->has_value() == again->has_value());
  if (!read->has_value()) return 0;
  const dc::UpdateOffer& offer = **read;
  const auto version = da::parse_semver(offer.version);
  check(version.has_value());
  check(da::semver_order(*version, newest) > 0);
  const auto below = dc::read_update_feed(document, older);
  check(below && below->has_value() && (*below)->version == offer.version &&
        (*below)->download_url == offer.download_url && (*below)->signature == offer.signature);
  const auto same = dc::read_update_feed(document, *version);
  check(same && !same->has_value());
  return 0;
}
