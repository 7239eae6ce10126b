#include "orvane/knowledge_ingest/eligible.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/knowledge/source_label.hpp"
#include "orvane/note/corpus.hpp"
#include "orvane/note/layout.hpp"
#include "orvane/storage/policy_fs.hpp"

namespace orvane::knowledge_ingest {

namespace fs = std::filesystem;

namespace {

std::unexpected<knowledge::KnowledgeError> ineligible(const std::string& label, std::string_view why) {
  return knowledge::knowledge_error(fmt::format("policy-ineligible meeting ({}): {}", label, why));
}

void add_unique(std::vector<fs::path>& list, const fs::path& p) {
  for (const auto& listed : list)
    if (listed == p) return;
  list.push_back(p);
}

std::optional<fs::path> canonical_of(const fs::path& p) {
  std::error_code ec;
  fs::path out = fs::canonical(p, ec);
  if (ec) return std::nullopt;
  return out;
}

fs::path absolute_root(const fs::path& meetings) {
  if (meetings.is_absolute()) return meetings;
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  return ec ? meetings : cwd / meetings;
}

// Aliases of the path, then those of its canonical form not yet listed.
std::vector<fs::path> candidates(const fs::path& p) {
  std::vector<fs::path> out = system_path_aliases(p);
  if (auto canonical = canonical_of(p))
    for (const auto& alias : system_path_aliases(*canonical)) add_unique(out, alias);
  return out;
}

// The components of `p` below `root` (compared component by component), or none.
std::optional<std::vector<fs::path>> rest_below(const fs::path& p, const fs::path& root) {
  auto pi = p.begin();
  for (auto ri = root.begin(); ri != root.end(); ++ri, ++pi) {
    if (ri->empty() && std::next(ri) == root.end()) break;  // a trailing separator
    if (pi == p.end() || *pi != *ri) return std::nullopt;
  }
  std::vector<fs::path> rest;
  for (; pi != p.end(); ++pi) rest.push_back(*pi);
  return rest;
}

bool normal_and_active(const std::vector<fs::path>& rel) {
  if (rel.empty()) return false;
  for (const auto& part : rel) {
    const std::string& name = part.native();
    if (name.empty() || name == "." || name == ".." || name == "/") return false;
    if (note::markdown::is_inactive_corpus_dir_name(name)) return false;
  }
  return true;
}

// Every step from the root down exists and is no link; the last may be missing.
bool walk_without_links(const fs::path& root, const std::vector<fs::path>& rel) {
  fs::path at = root;
  for (std::size_t i = 0; i < rel.size(); ++i) {
    at /= rel[i];
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0) return errno == ENOENT && i + 1 == rel.size();
    if (S_ISLNK(st.st_mode)) return false;
  }
  return true;
}

// Steps of the eligible read after the bounded read: the front matter decides.
std::expected<EligibleSource, knowledge::KnowledgeError> snapshot_of(const std::string& label,
                                                                     storage::policy_fs::BoundUtf8File read) {
  const note::markdown::SplitNote split = note::markdown::split_frontmatter(read.text);
  if (split.frontmatter.empty()) return ineligible(label, "missing frontmatter");
  // The parser's message quotes the note; it stays out of the error.
  auto frontmatter = note::markdown::read_frontmatter(split.frontmatter);
  if (!frontmatter) return ineligible(label, "invalid frontmatter");
  if (frontmatter->sensitivity == note::markdown::Sensitivity::Restricted) return ineligible(label, "restricted");
  return EligibleSource{std::move(*frontmatter), std::move(read.path), std::move(read.text)};
}

// The candidate paths of `path`, relative ones joined to the absolute `root`.
std::vector<fs::path> candidates_of(const fs::path& root, const fs::path& path) {
  return candidates(path.is_absolute() ? path : root / path);
}

// The liveness test of candidate paths beneath candidate roots.
bool live_below(const std::vector<fs::path>& roots, const std::vector<fs::path>& paths) {
  for (const auto& r : roots) {
    for (const auto& p : paths) {
      auto rel = rest_below(p, r);
      if (rel && normal_and_active(*rel) && walk_without_links(r, *rel)) return true;
    }
  }
  return false;
}

std::string encode_token(const std::vector<fs::path>& rel) {
  std::string joined;
  for (std::size_t i = 0; i < rel.size(); ++i) {
    std::string name = rel[i].native();
    if (i + 1 == rel.size())
      if (const std::size_t dot = name.rfind('.'); dot != std::string::npos) name.resize(dot);
    joined += (i ? "/" : "") + name;
  }
  std::string text = base::text::to_valid_utf8(joined);
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out = "v2:";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c == '\\' ? '/' : c);
    const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
                       byte == '-' || byte == '.' || byte == '/' || byte == '_';
    if (plain) {
      out += static_cast<char>(byte);
    } else {
      out += '%';
      out += hex[byte >> 4];
      out += hex[byte & 15];
    }
  }
  return out;
}

