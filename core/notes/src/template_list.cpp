// The listing of installed templates: the project folder, the user's folder, then the
// built-in six, each slug once, sorted by slug.
#include <dirent.h>

#include <algorithm>
#include <array>

#include <spdlog/spdlog.h>
#include "orvane/base/fmt_extern.hpp"

#include "orvane/notes/templates.hpp"

namespace orvane::notes::templates {

namespace {

constexpr std::array<std::string_view, 6> builtin_order = {"meeting",      "standup",    "1-on-1",
                                                           "customer-call", "voice-memo", "interview"};

void add(std::vector<TemplateListEntry>& list, const Template& found) {
  const auto& fm = found.frontmatter;
  if (std::ranges::any_of(list, [&](const TemplateListEntry& e) { return e.slug == fm.slug; })) return;
  list.push_back({fm.slug, fm.name, fm.description, found.source});
}

// The folder's `.md` files in listing order; a folder that cannot be listed adds nothing.
void add_folder(std::vector<TemplateListEntry>& list, const std::filesystem::path& dir, TemplateSource source) {
  DIR* listing = ::opendir(dir.c_str());
  if (!listing) return;
  for (const dirent* entry = ::readdir(listing); entry; entry = ::readdir(listing)) {
    const std::filesystem::path path = dir / entry->d_name;
    if (path.extension() != ".md" || path.stem().empty()) continue;
    auto loaded = Template::load_file(path, source);
    if (!loaded) {
      spdlog::warn("skipping invalid template path={} error={}", path.string(), loaded.error().text());
      continue;
    }
    add(list, *loaded);
  }
  ::closedir(listing);
}

}  // namespace

std::vector<TemplateListEntry> TemplateResolver::list() const {
  std::vector<TemplateListEntry> list;
  if (project_dir_) add_folder(list, *project_dir_, TemplateSource::Project);
  add_folder(list, user_dir_, TemplateSource::User);
  for (const std::string_view slug : builtin_order)
    if (auto builtin = load_bundled(slug)) add(list, *builtin);
  std::ranges::stable_sort(list, {}, &TemplateListEntry::slug);
  return list;
}

}  // namespace orvane::notes::templates
