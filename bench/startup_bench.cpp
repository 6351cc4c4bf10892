#include <benchmark/benchmark.h>

#include "common/text.hpp"

#include <string>

// Word splitting runs on every change line the agent sends.
static void BM_SplitWords(benchmark::State& state) {
  std::string line;
  for (int i = 0; i < 200; ++i) line += "match key\u3000amount ";
  for (auto _ : state) benchmark::DoNotOptimize(pelcro::text::split_words(line));
}
BENCHMARK(BM_SplitWords);
