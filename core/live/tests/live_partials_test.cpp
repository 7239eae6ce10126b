// The partials channel: newest-revision filtering, close notices, the full queue, and a
// publisher and a reader hammering it from two threads.
#include "orvane/live/partials.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace orvane::live::live_partials {
namespace {

using std::chrono::steady_clock;
using R = SupersedeReason;
constexpr std::uint64_t epoch = 1'700'000'000'000;

struct Publish {
  std::string text;
  bool dropped = false;
};
struct Start {};
struct Close {
  R reason;
};
struct ExpectPartial {
  std::uint64_t sequence, revision;
  std::string text;
};
struct ExpectSuperseded {
  std::uint64_t through, last_revision;
  R reason;
};
struct ExpectEmpty {};
struct ExpectLatest {
  std::optional<std::pair<std::uint64_t, std::uint64_t>> identity;
};
using Step = std::variant<Publish, Start, Close, ExpectPartial, ExpectSuperseded, ExpectEmpty,
                          ExpectLatest>;

struct ChannelCase {
  const char* name;
  std::size_t capacity;
  std::vector<Step> steps;
};

std::vector<Publish> publishes(int count, bool dropped = false) {
  std::vector<Publish> out;
  for (int i = 1; i <= count; ++i) out.push_back({"p" + std::to_string(i), dropped});
  return out;
}

std::vector<Step> concat(std::vector<Publish> first, std::vector<Step> rest) {
  std::vector<Step> out(first.begin(), first.end());
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

TEST(LivePartials, ScriptedChannelCases) {
  const std::vector<ChannelCase> cases = {
      {"three revisions before a poll yield only the third",
       8,
       {Publish{"a"}, Publish{"ab"}, Publish{"abc"}, ExpectPartial{1, 3, "abc"}, ExpectEmpty{}}},
      {"a close overtakes queued partials, which are then dropped",
       8,
       {Publish{"a"}, Publish{"ab"}, Close{R::finalized}, ExpectSuperseded{1, 2, R::finalized},
        ExpectEmpty{}, Publish{"next"}, ExpectPartial{2, 1, "next"}}},
      {"two closes between polls are reported once, as the later",
       8,
       {Publish{"a"}, Close{R::finalizing}, Publish{"b"}, Publish{"bc"}, Close{R::discarded},
        ExpectSuperseded{2, 2, R::discarded}, ExpectEmpty{}, ExpectEmpty{}}},
      {"a close with nothing open changes nothing",
       8,
       {Close{R::finalized}, ExpectEmpty{}, ExpectLatest{std::nullopt}, Publish{"a"},
        ExpectPartial{1, 1, "a"}}},
      {"the ninth publish into a full queue is dropped and all queued turn stale",
       8,
       concat(publishes(8), {Publish{"p9", true}, ExpectEmpty{}, Publish{"p10"},
                             ExpectPartial{1, 10, "p10"}})},
      {"capacity 0 holds one partial",
       0,
       {Publish{"a"}, Publish{"ab", true}, ExpectEmpty{}, Publish{"abc"},
        ExpectPartial{1, 3, "abc"}}},
      {"a started utterance closes with revision 0",
       8,
       {Start{}, ExpectLatest{std::nullopt}, Close{R::discarded},
        ExpectSuperseded{1, 0, R::discarded}, ExpectEmpty{}}},
      {"latest identity follows publishes and closes",
       8,
       {ExpectLatest{std::nullopt}, Publish{"a"}, ExpectLatest{{{1, 1}}}, Publish{"ab"},
        ExpectLatest{{{1, 2}}}, Close{R::finalizing}, ExpectLatest{std::nullopt}, Start{},
        ExpectLatest{std::nullopt}, Publish{"b"}, ExpectLatest{{{2, 1}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [pub, sub] = channel(epoch, c.capacity, "recording-sidecar");
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      const Step& step = c.steps[i];
      if (auto* p = std::get_if<Publish>(&step)) {
        EXPECT_EQ(pub.try_publish_for_snapshot(p->text, 0, steady_clock::now()), p->dropped);
      } else if (std::holds_alternative<Start>(step)) {
        pub.mark_speech_started(steady_clock::now());
      } else if (auto* cl = std::get_if<Close>(&step)) {
        pub.supersede_current(cl->reason);
      } else if (auto* e = std::get_if<ExpectPartial>(&step)) {
        auto got = sub.try_recv();
        auto* partial = std::get_if<LivePartial>(&got);
        ASSERT_NE(partial, nullptr);
        EXPECT_EQ(partial->identity(), (PartialIdentity{epoch, e->sequence, e->revision}));
        EXPECT_EQ(partial->text, e->text);
      } else if (auto* e = std::get_if<ExpectSuperseded>(&step)) {
        auto got = sub.try_recv();
        auto* superseded = std::get_if<Superseded>(&got);
        ASSERT_NE(superseded, nullptr);
        EXPECT_EQ(*superseded, (Superseded{epoch, e->through, e->last_revision, e->reason}));
      } else if (std::holds_alternative<ExpectEmpty>(step)) {
        EXPECT_TRUE(std::holds_alternative<Empty>(sub.try_recv()));
      } else if (auto* e = std::get_if<ExpectLatest>(&step)) {
        EXPECT_EQ(sub.latest_identity(), e->identity);
      }
    }
  }
}

TEST(LivePartials, PartialCarriesTheUtteranceStartAndTheCallersFields) {
  auto [pub, sub] = channel(epoch, 8, "standalone");
  const auto speech = steady_clock::now() - std::chrono::seconds(3);
  const auto snapshot = steady_clock::now() - std::chrono::seconds(1);
  pub.mark_speech_started(speech);
  pub.mark_speech_started(speech + std::chrono::seconds(1));  // the first start holds
  const auto before = steady_clock::now();
  ASSERT_FALSE(pub.try_publish_for_snapshot("hello", 4200, snapshot));
  auto got = sub.try_recv();
  ASSERT_TRUE(std::holds_alternative<LivePartial>(got));
  const auto& p = std::get<LivePartial>(got);
  EXPECT_EQ(p.source, "standalone");
  EXPECT_EQ(p.text, "hello");
  EXPECT_FALSE(p.speaker.has_value());
  EXPECT_FALSE(p.is_final);
  EXPECT_EQ(p.started_at, speech);
  EXPECT_EQ(p.snapshot_at, snapshot);
  EXPECT_GE(p.published_at, before);
  EXPECT_EQ(p.offset_ms, 4200u);

  // After a close the start is gone: the next utterance starts at its first publish.
  pub.supersede_current(R::finalized);
  const auto before_next = steady_clock::now();
  ASSERT_FALSE(pub.try_publish_for_snapshot("next", 0, snapshot));
  EXPECT_TRUE(std::holds_alternative<Superseded>(sub.try_recv()));
  got = sub.try_recv();
  ASSERT_TRUE(std::holds_alternative<LivePartial>(got));
  EXPECT_GE(std::get<LivePartial>(got).started_at, before_next);
  EXPECT_LE(std::get<LivePartial>(got).started_at, std::get<LivePartial>(got).published_at);
}

TEST(LivePartials, IdentityStopsBeingCurrentOnANewerRevisionOrAClose) {
  auto [pub, sub] = channel(epoch, 8, "recording-sidecar");
  ASSERT_FALSE(pub.try_publish_for_snapshot("a", 0, steady_clock::now()));
  auto got = sub.try_recv();
  ASSERT_TRUE(std::holds_alternative<LivePartial>(got));
  const PartialIdentity held = std::get<LivePartial>(got).identity();
  EXPECT_TRUE(sub.is_identity_current(held.session_epoch, held.utterance_sequence, held.revision));
  EXPECT_FALSE(sub.is_identity_current(epoch + 1, held.utterance_sequence, held.revision));

  ASSERT_FALSE(pub.try_publish_for_snapshot("ab", 0, steady_clock::now()));
  EXPECT_FALSE(sub.is_identity_current(held.session_epoch, held.utterance_sequence, held.revision));
  EXPECT_TRUE(sub.is_identity_current(epoch, 1, 2));

  pub.supersede_current(R::discarded);
  EXPECT_FALSE(sub.is_identity_current(epoch, 1, 2));
}

TEST(LivePartials, EitherHandleMayGoFirst) {
  {
    auto [pub, sub] = channel(epoch, 8, "recording-sidecar");
    ASSERT_FALSE(pub.try_publish_for_snapshot("a", 0, steady_clock::now()));
    ASSERT_FALSE(pub.try_publish_for_snapshot("ab", 0, steady_clock::now()));
    { auto gone = std::move(pub); }
    auto got = sub.try_recv();
    ASSERT_TRUE(std::holds_alternative<LivePartial>(got));
    EXPECT_EQ(std::get<LivePartial>(got).text, "ab");
    EXPECT_TRUE(std::holds_alternative<Empty>(sub.try_recv()));
  }
  {
    auto [pub, sub] = channel(epoch, 8, "recording-sidecar");
    { auto gone = std::move(sub); }
    for (int i = 0; i < 8; ++i) EXPECT_FALSE(pub.try_publish_for_snapshot("x", 0, steady_clock::now()));
    EXPECT_TRUE(pub.try_publish_for_snapshot("x", 0, steady_clock::now()));
  }
}

TEST(LivePartials, ReasonsHaveTheRelaysWords) {
  EXPECT_EQ(reason_name(R::finalized), "finalized");
  EXPECT_EQ(reason_name(R::finalizing), "finalizing");
  EXPECT_EQ(reason_name(R::discarded), "discarded");
}

// What the producer did to one utterance, known to the test only after the join.
struct UtteranceLog {
  std::uint64_t revisions = 0;
  R reason = R::discarded;
};

std::string stress_text(std::uint64_t sequence, std::uint64_t revision) {
  return std::to_string(sequence) + "/" + std::to_string(revision);
}

TEST(LivePartials, PublisherAndReaderOnTwoThreadsSeeConsistentOrderedIdentities) {
  constexpr std::uint64_t utterances = 20'000;
  auto [pub, sub] = channel(epoch, 8, "recording-sidecar");
  std::vector<UtteranceLog> produced(utterances + 1);
  std::atomic<bool> done{false};

  std::thread producer([&, &pub = pub] {
    for (std::uint64_t seq = 1; seq <= utterances; ++seq) {
      const std::uint64_t count = seq % 7 == 0 ? 0 : (seq * 2654435761u) % 13 + 1;
      // Every utterance opens, so each close moves the publisher to the next sequence.
      if (seq % 3 == 0 || count == 0) pub.mark_speech_started(steady_clock::now());
      for (std::uint64_t rev = 1; rev <= count; ++rev)
        (void)pub.try_publish_for_snapshot(stress_text(seq, rev), seq * 1000 + rev,
                                           steady_clock::now());
      const R reason = static_cast<R>(seq % 3);
      produced[seq] = {count, reason};
      pub.supersede_current(reason);
    }
    done.store(true, std::memory_order_release);
  });

  std::vector<LivePartial> partials;
  std::vector<Superseded> closes;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> identities;
  std::size_t misordered_identities = 0;
  std::size_t partials_after_their_close = 0;
  auto take = [&](LivePartialEvent event) {
    if (auto* p = std::get_if<LivePartial>(&event)) {
      if (!closes.empty() && p->utterance_sequence <= closes.back().through_utterance_sequence)
        ++partials_after_their_close;
      partials.push_back(std::move(*p));
    }
    if (auto* s = std::get_if<Superseded>(&event)) closes.push_back(*s);
    return !std::holds_alternative<Empty>(event);
  };
  while (!done.load(std::memory_order_acquire)) {
    take(sub.try_recv());
    if (auto id = sub.latest_identity()) {
      if (!identities.empty() && *id < identities.back()) ++misordered_identities;
      if (identities.empty() || *id != identities.back()) identities.push_back(*id);
      (void)sub.is_identity_current(epoch, id->first, id->second);
    }
  }
  while (take(sub.try_recv())) {
  }
  producer.join();

  EXPECT_EQ(misordered_identities, 0u);
  for (const auto& [seq, rev] : identities) {
    ASSERT_LE(seq, utterances);
    EXPECT_GE(rev, 1u);
    EXPECT_LE(rev, produced[seq].revisions) << "sequence " << seq;
  }

  // Every close names a real utterance with what it really had, in rising order, and
  // the last one is the last utterance closed.
  ASSERT_FALSE(closes.empty());
  for (std::size_t i = 0; i < closes.size(); ++i) {
    const auto& c = closes[i];
    ASSERT_LE(c.through_utterance_sequence, utterances);
    EXPECT_EQ(c.session_epoch, epoch);
    EXPECT_EQ(c.last_revision, produced[c.through_utterance_sequence].revisions);
    EXPECT_EQ(c.reason, produced[c.through_utterance_sequence].reason);
    if (i > 0) {
      EXPECT_GT(c.through_utterance_sequence, closes[i - 1].through_utterance_sequence);
    }
  }
  EXPECT_EQ(closes.back().through_utterance_sequence, utterances);

  // Partials arrive whole, each identity at most once and in rising order, never for an
  // utterance already reported closed.
  EXPECT_EQ(partials_after_their_close, 0u);
  std::pair<std::uint64_t, std::uint64_t> last{0, 0};
  for (const auto& p : partials) {
    EXPECT_EQ(p.text, stress_text(p.utterance_sequence, p.revision));
    EXPECT_EQ(p.offset_ms, p.utterance_sequence * 1000 + p.revision);
    EXPECT_EQ(p.session_epoch, epoch);
    EXPECT_EQ(p.source, "recording-sidecar");
    const std::pair id{p.utterance_sequence, p.revision};
    EXPECT_GT(id, last);
    last = id;
    EXPECT_LE(p.revision, produced[p.utterance_sequence].revisions);
  }
}

}  // namespace
}  // namespace orvane::live::live_partials
