#include "orvane/graph_projection/graph_worker.hpp"

#include <dlfcn.h>
#include <fmt/core.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <system_error>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/graph_projection/bounded_projection.hpp"
#include "orvane/platform/speech_transport.hpp"
#include "orvane/platform/user.hpp"
#include "orvane/xpc_transport/transport.hpp"
#include "graph_worker_seam.hpp"

namespace orvane::graph_projection::graph_worker {

namespace fs = std::filesystem;

namespace {


constexpr std::string_view untrusted_signature = "the current process signing authority could not be established";
constexpr std::uint64_t worker_response_budget = 33'554'432;
constexpr std::string_view acceptance_revision = "pellum-graph-transport-acceptance-v1";

// The release build writes the signed worker's hash after the marker; 40 zeros is no pin.
constexpr char pin_text[] = "ORVANE_GRAPH_WORKER_CDHASH_V1=0000000000000000000000000000000000000000";
constexpr std::size_t pin_marker_size = 30;

const xpc_transport::ClientSpec graph_client{
    .label = "policy graph",
    .service_name = worker_service_name,
    .bundle_path_name = "graph worker authority bundle path",
    .unsealed = "the application bundle did not seal the graph worker authority",
    .busy = "policy graph XPC service is busy with another projection",
    .input_budget = stream_byte_budget,
    .response_budget = worker_response_budget,
    .min_response_bytes = 0,
    .validate_bundle = &orvane_validate_graph_authority_bundle,
};

std::mutex installed_lock;
std::optional<WorkerAuthority> installed;

// 40 lower-case hexadecimal digits, not all zero.
std::optional<xpc_transport::CodeHash> parse_code_hash(std::string_view text) {
  if (text.size() != 40 || text == std::string(40, '0')) return std::nullopt;
  xpc_transport::CodeHash hash{};
  for (std::size_t i = 0; i < 40; ++i) {
    const char c = text[i];
    int v = 0;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else return std::nullopt;
    hash[i / 2] = static_cast<std::uint8_t>(hash[i / 2] << 4 | v);
  }
  return hash;
}

// The extension is the text after the last dot, when that dot is not the first character.
bool is_xpc_bundle_name(const fs::path& bundle) {
  const std::string name = bundle.filename().string();
  const auto dot = name.rfind('.');
  return name != ".." && dot != std::string::npos && dot != 0 && name.substr(dot + 1) == "xpc";
}

constexpr std::string_view inputs_changed = "policy graph inputs changed before publication";

// The whole texts of the sources the capture kept as excerpts, read again from their
// notes as each is framed and proven by digest to be the captured bytes: a note changed
// or gone since is refused (and marked in `changed`), never sent in place of the capture.
std::expected<CompleteSource, GraphError> captured_texts(CapturedProjectionInputs& inputs,
                                                         std::shared_ptr<std::atomic<bool>> changed) {
  std::map<std::string, fs::path, std::less<>> notes;
  for (const CapturedSource& source : inputs.sources) {
    if (!source.excerpt) continue;
    const auto own = inputs.identifier_map.find(source.path.native());
    if (own == inputs.identifier_map.end()) return worker_error("policy graph source had no note to read");
    notes.emplace(own->first, own->second);
  }
  if (notes.empty()) return CompleteSource{};
  auto pass = begin_pass(inputs.passes);
  if (!pass) return std::unexpected(pass.error());
  return [notes = std::move(notes), root = inputs.corpus_root, pass = std::move(*pass),
          changed = std::move(changed)](FramedSource& source) -> std::expected<void, GraphError> {
    const auto own = notes.find(source.identifier);
    if (own == notes.end()) return {};  // sent as captured
    auto note = note::markdown::read_bounded_candidate(own->second, root, pass);
    if (!note || note->sha256 != source.content_sha256) {
      changed->store(true);
      return worker_error(std::string(inputs_changed));
    }
    if (!pass.admit(0, 0, note->text.size())) return worker_error("graph corpus resource budget or deadline exceeded");
    source.content = std::move(note->text);
    return {};
  };
}

std::string json_bytes(std::span<const std::uint8_t> bytes) {
  std::string out = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) out += fmt::format("{}{}", i ? "," : "", bytes[i]);
  return out + "]";
}

std::expected<std::string, GraphError> vocabulary_document(const CorrectionInputs& corrections) {
  try {
    nlohmann::ordered_json people = nlohmann::ordered_json::array();
    for (const auto& person : corrections.people)
      people.push_back({{"slug", person.slug}, {"label", person.label}, {"aliases", person.aliases}});
    nlohmann::ordered_json doc = {{"correction_revision", corrections.correction_revision}, {"people", people}};
    return doc.dump();
  } catch (const nlohmann::json::exception&) {
    return worker_error("policy graph vocabulary could not be encoded");
  }
}

std::chrono::nanoseconds time_left(const ProjectionDeadline& deadline) {
  const auto left = deadline.at - deadline.clock();
  return std::clamp<std::chrono::nanoseconds>(left, std::chrono::nanoseconds::zero(), worker_wall_clock_cap);
}

// The checks of one people list and the topics of each person.
bool people_within(const std::vector<graph::PersonSummary>& people, std::uint64_t limit) {
  return people.size() <= std::min<std::uint64_t>(limit, response_list_budget) &&
         std::ranges::all_of(people, [](const auto& p) { return p.top_topics.size() <= response_list_budget; });
}

bool stats_within(const graph::GraphStats& stats) {
  return stats.alias_suggestions.size() <= response_list_budget &&
         stats.alias_clusters.size() <= response_list_budget &&
         std::ranges::all_of(stats.alias_clusters, [](const auto& c) {
           return c.members.size() <= response_list_budget && c.slugs.size() == c.members.size();
         });
}

bool within(std::size_t size, std::uint64_t limit) { return size <= std::min<std::uint64_t>(limit, response_list_budget); }

bool shape_holds(const PolicyProjectionRequest& request, const graph::PolicyProjectionResponse& response) {
  if (response.operation != request.operation()) return false;
  const auto& v = response.value;
  return std::visit(
      [&](const auto& r) -> bool {
        using R = std::decay_t<decltype(r)>;
        using Q = PolicyProjectionRequest;
        if constexpr (std::is_same_v<R, Q::RebuildStats>) {
          const auto* stats = std::get_if<graph::GraphStats>(&v);
          return stats && stats_within(*stats);
        } else if constexpr (std::is_same_v<R, Q::People>) {
          const auto* p = std::get_if<graph::PolicyPeopleProjection>(&v);
          return p && people_within(p->people, r.limit) && within(p->commitments.size(), r.limit) &&
                 (r.include_commitments || p->commitments.empty()) && p->stats.has_value() == r.include_stats &&
                 (!p->stats || stats_within(*p->stats));
        } else if constexpr (std::is_same_v<R, Q::RelationshipMap> || std::is_same_v<R, Q::LosingTouch>) {
          const auto* p = std::get_if<std::vector<graph::PersonSummary>>(&v);
          return p && people_within(*p, r.limit);
        } else if constexpr (std::is_same_v<R, Q::RelationshipContext>) {
          const auto* c = std::get_if<graph::RelationshipContext>(&v);
          return c && people_within(c->people, r.limit) && within(c->commitments.size(), r.limit);
        } else if constexpr (std::is_same_v<R, Q::PersonProfile>) {
          const auto* p = std::get_if<graph::PolicyPersonProfile>(&v);
          return p && p->recent_meetings.size() <= response_list_budget &&
                 p->open_intents.size() <= response_list_budget &&
                 p->recent_decisions.size() <= response_list_budget && p->top_topics.size() <= response_list_budget;
        } else if constexpr (std::is_same_v<R, Q::Commitments>) {
          const auto* c = std::get_if<std::vector<graph::Commitment>>(&v);
          return c && within(c->size(), r.limit);
        } else {
          const auto* phrases = std::get_if<std::vector<std::string>>(&v);
          return phrases && within(phrases->size(), r.limit);
        }
      },
      request.value);
}

// Receipt, the answer's budgets and envelope, the binding, then the shape.
std::expected<graph::PolicyProjectionResponse, GraphError> accept(std::string_view bytes, const EncodedRequest& encoded,
                                                            const PolicyProjectionRequest& request,
                                                            const graph::graph_worker::AcceptanceTexts& texts) {
  auto digest = read_manifest_receipt(*encoded.receipt);
  if (!digest) return std::unexpected(digest.error());
  auto response = graph::graph_worker::accept_answer(bytes, encoded.nonce, *digest, texts);
  if (!response) return worker_error(response.error().text());
  if (auto shaped = decode_response(request, *response); !shaped) return std::unexpected(shaped.error());
  return std::move(*response);
}

}  // namespace

