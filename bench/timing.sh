# Shared by the install benchmarks (sourced): arithmetic, medians and the
# wall time of a command, in seconds to three decimals, one per line.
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
