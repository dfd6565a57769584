# sh: reading scripts, -c strings and standard input with -n; syntax errors, their texts and statuses.
from driver import Case, Dir, Missing

EVERY_CONSTRUCT = r"""#!/bin/sh
# comments, blanks and continuations
x=1 y="two words" z='$lit' \
  cmd arg >out 2>>log <in 3<>rw 4>|clob 5>&1 6<&- 7>&$fd
a | b | c && d || ! e; f & g
( sub; shell ) >f
{ group; } 2>/dev/null &
if a; then b; elif c; then d; else e; fi
while read l; do echo "$l"; done <file
until false; do break; done
for i in 1 "2 3" $x; do echo $i; done
for i do echo "$i"; done
for i
do :; done
case $x in
  (a|b) echo ab;;
  *.c) ;;
  "q") echo q
esac
f() { local v=$1; return 0; }
g() echo simple body
h () ( sub )
echo ${x} ${x:-d} ${x:=a} ${x:?e} ${x:+p} ${x-d} ${x%s} ${x%%s} ${x#p} ${x##p} ${#x} ${#} $# $? $$ $! $- $@ $* $0 $10
echo $(echo new) `echo old` "$(echo "in quotes")" "`echo q`" $(( 1 + $((2 * 3)) )) "$((x))"
echo $(case x in x) echo nested;; esac)
cat <<EOF; cat <<'RAW'; cat <<-TABS
expanded $x $(cmd) `cmd`
EOF
literal $x $(cmd)
RAW
		stripped
	TABS
echo done
"""


def err_c(name, script, text, status=2):
    return Case(name, argv=["sh", "-n", "-c", script], stderr="sh: syntax error: " + text + "\n",
                status=status)


CASES = [
    Case("every construct parses", argv=["sh", "-n", "all.sh"], files={"all.sh": EVERY_CONSTRUCT},
         stdout="", stderr="", status=0),
    Case("the same on standard input", argv=["sh", "-n"], stdin=EVERY_CONSTRUCT, stdout="", stderr="",
         status=0),
    Case("-n runs nothing", argv=["sh", "-n", "-c", "echo hi >made"], stdout="", status=0,
         after={"made": Missing()}),
    Case("raw mark bytes and UTF-8 are ordinary text",
         argv=["sh", "-n", "m.sh"],
         files={"m.sh": b"echo \x81\x82\x83\x84\x85\x86\x87\x88 '\x88' \"\x81$x\" caf\xc3\xa9\ncat <<E\n\x82\nE\n"},
         stderr="", status=0),
    Case("-v shows each line as read, without NUL bytes", argv=["sh", "-nv", "v.sh"],
         files={"v.sh": b"ec\0ho a\nif b\nthen c; fi\n"}, stderr="echo a\nif b\nthen c; fi\n", status=0),

    # where a message comes from: $0, the script name and the line of the token
    Case("script errors name the script and line", argv=["sh", "-n", "x.sh"],
         files={"x.sh": "echo a\nif true\nfi\n"},
         stderr="x.sh: line 3: syntax error: \"fi\" unexpected (expecting \"then\")\n", status=2),
    Case("end of file in a script", argv=["sh", "-n", "x.sh"], files={"x.sh": "while a\ndo\n  b\n"},
         stderr="x.sh: line 4: syntax error: end of file unexpected (expecting \"done\")\n", status=2),
    Case("a multi-line token is reported at its first line", argv=["sh", "-n", "x.sh"],
         files={"x.sh": "echo a\necho \"b\nc\n"},
         stderr="x.sh: line 2: syntax error: Unterminated quoted string\n", status=2),
    Case("a missing brace is reported where input ended", argv=["sh", "-n", "x.sh"],
         files={"x.sh": "echo ${x:-'a\nb\nc'"},
         stderr="x.sh: line 3: syntax error: Missing '}'\n", status=2),
    Case("-c with a name for $0", argv=["sh", "-n", "-c", "fi", "myname"],
         stderr="myname: line 1: syntax error: \"fi\" unexpected\n", status=2),
    Case("standard input", argv=["sh", "-n"], stdin="echo ok\necho (\n",
         stderr="sh: syntax error: newline unexpected (expecting \")\")\n", status=2),
    Case("the first error ends a script", argv=["sh", "-n", "x.sh"], files={"x.sh": "fi\nthen\n"},
         stderr="x.sh: line 1: syntax error: \"fi\" unexpected\n", status=2),

    # the syntax errors themselves
    err_c("unterminated quote", "echo 'a", "Unterminated quoted string"),
    err_c("missing brace", "echo ${a:-b", "Missing '}'"),
    err_c("bad substitution", "echo ${a!}", "Bad substitution"),
    err_c("missing double parenthesis", "echo $((1+2)", "Missing '))'"),
    err_c("open backquote", "echo `date", "EOF in backquote substitution"),
    err_c("keyword out of place", "then", "\"then\" unexpected"),
    err_c("missing keyword", "if a; then b; done", "\"done\" unexpected (expecting \"fi\")"),
    err_c("missing done", "for i in a; do b", "end of file unexpected (expecting \"done\")"),
    err_c("closing parenthesis of $(", "echo $(a", "end of file unexpected (expecting \")\")"),
    err_c("closer after a semicolon", "a; }", "\"}\" unexpected"),
    err_c("special built-in as function", "set() { :; }", "Bad function name"),
    err_c("for variable", "for 'i' in a; do :; done", "Bad for loop variable"),
    err_c("expansion in a marker", "cat <<$x", "Illegal eof marker for << redirection"),
    err_c("redirection without word", "echo >", "end of file unexpected"),
    err_c("nesting beyond the limit", "(" * 5000, "too deeply nested"),

    # start-up errors
    Case("-c needs its text", argv=["sh", "-c"], stderr="sh: -c requires an argument\n", status=2),
    Case("unknown option", argv=["sh", "-n", "-q", "x"], stderr="sh: illegal option -q\n", status=2),
    Case("missing script", argv=["sh", "-n", "nope.sh"], stderr="sh: can't open nope.sh\n", status=2),
    Case("a script that cannot be read is no empty script", argv=["sh", "-n", "d"], files={"d/": Dir()},
         stderr="d: line 1: read error: Is a directory\n", status=2),
    Case("an interactive shell reports it once and ends", argv=["sh", "-i", "-n", "d"], files={"d/": Dir()},
         stderr="d: line 1: read error: Is a directory\n", status=2),
    Case("commands cannot run yet", argv=["sh", "-c", "echo hi"],
         stderr="sh: can't run commands: this shell only checks syntax (-n)\n", stdout="", status=2),
]