std::string_view compiled_worker_pin() { return std::string_view(pin_text).substr(pin_marker_size); }

namespace seam {

TransportFacts platform_facts() {
  TransportFacts facts;
  std::error_code ec;
  if (auto exe = fs::read_symlink("/proc/self/exe", ec); !ec) facts.executable = exe;
  facts.trust = orvane_current_process_is_trusted_distribution();
  facts.peer_requirement_call = ::dlsym(RTLD_DEFAULT, "xpc_connection_set_peer_code_signing_requirement") != nullptr;
  return facts;
}

std::expected<ProjectionTransport, GraphError> choose_transport(const TransportFacts& facts) {
  if (!facts.executable) return worker_error("policy graph executable identity was unavailable");
  const fs::path parent = facts.executable->parent_path();
  if (parent.empty() || parent == *facts.executable) return worker_error("policy graph executable package was invalid");
  // The executable lies one folder below the application's Contents.
  const fs::path above = parent.parent_path();
  const std::optional<fs::path> contents =
      above.filename() == "Contents" ? std::optional(above) : std::optional<fs::path>();
  if (facts.trust != 0 && facts.trust != 1) return worker_error(std::string(untrusted_signature));
  if (!contents || !facts.peer_requirement_call || facts.trust == 0) return InProcess{};
  {
    std::lock_guard guard(installed_lock);
    if (installed) return Xpc{*installed};
  }
  const fs::path bundle = *contents / "XPCServices" / "com.pellum.graph-worker.xpc";
  std::error_code ec;
  if (!fs::is_directory(bundle, ec)) return worker_error("policy graph XPC service is unavailable in this app installation");
  auto authority = locate_worker_executable(bundle, facts.trust, compiled_worker_pin());
  if (!authority) return std::unexpected(authority.error());
  return Xpc{std::move(*authority)};
}

std::expected<WorkerAuthority, GraphError> locate_worker_executable(const fs::path& bundle, std::int32_t trust,
                                                                    std::string_view pin) {
  if (trust == 0) return worker_error("policy graph worker authority requires a trusted Pellum app");
  if (trust != 1) return worker_error(std::string(untrusted_signature));
  if (!is_xpc_bundle_name(bundle)) return worker_error("policy graph worker authority was not an XPC service");
  std::error_code ec;
  if (!fs::is_regular_file(bundle / "Contents" / "MacOS" / "pellum-graph-worker", ec))
    return worker_error("policy graph XPC executable was unavailable");
  const fs::path services = bundle.parent_path(), contents = services.parent_path();
  if (services.filename() != "XPCServices" || contents.filename() != "Contents" ||
      contents.parent_path() == contents || contents.parent_path().empty())
    return worker_error("policy graph XPC service was not inside an application");
  auto manifest = base::util::read_file(contents / "Resources" / "pellum-graph-worker.cdhash", 4096);
  if (!manifest) return worker_error("policy graph helper integrity manifest was unavailable");
  const auto hash = manifest->ends_with('\n')
                        ? parse_code_hash(std::string_view(*manifest).substr(0, manifest->size() - 1))
                        : std::nullopt;
  if (!hash) return worker_error("policy graph helper integrity manifest was malformed");
  const auto pinned = parse_code_hash(pin);
  if (!pinned) return worker_error("policy graph helper executable authority was unavailable");
  if (*pinned != *hash) return worker_error("policy graph helper authority did not match this application");
  return WorkerAuthority{bundle, *hash, true};
}

std::expected<void, GraphError> install(const fs::path& bundle, std::int32_t trust, std::string_view pin) {
  const bool plain = bundle.is_absolute() && std::ranges::none_of(bundle, [](const fs::path& part) {
                       return part == "." || part == "..";
                     });
  if (!plain) return worker_error("policy graph worker executable path was invalid");
  if (trust == 0) return {};  // an untrusted build never pins a worker
  if (trust != 1) return worker_error(std::string(untrusted_signature));
  auto authority = locate_worker_executable(bundle, trust, pin);
  if (!authority) return std::unexpected(authority.error());
  std::lock_guard guard(installed_lock);
  if (installed) return worker_error("policy graph worker executable was already installed");
  installed = std::move(*authority);
  return {};
}

std::expected<graph::PolicyProjectionResponse, GraphError> project_through_worker(const WorkerAuthority& authority,
                                                                           const PolicyProjectionRequest& request,
                                                                           CapturedProjectionInputs& inputs,
                                                                           std::chrono::nanoseconds wall_clock,
                                                                           xpc_transport::ServiceHost& host) {
  auto encoded = encode_request(request, inputs);
  if (!encoded) return std::unexpected(encoded.error());
  auto bytes = xpc_project(authority, *encoded->reader, worker_response_budget, wall_clock, host);
  if (!bytes && encoded->source_changed->load()) return worker_error(std::string(inputs_changed));
  if (!bytes) {
    spdlog::warn("policy graph worker session failed: {}", bytes.error().text());
    return worker_error("policy graph worker could not be supervised");
  }
  return accept(*bytes, *encoded, request, graph::graph_worker::projection_texts);
}

std::expected<void, GraphError> accept_through_worker(const WorkerAuthority& authority,
                                                      xpc_transport::ServiceHost& host) {
  CapturedProjectionInputs synthetic;
  synthetic.corrections.correction_revision = std::string(acceptance_revision);
  const PolicyProjectionRequest request{PolicyProjectionRequest::RelationshipMap{5}};
  auto encoded = encode_request(request, synthetic);
  if (!encoded) return std::unexpected(encoded.error());
  auto bytes = xpc_project(authority, *encoded->reader, worker_response_budget, worker_wall_clock_cap, host);
  if (!bytes) return std::unexpected(bytes.error());
  auto response = accept(*bytes, *encoded, request, graph::graph_worker::transport_acceptance_texts);
  if (!response) return std::unexpected(response.error());
  if (auto synthetic_answer = graph::graph_worker::check_synthetic_projection(*response); !synthetic_answer)
    return worker_error(synthetic_answer.error().text());
  return {};
}

xpc_transport::ClientGate& client_gate() {
  static xpc_transport::ClientGate gate;
  return gate;
}

}  // namespace seam

