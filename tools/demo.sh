#!/usr/bin/env bash
# Packs a small sample folder into a self-extractor and runs it under Wine without a click.
set -euo pipefail
ROOT=${1:-$(cd "$(dirname "$0")/.." && pwd)}
DEMO=$ROOT/build/demo
rm -rf "$DEMO"
mkdir -p "$DEMO/sample/docs" "$DEMO/unzipped"

cat > "$DEMO/sample/readme.txt" <<'TXT'
This folder was packed into a self-extractor by bxpack and unpacked by the stub under Wine.
TXT
seq 1 20000 > "$DEMO/sample/docs/numbers.txt"
head -c 200000 /dev/urandom > "$DEMO/sample/docs/random.bin"
(cd "$DEMO/sample" && zip -q -r -9 "$DEMO/sample.zip" .)

"$ROOT/build/release/bin/bxpack" --stub "$ROOT/build/win32/bin/unzipstub-aes-en-ansi.exe" \
  --zip "$DEMO/sample.zip" -o "$DEMO/sample.exe" \
  --about "A sample made by ./dev demo." --info "Packed by ./dev demo"
echo "==> made $DEMO/sample.exe ($(stat -c %s "$DEMO/sample.exe") bytes)"

export WINEPREFIX=$ROOT/build/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES='mscoree=;mshtml='
started_x=
if [ -z "${DISPLAY:-}" ]; then
  for n in $(seq 90 120); do [ -e /tmp/.X11-unix/X$n ] || { DISPLAY=:$n; break; }; done
  Xvfb "$DISPLAY" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
  started_x=$!
  export DISPLAY
  sleep 1
fi
cleanup() { wineserver -k 2>/dev/null || true; [ -z "$started_x" ] || kill "$started_x" 2>/dev/null || true; }
trap cleanup EXIT
[ -f "$WINEPREFIX/system.reg" ] || { echo "==> preparing a Wine prefix (first run only)"; wineboot -i >/dev/null 2>&1; }

target="Z:${DEMO//\//\\}\\unzipped"
echo "==> wine sample.exe -auto $target"
wine "$DEMO/sample.exe" -auto "$target"
echo "==> exit code $?; unzipped into $DEMO/unzipped:"
(cd "$DEMO/unzipped" && find . -type f -printf '    %p  %s bytes\n' | sort)
diff -r "$DEMO/sample" "$DEMO/unzipped" >/dev/null && echo "==> identical to the sample folder"
