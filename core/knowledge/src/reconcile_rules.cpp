#include "orvane/knowledge/reconcile_rules.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <optional>

#include "orvane/base/io_error.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/knowledge/capture.hpp"
#include "orvane/knowledge/object_replacement.hpp"

namespace orvane::knowledge {

namespace fs = std::filesystem;

bool is_recorded(const SourceRecords& records, std::string_view source, std::string_view key) {
  const auto found = records.find(std::string(source));
  return found != records.end() && found->second.contains(std::string(key));
}

FactClass classify_para_item_targeted(const SourceRecords& records, const SourceSet& retire, std::string_view source,
                                      std::string_view key) {
  if (!retire.contains(std::string(source))) return FactClass::Keep;
  return is_recorded(records, source, key) ? FactClass::Retract : FactClass::Unproven;
}

FactClass classify_para_item_eligible(const SourceRecords& records, const SourceSet& eligible, std::string_view source,
                                      std::string_view key) {
  const bool recorded = is_recorded(records, source, key);
  if (eligible.contains(std::string(source))) return recorded ? FactClass::Keep : FactClass::Unproven;
  return recorded ? FactClass::Retract : FactClass::Unproven;
}

FactClass classify_inactive_para_item(const SourceRecords& records, const SourceSet&, std::string_view source,
                                      std::string_view key) {
  return is_recorded(records, source, key) ? FactClass::Retract : FactClass::Unproven;
}

FactClassifier active_classifier(ReconcileMode mode) {
  return mode == ReconcileMode::Targeted ? classify_para_item_targeted : classify_para_item_eligible;
}

bool is_person_directory(const fs::path& path, const fs::path& people) {
  if (path.parent_path() != people) return false;
  const std::string& name = path.filename().native();
  return !name.empty() && name != "." && name != ".." && base::text::valid_utf8(name) &&
         !name.starts_with(".orvane-person-");
}

bool has_markdown_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "md";
}

std::expected<void, KnowledgeError> restrict_to_owner(const fs::path& directory) {
  while (::chmod(directory.c_str(), 0700) != 0)
    if (errno != EINTR) return knowledge_error(IoError::last_os_error().text());
  return {};
}

std::expected<void, KnowledgeError> retire_object_privately(const config::Config& config, const fs::path& object) {
  auto recorded = write_preservation_record(config, object);
  if (!recorded) return std::unexpected(recorded.error());
  return preserve_and_replace_object(config, object, *recorded, std::nullopt);
}

}  // namespace orvane::knowledge
