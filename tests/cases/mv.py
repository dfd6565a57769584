# mv: renames, targets inside directories, the question before overwriting, refusals.
import os

from driver import Case, Dir, Link, Missing, Re


def link_is(path, target):
    assert os.readlink(path) == target, os.readlink(path)


USAGE = r"Kestrix .*\n\nUsage: mv \[OPTION\]\.\.\. SOURCE DEST.*"

CASES = [
    Case("rename", argv=["mv", "a", "b"], files={"a": "x"}, after={"a": Missing(), "b": "x"}),
    Case("into a directory", argv=["mv", "a", "d/"], files={"a": "x", "d/": Dir()},
         after={"a": Missing(), "d/a": "x"}),
    Case("several sources into a directory", argv=["mv", "a", "e", "d"],
         files={"a": "1", "e/": Dir(), "e/f": "2", "d/": Dir()}, after={"d/a": "1", "d/e/f": "2"}),
    Case("asks and keeps both on no", argv=["mv", "a", "b"], stdin="n\n", files={"a": "A", "b": "B"},
         stderr="mv: overwrite 'b'? ", after={"a": "A", "b": "B"}),
    Case("replaces on yes", argv=["mv", "a", "b"], stdin="y\n", files={"a": "A", "b": "B"},
         stderr="mv: overwrite 'b'? ", after={"a": Missing(), "b": "A"}),
    Case("asks about the name inside the directory", argv=["mv", "a", "d"], stdin="",
         files={"a": "A", "d/": Dir(), "d/a": "old"}, stderr="mv: overwrite 'd/a'? ",
         after={"a": "A", "d/a": "old"}),
    Case("-f replaces without asking", argv=["mv", "-f", "a", "b"], files={"a": "A", "b": "B"},
         after={"b": "A"}),
    Case("the later of -f and -i wins", argv=["mv", "-f", "-i", "a", "b"], files={"a": "A", "b": "B"},
         stderr="mv: overwrite 'b'? ", after={"b": "B"}),
    Case("a link is moved as a link", argv=["mv", "ln", "d"], files={"ln": Link("t"), "d/": Dir()},
         check=lambda root: link_is(root + "/d/ln", "t")),
    Case("a missing source among others", argv=["mv", "nope", "a", "d"], files={"a": "", "d/": Dir()},
         stderr="mv: cannot rename 'nope': No such file or directory\n", status=1, after={"d/a": ""}),
    Case("a link named with a slash is not moved as the link", argv=["mv", "ln/", "d"],
         files={"t/": Dir(), "ln": Link("t"), "d/": Dir()},
         stderr="mv: cannot rename 'ln/': Not a directory\n", status=1,
         check=lambda root: link_is(root + "/ln", "t")),
    # rename() between two names of one file does nothing and says it worked.
    Case("onto another hard link of itself", argv=["mv", "-f", "a", "h"], files={"a": "A"}, setup="ln a h",
         stderr="mv: 'a' and 'h' are the same file\n", status=1, after={"a": "A", "h": "A"}),
    Case("onto itself through a directory", argv=["mv", "a", "."], files={"a": "A"},
         stderr="mv: 'a' and './a' are the same file\n", status=1, after={"a": "A"}),
    Case("a link onto the file it points to", argv=["mv", "-f", "sl", "a"],
         files={"a": "A", "sl": Link("a")},
         stderr="mv: 'sl' and 'a' are the same file\n", status=1, after={"a": "A"},
         check=lambda root: link_is(root + "/sl", "a")),
    Case("one operand is a usage error", argv=["mv", "a"], stderr=Re(USAGE), status=1),
]
