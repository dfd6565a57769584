#!/bin/bash
# ls -l of a directory of 100 000 files, against the machine's ls -l, as a ratio.
set -euo pipefail
build=${1:-build}
kx=$(realpath "$build/kestrix")
dir=$(mktemp -d /tmp/kxbench-ls.XXXXXX)
trap 'rm -rf "$dir"' EXIT
( cd "$dir" && seq -f 'file%06g' 1 100000 | xargs touch )
best() { # best of 5 runs, in seconds
    local best=999 t
    for _ in 1 2 3 4 5; do
        t=$( { /usr/bin/time -f %e "$@" > /dev/null; } 2>&1 )
        best=$(echo "$t $best" | awk '{print ($1 < $2) ? $1 : $2}')
    done
    echo "$best"
}
ours=$(cd "$dir" && best "$kx" ls -l)
theirs=$(cd "$dir" && best /bin/ls -l)
echo "ls -l, 100000 files: kestrix ${ours}s, coreutils ${theirs}s, ratio $(echo "$ours $theirs" | awk '{printf "%.2f", ($2 > 0) ? $1 / $2 : 0}') (below 1 is faster)"
