"""The FTP daemon under the system's own super-server (inetd), on a free loopback port."""
import os
import shutil
import signal
import socket
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ftpdtest import TIMEOUT, WHARFD, Client, Tree, file_auth_config, wait_for  # noqa: E402

INETD = shutil.which("inetd") or "/usr/sbin/inetd"


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


@unittest.skipUnless(os.access(INETD, os.X_OK), "inetd is not installed (package openbsd-inetd)")
class InetdTest(unittest.TestCase):
    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("needs root for a private mount namespace")
        self.tree = Tree()
        self.addCleanup(self.tree.cleanup)
        self.tree.write_config(file_auth_config(self.tree, 'HELLO_STRING="inetd %i"\nQUIT_MSG="so long"'))
        self.port = free_port()
        conf = self.tree.write("inetd.conf", "127.0.0.1:%d stream tcp nowait root %s wharfd -c %s\n"
                               % (self.port, WHARFD, self.tree.conf))
        # inetd and every session it starts live in one mount namespace with
        # the test's var/ over /var and a private /run for inetd's own files.
        script = 'mount -t tmpfs tmpfs /run && mount --bind "$0" /var && exec "$1" -i "$2"'
        self.inetd = subprocess.Popen(["unshare", "--mount", "--propagation", "private", "sh", "-c",
                                       script, self.tree.var, INETD, conf],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.addCleanup(self.stop_inetd)

    def stop_inetd(self):
        if self.inetd.poll() is None:
            self.inetd.send_signal(signal.SIGTERM)
            try:
                self.inetd.wait(timeout=TIMEOUT)
            except subprocess.TimeoutExpired:
                self.inetd.kill()
                self.inetd.wait(timeout=TIMEOUT)
        self.inetd.stderr.close()

    def connect(self):
        deadline = time.monotonic() + TIMEOUT
        while True:
            try:
                c = Client(self.port)
                self.addCleanup(c.close)
                return c
            except ConnectionRefusedError:
                if time.monotonic() > deadline or self.inetd.poll() is not None:
                    raise
                time.sleep(0.05)

    def test_sessions_under_inetd(self):
        for n in range(2):
            with self.subTest(session=n):
                c = self.connect()
                self.assertEqual(c.reply(), b"220 inetd 127.0.0.1\r\n")
                self.assertEqual(c.cmd("NOOP"), b"503 USER expected.\r\n")
                self.assertEqual(c.cmd("USER anne"), b"331 Password please.\r\n")
                self.assertEqual(c.cmd("PASS x"), b"230 User logged in.\r\n")
                self.assertEqual(c.cmd("SYST"), b"215 UNIX Type: L8\r\n")
                c.send("QUIT")
                self.assertEqual(c.rest(), b"221 so long\r\n")
        # Both sessions wrote their start and end into the shared status log.
        text = wait_for(lambda: self.tree.statuslog().count(" 1 0 quit\n") == 2 and self.tree.statuslog())
        self.assertEqual(text.count(" 1 0 connect 127.0.0.1\n"), 2)
        self.assertEqual(text.count(" 2 0 PASS ****\n"), 2)


if __name__ == "__main__":
    unittest.main()
