#!/usr/bin/env bash
# Cross-builds static liblzma, libwavpack, libcrypto, libdeflate, zlib and an encoding liblzma
# (bxpack.exe) for i686-w64-mingw32 from Debian's source packages and caches them outside the
# checkout.
#   usage: tools/win32-deps.sh [CACHE_DIR]
# The last line of stdout is the install prefix (include/ and lib/).
set -euo pipefail

CACHE=${1:-${BX_DEPS_CACHE:-/var/cache/brevix-deps}}
TRIPLE=i686-w64-mingw32
PKGS=(xz-utils wavpack openssl)
# NAME or NAME=SOURCE_PACKAGE; each is built by build_NAME.
LATER_PKGS=(libdeflate zlib lzmaenc=xz-utils)
SRC_LIST=/etc/apt/sources.list.d/brevix-deb-src.sources
JOBS=$(nproc 2>/dev/null || echo 2)
LIB_FLAGS=(-Os -ffunction-sections -fdata-sections)
LIB_CFLAGS="${LIB_FLAGS[*]}"

say() { printf '%s\n' "$*" >&2; }
die() { say "win32-deps: $*"; exit 1; }

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"
    elif command -v sudo >/dev/null; then sudo "$@"
    else die "needs root for: $*"; fi
}

# --- build tools -----------------------------------------------------------
need_tools() {
    local missing=() pair
    for pair in dpkg-source:dpkg-dev make:make perl:perl patch:patch xz:xz-utils bzip2:bzip2 \
                "$TRIPLE-gcc-win32:gcc-mingw-w64-i686-win32" "$TRIPLE-ar:binutils-mingw-w64-i686"; do
        command -v "${pair%%:*}" >/dev/null || missing+=("${pair#*:}")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    say "win32-deps: installing ${missing[*]}"
    as_root apt-get update -qq >/dev/null
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
        "${missing[@]}" >/dev/null
}

# --- deb-src entry ---------------------------------------------------------
# One deb-src stanza per Debian deb stanza already configured (deb822 or
# one-line format), so sources come from the same mirror and suites as the
# installed binaries.
wanted_src_list() {
    local f
    {
        for f in /etc/apt/sources.list.d/*.sources; do
            [ -f "$f" ] && [ "$f" != "$SRC_LIST" ] && { cat "$f"; echo; }
        done
    } | awk -v RS='' -F'\n' '
        {
            types = uris = suites = ""
            for (i = 1; i <= NF; i++) {
                if ($i ~ /^Types:/)  { types = $i;  sub(/^Types:[ \t]*/, "", types) }
                if ($i ~ /^URIs:/)   { uris = $i;   sub(/^URIs:[ \t]*/, "", uris) }
                if ($i ~ /^Suites:/) { suites = $i; sub(/^Suites:[ \t]*/, "", suites) }
                if ($i ~ /^Enabled:[ \t]*no/) types = ""
            }
            if (types ~ /(^| )deb( |$)/ && uris ~ /debian/ && suites ~ /bookworm/)
                printf "Types: deb-src\nURIs: %s\nSuites: %s\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n\n", uris, suites
        }'
    if [ -f /etc/apt/sources.list ]; then
        awk '$1 == "deb" && $0 ~ /debian/ && $0 ~ /bookworm/ {
                 i = 2; if ($2 ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
                 printf "Types: deb-src\nURIs: %s\nSuites: %s\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n\n", $i, $(i + 1)
             }' /etc/apt/sources.list
    fi
}

