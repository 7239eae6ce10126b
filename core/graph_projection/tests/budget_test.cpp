#include "orvane/graph_projection/budget.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace budget_test {

using namespace orvane::graph_projection;
namespace graph = orvane::graph;
using orvane::IoErrorKind;

// The test clock: every deadline of these tests reads it.
MonotonicInstant test_now{std::chrono::seconds(1000)};
MonotonicInstant read_test_clock() { return test_now; }

ProjectionDeadline in_a_minute() { return {test_now + std::chrono::seconds(60), &read_test_clock}; }
ProjectionDeadline reached_now() { return {test_now, &read_test_clock}; }

template <class T>
std::string failure(const std::expected<T, GraphError>& result) {
  return result ? std::string("ok") : result.error().text();
}

struct Limit {
  const char* name;
  std::uint64_t limit;
  std::function<std::expected<void, GraphError>(std::uint64_t)> charge;  // on a fresh counter each call
  const char* exceeded;
};

std::vector<Limit> limits() {
  return {
      {"items", projection_item_limit,
       [](std::uint64_t n) {
         ProjectionBudget b;
         if (auto ok = charge_items(b, n - 1, in_a_minute()); !ok) return ok;
         return charge_items(b, 1, in_a_minute());
       },
       "graph projection item budget exceeded"},
      {"retained paths", retained_path_limit,
       [](std::uint64_t n) {
         ProjectionBudget b;
         return charge_retained_path(b, n, in_a_minute());
       },
       "graph retained-path budget exceeded"},
      {"entity strings", entity_string_limit,
       [](std::uint64_t n) {
         // In fields of at most 4096 bytes, as the rebuild charges them.
         ProjectionBudget b;
         for (; n > entity_field_limit; n -= entity_field_limit)
           if (auto ok = charge_entity_string(b, entity_field_limit, in_a_minute()); !ok) return ok;
         return charge_entity_string(b, n, in_a_minute());
       },
       "graph entity-string budget exceeded"},
      {"entity field", entity_field_limit, [](std::uint64_t n) { return check_entity_field(n); },
       "graph entity field budget exceeded"},
      {"query bytes", query_byte_limit,
       [](std::uint64_t n) {
         QueryByteBudget b;
         return charge_query_bytes(b, n);
       },
       "graph query retained-byte budget exceeded"},
      {"revision paths", revision_path_limit,
       [](std::uint64_t n) {
         RevisionPathBudget b;
         return charge_revision_path(b, n);
       },
       "graph revision retained-path budget exceeded"},
  };
}

TEST(ProjectionBudget, EachLimitIsAllowedAndOneMoreIsRefused) {
  for (const auto& l : limits()) {
    SCOPED_TRACE(l.name);
    EXPECT_EQ(failure(l.charge(l.limit)), "ok");
    EXPECT_EQ(failure(l.charge(l.limit + 1)), std::string("IO error: ") + l.exceeded);
  }
}

