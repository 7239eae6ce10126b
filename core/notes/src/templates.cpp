// Summary templates: parsing with its limits and messages, lookup by slug, prompt text.
#include "orvane/notes/templates.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <sstream>

#include "builtin_templates.hpp"
#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/note/layout.hpp"
#include "orvane/note/yaml_record.hpp"

namespace orvane::notes::templates {
namespace {

namespace yaml = note::markdown::yaml;

// YAML 1.2 core booleans.
struct BoolCodec {
  static yaml::Read<bool> read(const yaml::Node& n) {
    if (n.is_plain()) {
      if (n.text == "true" || n.text == "True" || n.text == "TRUE") return true;
      if (n.text == "false" || n.text == "False" || n.text == "FALSE") return false;
    }
    return std::unexpected(yaml::ReadError{fmt::format("invalid type: string \"{}\", expected a boolean", n.text), n.line, n.column});
  }
  static yaml::Node write(bool v) { return yaml::Node::scalar(v ? "true" : "false"); }
};

const yaml::Record<TemplateFrontmatter>& frontmatter_record() {
  using F = TemplateFrontmatter;
  static const yaml::Record<F> r{"TemplateFrontmatter",
                                 {yaml::required("name", &F::name), yaml::required("slug", &F::slug),
                                  yaml::required("version", &F::version),
                                  yaml::defaulted("description", &F::description),
                                  yaml::defaulted("keywords", &F::keywords),
                                  yaml::defaulted<BoolCodec>("extends_base", &F::extends_base),
                                  yaml::defaulted("additional_instructions", &F::additional_instructions),
                                  yaml::optional("language", &F::language), yaml::defaulted("sections", &F::sections)},
                                 yaml::Unknown::refuse};
  return r;
}

std::size_t chars(std::string_view s) { return base::text::count_chars(base::text::to_valid_utf8(s)); }

bool has_control(std::string_view s) {
  for (std::size_t at = 0; at < s.size();) {
    const base::text::Scalar c = base::text::decode(s, at);
    if (c.value < 0x20 || (c.value >= 0x7F && c.value <= 0x9F)) return true;
    at += c.size;
  }
  return false;
}

std::string quoted_form(std::string_view s) {
  std::string out = "\"";
  for (std::size_t at = 0; at < s.size();) {
    const base::text::Scalar c = base::text::decode(s, at);
    switch (c.value) {
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      case U'\n': out += "\\n"; break;
      case U'\r': out += "\\r"; break;
      case U'\t': out += "\\t"; break;
      default:
        if (c.value < 0x20 || (c.value >= 0x7F && c.value <= 0x9F)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c.value));
        } else {
          out.append(s, at, c.size);
        }
    }
    at += c.size;
  }
  return out + "\"";
}

std::string collapse(std::string_view s) {
  std::string out;
  const std::string valid = base::text::to_valid_utf8(s);
  for (std::string_view w : base::text::split_white_space(valid)) out.append(out.empty() ? "" : " ").append(w);
  return out;
}

bool valid_version(std::string_view version) {
  std::size_t parts = 0;
  std::size_t from = 0;
  while (true) {
    const std::size_t dot = version.find('.', from);
    const std::string_view part = version.substr(from, dot == std::string_view::npos ? std::string_view::npos : dot - from);
    if (part.empty() || part.find_first_not_of("0123456789") != std::string_view::npos) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    from = dot + 1;
  }
  return parts == 3;
}

bool valid_title(std::string_view raw) {
  const std::string_view t = base::text::trim_white_space(raw);
  return !t.empty() && chars(t) <= MAX_SECTION_TITLE_CHARS && !has_control(t) && !t.starts_with('#');
}

