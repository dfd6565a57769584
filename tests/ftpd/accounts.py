"""Private system accounts for daemon tests: copies of passwd, group and shadow bound over
the machine's files inside each session's own mount namespace (the machine's are never changed)."""
import os
import shutil
import subprocess
import time
import unittest

import ftpdtest

# $1: the tree's var/, $2: its etc/ (passwd, group, shadow); the rest is the command.
_PRIVATE_ROOT = ('mount --bind "$1" /var && mount --bind "$2/passwd" /etc/passwd && '
                 'mount --bind "$2/group" /etc/group && mount --bind "$2/shadow" /etc/shadow && '
                 'shift 2 && exec "$@"')

FIRST_UID = 23001


def crypt_hash(password):
    out = subprocess.run(["openssl", "passwd", "-6", password], capture_output=True, check=True)
    return out.stdout.decode().strip()


class AccountTree(ftpdtest.Tree):
    """A test tree with its own account files; wrap adds a program (e.g. setpriv) before wharfd."""

    def __init__(self, config=None):
        super().__init__(config)
        os.chmod(self.root, 0o755)  # users must be able to walk to their homes
        self.etc = self.path("etc")
        os.makedirs(self.etc)
        for name in ("passwd", "group"):
            shutil.copy("/etc/" + name, os.path.join(self.etc, name))
        # The machine's password hashes are never copied: only test accounts have one.
        with open(os.path.join(self.etc, "shadow"), "w"):
            pass
        os.chmod(os.path.join(self.etc, "shadow"), 0o600)
        self.wrap = []
        self.env = None
        self.session_cwd = None
        self.next_uid = FIRST_UID

    def _append(self, name, line):
        with open(os.path.join(self.etc, name), "a") as f:
            f.write(line + "\n")

    def add_group(self, name, gid, members=()):
        self._append("group", "%s:x:%d:%s" % (name, gid, ",".join(members)))
        return gid

    def add_user(self, name, password="secret", gecos="ftp user", home=None, make_home=True,
                 in_passwd=False, shadow_field=None):
        """A system account; its group has the same number. Returns (uid, home)."""
        uid = self.next_uid
        self.next_uid += 1
        if home is None:
            home = self.path("home", name)
        if make_home:
            os.makedirs(home, exist_ok=True)
            os.chown(home, uid, uid)
        hashed = crypt_hash(password) if password is not None else "!"
        field = hashed if in_passwd else "x"
        self._append("passwd", "%s:%s:%d:%d:%s:%s:/bin/sh" % (name, field, uid, uid, gecos, home))
        self.add_group(name, uid)
        self._append("shadow", "%s:%s:19000:0:99999:7:::" % (
            name, shadow_field if shadow_field is not None else ("*" if in_passwd else hashed)))
        return uid, home

    def command(self, args):
        return (["unshare", "--mount", "--propagation", "private", "sh", "-c", _PRIVATE_ROOT, "sh",
                 self.var, self.etc] + self.wrap + [ftpdtest.WHARFD] + list(args))


class AccountTest(unittest.TestCase):
    """Base class: self.tree (an AccountTree) and self.server, fresh for each test.
    setup_tree(tree) adds accounts and files and returns the global options."""

    def setup_tree(self, tree):
        return ""

    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("needs root for a private mount namespace and account files")
        if not os.access(ftpdtest.WHARFD, os.X_OK):
            self.fail("no daemon at %s (set KX_BUILD)" % ftpdtest.WHARFD)
        self.tree = AccountTree()
        self.addCleanup(self.tree.cleanup)
        self.tree.env = dict(os.environ, TZ="UTC")
        # A sanitizer build's leak report at exit would land on the control
        # connection (standard error); sessions that drop root cannot run it anyway.
        self.tree.env.setdefault("ASAN_OPTIONS", "detect_leaks=0")
        self.tree.write_config(self.setup_tree(self.tree) or "")
        self.server = ftpdtest.SuperServer(self.tree)
        self.addCleanup(self.server.stop)

    def connect(self):
        c = self.server.connect()
        self.addCleanup(c.close)
        c.greeting = c.reply()
        return c

    def login(self, c, name, password="secret"):
        self.assertEqual(c.cmd("USER " + name), b"331 Password please.\r\n")
        self.assertEqual(c.cmd("PASS " + password), b"230 User logged in.\r\n")

    def session_status(self, index=-1):
        """The /proc status fields of a live session as a dict."""
        pid = self.server.session_pid(index)
        with open("/proc/%d/status" % pid) as f:
            return dict(line.rstrip("\n").split(":\t", 1) for line in f if ":\t" in line)

    def session_root(self, index=-1):
        return os.readlink("/proc/%d/root" % self.server.session_pid(index))

    def session_end(self, index=-1):
        """Exit status of a session once it has ended."""
        return self.server.session_proc(index).wait(timeout=ftpdtest.TIMEOUT)


def read_until(client, marker):
    """Raw bytes from the control connection up to and including marker."""
    deadline = time.monotonic() + ftpdtest.TIMEOUT
    while marker not in client.buf:
        if time.monotonic() > deadline:
            raise AssertionError("no %r in %r" % (marker, client.buf))
        client._fill()
    out, client.buf = client.buf.split(marker, 1)
    return out + marker

