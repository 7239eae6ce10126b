// The parsed command line: the global `--verbose` and one top-level command. The
// alternatives of `CliCommand` are in declaration order, which is also the order of
// the command list in help (hidden commands left out there).
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "orvane/cli_tree/agents.hpp"
#include "orvane/cli_tree/bridge.hpp"
#include "orvane/cli_tree/dictation.hpp"
#include "orvane/cli_tree/hidden.hpp"
#include "orvane/cli_tree/library.hpp"
#include "orvane/cli_tree/maintenance.hpp"
#include "orvane/cli_tree/queries.hpp"
#include "orvane/cli_tree/recording.hpp"
#include "orvane/cli_tree/status.hpp"
#include "orvane/cli_tree/voice.hpp"
#include "orvane/cli_tree/reprocess.hpp"

namespace orvane::cli_tree {

using CliCommand = std::variant<RecoverStem, Record, MicToggle, Note, Stop, Sensitive, Extend,
                                ProcessQueue, PolicyAudit, ParakeetHelper, ParakeetBenchmark, PreflightRecord,
                                KnowledgeStatus, AgentReadiness, MeetingsRoot, Autoresearch, AppleSpeech, Capabilities,
                                Status, Jobs, Paths, Storage, Cleanup,
                                Search, Actions, Consistency, Person, People,
                                Automations, Vocabulary, Commitments, Research, List, Export, Ingest,
                                Clean, RedoSpeakerMapping, Resummarize, Process, Transcribe,
                                Template, Watch, Setup, Qmd, Automate,
                                Dictate, Devices, Sources,
                                Service, Logs, Health, Demo, Schema,
                                Get, Events,
                                Copilot, AgentAnnotate, Insights, Context, Import, ImportRepair, Vault,
                                Voice, Enroll, Voices, Live, Transcript, Dashboard, Delete, Confirm>;

// A path the command line gives a command to write to: an argument declared
// `Rule::Output` (a file) or `Rule::OutputFolder`, as "--name" (or the value's name for
// a positional) and the value, in command-line order.
struct NamedOutput {
  std::string option;
  Path path;
  bool folder = false;
};

struct Cli {
  bool verbose = false;
  CliCommand command;
  std::vector<NamedOutput> outputs;

  // Out of line, in cli.cpp: copying or destroying the command variant expands every
  // record, which cost each file holding a parse result seconds of compiling.
  Cli();
  Cli(bool verbose, CliCommand command);
  Cli(const Cli&);
  Cli(Cli&&) noexcept;
  Cli& operator=(const Cli&);
  Cli& operator=(Cli&&) noexcept;
  ~Cli();
};

}  // namespace orvane::cli_tree
