#include "orvane/base/data_paths.hpp"

#include <algorithm>
#include <system_error>

#include "orvane/base/json/data_path.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/paths.hpp"

namespace orvane::base {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> lexically_within(const fs::path& folder, const fs::path& path) {
  const fs::path root = folder.lexically_normal(), full = path.lexically_normal();
  auto [end, rest] = std::mismatch(root.begin(), root.end(), full.begin(), full.end());
  // "/a/b/" ends in an empty component.
  if (end != root.end() && !(std::next(end) == root.end() && end->empty())) return std::nullopt;
  fs::path place;
  for (; rest != full.end(); ++rest) {
    if (rest->empty() || *rest == ".") continue;
    if (*rest == "..") return std::nullopt;
    place /= *rest;
  }
  if (place.empty()) return std::nullopt;
  return place;
}

}  // namespace

std::optional<fs::path> place_within(const fs::path& folder, const fs::path& path) {
  if (folder.empty() || path.empty()) return std::nullopt;
  if (auto place = lexically_within(folder, path)) return place;
  std::error_code ec;
  const fs::path real_folder = fs::weakly_canonical(folder, ec);
  if (ec) return std::nullopt;
  const fs::path real_path = fs::weakly_canonical(path, ec);
  if (ec) return std::nullopt;
  return lexically_within(real_folder, real_path);
}

fs::path data_relative(const fs::path& path) {
  if (auto place = place_within(data_dir(), path)) return *place;
  return path;
}

fs::path data_resolved(const fs::path& name) {
  if (name.empty() || name.is_absolute()) return name;
  return data_dir() / name;
}

bool may_change(const fs::path& path, std::initializer_list<fs::path> also) {
  if (place_within(data_dir(), path)) return true;
  return std::any_of(also.begin(), also.end(), [&](const fs::path& place) { return place_within(place, path).has_value(); });
}

}  // namespace orvane::base

namespace orvane::json {

Read<std::filesystem::path> DataPathCodec::read(Reader& r) {
  auto name = Codec<std::filesystem::path>::read(r);
  if (!name) return name;
  return base::data_resolved(*name);
}

void DataPathCodec::write_into(const std::filesystem::path& v, Json& out) { out = base::data_relative(v).native(); }

Json DataPathCodec::write(const std::filesystem::path& v) { return base::data_relative(v).native(); }

}  // namespace orvane::json
