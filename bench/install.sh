#!/bin/bash
# Install benchmark against NSIS: the corpus (bench/corpus.py) packed by
# zelto-pack is installed headless and silent by RunInstall, alternating
# with the silent install of the same files by an NSIS non-solid installer,
# into the same Wine prefix; five of each, and the medians compared.
#
#     bench/install.sh [BUILD_DIR]      (default: build)
#
# Needs BUILD_DIR/bin/zelto-pack, zelto-setup.exe and bench_install.exe
# (scripts/build), makensis (scripts/bootstrap) and the 64-bit test prefix
# BUILD_DIR/wine64 (or WINEPREFIX; scripts/test makes it).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
bin="$build/bin"
. "$root/bench/timing.sh"
require_built install.sh "$bin/zelto-pack" "$bin/zelto-setup.exe" "$bin/bench_install.exe"
runs=5

work=$(mktemp -d /tmp/zelto-bench.XXXXXX)
export WINEPREFIX="${WINEPREFIX:-$build/wine64}"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe=;winedbg.exe="
nsis_target="$WINEPREFIX/drive_c/bench-nsis"
zelto_target="$WINEPREFIX/drive_c/bench-zelto"
cleanup() {
    rm -rf "$work" "$nsis_target" "$zelto_target"
}
trap cleanup EXIT
corpus="$work/corpus"
python3 "$root/bench/corpus.py" "$corpus"

echo "packing the corpus"
"$bin/zelto-pack" -q -o "$work/setup.exe" "$corpus"
cat >"$work/nsis.nsi" <<NSI
Unicode true
Name "Benchmark"
OutFile "$work/nsis.exe"
SetCompressor lzma
SetCompressorDictSize 8
RequestExecutionLevel user
InstallDir "C:\\bench-nsis"
Section
SetOutPath "\$INSTDIR"
File /r /x setup.dat "$corpus/*.*"
SectionEnd
NSI
makensis -V1 "$work/nsis.nsi" >/dev/null


setup_windows="Z:${work//\//\\}\\setup.exe"
: >"$work/nsis.times"
: >"$work/zelto.times"
: >"$work/zelto-process.times"
wineserver -p 2>/dev/null || true
wine cmd /c exit >/dev/null 2>&1 || true
for run in $(seq $runs); do
    rm -rf "$nsis_target" "$zelto_target"
    seconds_of wine "$work/nsis.exe" /S '/D=C:\bench-nsis' >>"$work/nsis.times"
    [ -f "$nsis_target/large/manual.txt" ] || { echo "install.sh: the NSIS install did not happen" >&2; exit 1; }
    start=$(date +%s.%N)
    wine "$bin/bench_install.exe" "$setup_windows" 'C:\bench-zelto' 1 >"$work/zelto.out"
    end=$(date +%s.%N)
    calc "$end - $start" >>"$work/zelto-process.times"
    sed -n 's/^install //p' "$work/zelto.out" >>"$work/zelto.times"
    peak=$(sed -n 's/^peak //p' "$work/zelto.out")
    process_peak=$(sed -n 's/^process peak //p' "$work/zelto.out")
    bound=$(sed -n 's/^unpacking bound //p' "$work/zelto.out")
    before=$(sed -n 's/^before //p' "$work/zelto.out")
    echo "run $run: NSIS $(tail -1 "$work/nsis.times") s, RunInstall $(tail -1 "$work/zelto.times") s (whole process $(tail -1 "$work/zelto-process.times") s)"
done
nsis=$(median <"$work/nsis.times")
zelto=$(median <"$work/zelto.times")
process=$(median <"$work/zelto-process.times")
echo
echo "NSIS non-solid silent install (median of $runs): $nsis s"
echo "RunInstall (median of $runs):                    $zelto s"
echo "zelto whole process, with preparing the payload: $process s"
echo "RunInstall / NSIS: $(calc "$zelto / $nsis") (goal <= 1.0)"
echo "peak working set while installing: $peak MB, $before MB of it held before the install began (goal <= 48 MB)"
echo "  of which unpacking may hold at most $bound MB, whatever the items' sizes"
echo "peak working set of the whole process, with preparing the payload: $process_peak MB"
