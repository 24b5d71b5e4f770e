#!/bin/sh
# Runs one fuzz target for a bounded time from seeds made now. A crash, leak, timeout or
# out-of-memory fails the run, and every input that caused one is printed in base64 (and
# as hex when it is small), so that the log alone reproduces it:
#   base64 -d > crash.bin; FUZZ_BIN/fuzz_NAME crash.bin
# usage: run.sh NAME FUZZ_BIN SECONDS [NATIVE_BIN holding bxjpeg96]
set -u
name=${1:?usage: run.sh NAME FUZZ_BIN SECONDS [NATIVE_BIN]}
fuzz_bin=${2:?}
seconds=${3:?}
native_bin=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/seeds" "$work/corpus" "$work/found"

case $name in
engine)
  python3 "$here/engine_seeds.py" "$work/seeds" "$native_bin" >/dev/null || exit 1
  options="-max_len=16384" ;;
jpeg)
  sh "$here/jpeg_seeds.sh" "$work/seeds" "$native_bin" >/dev/null || exit 1
  options="-malloc_limit_mb=4096" ;;
inflate)
  # First byte: Deflate64 and refill size; then a raw Deflate stream.
  python3 - "$work/seeds" <<'EOF' || exit 1
import os, sys, zlib
texts = [b"", b"a", b"abracadabra " * 50, bytes(range(256)) * 8, os.urandom(300)]
for i, text in enumerate(texts):
    for level in (0, 1, 9):
        c = zlib.compressobj(level, zlib.DEFLATED, -15)
        stream = c.compress(text) + c.flush()
        for option in (0, 6):
            with open(os.path.join(sys.argv[1], "seed-%d-%d-%d" % (i, level, option)), "wb") as f:
                f.write(bytes([option]) + stream)
EOF
  options="" ;;
*)
  echo "run.sh: no fuzz target $name" >&2; exit 2 ;;
esac

# A whole minute before a slow input counts as hung: CI machines are shared and slow.
# shellcheck disable=SC2086
"$fuzz_bin/fuzz_$name" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$work/found/" $options "$work/corpus" "$work/seeds" >"$work/log" 2>&1
status=$?
# Progress lines left out; the report, stack and final figures stay.
grep -v -e '^#[0-9]' -e 'NEW_FUNC' -e '^INFO: ' "$work/log"
# libFuzzer also keeps slow-unit-* inputs; being slow is no fault.
for f in "$work/found"/crash-* "$work/found"/leak-* "$work/found"/timeout-* "$work/found"/oom-*; do
  [ -e "$f" ] || continue
  status=1
  echo "=== $(basename "$f") ($(wc -c <"$f") bytes), base64:"
  base64 "$f"
  if [ "$(wc -c <"$f")" -le 512 ]; then
    echo "=== hex:"
    od -An -tx1 -v "$f"
  fi
done
[ $status -eq 0 ] && echo "fuzz_$name: no crash in ${seconds} s"
exit $status
