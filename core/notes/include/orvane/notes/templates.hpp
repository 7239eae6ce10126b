// Summary templates: Markdown files with a YAML front matter that name the KEY POINTS
// sections of a summary (bullets, a short paragraph or a table), extra instructions and
// an optional output language. Six are built in; a file in the user's or the project's
// templates folder named after a slug overrides them. The namespace is `templates`
// because `template` is a C++ keyword.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/errors.hpp"
#include "orvane/note/content_records.hpp"

namespace orvane::notes::templates {

inline constexpr std::size_t MAX_TEMPLATE_SECTIONS = 12;
inline constexpr std::size_t MAX_SECTION_TITLE_CHARS = 80;
inline constexpr std::size_t MAX_SECTION_INSTRUCTION_CHARS = 400;
inline constexpr std::size_t MAX_TABLE_COLUMNS = 6;

struct TemplateFrontmatter {
  std::string name;
  std::string slug;
  std::string version;
  std::string description;
  std::vector<std::string> keywords;
  bool extends_base = true;
  std::string additional_instructions;
  std::optional<std::string> language;
  std::vector<note::markdown::TemplateSection> sections;
  bool operator==(const TemplateFrontmatter&) const = default;
};

enum class TemplateSource { Project, User, Builtin };

struct Template {
  TemplateFrontmatter frontmatter;
  std::string body;
  std::optional<std::filesystem::path> path;
  TemplateSource source = TemplateSource::Builtin;

  static std::expected<Template, TemplateError> from_str(std::string_view text, TemplateSource source,
                                                         std::optional<std::filesystem::path> path,
                                                         std::string_view label);
  static std::expected<Template, TemplateError> load_file(const std::filesystem::path& path, TemplateSource source);
};

std::expected<Template, TemplateError> load_bundled(std::string_view slug);

// The front matter as YAML, keys in the record's order (for a template without a file).
std::expected<std::string, TemplateError> frontmatter_yaml(const TemplateFrontmatter& frontmatter);

// One installed template as `template list` shows it.
struct TemplateListEntry {
  std::string slug;
  std::string name;
  std::string description;
  TemplateSource source = TemplateSource::Builtin;
  bool operator==(const TemplateListEntry&) const = default;
};

class TemplateResolver {
 public:
  TemplateResolver();
  std::expected<Template, TemplateError> resolve(std::string_view slug) const;
  // Every installed template once, by slug: a project template hides a user one of the
  // same slug, and both hide a built-in one. Invalid files are skipped with a warning;
  // folders that cannot be read contribute nothing. Never fails.
  std::vector<TemplateListEntry> list() const;

 private:
  std::filesystem::path user_dir_;
  std::optional<std::filesystem::path> project_dir_;
};

bool valid_slug(std::string_view slug);
std::string title_for(const note::markdown::TemplateSection& section, std::string_view language);
std::optional<std::string> sections_prompt_block(const Template* summary_template, std::string_view language);
std::string compose_additional_instructions(std::string prompt, const Template* summary_template);

}  // namespace orvane::notes::templates
