#!/bin/sh
# Extraction of many real files: bxunzip beside unzip, 7z x -mmt1 and bsdtar, one archive per
# method, plus one 1 GiB Deflate file and 100,000 small files. Not a test: it prints figures.
# Usage: bench/bench_extract.sh [runs, default 5] [files, default 36000] [rows, default all]
# Rows are a comma-separated choice of: stored,deflate,deflate64,lzma,ppmd,aes,zipcrypto,big,small.
# Each run times every tool once, in turn, pinned to two cores (BX_BENCH_CPUS, default 2,3);
# ratios are bxunzip's time over the peer's of the same run (min / median). Peak memory is
# bxunzip's largest resident set. BX_BENCH_BUILD names the release build (see lib.sh);
# BX_BENCH_DIR keeps the corpus and archives between calls (default /tmp/bxbench-extract).
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
RUNS=${1:-5}
FILES=${2:-36000}
ROWS=${3:-stored,deflate,deflate64,lzma,ppmd,aes,zipcrypto,big,small}
. "$ROOT/bench/lib.sh"
WORK=${BX_BENCH_DIR:-/tmp/bxbench-extract}
CPUS=${BX_BENCH_CPUS:-2,3}
PASSWORD=bench-secret
bench_build bxunzip
mkdir -p "$WORK"

# A fixed choice of regular files from /usr/share and /usr/lib, names Windows accepts.
if [ ! -f "$WORK/src.done" ]; then
    rm -rf "$WORK/src"
    python3 "$ROOT/bench/realfiles.py" "$WORK/src" "$FILES"
    touch "$WORK/src.done"
fi

make_zip() {  # name, command...
    [ -f "$WORK/$1.zip" ] && return
    name=$1
    shift
    (cd "$WORK/src" && "$@" "$WORK/$name.tmp.zip" . >/dev/null)
    mv "$WORK/$name.tmp.zip" "$WORK/$name.zip"
}
make_zip stored zip -q -r -0
make_zip deflate zip -q -r -6
make_zip zipcrypto zip -q -r -6 -P "$PASSWORD"
make_zip deflate64 7z a -tzip -mm=Deflate64 -mx=5 -mmt=4
make_zip lzma 7z a -tzip -mm=LZMA -mx=5 -mmt=4
make_zip ppmd 7z a -tzip -mm=PPMd -mx=5 -mmt=4
make_zip aes 7z a -tzip -mm=Deflate -mem=AES256 -p"$PASSWORD" -mx=5 -mmt=4

# One file of 1 GiB: the corpus end to end, over and over.
if [ ! -f "$WORK/big.zip" ]; then
    python3 - "$WORK/src" "$WORK/bigsrc/big.bin" <<'EOF'
import os, sys
src, target = sys.argv[1], sys.argv[2]
os.makedirs(os.path.dirname(target), exist_ok=True)
names = sorted(os.path.join(d, f) for d, _, fs in os.walk(src) for f in fs)
left = 1 << 30
with open(target, "wb") as out:
    while left > 0:
        for n in names:
            data = open(n, "rb").read()[:left]
            out.write(data)
            left -= len(data)
            if left == 0:
                break
EOF
    (cd "$WORK/bigsrc" && zip -q -6 "$WORK/big.tmp.zip" big.bin && mv "$WORK/big.tmp.zip" "$WORK/big.zip")
    rm -rf "$WORK/bigsrc"
fi

# 100,000 small files of text in 1,000 folders.
if [ ! -f "$WORK/small.zip" ]; then
    python3 - "$WORK/smallsrc" <<'EOF'
