// The document-folder walk over 30 folders of 1,000 files each (PDFs and
// others, spread to depth 3), against find(1) with the same rule and a sort
// by time.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dms/dms_folders.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
namespace t = quira::testing;

// Writes 30,000 small files as it is constructed, 500 PDFs and 500 text files in each folder, and
// keeps the folder paths for both benchmarks to walk.
struct Tree {
  t::TempDir dir;
  std::vector<std::string> folders;
  Tree() {
    for (int f = 0; f < 30; ++f) {
      const fs::path root = dir.path() / ("folder" + std::to_string(f));
      folders.push_back(root.string());
      for (int i = 0; i < 1000; ++i) {
        const fs::path sub = root / ("a" + std::to_string(i % 4)) / ("b" + std::to_string(i % 3));
        // The remainder by 3 picks the depth: 0 stays in the root, 1 goes one folder down, 2 goes
        // two down. File 5 becomes a1/b2/5.pdf, which is at depth 3 for find.
        const fs::path at = i % 3 == 0 ? root : i % 3 == 1 ? sub.parent_path() : sub;
        fs::create_directories(at);
        std::ofstream(at / (std::to_string(i) + (i % 2 ? ".pdf" : ".txt"))) << i;
      }
    }
  }
};

// Built on first use, which both benchmarks make before their timed loops.
Tree& tree() {
  static Tree* shared = new Tree();
  return *shared;
}

void BM_DmsListPdfs(benchmark::State& state) {
  Tree& tr = tree();
  for (auto _ : state) benchmark::DoNotOptimize(quira::app::dms::list_pdfs_in(tr.folders, 50));
}

void BM_DmsFind(benchmark::State& state) {
  Tree& tr = tree();
  std::string command = "find -L";
  for (const auto& f : tr.folders) command += " '" + f + "'";
  // The name pattern alone would also match a file called just .pdf, hence the exclusion. Each
  // line starts with the modification time, so the reverse numeric sort puts the newest first.
  command += " -maxdepth 3 -type f -iname '*.pdf' ! -name .pdf -printf '%T@ %s %p\\n' | sort -rn > /dev/null";
  for (auto _ : state)
    if (t::run_command(command).exit_code != 0) state.SkipWithError("find failed");
}

BENCHMARK(BM_DmsListPdfs)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_DmsFind)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
