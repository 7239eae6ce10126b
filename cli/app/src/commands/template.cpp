#include "commands/template.hpp"

#include <algorithm>
#include <filesystem>

#include <fmt/core.h>
#include "orvane/base/fmt_extern.hpp"

#include "app/output.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/cli_tree/display.hpp"
#include "orvane/cli_tree/maintenance.hpp"

namespace orvane::cli_app {

namespace {

// The core's templates; `templates::` here names the command tree's sub-commands.
namespace tpl = ::orvane::notes::templates;

std::string_view source_label(tpl::TemplateSource source) {
  switch (source) {
    case tpl::TemplateSource::Project: return "project";
    case tpl::TemplateSource::User: return "user";
    case tpl::TemplateSource::Builtin: return "bundled";
  }
  return "bundled";
}

CliResult<> list() {
  const auto entries = tpl::TemplateResolver().list();
  if (entries.empty()) {
    err("No templates installed.\n");
    return {};
  }
  return out(template_table(entries));
}

CliResult<> show(const std::string& slug) {
  auto found = tpl::TemplateResolver().resolve(slug);
  if (!found) return std::unexpected(CliError(found.error().text()));
  if (found->path) {
    auto text = base::util::read_file(*found->path);
    if (!text) return std::unexpected(CliError(fmt::format("could not read {}: {}", found->path->string(), text.error().text())));
    return out(*text);
  }
  auto yaml = tpl::frontmatter_yaml(found->frontmatter);
  if (!yaml) return std::unexpected(CliError(fmt::format("could not render template: {}", yaml.error().text())));
  return out(fmt::format("---\n{}---\n\n{}", *yaml, found->body));
}

CliResult<> validate(const std::filesystem::path& path) {
  if (!base::util::exists_no_follow(path))
    return std::unexpected(CliError(fmt::format("file not found: {}", path.string())));
  auto loaded = tpl::Template::load_file(path, tpl::TemplateSource::User);
  if (!loaded) return std::unexpected(CliError(loaded.error().text()));
  const auto& fm = loaded->frontmatter;
  return out(fmt::format("OK: template '{}' ({} v{})\n", fm.slug, fm.name, fm.version));
}

}  // namespace

std::string template_table(const std::vector<tpl::TemplateListEntry>& entries) {
  std::size_t width = 8;
  for (const auto& e : entries) width = std::max(width, e.slug.size());
  std::string table = fmt::format("{:<{}}  {:<8}  DESCRIPTION\n", "SLUG", width, "SOURCE");
  // A description comes from a template file, perhaps a project's: control characters
  // are shown as escapes so it cannot drive the terminal.
  for (const auto& e : entries)
    table += fmt::format("{:<{}}  {:<8}  {}\n", e.slug, width, source_label(e.source),
                         cli_tree::escape_controls(e.description));
  return table;
}

CliResult<> cmd_template(const cli_tree::Template& command) {
  return std::visit(
      [](const auto& sub) -> CliResult<> {
        using Sub = std::decay_t<decltype(sub)>;
        if constexpr (std::is_same_v<Sub, cli_tree::templates::List>) return list();
        else if constexpr (std::is_same_v<Sub, cli_tree::templates::Show>) return show(sub.slug);
        else return validate(sub.path);
      },
      command.command);
}

}  // namespace orvane::cli_app
