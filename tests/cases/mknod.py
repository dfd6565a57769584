# mknod: named pipes, character and block devices, and the forms it refuses.
import os
import stat

from driver import Case, Re

USAGE = r"Kestrix .*\n\nUsage: mknod \[OPTIONS\] NAME TYPE MAJOR MINOR.*"


def node(path, test, mode=None, major=None, minor=None):
    def check(root):
        st = os.lstat(os.path.join(root, path))
        assert test(st.st_mode), oct(st.st_mode)
        if mode is not None:
            assert stat.S_IMODE(st.st_mode) == mode, oct(st.st_mode)
        if major is not None:
            assert (os.major(st.st_rdev), os.minor(st.st_rdev)) == (major, minor), st.st_rdev
    return check


CASES = [
    Case("a named pipe", argv=["mknod", "p1", "p"], check=node("p1", stat.S_ISFIFO)),
    Case("-m gives the mode whatever the umask", root=True, argv=["mknod", "-m", "600", "d", "c", "1", "3"],
         check=node("d", stat.S_ISCHR, 0o600, 1, 3)),
    Case("-m symbolic starts from a=rw", argv=["mknod", "-m", "o-rw", "p1", "p"],
         check=node("p1", stat.S_ISFIFO, 0o660)),
    Case("u is a character device too", root=True, argv=["mknod", "d", "u", "4", "5"],
         check=node("d", stat.S_ISCHR, None, 4, 5)),
    Case("a block device with large numbers", root=True, argv=["mknod", "b", "b", "4095", "1048575"],
         check=node("b", stat.S_ISBLK, None, 4095, 1048575)),
    Case("a device without its minor", argv=["mknod", "d", "c", "1"], stderr=Re(USAGE), status=1),
    Case("a pipe with numbers", argv=["mknod", "p1", "p", "1", "2"], stderr=Re(USAGE), status=1),
    Case("an unknown type", argv=["mknod", "x", "z", "1", "2"], stderr=Re(USAGE), status=1),
    Case("a major out of range", argv=["mknod", "d", "c", "4096", "0"],
         stderr="mknod: number 4096 is not in 0..4095 range\n", status=1),
    Case("a minor that is not a number", argv=["mknod", "d", "c", "1", "x"],
         stderr="mknod: invalid number 'x'\n", status=1),
    Case("an existing name", argv=["mknod", "f", "p"], files={"f": ""}, stderr="mknod: f: File exists\n",
         status=1),
    Case("an invalid mode is refused, not ignored", argv=["mknod", "-m", "6oo", "d", "c", "1", "3"],
         stderr="mknod: invalid mode '6oo'\n", status=1),
]
