// The graph worker client: the transport choice and the worker's proof of identity,
// the worker road against the fake service (binding and shape of an answer, the
// self-test's exchange), the restoring of source paths, and on Linux the in-process
// answer and the refusals made without contacting anything.
#include "orvane/graph_projection/graph_worker.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "orvane/base/json/nlohmann.hpp"
#include "graph_worker_seam.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/forked.hpp"
#include "orvane/test_support/xpc_fake_service.hpp"

namespace graph_worker_test {

namespace fs = std::filesystem;
using namespace orvane::graph_projection;
namespace graph = orvane::graph;
using namespace orvane::graph_projection::graph_worker;
using orvane::test_support::FakeXpcService;
using orvane::test_support::TempDir;
using orvane::test_support::write_text;
using Request = PolicyProjectionRequest;

const std::string hash = "0123456789abcdef0123456789abcdef01234567";

// An application folder with the embedded worker and its manifest.
struct App {
  TempDir dir;
  fs::path contents = dir / "Pellum.app" / "Contents";
  fs::path executable = contents / "MacOS" / "Pellum";
  fs::path bundle = contents / "XPCServices" / "com.pellum.graph-worker.xpc";
  fs::path manifest = contents / "Resources" / "pellum-graph-worker.cdhash";
  App() {
    fs::create_directories(bundle / "Contents" / "MacOS");
    fs::create_directories(contents / "Resources");
    write_text(bundle / "Contents" / "MacOS" / "pellum-graph-worker", "");
    write_text(manifest, hash + "\n");
  }
};

TEST(GraphWorkerIdentity, ManifestAndPin) {
  App app;
  struct Case {
    std::optional<std::string> manifest;
    std::string pin;
    std::string want;
  };
  const Case cases[] = {
      {hash + "\n", hash, "ok"},
      {hash, hash, "policy graph helper integrity manifest was malformed"},
      {"0123456789ABCDEF0123456789abcdef01234567\n", hash, "policy graph helper integrity manifest was malformed"},
      {std::string(40, '0') + "\n", hash, "policy graph helper integrity manifest was malformed"},
      {hash + "\n\n", hash, "policy graph helper integrity manifest was malformed"},
      {hash + "\n", std::string(40, '0'), "policy graph helper executable authority was unavailable"},
      {hash + "\n", "1123456789abcdef0123456789abcdef01234567",
       "policy graph helper authority did not match this application"},
      {std::nullopt, hash, "policy graph helper integrity manifest was unavailable"},
  };
  for (const auto& c : cases) {
    fs::remove(app.manifest);
    if (c.manifest) write_text(app.manifest, *c.manifest);
    auto got = seam::locate_worker_executable(app.bundle, 1, c.pin);
    EXPECT_EQ(got ? "ok" : got.error().text(), c.want) << c.manifest.value_or("(none)");
    if (got) {
      EXPECT_EQ(got->bundle_path, app.bundle);
      EXPECT_EQ(got->code_hash[0], 0x01);
      EXPECT_EQ(got->code_hash[19], 0x67);
      EXPECT_TRUE(got->require_team);
    }
  }
  EXPECT_EQ(seam::locate_worker_executable(app.bundle, 0, hash).error().text(),
            "policy graph worker authority requires a trusted Pellum app");
  EXPECT_EQ(seam::locate_worker_executable(app.bundle, -1, hash).error().text(),
            "the current process signing authority could not be established");
  for (const fs::path& not_xpc : {app.contents / "XPCServices" / "worker", app.contents / "XPCServices" / ".xpc",
                                  app.contents / "XPCServices" / "w.XPC"})
    EXPECT_EQ(seam::locate_worker_executable(not_xpc, 1, hash).error().text(),
              "policy graph worker authority was not an XPC service")
        << not_xpc;
  EXPECT_EQ(seam::locate_worker_executable(app.dir / "other.xpc", 1, hash).error().text(),
            "policy graph XPC executable was unavailable");
  const fs::path loose = app.dir / "loose.xpc";
  fs::create_directories(loose / "Contents" / "MacOS");
  write_text(loose / "Contents" / "MacOS" / "pellum-graph-worker", "");
  EXPECT_EQ(seam::locate_worker_executable(loose, 1, hash).error().text(),
            "policy graph XPC service was not inside an application");
  EXPECT_EQ(compiled_worker_pin(), std::string(40, '0'));
}

TEST(GraphWorkerTransport, TheChoice) {
  App app;
  App bare;
  fs::remove_all(bare.contents / "XPCServices");
  struct Case {
    const char* name;
    std::string executable;  // empty: unavailable
    std::int32_t trust;
    bool requirement_call;
    std::string want;  // "in process", "xpc" or the error
  };
  const Case cases[] = {
      {"outside an application bundle", "/usr/bin/pellum", 1, true, "in process"},
      {"an untrusted build", app.executable, 0, true, "in process"},
      {"no peer requirement call", app.executable, 1, false, "in process"},
      {"trusted, no embedded service", bare.executable, 1, true,
       "policy graph XPC service is unavailable in this app installation"},
      {"trusted, embedded service, no pin in this build", app.executable, 1, true,
       "policy graph helper executable authority was unavailable"},
      {"unknown trust", app.executable, -1, true, "the current process signing authority could not be established"},
      {"no executable", "", 1, true, "policy graph executable identity was unavailable"},
      {"no parent", "pellum", 1, true, "policy graph executable package was invalid"},
  };
  for (const auto& c : cases) {
    seam::TransportFacts facts{std::nullopt, c.trust, c.requirement_call};
    if (!c.executable.empty()) facts.executable = c.executable;
    auto got = seam::choose_transport(facts);
    const std::string name = !got ? got.error().text() : std::holds_alternative<InProcess>(*got) ? "in process" : "xpc";
    EXPECT_EQ(name, c.want) << c.name;
  }
}

TEST(GraphWorkerTransport, OnLinuxEveryProjectionRunsInProcess) {
  auto chosen = choose_transport();
  ASSERT_TRUE(chosen) << chosen.error().text();
  EXPECT_TRUE(std::holds_alternative<InProcess>(*chosen));
  EXPECT_TRUE(install_policy_projection_worker_executable("/opt/Pellum.app/Contents/XPCServices/com.pellum.graph-worker.xpc"));
  for (const char* bad : {"relative/com.pellum.graph-worker.xpc", "/opt/./w.xpc", "/opt/../w.xpc"})
    EXPECT_EQ(install_policy_projection_worker_executable(bad).error().text(),
              "policy graph worker executable path was invalid")
        << bad;
  EXPECT_EQ(run_signed_transport_acceptance().error().text(), "graph transport acceptance requires a trusted signed app");
}

// The installed cell is process-wide and written once: in a child of its own.
TEST(GraphWorkerTransport, AnInstalledAuthorityIsUsedAndWrittenOnce) {
  App app;
  orvane::test_support::ForkedChild child([&] {
    if (!seam::install(app.bundle, 1, hash)) return 1;
    auto again = seam::install(app.bundle, 1, hash);
    if (again || again.error().text() != "policy graph worker executable was already installed") return 2;
    auto chosen = seam::choose_transport({app.executable, 1, true});
    if (!chosen || !std::holds_alternative<Xpc>(*chosen)) return 3;
    return std::get<Xpc>(*chosen).authority.bundle_path == app.bundle ? 0 : 4;
  });
  EXPECT_EQ(child.wait(), 0);
}

// ---- The worker road against the fake service ------------------------------------

graph::graph_worker::Digest sha256(std::string_view bytes) {
  graph::graph_worker::Digest out{};
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), out.data(), &size, EVP_sha256(), nullptr);
  return out;
}

