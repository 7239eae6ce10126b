#include "orvane/jobs/consent.hpp"

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/base/util/shared_file.hpp"

namespace orvane::jobs::consent {

namespace fs = std::filesystem;
using json::Write;

const json::Record<ConsentSidecar>& ConsentSidecar::json_record() {
  static const json::Record<ConsentSidecar> r{
      "ConsentSidecar",
      {
          json::optional_defaulted("basis", &ConsentSidecar::basis, Write::unless_empty),
          json::optional_defaulted("notice", &ConsentSidecar::notice, Write::unless_empty),
      }};
  return r;
}

json::Read<ConsentSidecar> read_consent_sidecar(std::string_view text) { return json::read<ConsentSidecar>(text); }

std::optional<ConsentSidecar> load_consent(const fs::path& data_dir) {
  auto text = base::util::shared_file::read(data_dir / consent_file, 64 * 1024);
  if (!text || !*text) return std::nullopt;
  auto consent = read_consent_sidecar(**text);
  if (!consent) return std::nullopt;
  if (consent->notice) {
    const std::string_view trimmed = base::text::trim_white_space(*consent->notice);
    consent->notice = trimmed.empty() ? std::nullopt : std::optional<std::string>(trimmed);
  }
  return std::move(*consent);
}

std::optional<ConsentSidecar> load_consent() { return load_consent(base::data_dir()); }

std::expected<void, IoError> save_consent(const fs::path& data_dir, const ConsentSidecar& consent) {
  ConsentSidecar stored = consent;
  if (stored.notice) {
    const std::string_view trimmed = base::text::trim_white_space(*stored.notice);
    stored.notice = trimmed.empty() ? std::nullopt : std::optional<std::string>(trimmed);
  }
  if (auto made = base::util::make_dirs(data_dir, 0700); !made) return made;
  return base::util::shared_file::replace(data_dir / consent_file, json::dump(json::write(stored), true));
}

std::expected<void, IoError> save_consent(const ConsentSidecar& consent) {
  return save_consent(base::data_dir(), consent);
}

std::expected<void, IoError> clear_consent(const fs::path& data_dir) {
  return base::util::shared_file::remove(data_dir / consent_file);
}

std::expected<void, IoError> clear_consent() { return clear_consent(base::data_dir()); }

}  // namespace orvane::jobs::consent
