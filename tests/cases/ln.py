# ln: hard and symbolic links, link names inside directories, -f, -n and backups.
import os

from driver import Case, Dir, Link, Missing, Re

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
    # Removing or moving aside the destination first would take the file the
    # new link is to name with it: refused before anything is touched.
    Case("-f onto its own target keeps the file", argv=["ln", "-f", "a", "a"], files={"a": "A"},
         stderr="ln: 'a' and 'a' are the same file\n", status=1, after={"a": "A"}),
    Case("-sf onto its own target keeps the file", argv=["ln", "-sf", "b", "b"], files={"b": "B"},
         stderr="ln: 'b' and 'b' are the same file\n", status=1, after={"b": "B"}),
    Case("-sf into the target's own directory", argv=["ln", "-sf", "e", "."], files={"e": "E"},
         stderr="ln: 'e' and './e' are the same file\n", status=1, after={"e": "E"}),
    Case("-sf with a target reached through a link to the destination", argv=["ln", "-sf", "sl", "d/e"],
         files={"d/e": "E", "d/sl": Link("e")},
         stderr="ln: 'sl' and 'd/e' are the same file\n", status=1, after={"d/e": "E"}),
    Case("-f with a hard link into the target's own directory", argv=["ln", "-f", "d/c", "d"],
         files={"d/c": "C"}, stderr="ln: 'd/c' and 'd/c' are the same file\n", status=1, after={"d/c": "C"}),
    Case("-b onto its own target keeps the name", argv=["ln", "-b", "a", "a"], files={"a": "A"},
         stderr="ln: 'a' and 'a' are the same file\n", status=1, after={"a": "A", "a~": Missing()}),
    Case("-f over another hard link of the same file", argv=["ln", "-f", "a", "h"], files={"a": "A"},
         setup="ln a h", after={"a": "A", "h": "A"}, check=same_inode("a", "h")),
    Case("no operands is a usage error", argv=["ln"], stderr=Re(USAGE), status=1),
]