// What a worker reads of the stream.
struct Received {
  nlohmann::ordered_json request;
  std::string vocabulary;  // as sent
  std::vector<std::string> source_ids;
  std::vector<std::string> source_contents;  // each with the digest it came with, as "ok" or "other"
  graph::graph_worker::Digest digest{};
};

Received parse_stream(const std::string& bytes) {
  Received r;
  EXPECT_EQ(bytes.substr(0, 8), std::string("OGRPHV2\0", 8));
  std::size_t at = 8;
  std::string hashed;
  while (at + 12 <= bytes.size()) {
    const auto kind = static_cast<std::uint8_t>(bytes[at]);
    std::uint64_t length = 0;
    for (int i = 0; i < 8; ++i) length |= std::uint64_t(static_cast<unsigned char>(bytes[at + 4 + i])) << (8 * i);
    const std::string payload = bytes.substr(at + 12, length);
    if (kind != 255) hashed += bytes.substr(at, 12 + length);
    if (kind == 1) r.request = nlohmann::ordered_json::parse(payload);
    if (kind == 2) r.vocabulary = payload;
    if (kind == 3) {
      std::uint32_t id = 0;
      for (int i = 0; i < 4; ++i) id |= std::uint32_t(static_cast<unsigned char>(payload[i])) << (8 * i);
      r.source_ids.push_back(payload.substr(4, id));
      std::uint64_t size = 0;
      for (int i = 0; i < 8; ++i) size |= std::uint64_t(static_cast<unsigned char>(payload[4 + id + 32 + i])) << (8 * i);
      const std::string content = payload.substr(4 + id + 32 + 12, size);
      const bool proven = payload.substr(4 + id, 32) == std::string(reinterpret_cast<const char*>(sha256(content).data()), 32);
      r.source_contents.push_back(content + (proven ? " ok" : " other"));
    }
    at += 12 + length;
  }
  r.digest = sha256(hashed);
  return r;
}

