#!/bin/bash
# cat and cp of a 1 GiB file: our applets against the machine's coreutils, as time ratios.
# Usage: bench/filecopy.sh BUILD_DIR   (ratio = ours / coreutils; 1.00 or below is as fast)
set -euo pipefail
build=${1:?usage: $0 BUILD_DIR}
kx=$(cd "$build" && pwd)/kestrix
[ -x "$kx" ] || { echo "no kestrix in $build" >&2; exit 1; }
rounds=${ROUNDS:-5}
dir=$(mktemp -d /tmp/kxbench-filecopy.XXXXXX)
trap 'rm -rf "$dir"' EXIT
ln -s "$kx" "$dir/cat"
ln -s "$kx" "$dir/cp"
head -c $((1 << 30)) /dev/urandom > "$dir/src"
cat "$dir/src" > /dev/null  # the page cache holds the source for every run alike

ms() {  # milliseconds one command line takes, after removing the last copy
    rm -f "$dir/dst"
    local t0 t1
    t0=$(date +%s%N); eval "$1"; t1=$(date +%s%N)
    echo $(( (t1 - t0) / 1000000 ))
}
median() { printf '%s\n' "$@" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

# The two commands take turns, and which goes first changes every round, so that a
# busy moment of the machine, or the cost of freeing the last copy, hits both alike.
compare() {
    local what=$1 ours=$2 theirs=$3 a=() b=() i
    for i in $(seq "$rounds"); do
        if (( i % 2 )); then
            a+=("$(ms "$ours")")
            b+=("$(ms "$theirs")")
        else
            b+=("$(ms "$theirs")")
            a+=("$(ms "$ours")")
        fi
    done
    local ma mb
    ma=$(median "${a[@]}")
    mb=$(median "${b[@]}")
    printf '%-18s ours %6d ms  coreutils %6d ms  ratio %s  (median of %d)\n' "$what" "$ma" "$mb" \
        "$(awk -v a="$ma" -v b="$mb" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')" "$rounds"
}

compare "cat 1GiB > file" "'$dir/cat' '$dir/src' > '$dir/dst'" "/bin/cat '$dir/src' > '$dir/dst'"
compare "cat 1GiB | pipe" "'$dir/cat' '$dir/src' | /bin/cat > /dev/null" \
    "/bin/cat '$dir/src' | /bin/cat > /dev/null"
compare "cp 1GiB" "'$dir/cp' '$dir/src' '$dir/dst'" "/bin/cp '$dir/src' '$dir/dst'"
rm -f "$dir/dst"
"$dir/cp" "$dir/src" "$dir/dst"
cmp -s "$dir/src" "$dir/dst" || { echo "our copy differs from its source" >&2; exit 1; }
"$dir/cat" "$dir/src" > "$dir/dst"
cmp -s "$dir/src" "$dir/dst" || { echo "our cat output differs from its input" >&2; exit 1; }
