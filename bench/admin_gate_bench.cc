// Cost of letting one administrator request through while the gate remembers
// failed attempts from many other addresses (a crowd of strangers, each with
// one wrong key within the last minute).
#include <cstdio>
#include <string>

#include <benchmark/benchmark.h>

#include "http/admin_gate.h"

namespace {

const char kKey[] = "0123456789abcdef0123456789abcdef";

void BM_RightKeyAmongFailedAddresses(benchmark::State& state) {
  tarn::AdminGate gate(kKey);
  const int64_t now = 1000;
  char address[32];
  for (int i = 0; i < state.range(0); ++i) {
    std::snprintf(address, sizeof address, "10.%d.%d.%d", i >> 16, (i >> 8) & 255, i & 255);
    gate.check(address, "Bearer wrong", now);
  }
  const std::string right = std::string("Bearer ") + kKey;
  for (auto _ : state) {
    benchmark::DoNotOptimize(gate.check("127.0.0.1", right, now));
  }
}
BENCHMARK(BM_RightKeyAmongFailedAddresses)->Arg(0)->Arg(1000)->Arg(30000);

}  // namespace

BENCHMARK_MAIN();
