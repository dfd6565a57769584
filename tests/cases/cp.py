# cp: targets, questions before overwriting, trees, links, attributes and refusals.
import os
import stat

from driver import Case, Dir, File, Link, Fifo, Missing, Re

USAGE = r"Kestrix .*\n\nUsage: cp \[OPTION\]\.\.\. SOURCE DEST.*"


def is_link(path, target):
    def check(root):
        assert os.readlink(os.path.join(root, path)) == target
    return check


def same_inode(a, b):
    def check(root):
        assert os.stat(os.path.join(root, a)).st_ino == os.stat(os.path.join(root, b)).st_ino
    return check


def kind(path, test):
    def check(root):
        assert test(os.lstat(os.path.join(root, path)).st_mode), path
    return check


def preserved(path, mode, mtime):
    def check(root):
        st = os.stat(os.path.join(root, path))
        assert stat.S_IMODE(st.st_mode) == mode, oct(st.st_mode)
        assert mtime is None or int(st.st_mtime) == mtime, st.st_mtime
    return check


CASES = [
    Case("copy to a new name", argv=["cp", "a", "b"], files={"a": "data"}, after={"b": "data"}),
    Case("into a directory", argv=["cp", "a", "d"], files={"a": "x", "d/": Dir()}, after={"d/a": "x"}),
    Case("several sources into a directory, one missing", argv=["cp", "a", "nope", "b", "d"],
         files={"a": "1", "b": "2", "d/": Dir()}, after={"d/a": "1", "d/b": "2"},
         stderr="cp: cannot stat 'nope': No such file or directory\n", status=1),
    Case("a file named with a slash is not a file", argv=["cp", "a", "b/", "d"],
         files={"a": "1", "b": "2", "d/": Dir()}, after={"d/a": "1", "d/b": Missing()},
         stderr="cp: cannot stat 'b/': Not a directory\n", status=1),
    Case("asks before overwriting and keeps on no", argv=["cp", "a", "b"], stdin="n\n",
         files={"a": "new", "b": "old"}, stderr="cp: overwrite 'b'? ", after={"b": "old"}),
    Case("asks before overwriting and keeps at end of input", argv=["cp", "a", "b"],
         files={"a": "new", "b": "old"}, stderr="cp: overwrite 'b'? ", after={"b": "old"}),
    Case("overwrites on yes", argv=["cp", "a", "b"], stdin="yes\n", files={"a": "new", "b": "old"},
         stderr="cp: overwrite 'b'? ", after={"b": "new"}),
    Case("-f overwrites without asking", argv=["cp", "-f", "a", "b"], files={"a": "new", "b": "old"},
         after={"b": "new"}),
    Case("-f over a read-only file replaces it", argv=["cp", "-f", "a", "b"],
         files={"a": "new", "b": File("old", 0o444)}, after={"b": "new"}),
    Case("-i and -f together still ask", argv=["cp", "-fi", "a", "b"], stdin="n\n",
         files={"a": "new", "b": "old"}, stderr="cp: overwrite 'b'? ", after={"b": "old"}),
    Case("-R to a missing name makes the copy", argv=["cp", "-R", "d", "new"],
         files={"d/": Dir(), "d/s/": Dir(), "d/s/f": "deep"}, after={"new/s/f": "deep"}),
    Case("-R into an existing directory nests", argv=["cp", "-R", "d", "e"],
         files={"d/": Dir(), "d/f": "x", "e/": Dir()}, after={"e/d/f": "x"}),
    Case("-R asks about a file already in the tree", argv=["cp", "-R", "d", "e"], stdin="n\n",
         files={"d/": Dir(), "d/f": "new", "d/g": "g", "e/": Dir(), "e/d/": Dir(), "e/d/f": "old"},
         stderr="cp: overwrite 'e/d/f'? ", after={"e/d/f": "old", "e/d/g": "g"}),
    Case("a directory without -R is omitted", argv=["cp", "d", "e"], files={"d/": Dir()},
         stderr="cp: omitting directory 'd'\n", status=1, after={"e": Missing()}),
    Case("a directory onto a file", argv=["cp", "-R", "d", "f"], files={"d/": Dir(), "f": ""},
         stderr="cp: cannot stat 'f/d': Not a directory\n", status=1),
    Case("a directory onto a file inside the tree leaves the file alone", argv=["cp", "-a", "d", "e"],
         files={"d/": Dir(0o755), "d/x/": Dir(0o755), "e/": Dir(), "e/d/": Dir(), "e/d/x": File("f", 0o600)},
         stderr="cp: target 'e/d/x' is not a directory\n", status=1, after={"e/d/x": "f"},
         check=preserved("e/d/x", 0o600, None)),
    Case("onto itself", argv=["cp", "a", "a"], files={"a": "keep"},
         stderr="cp: 'a' and 'a' are the same file\n", status=1, after={"a": "keep"}),
    Case("onto itself through a hard link", argv=["cp", "-f", "a", "h"], setup="echo keep > a && ln a h",
         stderr="cp: 'a' and 'h' are the same file\n", status=1, after={"a": "keep\n"}),
    # Replacing the file a link points to by that link would leave a link to itself.
    Case("a link kept as a link onto the file it points to", argv=["cp", "-af", "sl", "a"],
         files={"a": "keep", "sl": Link("a")},
         stderr="cp: 'sl' and 'a' are the same file\n", status=1, after={"a": "keep"}),
    Case("a directory into its own subdirectory", argv=["cp", "-R", "d", "d/sub"],
         files={"d/": Dir(), "d/sub/": Dir()},
         stderr="cp: recursion detected, omitting directory 'd/sub/d'\n", status=1),
    Case("links are followed by default", argv=["cp", "ln", "c"], files={"ln": Link("t"), "t": "T"},
         check=kind("c", stat.S_ISREG), after={"c": "T"}),
    Case("-d copies the link", argv=["cp", "-d", "ln", "c"], files={"ln": Link("gone")},
         check=is_link("c", "gone")),
    Case("-R copies links inside the tree as links", argv=["cp", "-R", "d", "e"],
         files={"d/": Dir(), "d/ln": Link("../t"), "t": "T"}, check=is_link("e/ln", "../t")),
    Case("-R makes named pipes, never reads them", argv=["cp", "-R", "d", "e"],
         files={"d/": Dir(), "d/p": Fifo()}, check=kind("e/p", stat.S_ISFIFO), timeout=10),
    Case("-a keeps mode and times", argv=["cp", "-a", "d", "e"],
         setup="mkdir d && echo x > d/f && chmod 751 d/f && touch -d @1234567890 d/f",
         check=preserved("e/f", 0o751, 1234567890)),
    Case("-p keeps mode and times of a file", argv=["cp", "-p", "f", "g"],
         setup="echo x > f && chmod 604 f && touch -d @1000000000 f", check=preserved("g", 0o604, 1000000000)),
    Case("-s makes a symbolic link", argv=["cp", "-s", "a", "l"], files={"a": ""}, check=is_link("l", "a")),
    Case("-l makes a hard link", argv=["cp", "-l", "a", "h"], files={"a": ""}, check=same_inode("a", "h")),
    Case("-l over an existing file asks", argv=["cp", "-l", "a", "h"], stdin="y\n",
         files={"a": "A", "h": "H"}, stderr="cp: overwrite 'h'? ", check=same_inode("a", "h")),
    Case("-l and -s exclude each other", argv=["cp", "-ls", "a", "b"], files={"a": ""},
         stderr=Re(USAGE), status=1),
    Case("one operand is a usage error", argv=["cp", "a"], files={"a": ""}, stderr=Re(USAGE), status=1),
    Case("a source named with a slash is the directory its link points to", argv=["cp", "-a", "ln/", "e"],
         files={"t/": Dir(), "t/f": "x", "ln": Link("t"), "e/": Dir()},
         after={"e/ln/f": "x"}, check=kind("e/ln", stat.S_ISDIR)),
    Case("a missing source", argv=["cp", "nope", "b"],
         stderr="cp: cannot stat 'nope': No such file or directory\n", status=1),
]
