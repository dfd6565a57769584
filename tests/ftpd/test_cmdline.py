"""Command line of the FTP daemon: version query, usage text, options, start-up failures."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ftpdtest import WHARFD, Tree, run_daemon  # noqa: E402

USAGE = ("Usage: %s [-h] [-i|-d|-D] [-c <filename>|-n] [-p <portnum>] [-k]\n"
         "-h print this help\n"
         "-i (default) run from inetd\n"
         "-d daemon mode: fork() and run in TCP listen mode\n"
         "-D run in TCP listen mode, but don't pre-fork()\n"
         "-c read the config file named \"filename\" instead of /etc/wharfd.conf\n"
         "-n no config file, use defaults\n"
         "-p set the listened port of ftp server-k check directory.\n")

NO_PEER = b"421-Could not get peer IP address.\r\n421 Socket operation on non-socket.\r\n"
NO_CONFIG = b"421 Unable to open configuration file.\r\n"


class CommandLineTest(unittest.TestCase):
    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("needs root for a private mount namespace")
        self.tree = Tree('HELLO_STRING="x"')
        self.addCleanup(self.tree.cleanup)

    def test_version_query(self):
        r = run_daemon(self.tree, ["qelv"])
        self.assertEqual(r.returncode, 0)
        self.assertRegex(r.stdout, rb"\A\r\n\S+ WHARFD <wharfd> V1\.00\.\n\Z")
        self.assertEqual(r.stderr, b"")
        # Only as the one and only argument.
        r = run_daemon(self.tree, ["-n", "qelv"])
        self.assertNotIn(b"WHARFD", r.stdout + r.stderr)
        self.assertEqual(r.stderr, NO_PEER)

    def test_usage(self):
        for args in (["-h"], ["-x", "-h"], ["-t", "5", "-h"], ["-i", "-h", "-c"]):
            with self.subTest(args=args):
                r = run_daemon(self.tree, args)
                self.assertEqual(r.returncode, 0)
                self.assertEqual(r.stdout.decode(), USAGE % WHARFD)
                self.assertEqual(r.stderr, b"")

    def test_configuration_choice(self):
        # Later options win; an unknown option is ignored without a message.
        missing = self.tree.path("missing.conf")
        rows = [
            ("missing file", ["-c", missing], 1, NO_CONFIG),
            ("-n after -c", ["-c", missing, "-n"], 0, NO_PEER),
            ("-c after -n", ["-n", "-c", missing], 1, NO_CONFIG),
            ("readable file", ["-c", self.tree.conf, "-q"], 0, NO_PEER),
            ("-i -k -t -p", ["-i", "-k", "-t", "x", "-p", "2100", "-n"], 0, NO_PEER),
        ]
        for name, args, status, err in rows:
            with self.subTest(name):
                r = run_daemon(self.tree, args)
                self.assertEqual((r.returncode, r.stderr), (status, err))
                self.assertEqual(r.stdout, b"")

    def test_unwritable_log_file_disables_the_server(self):
        self.tree.write_config('global {\nLOGFILE="%s"\n}\n' % self.tree.path("no", "such", "dir"))
        r = run_daemon(self.tree, ["-c", self.tree.conf])
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr, b"421-Could not open log file.\r\n421 Server disabled for security reasons.\r\n")


if __name__ == "__main__":
    unittest.main()
