# test, [ and [[: every operator family, the grammar, exit statuses 0/1/2 and the error messages.
from driver import Case, Dir, Link, Fifo, File

T, F, E = 0, 1, 2


def t(name, args, status, stderr="", files=None, setup=None, stdin=b"", argv0="test"):
    return Case(name, argv=[argv0] + args, status=status, stdout="", stderr=stderr,
                files=files, setup=setup, stdin=stdin)


def b(name, args, status, stderr="", **kw):
    """The same through [ with its closing ]."""
    return t(name, args + ["]"], status, stderr.replace("test:", "[:"), argv0="[", **kw)


TREE = {
    "f": "x",
    "empty": "",
    "d/": Dir(),
    "sticky/": Dir(mode=0o1777),
    "link": Link("f"),
    "dangling": Link("nowhere"),
    "fifo": Fifo(),
    "exe": File("#!/bin/sh\n", mode=0o755),
    "plain": File("", mode=0o644),
    "locked": File("", mode=0o000),
    "othersx": File("", mode=0o001),
    "suid": File("", mode=0o4755),
    "sgid": File("", mode=0o2755),
}
TREE_SETUP = ("ln f hard; touch -d '2000-01-01 00:00:00' old; touch -d '2010-01-01 00:00:00' new; "
              "python3 -c \"import socket; socket.socket(socket.AF_UNIX).bind('sock')\"")


def ft(name, args, status):
    return t(name, args, status, files=TREE, setup=TREE_SETUP)