import os, random, sys
root = sys.argv[1]
rng = random.Random(16)
words = ["".join(rng.choice("etaoinshrdlucmfwypvbgkjqxz") for _ in range(rng.randint(2, 9))) for _ in range(3000)]
for i in range(100000):
    d = os.path.join(root, "d%03d" % (i // 100))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "f%06d.txt" % i), "w") as f:
        f.write(" ".join(rng.choice(words) for _ in range(rng.randint(5, 400))))
EOF
    (cd "$WORK/smallsrc" && zip -q -r -6 "$WORK/small.tmp.zip" . && mv "$WORK/small.tmp.zip" "$WORK/small.zip")
    rm -rf "$WORK/smallsrc"
fi

python3 - "$WORK" "$RUNS" "$BX_BIN/bxunzip" "$CPUS" "$PASSWORD" "$ROWS" <<'EOF'
import os, shutil, statistics, subprocess, sys, time
work, runs, bxunzip, cpus, password, wanted = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5], sys.argv[6]
out = os.path.join(work, "out-%d" % os.getpid())
pin = ["taskset", "-c", cpus]

def tools(archive, peers, secret):
    p = ["-P", password] if secret else []
    every = {
        "bxunzip": [bxunzip, "-o"] + p + ["-d", out, archive],
        "unzip": ["unzip", "-q", "-o"] + (["-P", password] if secret else []) + [archive, "-d", out],
        "7z -mmt1": ["7z", "x", "-y", "-bd", "-mmt1"] + (["-p" + password] if secret else []) + ["-o" + out, archive],
        "bsdtar": ["bsdtar", "-x", "-f", archive, "-C", out] + (["--passphrase", password] if secret else []),
    }
    return {k: v for k, v in every.items() if k == "bxunzip" or k in peers}

rows = [
    ("stored", "stored", ("unzip", "7z -mmt1", "bsdtar"), False),
    ("deflate", "Deflate -6", ("unzip", "7z -mmt1", "bsdtar"), False),
    ("deflate64", "Deflate64", ("unzip", "7z -mmt1"), False),
    ("lzma", "LZMA", ("7z -mmt1",), False),
    ("ppmd", "PPMd", ("7z -mmt1",), False),
    ("aes", "AES-256", ("7z -mmt1",), True),
    ("zipcrypto", "ZipCrypto", ("unzip", "7z -mmt1"), True),
    ("big", "one 1 GiB file, Deflate -6", ("unzip", "7z -mmt1", "bsdtar"), False),
    ("small", "100,000 small files", ("unzip", "7z -mmt1", "bsdtar"), False),
]

def run_one(cmd):
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    t = time.perf_counter()
    child = subprocess.Popen(pin + cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    elapsed = time.perf_counter() - t
    if status != 0:
        sys.exit("failed (%d): %s" % (status, " ".join(cmd)))
    return elapsed, usage.ru_maxrss

print("%d runs per tool, pinned to CPUs %s; bxunzip/peer time ratio: min / median" % (runs, cpus))
print("%-27s %8s %6s %9s  %s" % ("archive", "files", "MiB", "bx s", "vs peer (peer s)"))
for key, label, peers, secret in rows:
    if key not in wanted.split(","):
        continue
    archive = os.path.join(work, key + ".zip")
    cmds = tools(archive, peers, secret)
    times = {k: [] for k in cmds}
    peak = 0
    for r in range(runs + 1):  # the first round warms the cache and is dropped
        for name, cmd in cmds.items():
            t, rss = run_one(cmd)
            if r:
                times[name].append(t)
            if name == "bxunzip":
                peak = max(peak, rss)
    files = sum(len(fs) for _, _, fs in os.walk(out))
    shutil.rmtree(out, ignore_errors=True)
    bx = times["bxunzip"]
    cells = []
    for name in cmds:
        if name == "bxunzip":
            continue
        ratios = [a / b for a, b in zip(bx, times[name])]
        cells.append("%s %.2f / %.2f (%.3f)" % (name, min(ratios), statistics.median(ratios), statistics.median(times[name])))
    print("%-27s %8d %6.0f %9.3f  %s   peak %d MiB" % (label, files, os.path.getsize(archive) / 2**20,
          statistics.median(bx), "   ".join(cells), peak // 1024))
EOF
