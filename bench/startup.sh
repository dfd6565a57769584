#!/bin/bash
# Start-up cost of one applet run: `kestrix test 1 = 1` against the system's
# test program, many runs each, printed as a ratio (below 1.00: we are faster).
set -eu
build=${1:?usage: startup.sh BUILD_DIR [RUNS]}
runs=${2:-2000}
kx="$build/kestrix"
peer=/usr/bin/test
[ -x "$kx" ] || { echo "no $kx" >&2; exit 1; }
[ -x "$peer" ] || { echo "no $peer" >&2; exit 1; }

# Runs the command $runs times and prints the elapsed nanoseconds.
elapsed() {
    local start end i
    start=$(date +%s%N)
    for ((i = 0; i < runs; i++)); do
        "$@" || { echo "failed: $*" >&2; exit 1; }
    done
    end=$(date +%s%N)
    echo $((end - start))
}

# Warm the page cache for both programs first.
elapsed "$kx" test 1 = 1 >/dev/null
elapsed "$peer" 1 = 1 >/dev/null

best_kx= best_peer=
for round in 1 2 3; do
    k=$(elapsed "$kx" test 1 = 1)
    p=$(elapsed "$peer" 1 = 1)
    [ -z "$best_kx" ] || [ "$k" -lt "$best_kx" ] && best_kx=$k
    [ -z "$best_peer" ] || [ "$p" -lt "$best_peer" ] && best_peer=$p
done
printf 'startup: %d runs, best of 3 rounds\n' "$runs"
awk -v k="$best_kx" -v p="$best_peer" -v n="$runs" -v peer="$peer" 'BEGIN {
    printf "  %-22s: %8.1f us/run\n", "kestrix test 1 = 1", k / n / 1000
    printf "  %-22s: %8.1f us/run\n", peer " 1 = 1", p / n / 1000
    printf "  %-22s: %8.2f (target: at most 1.00)\n", "ratio kestrix/peer", k / p
}'
