"""--install and --install -s, run inside a chroot of the test's own."""
import os
import shutil
import subprocess
import tempfile
import unittest

BUILD = os.environ.get("KX_BUILD", "../../build")
KESTRIX = os.path.join(BUILD, "kestrix")


def applets():
    """(name, directory) of every applet built into the binary under test."""
    src = os.environ.get("KX_SOURCE", "../..")
    out = subprocess.run([KESTRIX], stdout=subprocess.PIPE, check=True).stdout.decode()
    built = set()
    listing = out.split("Currently defined functions:\n", 1)[1]
    for line in listing.splitlines():
        for name in line.strip().rstrip(",").split(", "):
            if name:
                built.add(name)
    rows = []
    with open(os.path.join(src, "frame", "applets.tab")) as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            name, _, directory, _, _ = line.rstrip("\n").split("\t")
            if name in built:
                rows.append((name, "" if directory == "/" else directory))
    return rows


@unittest.skipUnless(os.geteuid() == 0, "needs root for a mount namespace and chroot")
@unittest.skipUnless(shutil.which("unshare"), "needs unshare")
class Install(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="kxinstall-")
        for d in ("bin", "sbin", "usr/bin", "usr/sbin", "proc"):
            os.makedirs(os.path.join(self.root, d))
        shutil.copy(KESTRIX, os.path.join(self.root, "kestrix"))
        # The binary's shared libraries, so that it runs inside the chroot.
        ldd = subprocess.run(["ldd", KESTRIX], stdout=subprocess.PIPE, check=True).stdout.decode()
        for line in ldd.splitlines():
            for word in line.split():
                if word.startswith("/"):
                    dest = os.path.join(self.root, word.lstrip("/"))
                    os.makedirs(os.path.dirname(dest), exist_ok=True)
                    shutil.copy(word, dest)

    def tearDown(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def install(self, *args):
        script = 'mount -t proc proc "$1/proc" && shift && exec chroot "$@"'
        return subprocess.run(
            ["unshare", "--mount", "--fork", "sh", "-c", script, "sh", self.root,
             self.root, "/kestrix", "--install", *args],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)

    def test_hard_links_then_again_silently(self):
        p = self.install()
        self.assertEqual((p.returncode, p.stderr), (0, b""))
        inode = os.stat(os.path.join(self.root, "kestrix")).st_ino
        rows = applets()
        self.assertTrue(rows, "no applet is built in")
        for name, directory in rows:
            path = os.path.join(self.root, directory.lstrip("/"), name)
            st = os.lstat(path)
            self.assertEqual(st.st_ino, inode, path)
        again = self.install()
        self.assertEqual((again.returncode, again.stdout, again.stderr), (0, b"", b""))

    def test_symbolic_links_point_at_the_binary(self):
        p = self.install("-s")
        self.assertEqual((p.returncode, p.stderr), (0, b""))
        for name, directory in applets():
            path = os.path.join(self.root, directory.lstrip("/"), name)
            self.assertEqual(os.readlink(path), "/kestrix", path)

    def test_errors_are_reported_and_do_not_change_the_status(self):
        shutil.rmtree(os.path.join(self.root, "bin"))
        p = self.install("-s")
        self.assertEqual(p.returncode, 0)
        bins = [n for n, d in applets() if d == "/bin"]
        if bins:
            self.assertIn(b"/bin/%s: No such file or directory" % bins[0].encode(), p.stderr)

    def test_existing_files_are_kept_as_they_are(self):
        # A file already at an applet's place (a real program, say) is never
        # replaced, and that is no error either.
        name, directory = applets()[0]
        path = os.path.join(self.root, directory.lstrip("/"), name)
        with open(path, "w") as f:
            f.write("mine\n")
        for kind in ((), ("-s",)):
            p = self.install(*kind)
            self.assertEqual((p.returncode, p.stderr), (0, b""))
            self.assertFalse(os.path.islink(path))
            with open(path) as f:
                self.assertEqual(f.read(), "mine\n")

    def test_without_proc_the_links_name_the_self_path(self):
        # With no /proc the binary cannot learn its own path: symbolic links
        # then point at /proc/self/exe, which works once /proc is mounted.
        p = subprocess.run(["unshare", "--mount", "--fork", "chroot", self.root, "/kestrix", "--install", "-s"],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
        self.assertEqual((p.returncode, p.stderr), (0, b""))
        for name, directory in applets():
            path = os.path.join(self.root, directory.lstrip("/"), name)
            self.assertEqual(os.readlink(path), "/proc/self/exe", path)


if __name__ == "__main__":
    unittest.main()
