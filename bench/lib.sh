# Sourced by the benchmarks. bench_build TARGET... makes them in the optimised build
# without sanitizers (they would measure themselves) that ./dev build makes for people to
# run: $BX_BENCH_BUILD, by default build/release (the "release" preset). Sets
# BX_BENCH_BUILD and BX_BIN.
BX_BENCH_BUILD=${BX_BENCH_BUILD:-$(cd "$(dirname "$0")/.." && pwd)/build/release}
BX_BIN=$BX_BENCH_BUILD/bin
bench_build() {
    (cd "$(dirname "$0")/.." && cmake --preset release -B "$BX_BENCH_BUILD" >/dev/null)
    cmake --build "$BX_BENCH_BUILD" -j"$(nproc)" --target "$@" >/dev/null
}
# Seconds for one run of "$@", output discarded.
time_one() {
    python3 -c 'import subprocess,sys,time
t = time.perf_counter(); subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
print("%.4f" % (time.perf_counter() - t))' "$@"
}
# The median of the numbers on standard input, one per line.
median() {
    sort -n | awk '{a[NR]=$1} END {m=(NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2; printf "%.3f", m}'
}
