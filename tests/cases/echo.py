# echo: option words, escapes, \c and the final newline.
from driver import Case

CASES = [
    Case("words joined by one space", argv=["echo", "a", "b  c"], stdout="a b  c\n"),
    Case("no arguments", argv=["echo"], stdout="\n"),
    Case("-n drops the newline", argv=["echo", "-n", "a", "b"], stdout="a b"),
    Case("escapes off by default", argv=["echo", "a\\tb"], stdout="a\\tb\n"),
    Case("-e decodes", argv=["echo", "-e", "a\\tb\\n\\x41\\101\\0101\\\\"], stdout="a\tb\nAAA\\\n"),
    Case("-e with \\c ends all output", argv=["echo", "-e", "a\\cb", "more"], stdout="a"),
    Case("-E -e and -e -E both decode", argv=["echo", "-E", "-e", "-e", "-E", "x\\ty"], stdout="x\ty\n"),
    Case("combined option word", argv=["echo", "-ne", "a\\tb"], stdout="a\tb"),
    Case("unknown letters are text", argv=["echo", "-x", "-n"], stdout="-x -n\n"),
    Case("a lone dash is text", argv=["echo", "-", "-n"], stdout="- -n\n"),
    Case("unknown escape keeps its backslash", argv=["echo", "-e", "\\q"], stdout="\\q\n"),
    Case("octal stays below 256", argv=["echo", "-e", "\\400"], stdout=" 0\n"),
]