std::string json_array(std::span<const std::uint8_t> bytes) {
  std::string out = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) out += (i ? "," : "") + std::to_string(bytes[i]);
  return out + "]";
}

// The worker's envelope around `response`, bound as the fields say.
struct Answer {
  std::string response = R"({"operation":"relationship_map","value":[]})";
  int schema = 2;
  bool other_nonce = false;
  bool other_digest = false;
};

std::function<std::string(const std::string&)> worker(Answer answer, std::shared_ptr<Received> seen = nullptr) {
  return [answer, seen](const std::string& received) {
    Received r = parse_stream(received);
    std::vector<std::uint8_t> nonce = r.request["request_nonce"].get<std::vector<std::uint8_t>>();
    if (answer.other_nonce) nonce[0] ^= 1;
    if (answer.other_digest) r.digest[31] ^= 1;
    if (seen) *seen = r;
    return R"({"schema_version":)" + std::to_string(answer.schema) + R"(,"request_nonce":)" + json_array(nonce) +
           R"(,"manifest_sha256":)" + json_array(r.digest) + R"(,"response":)" + answer.response + "}";
  };
}

const WorkerAuthority authority{"/Applications/Pellum.app/Contents/XPCServices/com.pellum.graph-worker.xpc",
                                {0xaa}, true};

CapturedProjectionInputs inputs_with(std::size_t sources) {
  CapturedProjectionInputs inputs;
  inputs.corrections.correction_revision = std::string(64, 'c');
  inputs.corrections.people.push_back({"ana-ruiz", "Ana Ruiz", {"Ana"}});
  for (std::size_t i = 0; i < sources; ++i)
    inputs.sources.push_back({fmt::format("/__orvane_graph_source/tok/{:08}.md", i), "---\ntitle: x\n---\n", {}, {}, nullptr});
  return inputs;
}

std::expected<graph::PolicyProjectionResponse, GraphError> through(FakeXpcService& service, const Request& request,
                                                             CapturedProjectionInputs inputs = inputs_with(2)) {
  return seam::project_through_worker(authority, request, inputs, std::chrono::seconds(20), service);
}

TEST(GraphWorkerRoad, TheStreamTheWorkerReads) {
  FakeXpcService service;
  auto seen = std::make_shared<Received>();
  service.state->answer = worker({}, seen);
  auto got = through(service, Request{Request::RelationshipMap{5}});
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->operation, graph::ProjectionOperation::RelationshipMap);
  EXPECT_EQ(seen->request["schema_version"], 2);
  EXPECT_EQ(seen->request["request_nonce"].size(), 16u);
  EXPECT_EQ(seen->request["request"].dump(), R"({"operation":"relationship_map","limit":5})");
  EXPECT_EQ(seen->vocabulary,
            R"({"correction_revision":")" + std::string(64, 'c') +
                R"(","people":[{"slug":"ana-ruiz","label":"Ana Ruiz","aliases":["Ana"]}]})");
  EXPECT_EQ(seen->source_ids, (std::vector<std::string>{"/__orvane_graph_source/tok/00000000.md",
                                                        "/__orvane_graph_source/tok/00000001.md"}));
  EXPECT_EQ(service.connected_to, "com.pellum.graph-worker");
}

