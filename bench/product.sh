#!/bin/bash
# End-to-end install benchmark against NSIS: the corpus (bench/corpus.py)
# packed by zelto-pack into setup.exe and by makensis into a non-solid and
# a solid LZMA installer (8 MB dictionary); each installed silently into
# Program Files as a user would start it (setup.exe --silent, with its
# elevated copy; the NSIS installers with /S), alternating, several rounds
# in one run; the medians and their ratios printed. Then the same against
# the non-solid installer on the corpus without its incompressible files,
# which NSIS and zelto-pack both store rather than code: the difference
# between the two ratios is what copying those files costs each.
#
#     bench/product.sh [BUILD_DIR]      (default: build)
#
# Needs BUILD_DIR/bin/zelto-pack and zelto-setup.exe (scripts/build),
# makensis (scripts/bootstrap) and the 64-bit test prefix BUILD_DIR/wine64
# (or WINEPREFIX; scripts/test or scripts/bench makes it).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
bin="$build/bin"
. "$root/bench/timing.sh"
require_built product.sh "$bin/zelto-pack" "$bin/zelto-setup.exe"
require_makensis product.sh
runs=${ZELTO_BENCH_RUNS:-5}

work=$(mktemp -d /tmp/zelto-bench.XXXXXX)
export WINEPREFIX="${WINEPREFIX:-$build/wine64}"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe=;winedbg.exe="
programs="$WINEPREFIX/drive_c/Program Files (x86)"
[ -d "$programs" ] || programs="$WINEPREFIX/drive_c/Program Files"
# The corpus holds DLLs without 64-bit twins, so setup.exe installs in
# 32-bit mode, into the 32-bit program folder as the NSIS installers do;
# the corpus without its incompressible files holds them too.
zelto_target="$programs/Zelto Bench"
targets=("$zelto_target" "$programs/NSIS Bench" "$programs/NSIS Solid Bench")
cleanup() {
    rm -rf "$work" "${targets[@]}"
}
trap cleanup EXIT
# The corpus (its script sends it into Program Files), without an
# uninstaller, as the NSIS installers below.
make_corpus() {
    local folder=$1
    shift
    python3 "$root/bench/corpus.py" "$folder" "$@"
    { printf '[NoUnInstall]\r\n'; cat "$folder/setup.dat"; } >"$work/setup.dat"
    mv "$work/setup.dat" "$folder/setup.dat"
}
corpus="$work/corpus"
make_corpus "$corpus"

nsis_script() {
    local compressor=$1 folder=$2 output=$3 corpus=${4:-$corpus}
    cat <<NSI
Unicode true
Name "Benchmark"
OutFile "$output"
SetCompressor $compressor lzma
SetCompressorDictSize 8
RequestExecutionLevel admin
InstallDir "\$PROGRAMFILES\\$folder"
Section
SetOutPath "\$INSTDIR"
File /r /x setup.dat "$corpus/*.*"
SectionEnd
NSI
}
nsis_script "" "NSIS Bench" "$work/nsis.exe" >"$work/nonsolid.nsi"
nsis_script /SOLID "NSIS Solid Bench" "$work/nsis-solid.exe" >"$work/solid.nsi"

echo "packing: zelto-pack and makensis (non-solid, solid)"
pack_time=$(seconds_of "$bin/zelto-pack" -q -o "$work/setup.exe" "$corpus")
nonsolid_pack=$(seconds_of makensis -V1 "$work/nonsolid.nsi")
solid_pack=$(seconds_of makensis -V1 "$work/solid.nsi")

# One silent install, its seconds added to TIMES; stops the benchmark when
# the installer placed nothing in TARGET.
timed_install() {
    local times=$1 target=$2 name=$3
    shift 3
    seconds_of "$@" >>"$times"
    [ -f "$target/large/manual.txt" ] || { echo "product.sh: $name did not install" >&2; exit 1; }
}

