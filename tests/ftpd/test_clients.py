"""Real FTP clients (python's ftplib, curl) against a daemon started per connection."""
import ftplib
import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ftpdtest import TIMEOUT, DaemonTest, file_auth_config  # noqa: E402


class FtplibTest(DaemonTest):
    def test_session(self):
        self.tree.write_config(file_auth_config(self.tree, 'HELLO_STRING="Ready at %i"\nQUIT_MSG="Bye"'))
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.server.port, timeout=TIMEOUT)
        self.addCleanup(ftp.close)
        self.assertEqual(ftp.getwelcome(), "220 Ready at 127.0.0.1")
        self.assertEqual(ftp.sendcmd("SYST"), "215 UNIX Type: L8")
        with self.assertRaises(ftplib.error_perm) as e:
            ftp.sendcmd("NOOP")
        self.assertEqual(str(e.exception), "503 USER expected.")
        self.assertEqual(ftp.login("anne", "whatever"), "230 User logged in.")
        self.assertEqual(ftp.voidcmd("NOOP"), "200 OK")
        self.assertEqual(ftp.sendcmd("HELP NOOP"), "214 Syntax: (no operation)")
        self.assertTrue(ftp.sendcmd("FEAT").startswith("211-Extensions supported:\n XPWD\n"))
        with self.assertRaises(ftplib.error_perm) as e:
            ftp.sendcmd("BOGUS")
        self.assertEqual(str(e.exception), '500 Unknown command: "BOGUS"')
        self.assertEqual(ftp.quit(), "221 Bye")


@unittest.skipUnless(shutil.which("curl"), "curl is not installed")
class CurlTest(DaemonTest):
    def test_login_and_quoted_commands(self):
        self.tree.write_config(file_auth_config(self.tree, 'HELLO_STRING="curl welcome"'))
        url = "ftp://anne:pw@127.0.0.1:%d/" % self.server.port
        r = subprocess.run(["curl", "-sv", "--max-time", "10", "-Q", "NOOP", "-Q", "SYST",
                            "-Q", "ALLO 5", url, "-o", os.devnull],
                           capture_output=True, text=True, timeout=TIMEOUT + 5)
        # Only the control channel matters here: the replies curl saw, in order.
        replies = [l[2:] for l in r.stderr.splitlines() if l.startswith("< ")]
        self.assertEqual(replies[:3], ["220 curl welcome", "331 Password please.",
                                       "230 User logged in."])
        for want in ["200 OK", "215 UNIX Type: L8"]:
            self.assertIn(want, replies)
        self.assertEqual(replies.count("200 OK"), 2)


if __name__ == "__main__":
    unittest.main()
