# Sourced by the benchmarks. bench_build TARGET... makes them in one release build
# without sanitizers (they would measure themselves), shared by every benchmark:
# $BX_BENCH_BUILD, by default build/bench-release. Sets BX_BENCH_BUILD and BX_BIN.
BX_BENCH_BUILD=${BX_BENCH_BUILD:-$(cd "$(dirname "$0")/.." && pwd)/build/bench-release}
BX_BIN=$BX_BENCH_BUILD/bin
bench_build() {
    cmake -S "$(cd "$(dirname "$0")/.." && pwd)" -B "$BX_BENCH_BUILD" -DCMAKE_BUILD_TYPE=Release -DBX_SANITIZE=OFF >/dev/null
    cmake --build "$BX_BENCH_BUILD" -j"$(nproc)" --target "$@" >/dev/null
}