wineserver -p 2>/dev/null || true
wine cmd /c exit >/dev/null 2>&1 || true
: >"$work/zelto.times"
: >"$work/nsis.times"
: >"$work/solid.times"
for run in $(seq "$runs"); do
    rm -rf "${targets[@]}"
    timed_install "$work/zelto.times" "${targets[0]}" setup.exe wine "$work/setup.exe" --silent
    timed_install "$work/nsis.times" "${targets[1]}" "the NSIS installer" wine "$work/nsis.exe" /S
    timed_install "$work/solid.times" "${targets[2]}" "the solid NSIS installer" wine "$work/nsis-solid.exe" /S
    echo "run $run: setup.exe $(tail -1 "$work/zelto.times") s, NSIS $(tail -1 "$work/nsis.times") s, NSIS solid $(tail -1 "$work/solid.times") s"
done
if ! cmp -s "$corpus/large/manual.txt" "${targets[0]}/large/manual.txt"; then
    echo "product.sh: setup.exe installed other bytes" >&2
    exit 1
fi

zelto=$(median <"$work/zelto.times")
nsis=$(median <"$work/nsis.times")
solid=$(median <"$work/solid.times")
faster=$(awk "BEGIN { print ($nsis < $solid) ? $nsis : $solid }")
zelto_size=$(stat -c %s "$work/setup.exe")
nsis_size=$(stat -c %s "$work/nsis.exe")
solid_size=$(stat -c %s "$work/nsis-solid.exe")
smaller=$((nsis_size < solid_size ? nsis_size : solid_size))
stub_size=$(stat -c %s "$bin/zelto-setup.exe")
echo
printf '%-30s %12s %12s %12s\n' "" "install (s)" "size (MB)" "packing (s)"
printf '%-30s %12s %12s %12s\n' "setup.exe (zelto-pack -9)" "$zelto" "$(calc "$zelto_size / 1000000" 2)" "$pack_time"
printf '%-30s %12s %12s %12s\n' "NSIS, non-solid LZMA" "$nsis" "$(calc "$nsis_size / 1000000" 2)" "$nonsolid_pack"
printf '%-30s %12s %12s %12s\n' "NSIS, solid LZMA" "$solid" "$(calc "$solid_size / 1000000" 2)" "$solid_pack"
echo
echo "silent install time / faster NSIS:    $(calc "$zelto / $faster") (goal <= 0.65)"
echo "setup.exe size / smaller NSIS:        $(calc "$zelto_size / $smaller" 4) (goal <= 1.02)"
echo "packing time / makensis non-solid:    $(calc "$pack_time / $nonsolid_pack") (goal <= 0.55)"
echo "zelto-setup.exe without payload:      $stub_size bytes (goal <= 262144)"

echo
echo "without the incompressible files (corpus.py --without-incompressible), against NSIS non-solid"
compressible="$work/compressible"
make_corpus "$compressible" --without-incompressible
nsis_script "" "NSIS Bench" "$work/nsis-compressible.exe" "$compressible" >"$work/compressible.nsi"
"$bin/zelto-pack" -q -o "$work/setup-compressible.exe" "$compressible"
makensis -V1 "$work/compressible.nsi" >/dev/null
: >"$work/zelto-compressible.times"
: >"$work/nsis-compressible.times"
for run in $(seq "$runs"); do
    rm -rf "${targets[@]}"
    timed_install "$work/zelto-compressible.times" "${targets[0]}" setup.exe \
        wine "$work/setup-compressible.exe" --silent
    timed_install "$work/nsis-compressible.times" "${targets[1]}" "the NSIS installer" \
        wine "$work/nsis-compressible.exe" /S
    echo "run $run: setup.exe $(tail -1 "$work/zelto-compressible.times") s, NSIS $(tail -1 "$work/nsis-compressible.times") s"
done
zelto_compressible=$(median <"$work/zelto-compressible.times")
nsis_compressible=$(median <"$work/nsis-compressible.times")
echo "silent install, $(find "$compressible" -type f | wc -l) files: setup.exe $zelto_compressible s, NSIS non-solid $nsis_compressible s," \
    "ratio $(calc "$zelto_compressible / $nsis_compressible") (goal <= 0.65)"
