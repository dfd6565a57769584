# ln: hard and symbolic links, link names inside directories, -f, -n and backups.
import os

from driver import Case, Dir, Link, Re

USAGE = r"Kestrix .*\n\nUsage: ln \[OPTION\] TARGET\.\.\. LINK_NAME\|DIRECTORY.*"


def links(**want):
    def check(root):
        for path, target in want.items():
            path = path.replace("__", "/").replace("_tilde", "~")
            got = os.readlink(os.path.join(root, path))
            assert got == target, "%s -> %s, expected %s" % (path, got, target)
    return check


def same_inode(a, b):
    def check(root):
        assert os.stat(os.path.join(root, a)).st_ino == os.stat(os.path.join(root, b)).st_ino
    return check


CASES = [
    Case("hard link", argv=["ln", "a", "b"], files={"a": "x"}, check=same_inode("a", "b")),
    Case("symbolic link to a missing target", argv=["ln", "-s", "no/where", "l"], check=links(l="no/where")),
    Case("one operand links its last component here", argv=["ln", "-s", "/a/b/"], check=links(b="/a/b/")),
    Case("several targets into a directory", argv=["ln", "-s", "x/one", "two", "d"], files={"d/": Dir()},
         check=links(d__one="x/one", d__two="two")),
    Case("an existing name is an error", argv=["ln", "a", "b"], files={"a": "A", "b": "B"},
         stderr="ln: b: File exists\n", status=1, after={"b": "B"}),
    Case("-f replaces it", argv=["ln", "-sf", "a", "b"], files={"a": "A", "b": "B"}, check=links(b="a")),
    Case("a missing target for a hard link", argv=["ln", "nope", "b"],
         stderr="ln: nope: No such file or directory\n", status=1),
    Case("a dangling symbolic link can be hard linked", argv=["ln", "dangling", "h"],
         files={"dangling": Link("gone")}, check=links(h="gone")),
    Case("a link to a directory is entered without -n", argv=["ln", "-sf", "x", "ld"],
         files={"dir/": Dir(), "ld": Link("dir")}, check=links(ld="dir", dir__x="x")),
    Case("-n replaces the link to a directory", argv=["ln", "-sfn", "x", "ld"],
         files={"dir/": Dir(), "ld": Link("dir")}, check=links(ld="x")),
    Case("-b keeps the old file with ~", argv=["ln", "-sb", "x", "y"], files={"y": "old"},
         after={"y~": "old"}, check=links(y="x")),
    Case("-S sets the backup suffix", argv=["ln", "-s", "-b", "-S", ".bak", "x", "y"], files={"y": "old"},
         after={"y.bak": "old"}, check=links(y="x")),
    Case("-b with nothing to back up", argv=["ln", "-sb", "x", "y"], check=links(y="x")),
    Case("no operands is a usage error", argv=["ln"], stderr=Re(USAGE), status=1),
]