// The note's provenance tokens from its candidate paths beneath candidate roots.
std::vector<std::string> tokens_below(const std::vector<fs::path>& roots, const fs::path& note,
                                      const std::vector<fs::path>& paths) {
  std::vector<std::string> tokens;
  const auto add = [&](std::string token) {
    for (const auto& listed : tokens)
      if (listed == token) return;
    tokens.push_back(std::move(token));
  };
  const std::string name = note.filename().native();
  if (!name.empty() && name != "." && name != "..") {
    const std::string stem = note.filename().stem().native();
    if (base::text::valid_utf8(stem)) add(stem);
  }
  for (const auto& p : paths) {
    for (const auto& r : roots) {
      auto rel = rest_below(p, r);
      if (rel && normal_and_active(*rel)) add(encode_token(*rel));
    }
  }
  return tokens;
}

std::optional<std::string> last_v2(const std::vector<std::string>& tokens) {
  for (auto token = tokens.rbegin(); token != tokens.rend(); ++token)
    if (token->starts_with("v2:")) return *token;
  return std::nullopt;
}

}  // namespace

bool same_snapshot(const EligibleSource& a, const EligibleSource& b) {
  return (a.path.native() == b.path.native() || a.path.compare(b.path) == 0) && a.content == b.content;
}

bool is_markdown_name(const fs::path& path) {
  const std::string name = path.filename().native();
  if (name.empty() || name == "." || name == "..") return false;
  const std::size_t dot = name.rfind('.');
  return dot != std::string::npos && dot != 0 && name.compare(dot + 1, std::string::npos, "md") == 0;
}

std::expected<EligibleSource, knowledge::KnowledgeError> read_eligible_source(const fs::path& note,
                                                                              const config::Config& config) {
  const std::string label = knowledge::privacy_safe_source_scope(note);
  if (!is_markdown_name(note)) return ineligible(label, "not Markdown");
  std::error_code ec;
  const fs::path root = fs::canonical(absolute_root(config.output_dir), ec);
  if (ec) return knowledge::knowledge_error(IoError::from_error_code(ec).text());
  // Any failure of the bounded read (a link, a second name, a size past the ceiling,
  // bytes that are not UTF-8, a change while reading) says only that the note moved.
  auto read = storage::policy_fs::read_bound_utf8_file(root, note);
  if (!read) return ineligible(label, "changed during read");
  if (!is_live_corpus_path(read->path, config)) return ineligible(label, "inactive or unsafe path");
  return snapshot_of(label, std::move(*read));
}

bool is_live_corpus_path(const fs::path& path, const config::Config& config) {
  if (!is_markdown_name(path)) return false;
  const fs::path root = absolute_root(config.output_dir);
  return live_below(candidates(root), candidates_of(root, path));
}

EligibleSourceReader::EligibleSourceReader(const config::Config& config)
    : root_(absolute_root(config.output_dir)), roots_(candidates(root_)) {
  std::error_code ec;
  const fs::path root = fs::canonical(root_, ec);
  if (ec) {
    unresolved_ = knowledge::KnowledgeError{IoError::from_error_code(ec).text()};
    return;
  }
  // A folder that cannot be bound fails every read as the single read would.
  if (auto bound = storage::policy_fs::BoundUtf8Reader::bind(root)) reader_.emplace(std::move(*bound));
}

std::expected<EligibleSource, knowledge::KnowledgeError> EligibleSourceReader::read(const fs::path& note) {
  const std::string label = knowledge::privacy_safe_source_scope(note);
  if (!is_markdown_name(note)) return ineligible(label, "not Markdown");
  if (unresolved_) return std::unexpected(*unresolved_);
  if (!reader_) return ineligible(label, "changed during read");
  auto read = reader_->read(note);
  if (!read) return ineligible(label, "changed during read");
  // The path was resolved by this read: it is its own canonical form.
  if (!live_below(roots_, system_path_aliases(read->path))) return ineligible(label, "inactive or unsafe path");
  return snapshot_of(label, std::move(*read));
}

bool EligibleSourceReader::is_live(const fs::path& path) const {
  return is_markdown_name(path) && live_below(roots_, candidates_of(root_, path));
}

std::string_view ineligibility_reason(std::string_view text) {
  if (text.find("restricted") != std::string_view::npos) return "restricted";
  if (text.find("symbolic link") != std::string_view::npos || text.find("outside corpus") != std::string_view::npos)
    return "unsafe-path";
  if (text.find("frontmatter") != std::string_view::npos || text.find("YAML") != std::string_view::npos)
    return "invalid-frontmatter";
  if (text.find("changed during read") != std::string_view::npos) return "unstable-source";
  return "unreadable-or-invalid";
}

std::vector<fs::path> system_path_aliases(const fs::path& path) { return {path}; }

std::vector<std::string> source_provenance_tokens(const fs::path& note, const fs::path& meetings) {
  const fs::path root = absolute_root(meetings);
  return tokens_below(candidates(root), note, candidates_of(root, note));
}

std::optional<std::string> EligibleSourceReader::latest_v2_provenance(const fs::path& note) const {
  return last_v2(tokens_below(roots_, note, candidates_of(root_, note)));
}

std::optional<std::string> EligibleSourceReader::latest_v2_provenance(const EligibleSource& source) const {
  return last_v2(tokens_below(roots_, source.path, system_path_aliases(source.path)));
}

}  // namespace orvane::knowledge_ingest
