"""Directory commands, STAT lines, SIZE and MDTM inside a chrooted session, with real clients."""
import calendar
import ftplib
import os
import socket
import subprocess
import time
import unittest

import ftpdtest
from accounts import AccountTest, read_until

BIG = 5 * 1024 ** 3 + 3  # a sparse file beyond 32 bits


def utc(*fields):
    return calendar.timegm(fields + (0,) * (6 - len(fields)))


class ChrootedSession(AccountTest):
    def setup_tree(self, t):
        self.uid, self.home = t.add_user("alice", "pw-alice")
        h = lambda *p: os.path.join(self.home, *p)
        os.makedirs(h("usb", "disk1", "x"))
        os.makedirs(h("locked"), mode=0o700)  # root's, alice cannot enter
        with open(h("usb", "disk1", "file.txt"), "w") as f:
            f.write("hello")
        os.chown(h("usb", "disk1", "file.txt"), self.uid, self.uid)
        self.mtime = utc(time.gmtime().tm_year, 1, 4, 5, 6)
        os.utime(h("usb", "disk1", "file.txt"), (self.mtime, self.mtime))
        with open(h("usb", "big"), "wb") as f:
            f.truncate(BIG)
        os.utime(h("usb", "big"), (utc(2019, 6, 15, 12, 34, 56),) * 2)
        os.symlink("/usb", h("link"))
        os.symlink("../../../..", h("out"))
        os.symlink(t.path("secret"), h("abs"))  # the machine's own path of the outside file
        # Names that exist outside the session's root only.
        t.write("secret", "outside\n")
        t.write("home/secret", "outside\n")
        return ""

    def logged_in(self):
        c = self.connect()
        self.login(c, "alice", "pw-alice")
        return c

    def test_directory_moves(self):
        c = self.logged_in()
        steps = [  # command, reply, PWD afterwards
            ("CWD /usb/disk1", b"250 OK\r\n", "/usb/disk1"),
            ("CWD ..", b"250 OK\r\n", "/usb"),
            ("CWD disk1/x", b"250 OK\r\n", "/usb/disk1/x"),
            ("CWD ../../..", b"250 OK\r\n", "/"),
            ("CWD ../../..", b"250 OK\r\n", "/"),
            ("CWD /usb//disk1/./x", b"250 OK\r\n", "/usb/disk1/x"),
            ("XCUP", b"250 OK\r\n", "/usb/disk1"),
            ("CDUP", b"250 OK\r\n", "/usb"),
            ("XCWD disk1", b"250 OK\r\n", "/usb/disk1"),
            ("CWD nope", b"451 Error: No such file or directory.\r\n", "/usb/disk1"),
            ("CWD file.txt", b"451 Error: Not a directory.\r\n", "/usb/disk1"),
            ("CWD /locked", b"451 Error: Permission denied.\r\n", "/usb/disk1"),
            ("CWD /", b"250 OK\r\n", "/"),
            ("CDUP", b"250 OK\r\n", "/"),
        ]
        for command, reply, where in steps:
            with self.subTest(command):
                self.assertEqual(c.cmd(command), reply)
                self.assertEqual(c.cmd("XPWD"),
                                 b'257 "%s" is the current working directory.\r\n' % where.encode())

    def test_nothing_outside_the_root_can_be_named(self):
        c = self.logged_in()
        c.cmd("CWD /usb")
        names = ["../secret", "../../secret", "//../../secret", "/../../../home/secret",
                 "/out/secret", "/out/../secret", "/link/../../secret", "/out/home/secret",
                 self.tree.path("secret"), "/out" + self.tree.path("secret"), "/abs"]
        for name in names:
            with self.subTest(name):
                self.assertEqual(c.cmd("SIZE " + name), b"550 Error: No such file or directory.\r\n")
        # A link pointing out leads to the session's own root.
        self.assertEqual(c.cmd("CWD /out"), b"250 OK\r\n")
        self.assertEqual(c.cmd("SIZE usb/disk1/file.txt"), b"213 5\r\n")
        self.assertEqual(c.cmd("SIZE /link/disk1/file.txt"), b"213 5\r\n")

    def stat(self, c, argument):
        c.send("STAT " + argument if argument else "STAT")
        return read_until(c, b"213 End of Status.\r\n")

    def test_stat_lines(self):
        c = self.logged_in()
        c.cmd("CWD /usb/disk1")
        day = time.strftime("%b  4 05:06", time.gmtime(self.mtime))
        u = str(self.uid).ljust(8)
        cases = [  # argument, the listing line (or its pattern) between the two replies
            ("file.txt", rb"-rw-r--r--   1 %s %s 5 %s /usb/disk1/file.txt\r\n" % (
                u.encode(), u.encode(), day.encode())),
            ("../big", rb"-rw-r--r--   1 0        0        %d Jun 15  2019 /usb/big\r\n" % BIG),
            ("/link", rb"lrwxrwxrwx   1 0        0        4 .{12} /link -> /usb\r\n"),
            ("", rb"drwxr-xr-x   3 0        0        \d+ .{12} /usb/disk1\r\n"),
            ("nope", rb"213-Error: No such file or directory.\n"),
        ]
        for argument, line in cases:
            with self.subTest(argument):
                self.assertRegex(self.stat(c, argument),
                                 b"^213-Status of %s:\r\n%s213 End of Status.\r\n$" % (
                                     argument.encode().replace(b".", b"\\."), line))
        # The listing line is not a reply: the status log holds the replies only.
        self.assertNotIn("/usb/disk1/file.txt", self.tree.statuslog())
        # With RESOLVE_UIDS the names come from the account files read before the change of root.
        self.tree.write_config('RESOLVE_UIDS="yes"')
        c = self.logged_in()
        self.assertRegex(self.stat(c, "/usb/disk1/file.txt"), rb"\r\n-rw-r--r--   1 alice    alice    5 ")

    def test_time_zone_and_system_log_work_inside_the_root(self):
        # Neither the zone file nor /dev/log exists inside the session's root:
        # both must be loaded before the change of root directory.
        if not os.path.exists("/usr/share/zoneinfo/Asia/Tokyo"):
            self.skipTest("no zone file Asia/Tokyo on this machine")
        self.tree.env["TZ"] = "Asia/Tokyo"
        receiver = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.addCleanup(receiver.close)
        receiver.bind(self.tree.path("log-socket"))
        receiver.settimeout(ftpdtest.TIMEOUT)
        open(self.tree.path("null"), "w").close()
        # A private /dev holding only null and a log socket of the test's own.
        self.tree.wrap = ["sh", "-c", 'mount --bind /dev/null "$0/null" && mount -t tmpfs none /dev && '
                          'touch /dev/null /dev/log && mount --bind "$0/null" /dev/null && '
                          'mount --bind "$0/log-socket" /dev/log && exec "$@"', self.tree.root]
        # Without any log, so that no log line loads the zone early.
        self.tree.write_config('global {\n  UMASK="022"\n}\n')
        c = self.logged_in()
        day = time.strftime("%b  4 %H:%M", time.gmtime(self.mtime + 9 * 3600))
        self.assertIn(day.encode() + b" /usb/disk1/file.txt\r\n", self.stat(c, "/usb/disk1/file.txt"))
        # The earliest change of root comes before the first log line.
        with open(os.path.join(self.home, "auth"), "w") as f:
            f.write("anne * x /usb\n")
        self.tree.write_config('global {\n  LOGFILE="syslog"\n  INITIAL_CHROOT="%s"\n'
                               '  FILE_AUTH="/auth"\n  DO_CHROOT="yes"\n}\n' % self.home)
        c = self.connect()
        self.login(c, "anne", "any")
        self.assertEqual(c.cmd("CWD /nowhere"), b"451 Error: No such file or directory.\r\n")
        wanted = b"Error: 'No such file or directory' while changing directory to '/nowhere'.\n"
        deadline = time.monotonic() + ftpdtest.TIMEOUT
        while time.monotonic() < deadline:
            if receiver.recv(2048).endswith(wanted):
                break
        else:
            self.fail("no system-log message from inside the root")

    def test_failed_cdup_stays(self):
        c = self.logged_in()
        self.assertEqual(c.cmd("CWD /usb/disk1/x"), b"250 OK\r\n")
        os.chmod(os.path.join(self.home, "usb", "disk1"), 0o700)  # root's: alice may no longer enter
        self.assertEqual(c.cmd("CDUP"), b"451 Error: Permission denied.\r\n")
        self.assertEqual(c.cmd("PWD"), b'257 "/usb/disk1/x" is the current working directory.\r\n')

    def test_size_and_mdtm(self):
        self.tree.env["TZ"] = "JST-9"  # MDTM answers in UTC whatever the zone
        c = self.logged_in()
        self.assertEqual(c.cmd("SIZE /usb/big"), b"213 %d\r\n" % BIG)
        self.assertEqual(c.cmd("SIZE link/disk1/file.txt"), b"213 5\r\n")
        self.assertEqual(c.cmd("MDTM usb/big"), b"213 20190615123456\r\n")
        self.assertEqual(c.cmd("SIZE nope"), b"550 Error: No such file or directory.\r\n")
        self.assertEqual(c.cmd("MDTM nope"),
                         b"550 Error while determining the modification time: No such file or directory\r\n")

    def test_python_client(self):
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.server.port, timeout=ftpdtest.TIMEOUT)
        self.addCleanup(ftp.close)
        ftp.login("alice", "pw-alice")
        self.assertEqual(ftp.pwd(), "/")
        ftp.cwd("usb/disk1")
        self.assertEqual(ftp.pwd(), "/usb/disk1")
        with self.assertRaises(ftplib.error_temp):
            ftp.cwd("missing")
        self.assertEqual(ftp.pwd(), "/usb/disk1")
        ftp.cwd("..")
        self.assertEqual(ftp.size("big"), BIG)
        self.assertEqual(ftp.voidcmd("MDTM big"), "213 20190615123456")
        status = ftp.sendcmd("STAT disk1/file.txt").splitlines()
        fields = status[1].split()
        self.assertEqual((fields[0], fields[4], fields[-1]), ("-rw-r--r--", "5", "/usb/disk1/file.txt"))
        ftp.quit()

    def test_curl_walks_the_path_and_reads_the_time(self):
        out = subprocess.run(
            ["curl", "-sS", "-v", "-I", "--max-time", "10", "-u", "alice:pw-alice",
             "ftp://127.0.0.1:%d/usb/disk1/file.txt" % self.server.port],
            capture_output=True, timeout=30)
        trace = out.stderr.decode()
        stamp = time.strftime("%Y%m%d%H%M%S", time.gmtime(self.mtime))
        for line in ("> CWD usb", "> CWD disk1", "< 250 OK", "> MDTM file.txt", "< 213 " + stamp):
            self.assertIn(line + "\r\n", trace)
        if "> TYPE I\r\n< 502 " in trace:
            return  # no transfer layer in this build: curl stops before SIZE
        self.assertEqual(out.returncode, 0, trace)
        self.assertIn("Content-Length: 5\r\n", out.stdout.decode())

    def test_lftp_moves_around(self):
        # A 4xx reply to CWD is a temporary failure to this client: one try only.
        script = ("set cmd:fail-exit no; set net:max-retries 1; set net:reconnect-interval-base 1; "
                  "pwd; cd usb/disk1; pwd; cd /nowhere; pwd; cd ..; pwd; "
                  "quote SIZE big; quote STAT disk1/file.txt; bye")
        out = subprocess.run(
            ["lftp", "-u", "alice,pw-alice", "-p", str(self.server.port), "-e", script, "127.0.0.1"],
            capture_output=True, timeout=60, stdin=subprocess.DEVNULL)
        lines = out.stdout.decode().splitlines()
        base = "ftp://alice:pw-alice@127.0.0.1:%d" % self.server.port
        self.assertEqual(lines[:4], [base, base + "/usb/disk1", base + "/usb/disk1", base + "/usb"],
                         out.stderr)
        self.assertIn("213 %d" % BIG, lines)
        self.assertTrue(any(l.startswith("-rw-r--r--   1 ") and l.endswith(" /usb/disk1/file.txt")
                            for l in lines), lines)
        self.assertIn(b"451 Error: No such file or directory.", out.stderr)


if __name__ == "__main__":
    unittest.main()
