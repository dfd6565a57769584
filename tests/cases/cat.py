# cat: files and standard input in order, failures on some operands, binary data.
from driver import Case, Dir, Re

BIG = bytes(range(256)) * 1200 + b"\0tail"
USAGE = Re(r"Kestrix .*\n\nUsage: cat \[-u\] \[FILE\]\.\.\..*")

CASES = [
    Case("files and - in order", argv=["cat", "a", "-", "b"], stdin="in\n",
         files={"a": "A\n", "b": "B"}, stdout="A\nin\nB"),
    Case("no operand reads standard input", argv=["cat"], stdin="only\n", stdout="only\n"),
    Case("-u changes nothing", argv=["cat", "-u", "a"], files={"a": "x\0y"}, stdout="x\0y"),
    Case("a missing file among others", argv=["cat", "a", "nope", "b"], files={"a": "1", "b": "2"},
         stdout="12", stderr="cat: can't open 'nope': No such file or directory\n", status=1),
    Case("binary data larger than any buffer", argv=["cat", "big", "big"], files={"big": BIG},
         stdout=BIG + BIG),
    Case("a directory is a read error and the rest still goes", argv=["cat", "d", "a"],
         files={"d/": Dir(), "a": "after"}, stdout="after",
         stderr="cat: read error: Is a directory\n", status=1),
    Case("unknown option", argv=["cat", "-z"], stderr=Re(r".*invalid option.*\n" + USAGE.pattern),
         status=1),
]