ensure_deb_src() {
    local want
    want=$(wanted_src_list)
    if [ -z "$want" ]; then
        want=$(printf '%s\n' "Types: deb-src" "URIs: http://deb.debian.org/debian" \
            "Suites: bookworm bookworm-updates" "Components: main" \
            "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg" "" \
            "Types: deb-src" "URIs: http://deb.debian.org/debian-security" \
            "Suites: bookworm-security" "Components: main" \
            "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg")
    fi
    local changed=0
    if [ ! -f "$SRC_LIST" ] || [ "$(cat "$SRC_LIST")" != "$want" ]; then
        printf '%s\n' "$want" | as_root tee "$SRC_LIST" >/dev/null
        changed=1
    fi
    if [ $changed -eq 1 ] || [ -z "$(apt-cache showsrc "${PKGS[0]}" 2>/dev/null)" ]; then
        say "win32-deps: apt-get update (deb-src)"
        as_root apt-get update -qq >/dev/null
    fi
}

# Source versions known to apt, newest first, each with its epoch.
versions_desc() {
    local v sorted=() i
    while read -r v; do
        for i in "${!sorted[@]}"; do
            [ "${sorted[$i]}" = "$v" ] && continue 2
            if dpkg --compare-versions "$v" gt "${sorted[$i]}"; then
                sorted=("${sorted[@]:0:$i}" "$v" "${sorted[@]:$i}")
                continue 2
            fi
        done
        sorted+=("$v")
    done < <(apt-cache showsrc "$1" 2>/dev/null |
             awk -v p="$1" '/^Package:/ { ok = ($2 == p) } ok && /^Version:/ { print $2 }')
    printf '%s\n' "${sorted[@]}"
}