std::optional<std::string> section_problem(const std::vector<note::markdown::TemplateSection>& sections) {
  if (sections.size() > MAX_TEMPLATE_SECTIONS)
    return fmt::format("too many sections ({}); at most {}", sections.size(), MAX_TEMPLATE_SECTIONS);
  std::vector<std::string> seen;
  for (const note::markdown::TemplateSection& section : sections) {
    std::vector<std::string_view> titles = {section.title};
    for (const auto& [code, title] : section.titles) titles.push_back(title);
    for (std::string_view title : titles) {
      if (!valid_title(title))
        return fmt::format("section title {} must be one line of 1-{} characters, without '#'", quoted_form(title),
                           MAX_SECTION_TITLE_CHARS);
    }
    const std::string key = base::text::ascii_lower(base::text::trim_white_space(section.title));
    if (std::ranges::find(seen, key) != seen.end()) return fmt::format("section {} appears twice", quoted_form(section.title));
    seen.push_back(key);
    if (chars(section.instruction) > MAX_SECTION_INSTRUCTION_CHARS)
      return fmt::format("instruction of section {} is longer than {} characters", quoted_form(section.title),
                         MAX_SECTION_INSTRUCTION_CHARS);
    if (section.format == note::markdown::SectionFormat::Table) {
      const bool columns_ok =
          section.columns.size() >= 2 && section.columns.size() <= MAX_TABLE_COLUMNS &&
          std::ranges::all_of(section.columns, [](const std::string& c) {
            const std::string_view t = base::text::trim_white_space(c);
            return !t.empty() && t.find('|') == std::string_view::npos && !has_control(t);
          });
      if (!columns_ok)
        return fmt::format("table section {} needs 2-{} named columns without '|'", quoted_form(section.title),
                           MAX_TABLE_COLUMNS);
    }
  }
  return std::nullopt;
}

std::filesystem::path home_dir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  return "/tmp";
}

std::optional<std::expected<Template, TemplateError>> load_from_dir(const std::filesystem::path& dir,
                                                                     std::string_view slug, TemplateSource source) {
  const std::filesystem::path candidate = dir / (std::string(slug) + ".md");
  std::error_code ec;
  (void)std::filesystem::status(candidate, ec);
  if (ec || !std::filesystem::exists(candidate, ec)) return std::nullopt;
  return Template::load_file(candidate, source);
}

}  // namespace

bool valid_slug(std::string_view slug) {
  return !slug.empty() && !slug.starts_with('-') && !slug.ends_with('-') &&
         slug.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-") == std::string_view::npos;
}

std::expected<Template, TemplateError> Template::from_str(std::string_view text, TemplateSource source,
                                                          std::optional<std::filesystem::path> path,
                                                          std::string_view label) {
  const std::filesystem::path where(label);
  const note::markdown::SplitNote split = note::markdown::split_frontmatter(text);
  if (split.frontmatter.empty() || base::text::trim_white_space(split.frontmatter).empty())
    return std::unexpected(TemplateError(TemplateError::Invalid{where, "missing YAML frontmatter (file must start with '---')"}));
  // A closing line that ends the file leaves no body.
  const std::string_view after = text.substr(3 + split.frontmatter.size() + 4);
  const std::string body = after.find('\n') == std::string_view::npos ? std::string() : std::string(split.body);

  auto node = yaml::parse(split.frontmatter);
  if (!node) return std::unexpected(TemplateError(TemplateError::Invalid{where, node.error().text()}));
  TemplateFrontmatter fm;
  if (auto read = yaml::detail::read_fields(*node, frontmatter_record(), &fm); !read) {
    const std::string message = read.error().text();
    const std::size_t unknown = message.find("unknown field `");
    if (unknown != std::string::npos) {
      const std::size_t start = unknown + 15;
      const std::size_t end = message.find('`', start);
      if (end != std::string::npos)
        return std::unexpected(TemplateError(TemplateError::UnsupportedField{where, message.substr(start, end - start)}));
    }
    return std::unexpected(TemplateError(TemplateError::Invalid{where, message}));
  }
  if (!valid_slug(fm.slug)) return std::unexpected(TemplateError(TemplateError::InvalidSlug{where, fm.slug}));
  if (!valid_version(fm.version)) return std::unexpected(TemplateError(TemplateError::InvalidVersion{where, fm.version}));
  if (std::optional<std::string> problem = section_problem(fm.sections))
    return std::unexpected(TemplateError(TemplateError::Invalid{where, *problem}));
  return Template{std::move(fm), body, std::move(path), source};
}

std::expected<Template, TemplateError> Template::load_file(const std::filesystem::path& path, TemplateSource source) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(TemplateError(IoError::last_os_error()));
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return std::unexpected(TemplateError(IoError::last_os_error()));
  const std::string text = bytes.str();
  if (!base::text::valid_utf8(text))
    return std::unexpected(TemplateError(IoError(IoErrorKind::InvalidData, "stream did not contain valid UTF-8")));
  return from_str(text, source, path, path.string());
}

