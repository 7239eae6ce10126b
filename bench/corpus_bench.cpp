// Cost of reading the meetings folder as a whole: the stable scan search takes before
// and after every query, and the saved-note lookup the desktop runs on an event pick.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "orvane/note/corpus.hpp"
#include "orvane/note/saved_lookup.hpp"

namespace {

namespace fs = std::filesystem;

// A folder of `count` 4 KiB meeting notes in 20 subfolders, removed at exit.
class NoteFolder {
 public:
  explicit NoteFolder(int count) {
    std::string pattern = (fs::temp_directory_path() / "pellum-bench-XXXXXX").string();
    root_ = fs::canonical(::mkdtemp(pattern.data()));
    const std::string body(4096, 'x');
    for (int i = 0; i < count; ++i) {
      const fs::path dir = root_ / ("month-" + std::to_string(i % 20));
      fs::create_directories(dir);
      std::ofstream(dir / ("note-" + std::to_string(i) + ".md"))
          << "---\ntitle: Note " << i << "\ntype: meeting\ncalendar_association:\n  id: evt-" << i
          << "\n  account: me\n  calendar_id: work\n  start: '2026-03-02T09:00:00Z'\n---\n\n## Summary\n"
          << body << "\n";
    }
  }
  ~NoteFolder() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

void BM_ScanActiveCorpus(benchmark::State& state) {
  NoteFolder folder(static_cast<int>(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(orvane::note::markdown::scan_active_corpus(folder.root(),
                                                                  orvane::note::markdown::ActiveCorpusBudget::standard()));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ScanActiveCorpus)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_FindSavedNote(benchmark::State& state) {
  NoteFolder folder(static_cast<int>(state.range(0)));
  const orvane::note::markdown::CalendarAssociation wanted{"evt-7", "me", "work", "2026-03-02T09:00:00Z"};
  for (auto _ : state) benchmark::DoNotOptimize(orvane::note::markdown::find_saved_note_for_event(folder.root(), wanted));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FindSavedNote)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