std::expected<ProjectionTransport, GraphError> choose_transport() {
  return seam::choose_transport(seam::platform_facts());
}

std::expected<WorkerAuthority, GraphError> locate_worker_executable(const fs::path& bundle) {
  return seam::locate_worker_executable(bundle, orvane_current_process_is_trusted_distribution(),
                                        compiled_worker_pin());
}

std::expected<void, GraphError> install_policy_projection_worker_executable(const fs::path& bundle) {
  return seam::install(bundle, orvane_current_process_is_trusted_distribution(), compiled_worker_pin());
}

std::expected<EncodedRequest, GraphError> encode_request(const PolicyProjectionRequest& request,
                                                         CapturedProjectionInputs& inputs) {
  if (inputs.sources.size() > worker_source_budget) return worker_error("policy graph source count exceeded its budget");
  EncodedRequest encoded;
  if (!platform::fill_random(std::as_writable_bytes(std::span(encoded.nonce))))
    return worker_error("policy graph request nonce could not be generated");
  std::string request_doc = fmt::format(R"({{"schema_version":{},"request_nonce":{},"request":{}}})",
                                        graph::graph_worker::response_schema_version, json_bytes(encoded.nonce), request.write_json());
  if (request_doc.size() > request_document_budget) return worker_error("policy graph request exceeded its byte budget");
  auto vocabulary = vocabulary_document(inputs.corrections);
  if (!vocabulary) return std::unexpected(vocabulary.error());
  if (vocabulary->size() > vocabulary_document_budget)
    return worker_error("policy graph vocabulary exceeded its byte budget");

  auto complete = captured_texts(inputs, encoded.source_changed);
  if (!complete) return std::unexpected(complete.error());
  std::vector<FramedSource> sources;
  sources.reserve(inputs.sources.size());
  for (auto& source : inputs.sources)
    sources.push_back({std::move(source.path).native(), source.excerpt ? std::string() : std::move(source.content),
                       source.content_sha256, std::move(source.speaker_corrections)});
  inputs.sources.clear();
  encoded.receipt = std::make_shared<ManifestReceipt>();
  encoded.reader = std::make_unique<FramedSnapshotReader>(std::move(sources), encoded.receipt, std::move(*complete));
  if (auto pushed = push_frame(*encoded.reader, FrameKind::Request, std::move(request_doc)); !pushed)
    return std::unexpected(pushed.error());
  if (auto pushed = push_frame(*encoded.reader, FrameKind::Vocabulary, std::move(*vocabulary)); !pushed)
    return std::unexpected(pushed.error());
  return encoded;
}