std::expected<Template, TemplateError> load_bundled(std::string_view slug) {
  for (const BuiltinTemplate& builtin : builtin_templates()) {
    if (builtin.slug == slug)
      return Template::from_str(builtin.text, TemplateSource::Builtin, std::nullopt, fmt::format("<bundled:{}>", slug));
  }
  return std::unexpected(TemplateError(TemplateError::NotFound{std::string(slug)}));
}

std::expected<std::string, TemplateError> frontmatter_yaml(const TemplateFrontmatter& frontmatter) {
  auto text = yaml::emit(yaml::detail::write_fields(frontmatter_record(), &frontmatter));
  if (text) return std::move(*text);
  // The emitter's own words: the caller says what failed.
  const auto* failed = std::get_if<MarkdownError::SerializationError>(&text.error().value);
  return std::unexpected(TemplateError::Unrenderable{failed ? failed->message : text.error().text()});
}

TemplateResolver::TemplateResolver() : user_dir_(home_dir() / ".orvane" / "templates") {
  std::error_code ec;
  const std::filesystem::path project = std::filesystem::current_path(ec) / ".orvane" / "templates";
  if (!ec && std::filesystem::is_directory(project, ec)) project_dir_ = project;
}

std::expected<Template, TemplateError> TemplateResolver::resolve(std::string_view slug) const {
  if (valid_slug(slug)) {
    if (project_dir_) {
      if (auto found = load_from_dir(*project_dir_, slug, TemplateSource::Project)) return std::move(*found);
    }
    if (auto found = load_from_dir(user_dir_, slug, TemplateSource::User)) return std::move(*found);
  }
  return load_bundled(slug);
}

std::string title_for(const note::markdown::TemplateSection& section, std::string_view language) {
  const std::string whole(language);
  const std::string primary = whole.substr(0, whole.find_first_of("-_"));
  for (const std::string& code : {whole, primary}) {
    const auto found = section.titles.find(code);
    if (found == section.titles.end()) continue;
    return base::text::trim_white_space(found->second).empty() ? section.title : found->second;
  }
  return section.title;
}

std::optional<std::string> sections_prompt_block(const Template* t, std::string_view language) {
  if (t == nullptr || t->frontmatter.sections.empty()) return std::nullopt;
  std::string out = fmt::format(
      "TEMPLATE \"{}\": fill in this template. Organize KEY POINTS under these \"### \" headings, in this order, with "
      "exactly these titles:",
      collapse(t->frontmatter.name));
  for (const note::markdown::TemplateSection& section : t->frontmatter.sections) {
    std::string format = "bullets";
    if (section.format == note::markdown::SectionFormat::Paragraph) {
      format = "one bullet holding a short paragraph of one to three sentences";
    } else if (section.format == note::markdown::SectionFormat::Table) {
      std::string columns;
      for (const std::string& c : section.columns) columns.append(columns.empty() ? "" : " | ").append(collapse(c));
      format = "one bullet per row, cells separated by \" | \" in this order: " + columns;
    }
    const std::string instruction = collapse(section.instruction);
    out += fmt::format("\n### {} ({}).{}", collapse(title_for(section, language)), format,
                       instruction.empty() ? std::string() : " " + instruction);
  }
  out +=
      "\nIf the meeting gave no information for a section, leave that section out completely: no heading, no "
      "\"None\", no placeholder. Never invent content to fill a section. Something important that fits no section goes "
      "under one more specific \"### \" topic after the template's sections. DECISIONS, ACTION ITEMS and OPEN "
      "QUESTIONS keep their own sections; do not copy them into a template section.";
  return out;
}

std::string compose_additional_instructions(std::string prompt, const Template* t) {
  if (t == nullptr) return prompt;
  const std::string_view extra = base::text::trim_white_space(t->frontmatter.additional_instructions);
  if (extra.empty()) return prompt;
  return fmt::format("{}\n\nADDITIONAL INSTRUCTIONS (from template \"{}\"):\n{}", prompt, t->frontmatter.name, extra);
}

}  // namespace orvane::notes::templates
