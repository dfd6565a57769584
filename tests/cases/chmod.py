# chmod: octal and symbolic modes, modes that look like options, trees and the links inside them.
import os
import stat

from driver import Case, Dir, File, Link, Re


def modes(**want):
    def check(root):
        for path, mode in want.items():
            got = stat.S_IMODE(os.lstat(os.path.join(root, path.replace("__", "/"))).st_mode)
            assert got == mode, "%s: mode %o, expected %o" % (path, got, mode)
    return check


USAGE = r"Kestrix .*\n\nUsage: chmod \[-R\] MODE.*"

CASES = [
    Case("octal and a clause list", argv=["chmod", "640", "a"], files={"a": File("", 0o777)},
         check=modes(a=0o640)),
    Case("symbolic clauses in turn", argv=["chmod", "u+x,go-w", "a", "b"],
         files={"a": File("", 0o666), "b": File("", 0o644)}, check=modes(a=0o744, b=0o744)),
    Case("a mode beginning with - is not an option", argv=["chmod", "-w", "a"],
         files={"a": File("", 0o644)}, check=modes(a=0o444)),
    # Root only: anyone else cannot enter the directory once its x is gone.
    Case("-R with a mode beginning with -", root=True, argv=["chmod", "-R", "-x", "d"],
         files={"d/": Dir(0o755), "d/f": File("", 0o755)}, check=modes(d=0o644, d__f=0o644)),
    Case("-R gives a directory search before entering it", argv=["chmod", "-R", "u+rwx", "d"],
         setup="mkdir -p d/e && touch d/e/f && chmod 000 d/e d",
         check=modes(d=0o700, d__e=0o700, d__e__f=0o744)),
    Case("-R leaves targets of links inside the tree alone", argv=["chmod", "-R", "700", "d"],
         files={"d/": Dir(0o755), "d/ln": Link("../outside"), "outside": File("", 0o644)},
         check=modes(d=0o700, outside=0o644)),
    Case("a link named on the command line is followed", argv=["chmod", "600", "ln"],
         files={"ln": Link("t"), "t": File("", 0o644)}, check=modes(t=0o600)),
    Case("invalid mode", argv=["chmod", "u+q", "a"], files={"a": File("", 0o644)},
         stderr="chmod: invalid mode: u+q\n", status=1, check=modes(a=0o644)),
    Case("octal out of range", argv=["chmod", "17777", "a"], files={"a": ""},
         stderr="chmod: invalid mode: 17777\n", status=1),
    Case("a missing file among others", argv=["chmod", "600", "nope", "a"], files={"a": File("", 0o644)},
         stderr="chmod: nope: No such file or directory\n", status=1, check=modes(a=0o600)),
    Case("one operand is a usage error", argv=["chmod", "600"], stderr=Re(USAGE), status=1),
]
