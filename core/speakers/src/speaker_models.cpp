// The speaker models' plan and the rule for their sources.
#include "orvane/speakers/speaker_models.hpp"

#include <algorithm>
#include <array>

#include "orvane/base/text/ascii.hpp"
#include "orvane/http/url.hpp"
#include "orvane/speakers/diarize_models.hpp"

namespace orvane::speakers::speaker_setup {

namespace {

// The code host and its two download hosts, the model repository and its large-file CDN.
constexpr std::array<std::string_view, 5> model_hosts = {"github.com", "objects.githubusercontent.com",
                                                         "release-assets.githubusercontent.com", "huggingface.co",
                                                         "cdn-lfs.huggingface.co"};
// The repository's file CDN serves from subdomains of its short domain.
constexpr std::string_view file_cdn_domain = ".hf.co";

PinnedModelFile planned_file(std::string_view file_name, const SpeakerModelCatalogue& catalogue) {
  if (const PinnedModelFile* pinned = catalogue.find(file_name)) return *pinned;
  return {std::string(file_name), "", ""};
}

}  // namespace

const PinnedModelFile* SpeakerModelCatalogue::find(std::string_view file_name) const {
  const auto at = std::ranges::find(files, file_name, &PinnedModelFile::file_name);
  return at == files.end() ? nullptr : &*at;
}

SpeakerModelPlan speaker_model_plan(const config::DiarizationConfig& config, const SpeakerModelCatalogue& catalogue) {
  return SpeakerModelPlan{config.model,
                          config.embedding_model,
                          config.model_path,
                          config.engine,
                          {planned_file(diarize::segmentation_model_for_config(config).file_name, catalogue),
                           planned_file(diarize::embedding_model_for_config(config).file_name, catalogue)}};
}

bool is_allowed_model_url(std::string_view url) {
  const auto parts = http::parse_url(url);
  if (!parts || parts->scheme != "https" || parts->user || parts->password) return false;
  if (parts->port && *parts->port != "443") return false;
  if (!parts->host) return false;
  const std::string host = base::text::ascii_lower(*parts->host);
  if (std::ranges::find(model_hosts, host) != model_hosts.end()) return true;
  return host.size() > file_cdn_domain.size() && host.ends_with(file_cdn_domain);
}

}  // namespace orvane::speakers::speaker_setup
