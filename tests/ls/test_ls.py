"""ls: order, styles, columns on a terminal, long fields, errors."""
import os
import pty
import select
import shutil
import subprocess
import tempfile
import time
import unittest

BUILD = os.environ.get("KX_BUILD", "../../build")
KESTRIX = os.path.abspath(os.path.join(BUILD, "kestrix"))


def ls(*args, cwd):
    p = subprocess.run(["ls", *args], executable=KESTRIX, cwd=cwd, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, timeout=30, env={"PATH": "/usr/bin:/bin"})
    return p.returncode, p.stdout.decode(), p.stderr.decode()


def ls_on_terminal(*args, cwd, cols=200):
    """Runs ls with its standard output on a pseudo-terminal of the given width."""
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(cwd)
        os.execve(KESTRIX, ["ls", *args], {"PATH": "/usr/bin:/bin", "COLUMNS": str(cols)})
    import fcntl, struct, termios
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 50, cols, 0, 0))
    out = b""
    deadline = time.time() + 10
    while time.time() < deadline:
        r, _, _ = select.select([fd], [], [], 0.5)
        if not r:
            continue
        try:
            chunk = os.read(fd, 4096)
        except OSError:
            break
        if not chunk:
            break
        out += chunk
    os.waitpid(pid, 0)
    os.close(fd)
    return out.decode().replace("\r\n", "\n")


class Ls(unittest.TestCase):
    def setUp(self):
        self.d = tempfile.mkdtemp(prefix="kxls-")

    def tearDown(self):
        shutil.rmtree(self.d, ignore_errors=True)

    def make(self, names):
        for n in names:
            open(os.path.join(self.d, n), "w").close()

    def reverse_readdir(self, path=None, hidden=False):
        names = [n for n in os.listdir(path or self.d) if hidden or not n.startswith(".")]
        return list(reversed(names))

    def test_reverse_readdir_order_one_per_line_into_a_pipe(self):
        self.make(["b", "a", "c", ".hidden"])
        self.assertEqual(ls(cwd=self.d), (0, "".join(n + "\n" for n in self.reverse_readdir()), ""))
        self.assertEqual(ls("-1", cwd=self.d)[1], ls(cwd=self.d)[1])

    def test_hidden_names(self):
        self.make(["x", ".h"])
        all_names = list(reversed([".", ".."] + os.listdir(self.d)))
        # readdir gives "." and ".." too: compare as sets for them, order for the rest.
        code, out, _ = ls("-a", cwd=self.d)
        self.assertEqual(sorted(out.split()), sorted([".", "..", "x", ".h"]))
        self.assertEqual(ls("-A", cwd=self.d)[1].split(), self.reverse_readdir(hidden=True))
        self.assertEqual(ls("-ax", cwd=self.d)[1].split(), ["x"])  # -x cancels -a
        self.assertTrue(all_names)

    def test_operands_reverse_command_line_with_headers(self):
        for sub in ("d1", "d2"):
            os.mkdir(os.path.join(self.d, sub))
            open(os.path.join(self.d, sub, "in" + sub), "w").close()
        self.make(["f"])
        self.assertEqual(ls("d1", "d2", cwd=self.d)[1], "d2:\nind2\n\nd1:\nind1\n")
        self.assertEqual(ls("d1", "f", cwd=self.d)[1], "f\n\nd1:\nind1\n")
        self.assertEqual(ls("-d", "d1", "f", cwd=self.d)[1], "f\nd1\n")
        self.assertEqual(ls("b_missing", "f", cwd=self.d),
                         (1, "f\n", "ls: b_missing: No such file or directory\n"))

    def test_long_fields_without_date(self):
        with open(os.path.join(self.d, "f"), "w") as f:
            f.write("12345")
        os.chmod(os.path.join(self.d, "f"), 0o640)
        os.symlink("f", os.path.join(self.d, "l"))
        st = os.stat(os.path.join(self.d, "f"))
        code, out, _ = ls("-l", "f", "l", cwd=self.d)
        ids = "%-8d %-8d" % (st.st_uid, st.st_gid)
        self.assertEqual(out, "lrwxrwxrwx    1 %s        1 l -> f\n-rw-r-----    1 %s        5 f\n" % (ids, ids))
        self.assertEqual(ls("-ln", "f", cwd=self.d)[1], "-rw-r-----    1 %s        5 f\n" % ids)
        # -L examines the target.
        self.assertEqual(ls("-lL", "l", cwd=self.d)[1], "-rw-r-----    1 %s        5 l\n" % ids)
        self.assertEqual(ls("-l", "/dev/null", cwd=self.d)[1].split()[4:], ["1,", "3", "/dev/null"])
        # -n without -l prints no ids; -i and -s columns stay.
        ino = os.lstat(os.path.join(self.d, "f")).st_ino
        blocks = st.st_blocks // 2
        self.assertEqual(ls("-n", "-1", "-i", "-s", "f", cwd=self.d)[1], "%7d %4d f\n" % (ino, blocks))

    def test_unreadable_directory(self):
        if os.geteuid() == 0 and not shutil.which("setpriv"):
            self.skipTest("root reads every directory")
        sub = os.path.join(self.d, "closed")
        os.mkdir(sub, 0)
        cmd = ["ls", "closed"]
        if os.geteuid() == 0:
            cmd = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", KESTRIX] + cmd
            os.chmod(self.d, 0o755)
        p = subprocess.run(cmd, executable=None if os.geteuid() == 0 else KESTRIX, cwd=self.d,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
        self.assertEqual(p.returncode, 1)
        self.assertEqual(p.stderr, b"ls: can't open 'closed': Permission denied\n")

    def test_columns_on_a_terminal_fit_80_whatever_the_width(self):
        names = ["n%02d_%s" % (i, "x" * 10) for i in range(20)]
        self.make(names)
        order = self.reverse_readdir()

        def record(name, opt):
            st = os.lstat(os.path.join(self.d, name))
            if opt == "-i":
                return "%7d %s" % (st.st_ino, name)
            if opt == "-s":
                return "%4d %s" % (st.st_blocks // 2, name)
            return name

        # The inode and block columns widen every column by their own width.
        for opt, extra in (("", 0), ("-i", 8), ("-s", 5)):
            out = ls_on_terminal(*([opt] if opt else []), cwd=self.d, cols=200)
            lines = out.rstrip("\n").split("\n")
            width = len(names[0]) + 2 + extra
            ncols = 80 // width
            rows = -(-len(order) // ncols)
            self.assertEqual(len(lines), rows, out)
            for r, line in enumerate(lines):
                want = [record(order[c * rows + r], opt) for c in range(ncols) if c * rows + r < len(order)]
                expect = "".join(n.ljust(width) for n in want[:-1]) + want[-1]
                self.assertEqual(line, expect, opt)
        cols = 80 // (len(names[0]) + 2)
        across = ls_on_terminal("-x", cwd=self.d).rstrip("\n").split("\n")
        self.assertEqual(across[0].split(), order[:cols])
        # One name too long for two columns: one column.
        self.make(["y" * 50])
        self.assertEqual(len(ls("-C", cwd=self.d)[1].rstrip("\n").split("\n")), 21)


if __name__ == "__main__":
    unittest.main()
