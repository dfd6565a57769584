"""Shared pieces of the file utility suites: the binary under its applet names, a scratch
directory, a pseudo-terminal session and a private mount namespace."""
import os
import pty
import select
import shutil
import subprocess
import tempfile
import time
import unittest

BUILD = os.environ.get("KX_BUILD", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
KESTRIX = os.path.abspath(os.path.join(BUILD, "kestrix"))
APPLETS = ["cat", "chmod", "chown", "cp", "mv", "rm", "ln", "mkdir", "mknod"]


def need_root(test):
    return unittest.skipUnless(os.geteuid() == 0, "needs root (mount namespaces, ownership)")(test)


class ScratchCase(unittest.TestCase):
    """A scratch directory per test, and a directory of applet links to run from."""

    def setUp(self):
        self.assertTrue(os.path.exists(KESTRIX), KESTRIX)
        self.root = tempfile.mkdtemp(prefix="kxfiles-")
        os.chmod(self.root, 0o755)
        self.bin = os.path.join(self.root, "bin")
        os.mkdir(self.bin)
        for name in APPLETS:
            os.symlink(KESTRIX, os.path.join(self.bin, name))
        self.work = os.path.join(self.root, "w")
        os.mkdir(self.work)

    def tearDown(self):
        subprocess.run(["chmod", "-R", "u+rwx", self.root], stderr=subprocess.DEVNULL)
        shutil.rmtree(self.root, ignore_errors=True)

    def path(self, *parts):
        return os.path.join(self.work, *parts)

    def put(self, name, data="", mode=None):
        p = self.path(name)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb") as f:
            f.write(data.encode() if isinstance(data, str) else data)
        if mode is not None:
            os.chmod(p, mode)
        return p

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read().decode()

    def applet(self, name):
        return os.path.join(self.bin, name)

    def run_applet(self, argv, stdin=b"", **kw):
        return subprocess.run(argv, executable=self.applet(argv[0]), cwd=self.work, input=stdin,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30, **kw)

    def in_namespace(self, script, timeout=60):
        """Runs a bash script in a new private mount namespace (the machine's mounts stay
        as they are); $BIN holds the applet links, $W the scratch directory."""
        env = {"PATH": self.bin + ":/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL": "C", "BIN": self.bin,
               "W": self.work}
        return subprocess.run(["unshare", "--mount", "--propagation", "private", "bash", "-euc", script],
                              cwd=self.work, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=timeout)


class PtySession:
    """One program on a real pseudo-terminal: standard input, output and error are the terminal."""

    def __init__(self, argv, executable, cwd, preexec=None):
        self.master, slave = pty.openpty()
        self.proc = subprocess.Popen(argv, executable=executable, cwd=cwd, stdin=slave, stdout=slave,
                                     stderr=slave, start_new_session=True, preexec_fn=preexec,
                                     env={"PATH": "/usr/bin:/bin", "LC_ALL": "C"})
        os.close(slave)
        self.seen = b""

    def expect(self, text, timeout=10):
        want = text.encode()
        deadline = time.monotonic() + timeout
        while want not in self.seen:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("no %r on the terminal; saw %r" % (text, self.seen))
            ready, _, _ = select.select([self.master], [], [], left)
            if ready:
                try:
                    chunk = os.read(self.master, 4096)
                except OSError:  # the program ended and closed the terminal
                    chunk = b""
                if not chunk:
                    raise AssertionError("terminal closed before %r; saw %r" % (text, self.seen))
                self.seen += chunk
        before, _, self.seen = self.seen.partition(want)
        return before.decode(errors="replace")

    def send(self, text):
        os.write(self.master, text.encode())

    def finish(self, timeout=10):
        """Waits for the end; the exit status and what was still shown."""
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                self.proc.kill()
                self.proc.wait()
                raise AssertionError("program did not end; saw %r" % self.seen)
            ready, _, _ = select.select([self.master], [], [], min(left, 0.2))
            if ready:
                try:
                    chunk = os.read(self.master, 4096)
                except OSError:
                    chunk = b""
                self.seen += chunk
                if chunk:
                    continue
            if self.proc.poll() is not None:
                break
        os.close(self.master)
        return self.proc.returncode, self.seen.decode(errors="replace")