TEST(ProjectionBudget, TheRaisedLimitsHoldTheSettledScale) {
  EXPECT_EQ(projection_item_limit, 16'777'216u);
  EXPECT_EQ(retained_path_limit, 1'073'741'824u);
  EXPECT_EQ(entity_string_limit, 134'217'728u);
  EXPECT_EQ(revision_path_limit, 67'108'864u);
}

TEST(ProjectionBudget, AnOverflowIsNamedAndAFailedChargeLeavesTheTotalAbove) {
  const auto max = std::numeric_limits<std::uint64_t>::max();
  ProjectionBudget b{.items = 5, .retained_path_bytes = 5, .entity_string_bytes = 0};
  EXPECT_EQ(failure(charge_items(b, max, in_a_minute())), "IO error: graph projection item budget overflowed");
  EXPECT_EQ(failure(charge_retained_path(b, max, in_a_minute())), "IO error: graph retained-path budget overflowed");
  QueryByteBudget q{.retained_bytes = 5};
  EXPECT_EQ(failure(charge_query_bytes(q, max)), "IO error: graph query retained-byte budget overflowed");
  RevisionPathBudget r{.retained_bytes = 5};
  EXPECT_EQ(failure(charge_revision_path(r, max)), "IO error: graph revision retained-path budget overflowed");
  b.entity_string_bytes = max - 1;
  EXPECT_EQ(failure(charge_entity_string(b, 2, in_a_minute())), "IO error: graph entity-string budget overflowed");

  ProjectionBudget over;
  EXPECT_FALSE(charge_items(over, projection_item_limit + 3, in_a_minute()));
  EXPECT_EQ(over.items, projection_item_limit + 3);
}

TEST(ProjectionBudget, AFieldOverItsLimitFailsFarFromTheTotal) {
  ProjectionBudget b;
  EXPECT_EQ(failure(charge_entity_string(b, 4097, in_a_minute())), "IO error: graph entity field budget exceeded");
  EXPECT_EQ(b.entity_string_bytes, 0u);
}

TEST(ProjectionBudget, TheClockAtTheDeadlineStopsEveryTimedCharge) {
  ProjectionBudget b;
  const auto items = charge_items(b, 1, reached_now());
  ASSERT_FALSE(items);
  EXPECT_EQ(items.error().text(), "IO error: graph projection deadline elapsed");
  EXPECT_EQ(items.error().io()->kind(), IoErrorKind::TimedOut);

  const std::string corpus = "IO error: graph corpus resource budget or deadline exceeded";
  for (const auto& result : {charge_retained_path(b, 1, reached_now()), charge_entity_string(b, 1, reached_now()),
                             check_deadline(reached_now())}) {
    EXPECT_EQ(failure(result), corpus);
    EXPECT_EQ(result.error().io()->kind(), IoErrorKind::Other);
  }
  ProjectionPasses passes{.count = 0, .deadline = reached_now()};
  const auto pass = begin_pass(passes);
  ASSERT_FALSE(pass);
  EXPECT_EQ(pass.error().text(), corpus);
  EXPECT_EQ(passes.count, 0u);

  // One tick before the deadline everything still passes; the query bytes never look.
  const ProjectionDeadline next{test_now + std::chrono::nanoseconds(1), &read_test_clock};
  EXPECT_TRUE(charge_items(b, 1, next));
  EXPECT_TRUE(check_deadline(next));
  QueryByteBudget q;
  EXPECT_TRUE(charge_query_bytes(q, 1));
}

TEST(ProjectionBudget, TheEighteenthPassIsGrantedAndTheNineteenthRefused) {
  ProjectionPasses passes{.count = 0, .deadline = in_a_minute()};
  for (int i = 0; i < 18; ++i) {
    auto pass = begin_pass(passes);
    ASSERT_TRUE(pass) << "pass " << i + 1;
    // The pass ends at the projection's deadline, with the standard corpus ceilings.
    EXPECT_EQ(pass->deadline, passes.deadline.at);
    EXPECT_EQ(pass->max_files, orvane::note::markdown::ActiveCorpusBudget::standard().max_files);
  }
  EXPECT_EQ(failure(begin_pass(passes)), "IO error: graph operation pass budget exceeded");

  ProjectionPasses full{.count = std::numeric_limits<std::uint64_t>::max(), .deadline = in_a_minute()};
  EXPECT_EQ(failure(begin_pass(full)), "IO error: graph operation pass budget overflowed");
}

TEST(ProjectionBudget, AnEntityChargesItsItemsThenEachText) {
  ProjectionBudget b;
  const orvane::note::markdown::EntityRef entity{.slug = "ann-lee", .label = "Ann Lee", .aliases = {"Ann", "A. Lee"}};
  ASSERT_TRUE(charge_entity(b, entity, in_a_minute()));
  EXPECT_EQ(b.items, 4u);
  EXPECT_EQ(b.entity_string_bytes, 7u + 7u + 3u + 6u);

  // An alias over the field limit stops the charge after the items and earlier texts.
  ProjectionBudget c;
  const orvane::note::markdown::EntityRef long_alias{.slug = "x", .label = "X", .aliases = {std::string(4097, 'a')}};
  EXPECT_EQ(failure(charge_entity(c, long_alias, in_a_minute())), "IO error: graph entity field budget exceeded");
  EXPECT_EQ(c.items, 3u);
  EXPECT_EQ(c.entity_string_bytes, 2u);
}

TEST(ProjectionBudget, ACorrectionFileIsAdmittedAsOneFileOfTheCorpusPass) {
  auto pass = orvane::note::markdown::ActiveCorpusBudget::standard();
  EXPECT_TRUE(admit_correction_bytes(pass, 100));
  EXPECT_EQ(pass.usage().files, 1u);
  EXPECT_EQ(pass.usage().dirs, 0u);
  EXPECT_EQ(failure(admit_correction_bytes(pass, pass.max_bytes)),
            "IO error: graph corpus resource budget or deadline exceeded");
}

}  // namespace budget_test