// A capture keeps only each note's excerpt: the worker is sent the whole note, read
// again as it is framed and proven by the captured digest; a note changed since is
// refused, never sent.
TEST(GraphWorkerRoad, CapturedNotesAreSentWholeAsCaptured) {
  TempDir dir;
  const fs::path base = fs::canonical(dir.path());
  orvane::test_support::ScopedEnv home{"ORVANE_HOME", (base / "home").string()};
  fs::create_directories(base / "home");
  fs::create_directories(base / "meetings");
  const std::string a = "---\ntitle: A\ntype: meeting\ndate: 2025-03-04T09:30:00+01:00\n---\n# A\n\n[Ana 0:01] hi\nprose\n";
  const std::string b = "---\ntitle: B\ntype: meeting\ndate: 2025-03-05T09:30:00+01:00\n---\nbody\n";
  write_text(base / "meetings" / "a.md", a);
  write_text(base / "meetings" / "b.md", b);
  for (const bool changed : {false, true}) {
    auto inputs = capture_projection_inputs(base / "meetings");
    ASSERT_TRUE(inputs) << inputs.error().text();
    if (changed) write_text(base / "meetings" / "b.md", b + "later\n");
    FakeXpcService service;
    auto seen = std::make_shared<Received>();
    service.state->answer = worker({}, seen);
    auto got = through(service, Request{Request::RelationshipMap{5}}, std::move(*inputs));
    if (!changed) {
      ASSERT_TRUE(got) << got.error().text();
      std::vector<std::string> sent = seen->source_contents;
      std::ranges::sort(sent);
      EXPECT_EQ(sent, (std::vector<std::string>{a + " ok", b + " ok"}));
    } else {
      EXPECT_EQ(got ? "ok" : got.error().text(), "policy graph inputs changed before publication");
      for (const std::string& content : seen->source_contents) EXPECT_EQ(content.find("later"), std::string::npos);
    }
  }
}

TEST(GraphWorkerRoad, AnAnswerIsBoundToItsRequestAndInput) {
  struct Case {
    const char* name;
    Answer answer;
    std::string want;
  };
  const Case cases[] = {
      {"bound", {}, "ok"},
      {"another nonce", {.other_nonce = true}, "policy graph worker response was not bound to its request"},
      {"another digest", {.other_digest = true}, "policy graph worker response was not bound to its request"},
      {"schema 3", {.schema = 3}, "policy graph worker response was not bound to its request"},
      {"not an envelope", {.response = R"({"operation":"relationship_map"})"},
       "policy graph worker returned an invalid response"},
      {"65 nested arrays", {.response = std::string(65, '[') + std::string(65, ']')},
       "policy graph worker response nesting budget exceeded"},
  };
  for (const auto& c : cases) {
    FakeXpcService service;
    service.state->answer = worker(c.answer);
    auto got = through(service, Request{Request::RelationshipMap{5}});
    EXPECT_EQ(got ? "ok" : got.error().text(), c.want) << c.name;
  }
}

TEST(GraphWorkerRoad, AnAnswerHasTheRequestsShape) {
  const std::string person = R"({"slug":"a","name":"A","meeting_count":1,"last_seen":"2025-01-01","days_since":1,)"
                             R"("open_commitments":0,"top_topics":[],"score":1,"losing_touch":false})";
  const std::string commitment = R"({"text":"t","status":"open","due_date":null,"created_at":"c",)"
                                 R"("commitment_type":"action","meeting_title":"m","meeting_date":"d","person_name":null})";
  const std::string stats = R"({"people_count":0,"meeting_count":0,"commitment_count":0,"topic_count":0,)"
                            R"("alias_suggestions":[],"alias_clusters":[],"rebuild_ms":0})";
  const auto people = [&](const std::string& list, const std::string& commitments, const std::string& s) {
    return R"({"operation":"people","value":{"stats":)" + s + R"(,"people":)" + list + R"(,"commitments":)" +
           commitments + "}}";
  };
  struct Case {
    const char* name;
    Request request;
    std::string response;
    bool valid;
  };
  const Case cases[] = {
      {"people as asked", Request{Request::People{2, true, true}},
       people("[" + person + "]", "[" + commitment + "]", stats), true},
      {"commitments not asked for", Request{Request::People{2, false, false}},
       people("[" + person + "]", "[" + commitment + "]", "null"), false},
      {"stats missing", Request{Request::People{2, false, true}}, people("[]", "[]", "null"), false},
      {"stats not asked for", Request{Request::People{2, false, false}}, people("[]", "[]", stats), false},
      {"people over the limit", Request{Request::People{1, false, false}},
       people("[" + person + "," + person + "]", "[]", "null"), false},
      {"another operation", Request{Request::LosingTouch{5}}, R"({"operation":"relationship_map","value":[]})",
       false},
      {"commitments over the limit", Request{Request::Commitments{std::nullopt, 1}},
       R"({"operation":"commitments","value":[)" + commitment + "," + commitment + "]}", false},
      {"a cluster with fewer slugs than members", Request{Request::RebuildStats{}},
       R"({"operation":"rebuild_stats","value":{"people_count":0,"meeting_count":0,"commitment_count":0,)"
       R"("topic_count":0,"alias_suggestions":[],"alias_clusters":[{"canonical":"Jon","members":["Jon","John"],)"
       R"("slugs":["jon"],"reason":"r"}],"rebuild_ms":0}})",
       false},
      {"boost phrases within the limit", Request{Request::ParakeetBoostPhrases{2}},
       R"({"operation":"parakeet_boost_phrases","value":["a","b"]})", true},
      {"boost phrases over it", Request{Request::ParakeetBoostPhrases{1}},
       R"({"operation":"parakeet_boost_phrases","value":["a","b"]})", false},
  };
  for (const auto& c : cases) {
    FakeXpcService service;
    service.state->answer = worker({.response = c.response});
    auto got = through(service, c.request);
    EXPECT_EQ(got ? "ok" : got.error().text(), c.valid ? "ok" : "policy graph worker returned an invalid response") << c.name;
  }
}

