// The text of the five demo notes. Dates and the -07:00 offset are fixed, so the corpus
// and the answers it demonstrates never move with the clock.
#include "commands/demo_corpus.hpp"

#include <array>

namespace orvane::cli {

namespace {

constexpr std::string_view pricing_strategy = R"md(---
title: Pricing strategy review
type: meeting
orvane_demo: true
date: 2026-02-28T10:00:00-07:00
duration: 48m
attendees: [Maya Chen, Daniel Ortiz, Priya Nair]
people: [maya-chen, daniel-ortiz, priya-nair]
tags: [pricing, strategy]
decisions:
  - text: Offer a monthly billing option to the small-team segment as a trial
    topic: pricing
    authority: high
action_items:
  - assignee: daniel-ortiz
    task: Draft the monthly plan page and checkout copy
    due: 2026-03-06
    status: open
  - assignee: priya-nair
    task: Model churn for monthly versus annual billing
    due: 2026-03-13
    status: open
speaker_map:
  - speaker_label: SPEAKER_0
    name: maya-chen
    confidence: high
    source: manual
  - speaker_label: SPEAKER_1
    name: daniel-ortiz
    confidence: high
    source: manual
  - speaker_label: SPEAKER_2
    name: priya-nair
    confidence: high
    source: manual
---

## Summary

- Small teams keep asking for monthly billing; annual-only is losing trials.
- Decision: try a monthly billing option for the small-team segment.

## Transcript

[SPEAKER_0 0:04] Small teams keep telling us annual billing is the blocker.
[SPEAKER_1 1:12] I can have a monthly plan page drafted by next Friday.
[SPEAKER_2 2:30] I'll model churn for monthly against annual before we commit.
[SPEAKER_0 3:05] Then we try monthly billing for small teams.
)md";

constexpr std::string_view northwind_call = R"md(---
title: Northwind Traders check-in
type: meeting
orvane_demo: true
date: 2026-03-04T14:30:00-07:00
duration: 32m
attendees: [Maya Chen, Sam Okafor, Lena Hoffmann]
people: [maya-chen, sam-okafor, lena-hoffmann]
tags: [customer, northwind, export]
decisions:
  - text: Fix the CSV export timeout for Northwind before the end of the quarter
    topic: northwind-export
    authority: high
action_items:
  - assignee: maya-chen
    task: Ship the fix for CSV exports timing out on large workspaces
    due: 2026-03-31
    status: open
    promised_to: lena-hoffmann
speaker_map:
  - speaker_label: SPEAKER_0
    name: lena-hoffmann
    confidence: high
    source: manual
  - speaker_label: SPEAKER_1
    name: maya-chen
    confidence: high
    source: manual
  - speaker_label: SPEAKER_2
    name: sam-okafor
    confidence: high
    source: manual
---

## Summary

- Northwind's CSV exports time out on their largest workspace.
- Maya promised Lena a fix before the end of the quarter.

## Transcript

[SPEAKER_0 0:10] Our finance team can't export the big workspace anymore; it times out.
[SPEAKER_1 1:45] We'll have that fixed for you before the end of the quarter.
[SPEAKER_2 2:20] I'll keep Lena posted on the progress every week.
)md";

constexpr std::string_view eng_standup = R"md(---
title: Engineering standup
type: meeting
orvane_demo: true
date: 2026-03-11T09:15:00-07:00
duration: 15m
attendees: [Maya Chen, Arjun Patel]
people: [maya-chen, arjun-patel]
tags: [engineering, standup, northwind]
decisions: []
action_items:
  - assignee: arjun-patel
    task: Fix the CSV export timeout promised to Northwind
    due: 2026-03-24
    status: open
speaker_map:
  - speaker_label: SPEAKER_0
    name: maya-chen
    confidence: high
    source: manual
  - speaker_label: SPEAKER_1
    name: arjun-patel
    confidence: high
    source: manual
---

## Summary

- Arjun takes the Northwind CSV export fix, targeting a week before the promise.

## Transcript

[SPEAKER_0 0:03] We promised Northwind the export fix by the end of March.
[SPEAKER_1 0:40] I'll take it and aim for the twenty-fourth, a week early.
)md";