std::expected<std::string, GraphError> xpc_project(const WorkerAuthority& authority, FramedSnapshotReader& input,
                                                   std::uint64_t response_budget, std::chrono::nanoseconds wall_clock,
                                                   xpc_transport::ServiceHost& host) {
  if (wall_clock <= std::chrono::nanoseconds::zero()) return worker_error("policy graph XPC wall-clock budget must be positive");
  auto& gate = seam::client_gate();
  if (gate.restart_required.load())
    return worker_error("policy graph XPC transport requires an application restart after an unconfirmed service exit");
  xpc_transport::ClientSpec spec = graph_client;
  spec.response_budget = response_budget;
  const xpc_transport::ServiceAuthority service{authority.bundle_path, authority.code_hash, authority.require_team};
  const xpc_transport::InputReader reader = [&input](std::span<char> out) { return input.read(out); };
  auto answer = xpc_transport::run_client_session(spec, gate, service, reader, wall_clock, host);
  if (!answer) return worker_error(answer.error().text());
  return std::move(*answer);
}

std::expected<void, GraphError> decode_response(const PolicyProjectionRequest& request,
                                                const graph::PolicyProjectionResponse& response) {
  if (!shape_holds(request, response)) return worker_error("policy graph worker returned an invalid response");
  return {};
}

