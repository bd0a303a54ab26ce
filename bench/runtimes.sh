#!/bin/bash
# Two runtimes against each other: the bench corpus (bench/corpus.py, its
# script sending it into Program Files, without an uninstaller) packed
# once by zelto-pack with each runtime as its stub, then installed
# silently as a user would start it (setup.exe --silent, with its elevated
# copy), the two setups alternating, several rounds in one run; the
# medians and their ratio printed. For a change of the runtime whose cost
# must stay within a few per cent, which separate runs of product.sh,
# an hour apart on a drifting machine, cannot show.
#
#     bench/runtimes.sh BEFORE.exe AFTER.exe [BUILD_DIR]   (default: build)
#
# Needs BUILD_DIR/bin/zelto-pack (scripts/build) and the 64-bit test prefix
# BUILD_DIR/wine64 (or WINEPREFIX).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[ $# -ge 2 ] || { echo "usage: bench/runtimes.sh BEFORE.exe AFTER.exe [BUILD_DIR]" >&2; exit 2; }
before=$(realpath "$1")
after=$(realpath "$2")
build=$(cd "${3:-$root/build}" && pwd)
. "$root/bench/timing.sh"
require_built runtimes.sh "$build/bin/zelto-pack" "$before" "$after"
runs=${ZELTO_BENCH_RUNS:-7}

work=$(mktemp -d /tmp/zelto-runtimes.XXXXXX)
export WINEPREFIX="${WINEPREFIX:-$build/wine64}"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe=;winedbg.exe="
programs="$WINEPREFIX/drive_c/Program Files (x86)"
[ -d "$programs" ] || programs="$WINEPREFIX/drive_c/Program Files"
target="$programs/Zelto Bench"
cleanup() {
    rm -rf "$work" "$target"
}
trap cleanup EXIT

corpus="$work/corpus"
python3 "$root/bench/corpus.py" "$corpus"
{ printf '[NoUnInstall]\r\n'; cat "$corpus/setup.dat"; } >"$work/setup.dat"
mv "$work/setup.dat" "$corpus/setup.dat"

echo "packing the corpus with each runtime"
for side in before after; do
    mkdir -p "$work/$side"
    "$build/bin/zelto-pack" -q --stub "${!side}" -o "$work/$side/setup.exe" "$corpus"
done

wineserver -p 2>/dev/null || true
wine cmd /c exit >/dev/null 2>&1 || true
: >"$work/before.times"
: >"$work/after.times"
for run in $(seq "$runs"); do
    for side in before after; do
        rm -rf "$target"
        seconds_of wine "$work/$side/setup.exe" --silent >>"$work/$side.times"
        [ -f "$target/large/manual.txt" ] || { echo "runtimes.sh: the $side setup did not install" >&2; exit 1; }
    done
    echo "run $run: before $(tail -1 "$work/before.times") s, after $(tail -1 "$work/after.times") s"
done
old=$(median <"$work/before.times")
new=$(median <"$work/after.times")
echo
echo "silent install, median of $runs: before $old s, after $new s, ratio $(calc "$new / $old" 3)"
