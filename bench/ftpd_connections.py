#!/usr/bin/env python3
"""Connection cost of the FTP daemon under a super-server: sequential and concurrent
sessions (greeting, NOOP, QUIT), timed against a shell peer that speaks the same
three replies, and the peak resident memory of one session process.

Usage: bench/ftpd_connections.py BUILD_DIR   (needs root: it runs in a private mount
namespace with its own /var, so the machine's /var is never written)."""
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time

SEQUENTIAL = 200
CONCURRENT = 50
MARK = "WHARFD_BENCH_INSIDE"

# The same dialogue from the system's shell: the floor of starting any peer per connection.
SHELL_PEER = ["/bin/sh", "-c",
              'printf "220 \\r\\n"; read l; printf "503 USER expected.\\r\\n"; read l; printf "221 \\r\\n"']


def enter_namespace(build):
    if os.environ.get(MARK):
        return
    if os.geteuid() != 0:
        sys.exit("needs root (private mount namespace for /var)")
    env = dict(os.environ, **{MARK: "1"})
    script = 'mount -t tmpfs tmpfs /var && mkdir -p /var/run /var/log && exec "$@"'
    os.execvpe("unshare", ["unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh",
                           sys.executable, os.path.abspath(__file__), build], env)


class SuperServer:
    def __init__(self, argv, cwd):
        self.argv, self.cwd = argv, cwd
        self.procs = []
        self.lock = threading.Lock()
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(128)
        self.port = self.sock.getsockname()[1]
        self.done = False
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while True:
            conn, _ = self.sock.accept()
            if self.done:
                conn.close()
                return
            fd = conn.fileno()
            p = subprocess.Popen(self.argv, stdin=fd, stdout=fd, stderr=fd, cwd=self.cwd)
            conn.close()
            with self.lock:
                self.procs.append(p)
            # Reap finished sessions as we go so the table stays small.
            with self.lock:
                self.procs = [q for q in self.procs if q.poll() is None]

    def stop(self):
        self.done = True
        socket.create_connection(("127.0.0.1", self.port)).close()
        self.thread.join(10)
        self.sock.close()
        with self.lock:
            for p in self.procs:
                try:
                    p.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()


def read_reply(f):
    while True:
        line = f.readline()
        if not line:
            raise EOFError("connection closed")
        if line[3:4] == b" ":
            return line


def one_session(port, pause=None):
    with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
        f = s.makefile("rb")
        read_reply(f)
        s.sendall(b"NOOP\r\n")
        read_reply(f)
        if pause:
            pause()
        s.sendall(b"QUIT\r\n")
        read_reply(f)
        f.close()


def sequential(port, n):
    start = time.monotonic()
    for _ in range(n):
        one_session(port)
    return time.monotonic() - start


def concurrent(port, n):
    errors = []

    def run():
        try:
            one_session(port)
        except Exception as e:  # reported below
            errors.append(e)

    threads = [threading.Thread(target=run) for _ in range(n)]
    start = time.monotonic()
    for t in threads:
        t.start()
    for t in threads:
        t.join(60)
    elapsed = time.monotonic() - start
    if errors:
        raise SystemExit("concurrent sessions failed: %r" % errors[:3])
    return elapsed


def session_peak_kib(server):
    """VmHWM of a session process while it holds a connection."""
    found = {}

    def look():
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and "kib" not in found:
            with server.lock:
                live = [p for p in server.procs if p.poll() is None]
            for p in live:
                try:
                    with open("/proc/%d/status" % p.pid) as st:
                        for line in st:
                            if line.startswith("VmHWM:"):
                                found["kib"] = int(line.split()[1])
                except OSError:
                    pass
            if "kib" not in found:
                time.sleep(0.01)

    one_session(server.port, pause=look)
    return found.get("kib")


def measure(argv, cwd):
    server = SuperServer(argv, cwd)
    try:
        one_session(server.port)  # warm caches
        seq = sequential(server.port, SEQUENTIAL)
        con = concurrent(server.port, CONCURRENT)
        peak = session_peak_kib(server)
    finally:
        server.stop()
    return seq, con, peak


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    build = sys.argv[1]
    enter_namespace(build)
    wharfd = os.path.abspath(os.path.join(build, "wharfd"))
    with tempfile.TemporaryDirectory() as tree:
        conf = os.path.join(tree, "wharfd.conf")
        with open(conf, "w") as f:
            f.write('global {\n  HELLO_STRING="bench"\n}\n')
        w_seq, w_con, w_peak = measure([wharfd, "-c", conf], tree)
        s_seq, s_con, s_peak = measure(SHELL_PEER, tree)
    print("wharfd: %d sequential sessions in %.3f s (%.2f ms each, %.0f/s)"
          % (SEQUENTIAL, w_seq, 1000 * w_seq / SEQUENTIAL, SEQUENTIAL / w_seq))
    print("wharfd: %d concurrent sessions in %.3f s" % (CONCURRENT, w_con))
    print("wharfd: session peak resident memory %s KiB" % w_peak)
    print("shell peer: %d sequential in %.3f s, %d concurrent in %.3f s, peak %s KiB"
          % (SEQUENTIAL, s_seq, CONCURRENT, s_con, s_peak))
    print("ratio wharfd/shell peer: sequential %.2f, concurrent %.2f, memory %.2f"
          % (w_seq / s_seq, w_con / s_con, (w_peak or 0) / (s_peak or 1)))


if __name__ == "__main__":
    main()
