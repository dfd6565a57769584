#!/bin/bash
# Parse speed of `sh -n` on a generated 20 000-line script, against bash -n on the same file.
# Usage: bench/sh_parse.sh BUILD_DIR [RUNS]
set -eu
build=${1:?usage: $0 BUILD_DIR [RUNS]}
runs=${2:-7}
kx=$build/kestrix
[ -x "$kx" ] || { echo "no $kx" >&2; exit 1; }
command -v bash >/dev/null || { echo "no bash to compare with" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ln -s "$(readlink -f "$kx")" "$work/sh"
script=$work/big.sh

# 500 blocks of 40 lines: functions, loops, case statements, here-documents,
# parameter expansions and command substitutions.
python3 - "$script" <<'EOF'
import sys
block = '''fn_{n}() {{
    local a=$1 b="${{2:-default}}" c=${{3#prefix}}
    for item in "$@" one two three; do
        case $item in
            one|two) echo "matched $item" >>"/tmp/log_{n}" ;;
            *.txt) cat "$item" | grep -v '^#' | sort -u ;;
            [0-9]*) count=$((count + item * 2)) ;;
            *) : ;;
        esac
    done
    while [ "$a" -lt 10 ]; do
        a=$((a + 1))
        if [ -n "$b" ] && [ "$a" -gt 5 ]; then
            echo "big $a" 2>&1
        elif [ -z "$c" ]; then
            echo `date` $(hostname)
        else
            printf '%s\\n' "${{a}}-${{b%%x}}"
        fi
    done
    until test -f /tmp/flag_{n}; do sleep 1; break; done
    {{ echo grouped; echo twice; }} >/dev/null
    ( cd /tmp && ls -l ) | while read -r line; do echo "$line"; done
    cat <<EOT
value ${{a}} and $(echo sub) for {n}
EOT
    return 0
}}
x_{n}=$(fn_{n} a b c)
test "$x_{n}" = "" || echo "{n}: $x_{n}"
case "$x_{n}" in
    (yes) echo y ;;
    no) echo n ;;
esac
for i in 1 2 3; do : "$i"; done
[ -d /tmp ] && echo dir || echo nodir
! false
echo end_{n} >&2
echo "${{#x_{n}}}" '{n}' \\
    continued
'''
with open(sys.argv[1], "w") as f:
    for n in range(500):
        f.write(block.format(n=n))
EOF
lines=$(wc -l <"$script")

# The file must parse cleanly with both, or the comparison means nothing.
"$work/sh" -n "$script"
bash -n "$script"

best() {  # best wall time in microseconds of RUNS runs of "$@"
    local min=0 t0 t1 d i
    for ((i = 0; i < runs; i++)); do
        t0=$(date +%s%N)
        "$@" >/dev/null
        t1=$(date +%s%N)
        d=$(( (t1 - t0) / 1000 ))
        if (( min == 0 || d < min )); then min=$d; fi
    done
    echo "$min"
}

kx_us=$(best "$work/sh" -n "$script")
bash_us=$(best bash -n "$script")
echo "script: $lines lines"
echo "kestrix sh -n: ${kx_us} us (best of $runs)"
echo "bash -n:       ${bash_us} us (best of $runs)"
awk -v k="$kx_us" -v b="$bash_us" 'BEGIN { printf "ratio kestrix/bash: %.2f (target: 1.00 or below)\n", k / b }'
