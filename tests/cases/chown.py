# chown: numeric owners and groups, -h, and trees with links planted inside them.
import os

from driver import Case, Dir, Link, Re


def owners(**want):
    def check(root):
        for path, (uid, gid) in want.items():
            st = os.lstat(os.path.join(root, path.replace("__", "/")))
            assert (st.st_uid, st.st_gid) == (uid, gid), "%s: %d:%d, expected %d:%d" % (
                path, st.st_uid, st.st_gid, uid, gid)
    return check


TREE = {"d/": Dir(), "d/f": "", "d/sub/": Dir(), "d/sub/g": "", "d/ln": Link("../outside"),
        "d/dirln": Link("../outdir"), "outside": "", "outdir/": Dir(), "outdir/h": ""}
USAGE = r"Kestrix .*\n\nUsage: chown \[-RhLHP\]\.\.\. OWNER.*"

CASES = [
    Case("user and group", root=True, argv=["chown", "1234:5678", "f"], files={"f": ""},
         check=owners(f=(1234, 5678))),
    Case("dot separates too", root=True, argv=["chown", "1234.5678", "f"], files={"f": ""},
         check=owners(f=(1234, 5678))),
    Case("only the group", root=True, argv=["chown", ":77", "f"], files={"f": ""}, check=owners(f=(0, 77))),
    Case("only the user", root=True, argv=["chown", "4321", "f"], files={"f": ""}, check=owners(f=(4321, 0))),
    Case("only the group through a followed link", root=True, argv=["chown", ":77", "ln"],
         setup="touch t && chown 555 t && ln -s t ln", check=owners(t=(555, 77), ln=(0, 0))),
    Case("-h changes the link itself", root=True, argv=["chown", "-h", "99:98", "ln"],
         files={"ln": Link("t"), "t": ""}, check=owners(ln=(99, 98), t=(0, 0))),
    Case("-R never follows a link planted in the tree", root=True, argv=["chown", "-R", "4321:4322", "d"],
         files=TREE,
         check=owners(d=(4321, 4322), d__f=(4321, 4322), d__sub__g=(4321, 4322),
                      d__ln=(0, 0), outside=(0, 0), outdir=(0, 0), outdir__h=(0, 0))),
    Case("-Rh changes the planted link, not its target", root=True, argv=["chown", "-Rh", "4321", "d"],
         files=TREE, check=owners(d__ln=(4321, 0), d__dirln=(4321, 0), outside=(0, 0), outdir__h=(0, 0))),
    Case("a missing file among others", root=True, argv=["chown", "5", "nope", "f"], files={"f": ""},
         stderr="chown: nope: No such file or directory\n", status=1, check=owners(f=(5, 0))),
    Case("-L is listed in the help but not accepted", argv=["chown", "-L", "0", "f"], files={"f": ""},
         stderr=Re(r".*invalid option.*\n" + USAGE), status=1),
    Case("one operand is a usage error", argv=["chown", "0"], stderr=Re(USAGE), status=1),
]
