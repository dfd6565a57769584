"""cat and cp on a kernel whose in-kernel copy reports nothing copied from a file it
cannot size (a stand-in library answers 0 to every copy_file_range): the data must
still arrive whole."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from filetest import ScratchCase  # noqa: E402


class ZeroAnsweringKernelCopy(ScratchCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="kxshim-")
        cls.shim = os.path.join(cls.tmp, "copy_range_shim.so")
        here = os.path.dirname(os.path.abspath(__file__))
        subprocess.run(["cc", "-shared", "-fPIC", "-o", cls.shim,
                        os.path.join(here, "copy_range_shim.c"), "-ldl"], check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_cp_and_cat_copy_every_byte(self):
        data = os.urandom(300000)
        self.put("src", data)
        self.put("empty", b"")
        env = {"LD_PRELOAD": self.shim, "PATH": "/usr/bin:/bin"}
        p = self.run_applet(["cp", "src", "dst"], env=env)
        self.assertEqual((p.returncode, p.stderr), (0, b""))
        with open(self.path("out"), "wb") as out:
            p = subprocess.run(["cat", "src", "empty", "src"], executable=self.applet("cat"),
                               cwd=self.work, env=env, stdout=out, stderr=subprocess.PIPE, timeout=30)
        self.assertEqual((p.returncode, p.stderr), (0, b""))
        p = self.run_applet(["cp", "empty", "empty2"], env=env)
        self.assertEqual(p.returncode, 0, p.stderr)
        with open(self.path("dst"), "rb") as f:
            self.assertEqual(f.read(), data)
        with open(self.path("out"), "rb") as f:
            self.assertEqual(f.read(), data + data)
        self.assertEqual(os.path.getsize(self.path("empty2")), 0)


if __name__ == "__main__":
    unittest.main()
