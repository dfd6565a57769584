# Black-box test: the shell starts whatever its environment holds.
import os
import subprocess
import tempfile
import unittest

BUILD = os.environ.get("KX_BUILD", "build")


class EnvironmentImport(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.sh = os.path.join(self.dir.name, "sh")
        os.symlink(os.path.abspath(os.path.join(BUILD, "kestrix")), self.sh)

    def tearDown(self):
        self.dir.cleanup()

    def run_sh(self, env, *args):
        base = {"PATH": "/usr/bin:/bin", "LC_ALL": "C"}
        base.update(env)
        return subprocess.run([self.sh, *args], env=base, capture_output=True,
                              text=True, timeout=20, stdin=subprocess.DEVNULL)

    def test_refused_value_is_reported_and_the_shell_goes_on(self):
        # a getopts index that is no number must not end the shell at start-up
        for value in ("abc", "99999999999999999999"):
            with self.subTest(value=value):
                r = self.run_sh({"OPTIND": value, "HOME": "/x"}, "-n", "-c", "echo ok")
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stderr, "%s: Illegal number: %s\n" % (self.sh, value))
                self.assertEqual(r.stderr.count("\n"), 1, r.stderr)


if __name__ == "__main__":
    unittest.main()
