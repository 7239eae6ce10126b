// Status, jobs and storage commands: status, jobs, paths, storage and cleanup.
#include "harness.hpp"

namespace orvane::cli_tree {
namespace {

using testing::expect_accepted;
using testing::expect_refused;

TEST(Status, Accepted) {
  expect_accepted({
      {{"status"}, R"({"status":{}})"},
      {{"jobs"}, R"({"jobs":{"all":false,"json":false,"limit":10}})", true},
      {{"jobs", "-l", "3", "--all"}, R"({"jobs":{"all":true,"limit":3}})"},
      {{"jobs", "--limit", "0", "--json"}, R"({"jobs":{"json":true,"limit":0}})"},
      {{"paths", "--json"}, R"({"paths":{"json":true}})", true},
      {{"storage", "--json"}, R"({"storage":{"json":true}})", true},
      {{"cleanup"}, R"({"cleanup":{"apply":false,"older_than":null,"json":false}})", true},
      {{"cleanup", "--older-than", "14d", "--apply"}, R"({"cleanup":{"apply":true,"older_than":"14d"}})"},
      {{"cleanup", "--older-than", "fortnight", "--json"}, R"({"cleanup":{"older_than":"fortnight","json":true}})"},
  });
}

TEST(Status, Refused) {
  expect_refused({
      {{"status", "--json"}, "unexpected argument '--json' found", {}, "to pass '--json' as a value, use '-- --json'"},
      {{"status", "now"}, "unexpected argument 'now' found"},
      {{"jobs", "--limit=-1"}, "invalid value '-1' for '--limit <LIMIT>': invalid digit found in string"},
      {{"jobs", "-l", "many"}, "invalid value 'many' for '--limit <LIMIT>': invalid digit found in string"},
      {{"jobs", "--json", "--json"}, "the argument '--json' cannot be used multiple times"},
      {{"paths", "--json", "--json"}, "the argument '--json' cannot be used multiple times"},
      {{"cleanup", "--older-than"}, "a value is required for '--older-than <DURATION>' but none was supplied"},
  });
}

}  // namespace
}  // namespace orvane::cli_tree
