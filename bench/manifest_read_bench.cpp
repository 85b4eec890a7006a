// Reading a large manifest, the document a verification starts from.
// Usage: manifest_read_bench --manifest=FILE [Google Benchmark flags]

#include <benchmark/benchmark.h>

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "core/manifest.h"

namespace {

// Filled in by main before any benchmark runs, because the library calls readClient with nothing
// but its state.
std::string manifestPath;

// Reads the file once, outside the timed loop, so the figures cover parsing from memory and not
// the disk.
void readClient(benchmark::State& state) {
  std::ifstream in(manifestPath, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  const std::string body = content.str();
  for (auto _ : state) {
    auto client = launcher::readClientManifest(body);
    if (!client) {
      state.SkipWithError(client.error().text().c_str());
      break;
    }
    benchmark::DoNotOptimize(client->files.data());
  }
  // Iterations times body size lets the library report bytes per second: 10 passes over 2,000,000
  // bytes count as 20,000,000.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(readClient)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    // 11 is the length of "--manifest=", so the rest is the path.
    if (argument.starts_with("--manifest=")) manifestPath = argument.substr(11);
  }
  if (manifestPath.empty()) {
    std::cerr << "usage: manifest_read_bench --manifest=FILE\n";
    return 2;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
