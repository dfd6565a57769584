"""Test harness for the FTP daemon: a private tree per test, a tiny super-server and a raw client."""
import os
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import unittest

BUILD = os.environ.get("KX_BUILD", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
WHARFD = os.path.abspath(os.path.join(BUILD, "wharfd"))
TIMEOUT = 10.0  # upper bound for any single wait in these tests


# The daemon writes its status log and session registry below /var. Each
# session runs in a mount namespace of its own where the test's var/ is bound
# over /var, so every session of one test shares that directory and the
# machine's own /var is never touched.
_PRIVATE_VAR = 'mount --bind "$0" /var && exec "$@"'


class Tree:
    """A private directory with the configuration file, log and var/ of one test."""

    def __init__(self, config=None):
        self.root = tempfile.mkdtemp(prefix="wharfd-")
        self.var = os.path.join(self.root, "var")
        os.makedirs(os.path.join(self.var, "run"))
        os.makedirs(os.path.join(self.var, "log"))
        self.conf = os.path.join(self.root, "wharfd.conf")
        self.logfile = os.path.join(self.root, "wharfd.log")
        self.env = None  # environment of the daemon; None: the test's own
        self.session_cwd = self.root  # where sessions start; None: the test's own
        if config is not None:
            self.write_config(config)

    def write_config(self, body):
        """body: option lines of the global block ('KEY="value"' each), or a whole file."""
        if "{" not in body:
            lines = ['LOGFILE="%s"' % self.logfile]
            lines += [l.strip() for l in body.strip().splitlines() if l.strip()]
            body = "global {\n" + "".join("  %s\n" % l for l in lines) + "}\n"
        with open(self.conf, "w") as f:
            f.write(body)

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def write(self, name, content, mode=0o644):
        p = self.path(name)
        with open(p, "w") as f:
            f.write(content)
        os.chmod(p, mode)
        return p

    def read(self, *parts, binary=False):
        p = self.path(*parts)
        if not os.path.exists(p):
            return b"" if binary else ""
        with open(p, "rb" if binary else "r") as f:
            return f.read()

    def statuslog(self):
        return self.read("var", "wharfd.status")

    def registry(self):
        return self.read("var", "run", "wharfdutmp", binary=True)

    def log(self):
        return self.read("wharfd.log")

    def command(self, args):
        """The argument vector that starts wharfd with this tree's private /var."""
        return ["unshare", "--mount", "--propagation", "private", "sh", "-c", _PRIVATE_VAR,
                self.var, WHARFD] + list(args)

    def cleanup(self):
        shutil.rmtree(self.root, ignore_errors=True)


class SuperServer:
    """Accepts on an ephemeral loopback port and starts one daemon per connection,
    with the connection on descriptors 0, 1 and 2."""

    def __init__(self, tree, args=None):
        self.tree = tree
        self.args = ["-c", tree.conf] if args is None else list(args)
        self.procs = []
        self.accepted = 0
        self.lock = threading.Lock()
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(64)
        self.port = self.listener.getsockname()[1]
        self.stopping = False
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while not self.stopping:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            if self.stopping:
                conn.close()
                return
            with self.lock:
                self.accepted += 1
            fd = conn.fileno()
            proc = subprocess.Popen(self.tree.command(self.args), stdin=fd, stdout=fd, stderr=fd,
                                    close_fds=True, cwd=self.tree.session_cwd, env=self.tree.env)
            conn.close()
            with self.lock:
                self.procs.append(proc)

    def session_proc(self, index=-1, wait=TIMEOUT):
        """The Popen of the index-th session, counting every connection accepted so far
        (call it once the client has seen the daemon answer)."""
        deadline = time.monotonic() + wait
        while time.monotonic() < deadline:
            with self.lock:
                if self.procs and len(self.procs) >= self.accepted:
                    return self.procs[index]
            time.sleep(0.01)
        raise AssertionError("no session was started")

    def session_pid(self, index=-1):
        """Pid of the daemon itself (the namespace wrapper execs into it)."""
        return self.session_proc(index).pid

    def connect(self):
        return Client(self.port)

    def stop(self):
        self.stopping = True
        try:
            # Wake the accept() so the thread ends.
            socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
        except OSError:
            pass
        self.listener.close()
        self.thread.join(TIMEOUT)
        with self.lock:
            procs = list(self.procs)
        for p in procs:
            try:
                p.wait(timeout=TIMEOUT)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait(timeout=TIMEOUT)


class Client:
    """A raw control-connection client that works on exact bytes."""

    def __init__(self, port, host="127.0.0.1"):
        self.sock = socket.create_connection((host, port), timeout=TIMEOUT)
        self.buf = b""

    def send(self, line):
        """Send line (str or bytes) followed by CR LF."""
        if isinstance(line, str):
            line = line.encode("latin-1")
        self.sock.sendall(line + b"\r\n")

    def send_raw(self, data):
        self.sock.sendall(data)

    def _fill(self):
        chunk = self.sock.recv(4096)
        if not chunk:
            raise EOFError("connection closed; pending %r" % self.buf)
        self.buf += chunk

    def reply(self):
        """Bytes of one complete reply: continuation lines up to the final 'ddd ' line."""
        out = b""
        while True:
            while b"\r\n" not in self.buf:
                self._fill()
            line, self.buf = self.buf.split(b"\r\n", 1)
            out += line + b"\r\n"
            if len(line) >= 4 and line[:3].isdigit() and line[3:4] == b" ":
                return out

    def cmd(self, line):
        self.send(line)
        return self.reply()

    def rest(self):
        """Everything until the server closes the connection."""
        while True:
            try:
                self._fill()
            except EOFError:
                out, self.buf = self.buf, b""
                return out

    def close(self):
        self.sock.close()


class DaemonTest(unittest.TestCase):
    """Base class: self.tree and self.server, made fresh for each test."""

    CONFIG = ""      # option lines of the global block
    ARGS = None      # daemon arguments; default -c <tree's config>

    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("needs root for a private mount namespace")
        if not os.access(WHARFD, os.X_OK):
            self.fail("no daemon at %s (set KX_BUILD)" % WHARFD)
        self.tree = Tree(self.CONFIG)
        self.addCleanup(self.tree.cleanup)
        self.server = SuperServer(self.tree, self.ARGS)
        self.addCleanup(self.server.stop)

    def connect(self, greeting=True):
        c = self.server.connect()
        self.addCleanup(c.close)
        if greeting:
            c.greeting = c.reply()
        return c

    def login(self, c, name="anne", password="secret"):
        """Log in through FILE_AUTH (the config must set it, see file_auth_config)."""
        self.assertEqual(c.cmd("USER " + name), b"331 Password please.\r\n")
        self.assertEqual(c.cmd("PASS " + password), b"230 User logged in.\r\n")


def file_auth_config(tree, extra=""):
    """Options that let 'anne' (any password) log in from a file without any change of
    identity or root, so that the session stays inside this test's tree."""
    auth = tree.write("auth", "anne * x %s\n" % tree.root)
    return 'FILE_AUTH="%s"\n%s' % (auth, extra)


def wait_for(condition, timeout=TIMEOUT):
    """Poll condition() until it is true (bounded); returns its last value."""
    deadline = time.monotonic() + timeout
    value = condition()
    while not value and time.monotonic() < deadline:
        time.sleep(0.02)
        value = condition()
    return value


def wait_exit(proc, timeout=TIMEOUT):
    return proc.wait(timeout=timeout)


def run_daemon(tree, args, stdin=subprocess.DEVNULL, timeout=TIMEOUT):
    """Run the daemon once (not under the super-server); returns CompletedProcess."""
    return subprocess.run(tree.command(args), stdin=stdin, capture_output=True, timeout=timeout,
                          cwd=tree.root)
