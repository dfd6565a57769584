"""date setting the clock (through a stand-in for the kernel call, or without
the right to), and write failures of echo and date."""
import os
import shutil
import subprocess
import tempfile
import time
import unittest

BUILD = os.environ.get("KX_BUILD", "../../build")
KESTRIX = os.path.abspath(os.path.join(BUILD, "kestrix"))


def run(argv, env=None, **kw):
    e = {"PATH": "/usr/bin:/bin", "TZ": "UTC", "LC_ALL": "C"}
    e.update(env or {})
    return subprocess.run(argv, executable=KESTRIX, env=e,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30, **kw)


def run_without_clock_right(argv, env):
    """Runs the applet without the right to set the clock: should the stand-in
    ever fail to load, the real call fails instead of moving the machine's clock."""
    e = {"PATH": "/usr/bin:/bin", "TZ": "UTC", "LC_ALL": "C"}
    e.update(env)
    return subprocess.run(["setpriv", "--inh-caps=-sys_time", "--bounding-set=-sys_time", "--",
                           KESTRIX, *argv], env=e,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)


@unittest.skipUnless(shutil.which("setpriv"), "needs setpriv to drop the right to set the clock")
class DateSetsTheClock(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="kxdate-")
        cls.shim = os.path.join(cls.tmp, "clock_shim.so")
        here = os.path.dirname(os.path.abspath(__file__))
        subprocess.run(["cc", "-shared", "-fPIC", "-o", cls.shim, os.path.join(here, "clock_shim.c")],
                       check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def set_clock(self, *args):
        record = os.path.join(self.tmp, "record")
        if os.path.exists(record):
            os.unlink(record)
        p = run_without_clock_right(["date", *args], env={"LD_PRELOAD": self.shim, "KX_CLOCK_RECORD": record})
        with open(record) as f:
            clk, secs = f.read().split()
        self.assertEqual(int(clk), time.CLOCK_REALTIME)
        return p, int(secs)

    def test_operand_sets_the_clock(self):
        p, secs = self.set_clock("010203042009")
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(secs, 1230865440)  # 2009-01-02 03:04:00 UTC
        self.assertEqual(p.stdout, b"Fri Jan  2 03:04:00 UTC 2009\n")

    def test_dash_s_hour_minute_sets_today(self):
        p, secs = self.set_clock("-s", "10:30")
        self.assertEqual(p.returncode, 0, p.stderr)
        set_to, today = time.gmtime(secs), time.gmtime()
        self.assertEqual(set_to[:6], today[:3] + (10, 30, 0))

    def test_dash_d_does_not_set(self):
        record = os.path.join(self.tmp, "none")
        p = run_without_clock_right(["date", "-d", "2009.01.02-03:04"],
                                    env={"LD_PRELOAD": self.shim, "KX_CLOCK_RECORD": record})
        self.assertEqual(p.returncode, 0)
        self.assertFalse(os.path.exists(record))

    @unittest.skipUnless(shutil.which("setpriv"), "needs setpriv")
    def test_failure_is_reported_and_fails(self):
        p = subprocess.run(["setpriv", "--inh-caps=-sys_time", "--bounding-set=-sys_time", "--",
                            KESTRIX, "date", "-s", "2009.01.02-03:04"],
                           env={"TZ": "UTC", "PATH": "/usr/bin:/bin"},
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
        self.assertEqual(p.stderr, b"date: cannot set date: Operation not permitted\n")
        self.assertEqual(p.stdout, b"Fri Jan  2 03:04:00 UTC 2009\n")
        self.assertEqual(p.returncode, 1)


class WriteFailures(unittest.TestCase):
    def test_echo_to_a_full_device(self):
        # A text of exactly one buffer goes out in one write and leaves nothing to flush.
        for argv in (["echo", "x"], ["echo", "-n", "a" * 4096], ["echo", "-n", "a" * 8191]):
            with self.subTest(size=len(argv[-1])), open("/dev/full", "w") as full:
                p = subprocess.run(argv, executable=KESTRIX, stdout=full, stderr=subprocess.PIPE)
                self.assertEqual(p.returncode, 255)

    def test_echo_with_standard_output_closed(self):
        p = subprocess.run(["echo", "x"], executable=KESTRIX, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE, pass_fds=(), close_fds=True,
                           preexec_fn=lambda: os.close(1))
        self.assertEqual(p.returncode, 255)

    def test_date_to_a_full_device(self):
        with open("/dev/full", "w") as full:
            p = subprocess.run(["date"], executable=KESTRIX, stdout=full, stderr=subprocess.PIPE)
        self.assertEqual(p.returncode, 1)
        self.assertTrue(p.stderr.startswith(b"date: write error"), p.stderr)


if __name__ == "__main__":
    unittest.main()
