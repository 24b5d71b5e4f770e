#!/bin/sh
# Deflate extraction speed: bxunzip beside Info-ZIP unzip and 7-Zip on one large archive.
# Not a test: it prints figures. Usage: bench/bench_deflate.sh [MiB of input, default 64] [runs, default 7]
# BX_BENCH_BUILD names the release build (see lib.sh); BX_BENCH_DIR the scratch folder.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
MIB=${1:-64}
RUNS=${2:-7}
. "$ROOT/bench/lib.sh"
BUILD=$BX_BENCH_BUILD
WORK=${BX_BENCH_DIR:-$(mktemp -d /tmp/bxbench.XXXXXX)}
bench_build bxunzip

if [ ! -f "$WORK/bench.zip" ]; then
    python3 - "$WORK/src" "$MIB" <<'EOF'
import os, random, sys
root, mib = sys.argv[1], int(sys.argv[2])
rng = random.Random(1951)
words = [("".join(rng.choice("etaoinshrdlucmfwypvbgkjqxz") for _ in range(rng.randint(2, 9)))) for _ in range(4000)]
os.makedirs(root, exist_ok=True)
total, n = 0, 0
while total < mib << 20:
    kind = n % 4
    if kind in (0, 1):   # text: compresses about 3:1
        data = " ".join(rng.choice(words) for _ in range(rng.randint(100000, 400000))).encode()
    elif kind == 2:      # structured binary: tables of small integers
        data = bytes(rng.randint(0, 15) * 16 + (i & 15) for i in range(rng.randint(500000, 2000000)))
    else:                # incompressible
        data = os.urandom(rng.randint(200000, 1500000))
    with open(os.path.join(root, "f%04d.%s" % (n, ("txt", "txt", "tab", "bin")[kind])), "wb") as f:
        f.write(data)
    total += len(data)
    n += 1
EOF
    (cd "$WORK/src" && zip -q -6 -r "$WORK/bench.zip" .)
fi

python3 - "$WORK" "$RUNS" "$BUILD/bin/bxunzip" <<'EOF'
import os, shutil, statistics, subprocess, sys, time
work, runs, bxunzip = sys.argv[1], int(sys.argv[2]), sys.argv[3]
archive = os.path.join(work, "bench.zip")
out = os.path.join(work, "out")
tools = {
    "bxunzip": [bxunzip, "-o", "-d", out, archive],
    "unzip": ["unzip", "-q", "-o", archive, "-d", out],
    "7z x": ["7z", "x", "-y", "-bd", "-o" + out, archive],
}
size = sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(os.path.join(work, "src")) for f in fs)
print("archive %.1f MiB, %.1f MiB unpacked, %d runs each (median wall time)" %
      (os.path.getsize(archive) / 2**20, size / 2**20, runs))
medians = {}
for name, cmd in tools.items():
    times = []
    for _ in range(runs + 1):  # the first run warms the cache and is dropped
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)
        t = time.perf_counter()
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times.append(time.perf_counter() - t)
    medians[name] = statistics.median(times[1:])
shutil.rmtree(out, ignore_errors=True)
base = medians["unzip"]
for name, m in medians.items():
    print("%-8s %7.3f s  %7.1f MiB/s  %5.2fx unzip's time" % (name, m, size / 2**20 / m, m / base))
EOF