std::expected<void, GraphError> restore_source_paths(
    graph::PolicyProjectionResponse& response, const std::map<std::string, fs::path, std::less<>>& identifiers) {
  auto* profile = std::get_if<graph::PolicyPersonProfile>(&response.value);
  if (profile == nullptr) return {};
  // Keys compare as paths, component by component.
  std::map<fs::path, const fs::path*> by_path;
  for (const auto& [id, path] : identifiers) by_path.emplace(fs::path(id), &path);
  const auto restore = [&](auto& path) -> bool {
    auto it = by_path.find(fs::path(path));
    if (it == by_path.end()) return false;
    path = it->second->native();
    return true;
  };
  const auto unknown = [] { return worker_error("graph worker returned an unknown source identifier"); };
  for (auto& m : profile->recent_meetings)
    if (!restore(m.path)) return unknown();
  for (auto& i : profile->open_intents)
    if (!restore(i.path)) return unknown();
  for (auto& d : profile->recent_decisions)
    if (!restore(d.path)) return unknown();
  return {};
}

std::expected<void, GraphError> run_signed_transport_acceptance() {
  const std::int32_t trust = orvane_current_process_is_trusted_distribution();
  if (trust == 0) return worker_error("graph transport acceptance requires a trusted signed app");
  if (trust != 1) return worker_error(std::string(untrusted_signature));
  auto transport = choose_transport();
  if (!transport) return std::unexpected(transport.error());
  const auto* xpc = std::get_if<Xpc>(&*transport);
  if (xpc == nullptr) return worker_error("graph transport acceptance requires authenticated XPC; fallback is not accepted");
  return seam::accept_through_worker(xpc->authority, xpc_transport::platform_host());
}

std::expected<graph::PolicyProjectionResponse, GraphError> run_policy_projection_worker(
    const config::Config& config, const PolicyProjectionRequest& request) {
  auto inputs = capture_projection_inputs(config.output_dir);
  // The reason is the user's to act on (a watch limit to raise, a folder that went away).
  if (!inputs) return worker_error("policy graph inputs could not be captured: " + inputs.error().text());
  const auto wall_clock = time_left(inputs->passes.deadline);
  if (wall_clock <= std::chrono::nanoseconds::zero()) return worker_error("policy graph operation exceeded its wall-clock budget");
  auto transport = choose_transport();
  if (!transport) return std::unexpected(transport.error());

  std::expected<graph::PolicyProjectionResponse, GraphError> response = worker_error(std::string());
  if (const auto* xpc = std::get_if<Xpc>(&*transport)) {
    response = seam::project_through_worker(xpc->authority, request, *inputs, wall_clock, xpc_transport::platform_host());
  } else {
    // The captured revision stays with the inputs: the check before publication compares it.
    auto answered = run_bounded_projection(std::exchange(inputs->sources, {}), inputs->corrections.people,
                                           inputs->corrections.correction_revision, request);
    if (answered) {
      response = std::move(*answered);
    } else {
      spdlog::debug("policy graph projection failed: {}", answered.error().text());
      response = worker_error("policy graph projection failed closed");
    }
  }
  if (!response) return response;
  const auto identifiers = std::exchange(inputs->identifier_map, {});
  if (auto verified = verify_inputs_unchanged(std::move(*inputs)); !verified) {
    spdlog::debug("policy graph inputs were not shown unchanged: {}", verified.error().text());
    return worker_error(std::string(inputs_changed));
  }
  if (auto restored = restore_source_paths(*response, identifiers); !restored)
    return worker_error("policy graph worker returned an unknown source");
  return response;
}

}  // namespace orvane::graph_projection::graph_worker
