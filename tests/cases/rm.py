# rm: files, trees, -f and -i, and the names it refuses.
import os

from driver import Case, Dir, Link, Missing, Re

USAGE = r"Kestrix .*\n\nUsage: rm \[OPTION\]\.\.\. FILE\.\.\..*"


def exists(path):
    def check(root):
        assert os.path.lexists(os.path.join(root, path)), path
    return check


CASES = [
    Case("files", argv=["rm", "a", "b"], files={"a": "", "b": ""}, after={"a": Missing(), "b": Missing()}),
    Case("a missing operand is named as given", argv=["rm", "nope/"],
         stderr="rm: cannot remove 'nope/': No such file or directory\n", status=1),
    Case("a missing file among others", argv=["rm", "nope", "a"], files={"a": ""},
         stderr="rm: cannot remove 'nope': No such file or directory\n", status=1, after={"a": Missing()}),
    Case("-f is silent about missing files", argv=["rm", "-f", "nope"]),
    Case("-f without operands", argv=["rm", "-f"]),
    Case("no operands is a usage error", argv=["rm"], stderr=Re(USAGE), status=1),
    Case("a directory needs -r", argv=["rm", "d"], files={"d/": Dir()},
         stderr="rm: d: is a directory\n", status=1, check=exists("d")),
    Case("-r removes a tree but not what its links point to", argv=["rm", "-r", "d"],
         files={"d/": Dir(), "d/s/": Dir(), "d/s/f": "", "d/ln": Link("../keep"), "keep/": Dir(),
                "keep/k": "k"},
         after={"d": Missing(), "keep/k": "k"}),
    Case("-R as well, with a trailing slash", argv=["rm", "-R", "d/"], files={"d/": Dir(), "d/f": ""},
         after={"d": Missing()}),
    Case("a link to a directory goes, the directory stays", argv=["rm", "ln"],
         files={"t/": Dir(), "t/f": "x", "ln": Link("t")}, after={"ln": Missing(), "t/f": "x"}),
    Case(". and .. are refused", argv=["rm", "-rf", ".", "d/..", "./", "f"], files={"d/": Dir(), "f": ""},
         stderr="rm: cannot remove '.' or '..'\n" * 3, status=1, after={"f": Missing()}),
    Case("-i asks and keeps on no", argv=["rm", "-i", "a"], stdin="n\n", files={"a": ""},
         stderr="rm: remove 'a'? ", check=exists("a")),
    Case("-i removes on yes", argv=["rm", "-i", "a"], stdin="y\n", files={"a": ""},
         stderr="rm: remove 'a'? ", after={"a": Missing()}),
    Case("-ri asks on the way down and up", argv=["rm", "-ri", "d"], stdin="y\ny\nn\n",
         files={"d/": Dir(), "d/f": ""},
         stderr="rm: descend into directory 'd'? rm: remove 'd/f'? rm: remove directory 'd'? ",
         after={"d/f": Missing()}, check=exists("d")),
    Case("-ri not descending keeps the whole tree", argv=["rm", "-ri", "d"], stdin="n\n",
         files={"d/": Dir(), "d/f": ""}, stderr="rm: descend into directory 'd'? ", check=exists("d/f")),
    Case("the later of -f and -i wins", argv=["rm", "-i", "-f", "a"], files={"a": ""}, after={"a": Missing()}),
]