CASES = [
    # --- no word, one word, and the leading "!" ---
    b("[ ] is false", [], F),
    b("[ x ] is true", ["x"], T),
    b("[ '' ] is false", [""], F),
    b("[ -n ] is one word, so true", ["-n"], T),
    b("[ -z ] is one word, so true", ["-z"], T),
    t("test without words is false", [], F),
    t("a lone ! is a non-empty word", ["!"], T),
    t("! '' is true", ["!", ""], T),
    t("! x is false", ["!", "x"], F),
    t("! ! x negates twice", ["!", "!", "x"], T),
    t("a lone ( is a word", ["("], T),

    # --- strings ---
    b("x = x", ["x", "=", "x"], T),
    b("x = y", ["x", "=", "y"], F),
    b("x == x", ["x", "==", "x"], T),
    b("x != y", ["x", "!=", "y"], T),
    b("x != x", ["x", "!=", "x"], F),
    t("a < b", ["a", "<", "b"], T),
    t("b < a", ["b", "<", "a"], F),
    t("b > a", ["b", ">", "a"], T),
    t("ab > abc", ["ab", ">", "abc"], F),
    b("! x = y is a negated comparison", ["!", "x", "=", "y"], T),
    b("! x = x", ["!", "x", "=", "x"], F),
    t("operators as operands of a comparison", ["-n", "=", "-n"], T),
    t("= = = compares two equal signs", ["=", "=", "="], T),
    t("( = ( compares, it does not group", ["(", "=", "("], T),
    t("-z of empty", ["-z", ""], T),
    t("-z of text", ["-z", "x"], F),
    t("-n of empty", ["-n", ""], F),
    t("-n of text", ["-n", "x"], T),

    # --- integers ---
    t("1 -eq 01", ["1", "-eq", "01"], T),
    t("-5 -lt 3", ["-5", "-lt", "3"], T),
    t("3 -le 3", ["3", "-le", "3"], T),
    t("3 -ge 4", ["3", "-ge", "4"], F),
    t("3 -gt 3", ["3", "-gt", "3"], F),
    t("2 -ne 2", ["2", "-ne", "2"], F),
    t("blanks around a number", [" 7 ", "-eq", "7"], T),
    t("numbers wider than 32 bits compare", ["3000000000", "-gt", "2147483647"], T),
    t("bad number", ["1", "-eq", "x"], E, "test: x: bad number\n"),
    t("trailing junk is a bad number", ["12abc", "-eq", "12"], E, "test: 12abc: bad number\n"),
    t("an empty word is no number", ["", "-eq", "0"], E, "test: : bad number\n"),
    t("out of range", ["99999999999999999999", "-eq", "1"], E,
      "test: 99999999999999999999: out of range\n"),
    t("-t of a pipe is false", ["-t", "0"], F),
    t("-t of a negative descriptor is false", ["-t", "-1"], F),
    t("-t needs a number", ["-t", "x"], E, "test: x: bad number\n"),

    # --- files ---
    ft("-e of a file", ["-e", "f"], T),
    ft("-e of nothing", ["-e", "missing"], F),
    ft("-e follows links", ["-e", "dangling"], F),
    ft("-f of a file", ["-f", "f"], T),
    ft("-f of a directory", ["-f", "d"], F),
    ft("-f through a link", ["-f", "link"], T),
    ft("-d of a directory", ["-d", "d"], T),
    ft("-d of a file", ["-d", "f"], F),
    ft("-s of a file with data", ["-s", "f"], T),
    ft("-s of an empty file", ["-s", "empty"], F),
    ft("-h of a link", ["-h", "link"], T),
    ft("-L of a dangling link", ["-L", "dangling"], T),
    ft("-h of a file", ["-h", "f"], F),
    ft("-p of a fifo", ["-p", "fifo"], T),
    ft("-p of a file", ["-p", "f"], F),
    ft("-S of a socket", ["-S", "sock"], T),
    ft("-S of a file", ["-S", "f"], F),
    t("-c of /dev/null", ["-c", "/dev/null"], T),
    t("-b of /dev/null", ["-b", "/dev/null"], F),
    ft("-u of a set-user-id file", ["-u", "suid"], T),
    ft("-u of a plain file", ["-u", "exe"], F),
    ft("-g of a set-group-id file", ["-g", "sgid"], T),
    ft("-g of a plain file", ["-g", "exe"], F),
    ft("-k of a sticky directory", ["-k", "sticky"], T),
    ft("-k of a plain directory", ["-k", "d"], F),
    ft("-O of an own file", ["-O", "f"], T),
    ft("-G of an own file", ["-G", "f"], T),
    ft("-O of nothing", ["-O", "missing"], F),
    ft("-r of nothing", ["-r", "missing"], F),
    ft("-x of an executable", ["-x", "exe"], T),
    ft("-x of nothing", ["-x", "missing"], F),
    ft("newer file -nt older", ["new", "-nt", "old"], T),
    ft("older file -nt newer", ["old", "-nt", "new"], F),
    ft("older file -ot newer", ["old", "-ot", "new"], T),
    ft("-nt with a missing side", ["new", "-nt", "missing"], F),
    ft("-ot with a missing side", ["missing", "-ot", "new"], F),
    ft("a hard link -ef its file", ["f", "-ef", "hard"], T),
    ft("a symbolic link -ef its target", ["link", "-ef", "f"], T),
    ft("two files are not -ef", ["f", "-ef", "empty"], F),

    # --- grammar: and, or, not, groups ---
    b("a = a -a ( b != c )", ["a", "=", "a", "-a", "(", "b", "!=", "c", ")"], T),
    t("x -a ''", ["x", "-a", ""], F),
    t("x -o ''", ["x", "-o", ""], T),
    t("'' -o ''", ["", "-o", ""], F),
    t("-a binds tighter than -o", ["x", "-o", "", "-a", ""], T),
    t("-a binds tighter than -o, other side", ["", "-a", "x", "-o", "x"], T),
    t("! applies to the next primary only", ["!", "", "-a", "x"], T),
    t("! over a group", ["!", "(", "x", "=", "y", ")"], T),
    t("( x ) is a group", ["(", "x", ")"], T),
    t("( '' ) is a false group", ["(", "", ")"], F),
    t("nested groups", ["(", "(", "a", "<", "b", ")", "-o", "", ")", "-a", "-n", "z"], T),
    ft("file tests inside and/or", ["-f", "f", "-a", "!", "-d", "f", "-o", "-d", "f"], T),

    # --- errors: status 2 and one message ---
    t("unknown operand", ["a", "b"], E, "test: b: unknown operand\n"),
    t("a word left after a comparison", ["x", "=", "y", "z"], E, "test: z: unknown operand\n"),
    t("a word left after a group", ["(", "x", ")", "y"], E, "test: y: unknown operand\n"),
    t("-a without a right side", ["x", "-a"], E, "test: argument expected\n"),
    t("unary operator without its operand", ["x", "-a", "-f"], E, "test: -f: argument expected\n"),
    t("binary operator without its right side", ["x", "="], E, "test: =: argument expected\n"),
    t("unclosed group", ["(", "x"], E, "test: closing paren expected\n"),
    t("a group closed by something else", ["(", "x", "y"], E, "test: closing paren expected\n"),
    t("an empty group", ["(", ")"], E, "test: closing paren expected\n"),
    Case("[ without its ]", argv=["[", "1", "=", "1"], status=E, stdout="", stderr="[: missing ]\n"),
    Case("[ alone", argv=["["], status=E, stdout="", stderr="[: missing ]\n"),
    Case("[ closed by ]]", argv=["[", "x", "]]"], status=E, stdout="", stderr="[: missing ]\n"),
    Case("[[ with its ]]", argv=["[[", "1", "=", "1", "]]"], status=T, stdout="", stderr=""),
    Case("[[ closed by ]", argv=["[[", "1", "=", "1", "]"], status=E, stdout="", stderr="[[: missing ]]\n"),
    Case("[[ ]] is false", argv=["[[", "]]"], status=F, stdout="", stderr=""),
    Case("test needs no ]", argv=["test", "x", "]"], status=E, stdout="", stderr="test: ]: unknown operand\n"),
    Case("through the multi-call binary", argv=["kestrix", "test", "1", "=", "1"], status=T, stdout="", stderr=""),
    Case("[ through the multi-call binary", argv=["kestrix", "[", "a", "]"], status=T, stdout="", stderr=""),
]