constexpr std::string_view pricing_reversal = R"md(---
title: Pricing reversal
type: meeting
orvane_demo: true
date: 2026-03-25T11:00:00-07:00
duration: 36m
attendees: [Maya Chen, Daniel Ortiz, Priya Nair]
people: [maya-chen, daniel-ortiz, priya-nair]
tags: [pricing, strategy]
decisions:
  - text: Drop the monthly billing trial; keep annual billing with a 30-day money-back guarantee
    topic: pricing
    authority: high
    supersedes: "Offer a monthly billing option to the small-team segment as a trial (2026-02-28)"
action_items:
  - assignee: daniel-ortiz
    task: Remove the monthly plan page and announce the money-back guarantee
    due: 2026-04-03
    status: open
speaker_map:
  - speaker_label: SPEAKER_0
    name: priya-nair
    confidence: high
    source: manual
  - speaker_label: SPEAKER_1
    name: maya-chen
    confidence: high
    source: manual
  - speaker_label: SPEAKER_2
    name: daniel-ortiz
    confidence: high
    source: manual
---

## Summary

- The churn model shows monthly billing losing more revenue than it wins.
- Decision: reverse the February pricing decision; annual billing with a money-back guarantee.

## Transcript

[SPEAKER_0 0:05] Monthly churn is three times annual in the model; it doesn't pay.
[SPEAKER_1 1:20] Then we reverse the February decision and stay annual.
[SPEAKER_1 1:48] A thirty-day money-back guarantee answers the trial worry instead.
[SPEAKER_2 2:35] I'll take the monthly page down and announce the guarantee.
)md";

constexpr std::string_view prioritization = R"md(---
title: Q2 prioritization
type: meeting
orvane_demo: true
date: 2026-04-17T13:00:00-07:00
duration: 55m
attendees: [Maya Chen, Daniel Ortiz, Priya Nair, Arjun Patel]
people: [maya-chen, daniel-ortiz, priya-nair, arjun-patel]
tags: [planning, prioritization, roadmap]
decisions:
  - text: Kill the built-in chat widget for Q2
    topic: roadmap
    authority: high
  - text: Keep offline sync as the main Q2 investment
    topic: roadmap
    authority: high
  - text: Scope the analytics dashboard down to three fixed reports
    topic: roadmap
    authority: high
action_items:
  - assignee: priya-nair
    task: Write the three-report spec for the analytics dashboard
    due: 2026-04-24
    status: open
  - assignee: arjun-patel
    task: Publish the offline sync milestone plan
    due: 2026-05-01
    status: open
speaker_map:
  - speaker_label: SPEAKER_0
    name: maya-chen
    confidence: high
    source: manual
  - speaker_label: SPEAKER_1
    name: daniel-ortiz
    confidence: high
    source: manual
  - speaker_label: SPEAKER_2
    name: priya-nair
    confidence: high
    source: manual
  - speaker_label: SPEAKER_3
    name: arjun-patel
    confidence: high
    source: manual
---

## Summary

- The chat widget is killed for Q2; offline sync stays the main investment.
- The analytics dashboard is scoped down to three fixed reports.

## Transcript

[SPEAKER_0 0:06] We can fund two of these three this quarter, not all of them.
[SPEAKER_1 4:10] Nobody asked for the chat widget in a single customer call; kill it.
[SPEAKER_3 6:02] Offline sync is what Northwind and the others keep asking about.
[SPEAKER_2 8:45] Analytics can ship as three fixed reports; I'll write that spec.
)md";

constexpr std::array<CorpusFile, 5> files = {{
    {"2026-02-28-pricing-strategy.md", pricing_strategy},
    {"2026-03-04-northwind-call.md", northwind_call},
    {"2026-03-11-eng-standup.md", eng_standup},
    {"2026-03-25-pricing-reversal.md", pricing_reversal},
    {"2026-04-17-prioritization.md", prioritization},
}};

}  // namespace

std::span<const CorpusFile> demo_corpus_files() { return files; }

}  // namespace orvane::cli
