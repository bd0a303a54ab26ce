# Shared by the benchmarks (sourced): the checks for the tools they need,
# arithmetic, medians, and the wall time of a command in seconds to three
# decimals, one per line.

# require_built SCRIPT FILE...: stops SCRIPT when a built file is missing.
require_built() {
    local script=$1 tool
    shift
    for tool in "$@"; do
        [ -e "$tool" ] || { echo "$script: $tool is missing; build it first" >&2; exit 1; }
    done
}
require_makensis() {
    command -v makensis >/dev/null || { echo "$1: makensis is missing; run scripts/bootstrap" >&2; exit 1; }
}
calc() {
    awk "BEGIN { printf \"%.${2:-3}f\\n\", $1 }"
}
median() {
    sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}
seconds_of() {
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s.%N)
    calc "$end - $start"
}
