"""kill and killall against processes this test starts: signals by number and
name, process groups, names from the command name and from argv[0], and, in a
pid namespace of its own, kill -1 and killall's sparing of itself."""
import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

BUILD = os.environ.get("KX_BUILD", "build")
KESTRIX = os.path.abspath(os.path.join(BUILD, "kestrix"))
SLEEP = shutil.which("sleep")
UNSHARE = shutil.which("unshare")


class KillTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="kxkill")
        for name in ("kill", "killall"):
            os.symlink(KESTRIX, os.path.join(cls.dir, name))
        # Names nobody else on the machine carries; the long one is cut to
        # 15 characters in the kernel's command name.
        cls.short = "kxv%d" % os.getpid()
        cls.long = "kxlong-%d-victim-name" % os.getpid()
        for name in (cls.short, cls.long):
            os.symlink(SLEEP, os.path.join(cls.dir, name))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def setUp(self):
        self.children = []

    def tearDown(self):
        for p in self.children:
            if p.poll() is None:
                p.kill()
            p.wait(timeout=10)

    def start(self, name="sleep", **kw):
        path = SLEEP if name == "sleep" else os.path.join(self.dir, name)
        p = subprocess.Popen([path, "60"], **kw)
        self.children.append(p)
        # Bounded wait until the exec has replaced the forked python.
        for _ in range(200):
            try:
                with open("/proc/%d/cmdline" % p.pid, "rb") as f:
                    if f.read().startswith(path.encode()):
                        break
            except OSError:
                break
            time.sleep(0.01)
        return p

    def run_applet(self, name, *args):
        return subprocess.run([os.path.join(self.dir, name)] + list(args),
                              capture_output=True, text=True, timeout=20)

    def assert_died_of(self, p, signo):
        self.assertEqual(p.wait(timeout=10), -signo)

    def test_signal_forms(self):
        term, kill = signal.SIGTERM, signal.SIGKILL
        rows = [
            ([], term), (["-9"], kill), (["-KILL"], kill), (["-sigkill"], kill),
            (["-SIGKILL"], kill), (["-%d" % signal.SIGUSR1], signal.SIGUSR1),
            (["-usr2"], signal.SIGUSR2), (["-HUP"], signal.SIGHUP), (["-QUIT"], signal.SIGQUIT),
        ]
        for args, signo in rows:
            with self.subTest(args=args):
                p = self.start()
                r = self.run_applet("kill", *(args + [str(p.pid)]))
                self.assertEqual((r.returncode, r.stdout, r.stderr), (0, "", ""))
                self.assert_died_of(p, signo)

    def test_several_pids_with_a_failure(self):
        a, b = self.start(), self.start()
        r = self.run_applet("kill", "-TERM", str(a.pid), "nope", " %d" % b.pid)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr, "kill: bad pid 'nope'\n")
        self.assert_died_of(a, signal.SIGTERM)
        self.assert_died_of(b, signal.SIGTERM)

    def test_negative_id_is_a_process_group(self):
        p = self.start(start_new_session=True)
        r = self.run_applet("kill", "-USR1", "-%d" % p.pid)
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        self.assert_died_of(p, signal.SIGUSR1)

    def test_signal_zero_probes_without_harm(self):
        p = self.start()
        r = self.run_applet("kill", "-0", str(p.pid))
        self.assertEqual(r.returncode, 0)
        self.assertIsNone(p.poll())

    def test_killall_by_command_name_reaches_every_process(self):
        a, b = self.start(self.short), self.start(self.short)
        bystander = self.start()
        r = self.run_applet("killall", "-HUP", self.short)
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, "", ""))
        self.assert_died_of(a, signal.SIGHUP)
        self.assert_died_of(b, signal.SIGHUP)
        self.assertIsNone(bystander.poll())

    def test_killall_long_name_by_argv0_only(self):
        p = self.start(self.long)
        with open("/proc/%d/stat" % p.pid) as f:
            comm = f.read().split("(", 1)[1].rsplit(")", 1)[0]
        self.assertEqual(comm, self.long[:15])
        # The cut name alone may be some other program's: it does not match.
        r = self.run_applet("killall", comm)
        self.assertEqual((r.returncode, r.stderr), (1, "killall: %s: no process killed\n" % comm))
        self.assertIsNone(p.poll())
        r = self.run_applet("killall", self.long)
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        self.assert_died_of(p, signal.SIGTERM)

    def test_killall_quiet_counts_failures(self):
        p = self.start(self.short)
        r = self.run_applet("killall", "-q", "-9", self.short, "kx-nobody-at-all")
        self.assertEqual((r.returncode, r.stdout, r.stderr), (1, "", ""))
        self.assert_died_of(p, signal.SIGKILL)


@unittest.skipUnless(os.geteuid() == 0 and UNSHARE, "needs root and unshare for a pid namespace")
class PidNamespaceTest(unittest.TestCase):
    """Signals to every process are sent only inside a namespace made for it."""

    def in_namespace(self, script):
        r = subprocess.run([UNSHARE, "--pid", "--fork", "--mount-proc", "--kill-child",
                            "/bin/sh", "-c", script, "sh", KESTRIX],
                           capture_output=True, text=True, timeout=30)
        return r

    def test_kill_minus_one_spares_init_and_caller(self):
        d = tempfile.mkdtemp(prefix="kxns")
        try:
            os.symlink(KESTRIX, os.path.join(d, "kill"))
            r = self.in_namespace(
                'sleep 60 & a=$!; sleep 60 & b=$!; %s/kill -9 -1; echo rc=$?; '
                'wait $a; echo a=$?; wait $b; echo b=$?' % d)
        finally:
            shutil.rmtree(d)
        self.assertEqual(r.stdout, "rc=0\na=137\nb=137\n", r.stderr)

    def test_killall_never_signals_itself(self):
        d = tempfile.mkdtemp(prefix="kxns")
        try:
            os.symlink(KESTRIX, os.path.join(d, "killall"))
            os.symlink(SLEEP, os.path.join(d, "kxvictim"))
            r = self.in_namespace(
                '%s/kxvictim 60 & v=$!; i=0; '
                'while [ $i -lt 200 ] && [ "$(cat /proc/$v/comm)" != kxvictim ]; do i=$((i+1)); sleep 0.01; done; '
                '%s/killall -9 killall kxvictim 2>&1; echo rc=$?; wait $v; echo v=$?' % (d, d))
        finally:
            shutil.rmtree(d)
        self.assertEqual(r.stdout, "killall: killall: no process killed\nrc=1\nv=137\n", r.stderr)


if __name__ == "__main__":
    unittest.main()