TEST(GraphWorkerRoad, RefusalsOfTheEncoderAndTheSession) {
  FakeXpcService service;
  EXPECT_EQ(through(service, Request{Request::RelationshipMap{5}}, inputs_with(4097)).error().text(),
            "policy graph source count exceeded its budget");
  EXPECT_EQ(through(service, Request{Request::PersonProfile{std::string(262'144, 's')}}).error().text(),
            "policy graph request exceeded its byte budget");
  EXPECT_TRUE(service.commands().empty());

  FakeXpcService refusing;
  refusing.state->tamper = [](const orvane::xpc_transport::Dictionary& request, FakeXpcService::Step& step) {
    if (request.string("command") == "begin")
      std::get<orvane::xpc_transport::Dictionary>(step.reply).set("busy", true);
  };
  EXPECT_EQ(through(refusing, Request{Request::RelationshipMap{5}}).error().text(),
            "policy graph worker could not be supervised");

  auto encoded = encode_request(Request{Request::RelationshipMap{5}}, *std::make_unique<CapturedProjectionInputs>());
  ASSERT_TRUE(encoded) << encoded.error().text();
  EXPECT_EQ(xpc_project(authority, *encoded->reader, 1024, std::chrono::nanoseconds::zero(), service).error().text(),
            "policy graph XPC wall-clock budget must be positive");
}

TEST(GraphWorkerRoad, TheSelfTestsExchange) {
  struct Case {
    const char* name;
    Answer answer;
    std::string want;
  };
  const Case cases[] = {
      {"an empty map", {}, "ok"},
      {"a person in it",
       {.response = R"({"operation":"relationship_map","value":[{"slug":"a","name":"A","meeting_count":1,)"
                    R"("last_seen":"x","days_since":1,"open_commitments":0,"top_topics":[],"score":1,)"
                    R"("losing_touch":false}]})"},
       "graph transport acceptance expected an empty synthetic projection"},
      {"not an envelope", {.response = "{}"}, "graph transport acceptance received an invalid response"},
      {"another nonce", {.other_nonce = true}, "policy graph worker response was not bound to its request"},
  };
  for (const auto& c : cases) {
    FakeXpcService service;
    auto seen = std::make_shared<Received>();
    service.state->answer = worker(c.answer, seen);
    auto got = seam::accept_through_worker(authority, service);
    EXPECT_EQ(got ? "ok" : got.error().text(), c.want) << c.name;
    EXPECT_EQ(seen->request["request"].dump(), R"({"operation":"relationship_map","limit":5})") << c.name;
    EXPECT_EQ(seen->vocabulary, R"({"correction_revision":"pellum-graph-transport-acceptance-v1","people":[]})")
        << c.name;
    EXPECT_TRUE(seen->source_ids.empty()) << c.name;
  }
}

TEST(GraphWorkerPaths, IdentifiersBecomeNotePathsAgain) {
  const std::map<std::string, fs::path, std::less<>> ids = {
      {"/__orvane_graph_source/tok/00000000.md", "/home/u/meetings/a.md"},
      {"/__orvane_graph_source/tok/00000001.md", "/home/u/meetings/b.md"}};
  graph::PolicyPersonProfile profile;
  profile.recent_meetings.push_back({"/__orvane_graph_source/tok/00000000.md", "A", "d", "meeting"});
  profile.open_intents.push_back({});
  profile.open_intents[0].path = "/__orvane_graph_source//tok/00000001.md";  // the same path, component by component
  profile.recent_decisions.push_back({});
  profile.recent_decisions[0].path = "/__orvane_graph_source/tok/00000001.md";
  graph::PolicyProjectionResponse response{graph::ProjectionOperation::PersonProfile, profile};
  ASSERT_TRUE(restore_source_paths(response, ids));
  const auto& restored = std::get<graph::PolicyPersonProfile>(response.value);
  EXPECT_EQ(restored.recent_meetings[0].path, "/home/u/meetings/a.md");
  EXPECT_EQ(restored.open_intents[0].path, "/home/u/meetings/b.md");
  EXPECT_EQ(restored.recent_decisions[0].path, "/home/u/meetings/b.md");

  // An identifier the capture did not issue.
  profile.recent_decisions[0].path = "/__orvane_graph_source/tok/00000002.md";
  graph::PolicyProjectionResponse unknown{graph::ProjectionOperation::PersonProfile, profile};
  EXPECT_EQ(restore_source_paths(unknown, ids).error().text(), "graph worker returned an unknown source identifier");
  // Other answers carry no paths.
  graph::PolicyProjectionResponse map{graph::ProjectionOperation::RelationshipMap, std::vector<graph::PersonSummary>{}};
  EXPECT_TRUE(restore_source_paths(map, {}));
}

// ---- In process, as every Linux projection runs ----------------------------------

class InProcessProjection : public ::testing::Test {
 public:
  TempDir dir;
  fs::path corpus = fs::canonical(dir.path()) / "meetings";
  orvane::test_support::ScopedEnv orvane_home{"ORVANE_HOME", (fs::canonical(dir.path()) / "home").string()};
  orvane::config::Config config;
  void SetUp() override {
    fs::create_directories(corpus);
    fs::create_directories(fs::canonical(dir.path()) / "home");
    config.output_dir = corpus;
    write_text(corpus / "a.md",
               "---\ntitle: Budget\ntype: meeting\ndate: 2025-03-04T09:30:00+01:00\nattendees: [Ana Ruiz, Bo Li]\n"
               "---\nbody\n");
    write_text(corpus / "b.md",
               "---\ntitle: Hiring\ntype: meeting\ndate: 2025-03-05T09:30:00+01:00\nattendees: [Ana Ruiz]\n"
               "---\nbody\n");
  }
};

TEST_F(InProcessProjection, AnswersFromTheVerifiedSnapshot) {
  auto got = run_policy_projection_worker(config, Request{Request::People{25, true, true}});
  ASSERT_TRUE(got) << got.error().text();
  ASSERT_EQ(got->operation, graph::ProjectionOperation::People);
  const auto& people = std::get<graph::PolicyPeopleProjection>(got->value);
  ASSERT_FALSE(people.people.empty());
  EXPECT_EQ(people.people[0].name, "Ana Ruiz");
  EXPECT_EQ(people.people[0].meeting_count, 2);
  ASSERT_TRUE(people.stats);
  EXPECT_EQ(people.stats->meeting_count, 2u);

  // A profile names the notes by their own paths.
  auto profile = run_policy_projection_worker(config, Request{Request::PersonProfile{"Ana Ruiz"}});
  ASSERT_TRUE(profile) << profile.error().text();
  const auto& meetings = std::get<graph::PolicyPersonProfile>(profile->value).recent_meetings;
  ASSERT_EQ(meetings.size(), 2u);
  for (const auto& m : meetings) EXPECT_EQ(m.path.parent_path(), corpus) << m.path;
}

TEST_F(InProcessProjection, FailuresHaveOneTextEach) {
  EXPECT_EQ(run_policy_projection_worker(config, Request{Request::People{10'001, false, false}}).error().text(),
            "policy graph projection failed closed");
  orvane::config::Config missing = config;
  missing.output_dir = corpus / "nowhere";
  EXPECT_EQ(run_policy_projection_worker(missing, Request{Request::RelationshipMap{5}}).error().text(),
            "policy graph inputs could not be captured: meetings directory does not exist: " +
                (corpus / "nowhere").string());
}

}  // namespace graph_worker_test
