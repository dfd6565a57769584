# mkdir: single directories, parents, modes, and the errors of each.
import os
import stat

from driver import Case, Dir, Re

USAGE = r"Kestrix .*\n\nUsage: mkdir \[OPTION\] DIRECTORY\.\.\..*"


def dirs(**want):
    def check(root):
        for path, mode in want.items():
            st = os.stat(os.path.join(root, path.replace("__", "/")))
            assert stat.S_ISDIR(st.st_mode), path
            if mode is not None:
                got = stat.S_IMODE(st.st_mode)
                assert got == mode, "%s: %o, expected %o" % (path, got, mode)
    return check


CASES = [
    Case("several directories", argv=["mkdir", "a", "b"], check=dirs(a=None, b=None)),
    Case("an existing one is an error, the rest are made", argv=["mkdir", "a", "b"], files={"a/": Dir()},
         stderr="mkdir: cannot create directory 'a': File exists\n", status=1, check=dirs(b=None)),
    Case("a missing parent", argv=["mkdir", "no/x"],
         stderr="mkdir: cannot create directory 'no/x': No such file or directory\n", status=1),
    Case("-p makes the parents, doubled slashes too", argv=["mkdir", "-p", "a//b/c/"],
         check=dirs(a=None, a__b=None, a__b__c=None)),
    Case("-p accepts what exists and keeps its mode", argv=["mkdir", "-p", "-m", "777", "a/b"],
         files={"a/": Dir(0o755), "a/b/": Dir(0o700)}, check=dirs(a=0o755, a__b=0o700)),
    Case("-p over a file", argv=["mkdir", "-p", "f/x"], files={"f": ""},
         stderr="mkdir: cannot create directory 'f': File exists\n", status=1),
    Case("-m octal is exact", argv=["mkdir", "-m", "1707", "a"], check=dirs(a=0o1707)),
    Case("-m symbolic starts from 0777", argv=["mkdir", "-m", "go-w,o-x", "a"], check=dirs(a=0o754)),
    Case("-p -m sets only the last one", argv=["mkdir", "-p", "-m", "700", "a/b"], check=dirs(a__b=0o700)),
    Case("an invalid mode", argv=["mkdir", "-m", "u+z", "a"], stderr="mkdir: invalid mode 'u+z'\n", status=1),
    Case("no operands is a usage error", argv=["mkdir"], stderr=Re(USAGE), status=1),
]
