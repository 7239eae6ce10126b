#include "orvane/search/resolve_slug.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "orvane/base/text/fold.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/config/config.hpp"

namespace orvane::search {

namespace fs = std::filesystem;

namespace {

using note::markdown::ActiveCorpusBudget;

bool charge_path(const ActiveCorpusBudget& budget, const fs::path& path) {
  return !budget.deadline_elapsed() && budget.admit_path_bytes(path.native().size()).has_value();
}

bool names_a_path(const fs::path& slug) {
  if (slug.native().starts_with('/') || slug.extension() == ".md") return true;
  int components = 0;
  for (const auto& part : slug)
    if (!part.empty() && part != ".") ++components;
  return components >= 2;
}

// Canonical and inside the root, or nothing.
std::optional<fs::path> accept(const fs::path& candidate, const fs::path& root, const ActiveCorpusBudget& budget) {
  std::error_code ec;
  fs::path canonical = fs::canonical(candidate, ec);
  if (ec || !charge_path(budget, canonical) || !path_inside(root, canonical)) return std::nullopt;
  return canonical;
}

std::optional<fs::path> path_route(const fs::path& slug, const fs::path& root, const ActiveCorpusBudget& budget) {
  auto found = accept(slug, root, budget);
  if (!found || found->extension() != ".md") return std::nullopt;
  return found;
}

// "x.md" with something before the dot; ".md" and "x.MD" are not notes.
bool note_name(std::string_view name) { return name.size() > 3 && name.ends_with(".md"); }

// Notes found in walk order; a walk that only wants the answer stops at the first
// exact stem.
struct Matches {
  std::vector<fs::path> exact;
  std::vector<fs::path> partial;
};

// A folder's entries in name order, so the answer does not depend on how the file
// system lists them; nothing when the folder cannot be read.
std::optional<std::vector<fs::directory_entry>> sorted_entries(const fs::path& dir) {
  std::error_code ec;
  std::vector<fs::directory_entry> entries;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
  if (ec) return std::nullopt;
  std::ranges::sort(entries, {}, [](const fs::directory_entry& e) -> const std::string& { return e.path().native(); });
  return entries;
}

struct Frame {
  std::vector<fs::directory_entry> entries;
  std::size_t next = 0;
};

// Depth first from the configured folder. Links are never followed and inactive
// folders (archive, failed, dot-folders) are not entered: their notes cannot be read
// as meetings anyway. Stops at the first exact stem unless `every` match is wanted.
std::expected<Matches, bool> walk(const fs::path& top, std::string_view wanted, const ActiveCorpusBudget& budget,
                                  bool every) {
  Matches matches;
  if (!budget.admit(0, 1, 0)) return std::unexpected(false);
  auto first = sorted_entries(top);
  if (!first) return std::unexpected(false);
  std::vector<Frame> stack;
  stack.push_back({std::move(*first)});
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.entries.size()) {
      stack.pop_back();
      continue;
    }
    const fs::directory_entry entry = frame.entries[frame.next++];
    if (!charge_path(budget, entry.path())) return std::unexpected(false);
    std::error_code ec;
    const auto status = entry.symlink_status(ec);
    if (ec) return std::unexpected(false);
    const std::string name = entry.path().filename().native();
    if (fs::is_directory(status)) {
      if (note::markdown::is_inactive_corpus_dir_name(name)) continue;
      if (!budget.admit(0, 1, 0)) return std::unexpected(false);
      auto children = sorted_entries(entry.path());
      if (!children) return std::unexpected(false);
      stack.push_back({std::move(*children)});  // `frame` is not used past this point
      continue;
    }
    if (!fs::is_regular_file(status) || !note_name(name)) continue;
    if (!budget.admit(1, 0, 0)) return std::unexpected(false);
    const std::string stem = base::text::to_lower(base::text::to_valid_utf8(std::string_view(name).substr(0, name.size() - 3)));
    if (stem == wanted) {
      matches.exact.push_back(entry.path());
      if (!every) return matches;
    } else if ((every || matches.partial.empty()) && stem.find(wanted) != std::string::npos) {
      matches.partial.push_back(entry.path());
    }
  }
  return matches;
}

}  // namespace

bool path_inside(const fs::path& root, const fs::path& path) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator of the root
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

std::optional<fs::path> resolve_slug_within(std::string_view slug, const config::Config& config,
                                            const ActiveCorpusBudget& budget) {
  if (slug.empty() || slug.find('\0') != std::string_view::npos) return std::nullopt;
  std::error_code ec;
  if (!fs::exists(config.output_dir, ec)) return std::nullopt;
  const fs::path root = fs::canonical(config.output_dir, ec);
  if (ec || !charge_path(budget, root)) return std::nullopt;

  const fs::path as_path(slug);
  if (names_a_path(as_path)) return path_route(as_path, root, budget);

  const std::string wanted = base::text::to_lower(base::text::to_valid_utf8(slug));
  auto matches = walk(config.output_dir, wanted, budget, false);
  // A walk cut short cannot tell whether an exact stem lay further on.
  if (!matches) return std::nullopt;
  const auto& chosen = matches->exact.empty() ? matches->partial : matches->exact;
  if (chosen.empty()) return std::nullopt;
  return accept(chosen.front(), root, budget);
}

std::optional<SlugCandidates> slug_candidates(std::string_view slug, const config::Config& config) {
  const ActiveCorpusBudget budget = ActiveCorpusBudget::standard();
  if (slug.empty() || slug.find('\0') != std::string_view::npos || names_a_path(fs::path(slug))) return std::nullopt;
  std::error_code ec;
  if (!fs::exists(config.output_dir, ec)) return std::nullopt;
  const fs::path root = fs::canonical(config.output_dir, ec);
  if (ec || !charge_path(budget, root)) return std::nullopt;
  auto matches = walk(config.output_dir, base::text::to_lower(base::text::to_valid_utf8(slug)), budget, true);
  if (!matches) return std::nullopt;
  SlugCandidates candidates;
  for (auto [from, to] : {std::pair{&matches->exact, &candidates.exact}, std::pair{&matches->partial, &candidates.containing}})
    for (const fs::path& path : *from)
      if (auto accepted = accept(path, root, budget)) to->push_back(std::move(*accepted));
  return candidates;
}

std::optional<fs::path> resolve_slug(std::string_view slug, const config::Config& config) {
  return resolve_slug_within(slug, config, note::markdown::ActiveCorpusBudget::standard());
}

}  // namespace orvane::search