# Picks the newest source version whose files can be had, fetching it into
# $CACHE/src once. A mirror may list a version whose files it lacks (404);
# that version is marked and skipped from then on, so re-runs stay offline.
resolve_source() {
    local p=$1 vfull v log="$CACHE/logs/fetch-$1.log"
    for vfull in $(versions_desc "$p"); do
        v=${vfull#*:}
        [ -f "$CACHE/src/${p}_$v.fetched" ] && { printf '%s\n' "$v"; return 0; }
        [ -f "$CACHE/src/${p}_$v.unavailable" ] && continue
        if (cd "$CACHE/src" && apt-get source --download-only "$p=$vfull") >"$log" 2>&1; then
            touch "$CACHE/src/${p}_$v.fetched"
            printf '%s\n' "$v"
            return 0
        fi
        grep -q '404' "$log" || { tail -n 5 "$log" >&2; die "cannot fetch $p $v; log: $log"; }
        say "win32-deps: $p $v is listed but not on the mirror; trying an older one"
        touch "$CACHE/src/${p}_$v.unavailable"
    done
    die "no usable source package for $p (see $log)"
}

# --- package builds --------------------------------------------------------
# Each runs in its unpacked source tree; its output goes to the package log.

build_xz() {
    # The stubs only decode raw LZMA1: the other decoders, the encoders,
    # programs and threads stay out (about 8 KB less in a stub).
    ./configure --host=$TRIPLE --prefix="$STAGE" \
        CC=$TRIPLE-gcc-win32 AR=$TRIPLE-ar RANLIB=$TRIPLE-ranlib CFLAGS="$LIB_CFLAGS" \
        --disable-shared --enable-static --disable-threads --disable-nls \
        --disable-encoders --enable-decoders=lzma1 --disable-match-finders \
        --disable-xz --disable-xzdec --disable-lzmadec --disable-lzmainfo \
        --disable-lzma-links --disable-scripts --disable-doc \
        --disable-dependency-tracking
    make -j"$JOBS" -C src/liblzma
    make -C src/liblzma install
}

# Same feature set as Debian's own build (DSD on, pre-4.0 files off).
build_wavpack() {
    ./configure --host=$TRIPLE --prefix="$STAGE" \
        CC=$TRIPLE-gcc-win32 AR=$TRIPLE-ar RANLIB=$TRIPLE-ranlib CFLAGS="$LIB_CFLAGS" \
        --disable-shared --enable-static --disable-apps --disable-rpath \
        --disable-dependency-tracking
    make -j"$JOBS" src/libwavpack.la
    make install-libLTLIBRARIES install-pkgincludeHEADERS
}

# The stubs use low-level AES and SHA-1 only; protocols and every other
# algorithm that Configure lets go are switched off. Deprecated APIs stay on:
# AES_encrypt and SHA1_Init are among them.
OPENSSL_OFF=(no-shared no-asm no-dso no-engine no-tests no-module no-legacy
    no-autoload-config no-err no-async no-sock no-dgram no-threads no-ui-console
    no-filenames no-secure-memory no-uplink no-makedepend
    no-ssl no-tls no-dtls no-srp no-psk no-srtp no-ct no-ocsp no-ts
    no-cms no-cmp no-comp no-rfc3779 no-nextprotoneg no-multiblock
    no-aria no-bf no-blake2 no-camellia no-cast no-chacha no-poly1305 no-des
    no-dh no-dsa no-ec no-ec2m no-sm2 no-sm3 no-sm4 no-gost no-idea no-md4
    no-mdc2 no-ocb no-rc2 no-rc4 no-rc5 no-rmd160 no-scrypt no-seed no-siphash
    no-siv no-whirlpool)

build_openssl() {
    CC=$TRIPLE-gcc-win32 AR=$TRIPLE-ar RANLIB=$TRIPLE-ranlib RC=$TRIPLE-windres \
        perl ./Configure mingw --prefix="$STAGE" --libdir=lib "${OPENSSL_OFF[@]}" "${LIB_FLAGS[@]}"
    make -j"$JOBS" build_generated
    make -j"$JOBS" libcrypto.a
    mkdir -p "$STAGE/include/openssl" "$STAGE/lib"
    cp include/openssl/*.h "$STAGE/include/openssl/"
    cp libcrypto.a "$STAGE/lib/"
}

# Only the static library (no gzip programs). For MinGW targets the Makefile names it
# libdeflatestatic.lib; it is installed under the usual name.
build_libdeflate() {
    make -j"$JOBS" CC=$TRIPLE-gcc-win32 AR=$TRIPLE-ar CFLAGS="$LIB_CFLAGS" libdeflatestatic.lib
    cp libdeflate.h "$STAGE/include/"
    cp libdeflatestatic.lib "$STAGE/lib/libdeflate.a"
}

# bxpack.exe's zlib: the library alone (no gz* file functions, no programs).
build_zlib() {
    local f objs=()
    for f in adler32 compress crc32 deflate infback inffast inflate inftrees trees uncompr zutil; do
        $TRIPLE-gcc-win32 -O2 -c "$f.c" -o "$f.o"
        objs+=("$f.o")
    done
    $TRIPLE-ar rcs libz.a "${objs[@]}"
    cp zlib.h zconf.h "$STAGE/include/"
    cp libz.a "$STAGE/lib/"
}

# bxpack.exe's method-96 encoder compresses JPEG header blocks with raw LZMA1 (preset 9, bt4).
# The stubs keep their decoder-only liblzma; this one is installed as liblzma-full.a beside it
# (the headers are the same).
build_lzmaenc() {
    ./configure --host=$TRIPLE --prefix="$STAGE" \
        CC=$TRIPLE-gcc-win32 AR=$TRIPLE-ar RANLIB=$TRIPLE-ranlib CFLAGS="-O2" \
        --disable-shared --enable-static --disable-threads --disable-nls \
        --enable-encoders=lzma1 --enable-decoders=lzma1 --enable-match-finders=bt4 \
        --disable-xz --disable-xzdec --disable-lzmadec --disable-lzmainfo \
        --disable-lzma-links --disable-scripts --disable-doc \
        --disable-dependency-tracking
    make -j"$JOBS" -C src/liblzma
    cp src/liblzma/.libs/liblzma.a "$STAGE/lib/liblzma-full.a"
}

# --- main ------------------------------------------------------------------
mkdir -p "$CACHE/src" "$CACHE/build" "$CACHE/logs"
exec 9>"$CACHE/.lock"
flock 9

need_tools
ensure_deb_src

declare -A VER SRC
KEY=""
for p in "${PKGS[@]}"; do
    VER[$p]=$(resolve_source "$p")
    KEY+="${KEY:+_}${p}_${VER[$p]}"
done
# A change to how the libraries are configured must not reuse old builds.
RECIPE=$( { declare -f build_xz build_wavpack build_openssl; echo "${OPENSSL_OFF[*]} $LIB_CFLAGS"; } |
          sha1sum | cut -c1-8)
KEY+="_$RECIPE"
PREFIX="$CACHE/$KEY"

# Under the lock, any .part folder is what an interrupted run left behind.
rm -rf "$CACHE"/*.part

# The three builds are independent; run them side by side (configure scripts
# are mostly serial).
build_one() {
    local p=$1 v=${VER[$1]} start=$SECONDS
    local dir="$CACHE/build/${p}_$v"
    rm -rf "$dir"
    dpkg-source --no-copy -x "$CACHE/src/${SRC[$p]:-$p}_$v.dsc" "$dir"
    cd "$dir"
    "build_${p%%-*}"
    cd "$CACHE"
    rm -rf "$dir"
    echo "built in $((SECONDS - start)) s"
}

# Builds the packages named after the prefix into it, side by side, unless it is complete.
build_prefix() {
    local prefix=$1 p log failed=""
    shift
    [ -f "$prefix/.complete" ] && return 0
    STAGE="$prefix.part"
    rm -rf "$prefix"
    mkdir -p "$STAGE/include" "$STAGE/lib"
    declare -A PID
    for p in "$@"; do
        ( build_one "$p" ) >"$CACHE/logs/${p}_${VER[$p]}.log" 2>&1 &
        PID[$p]=$!
    done
    for p in "$@"; do
        log="$CACHE/logs/${p}_${VER[$p]}.log"
        if wait "${PID[$p]}"; then
            say "win32-deps: $p ${VER[$p]} $(tail -n 1 "$log")"
        else
            tail -n 20 "$log" >&2
            say "win32-deps: $p ${VER[$p]} FAILED; log: $log"
            failed+=" $p"
        fi
    done
    [ -z "$failed" ] || die "build failed:$failed"
    rm -rf "$STAGE/share" "$STAGE/lib/pkgconfig" "$STAGE"/lib/*.la
    touch "$STAGE/.complete"
    mv "$STAGE" "$prefix"
}

build_prefix "$PREFIX" "${PKGS[@]}"

# Libraries added later get prefixes of their own, so that adding one never rebuilds or
# replaces the first three, which other checkouts may be using. The prefix printed joins
# them all through symbolic links.
JOINED="$PREFIX"
PARTS=("$PREFIX")
for p in "${LATER_PKGS[@]}"; do
    if [[ $p == *=* ]]; then SRC[${p%%=*}]=${p#*=}; p=${p%%=*}; fi
    VER[$p]=$(resolve_source "${SRC[$p]:-$p}")
    recipe=$( { declare -f "build_$p"; echo "$LIB_CFLAGS"; } | sha1sum | cut -c1-8)
    PARTS+=("$CACHE/${p}_${VER[$p]}_$recipe")
    build_prefix "${PARTS[-1]}" "$p"
    JOINED+="+${p}_${VER[$p]}_$recipe"
done
if [ "$JOINED" != "$PREFIX" ] && [ ! -f "$JOINED/.complete" ]; then
    rm -rf "$JOINED" "$JOINED.part"
    mkdir -p "$JOINED.part"
    for part in "${PARTS[@]}"; do
        cp -rs "$part/include" "$part/lib" "$JOINED.part/"
    done
    touch "$JOINED.part/.complete"
    mv "$JOINED.part" "$JOINED"
fi
printf '%s\n' "$JOINED"
