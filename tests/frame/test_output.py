"""Output that cannot be written is an error of the run, never a silent success."""
import os
import subprocess
import unittest

BUILD = os.environ.get("KX_BUILD", "../../build")
KESTRIX = os.path.join(BUILD, "kestrix")


@unittest.skipUnless(os.path.exists("/dev/full"), "needs /dev/full")
class FullStandardOutput(unittest.TestCase):
    def run_into_full(self, argv):
        with open("/dev/full", "wb") as full:
            return subprocess.run(argv, executable=KESTRIX, stdout=full, stderr=subprocess.PIPE,
                                  timeout=10)

    def test_a_failed_write_is_reported_and_fails(self):
        # The binary's own help screen and an applet's result both end with a
        # flush of standard output that must not be ignored.
        for argv, prefix in ((["kestrix"], b"kestrix"), (["kill", "-l"], b"kill"),
                             (["kill", "-l", "9"], b"kill")):
            with self.subTest(argv=argv):
                p = self.run_into_full(argv)
                self.assertEqual(p.returncode, 1)
                self.assertEqual(p.stderr, prefix + b": standard output: No space left on device\n")


if __name__ == "__main__":
    unittest.main()
