"""Trees deeper than the descriptors a process may hold: cp -R, chmod -R, chown -R and rm -r
walk them without keeping one directory open per level."""
import os
import resource
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from filetest import ScratchCase, need_root  # noqa: E402

DEPTH = 200      # levels of the tree
FD_LIMIT = 64    # descriptors the applets may hold: far fewer than the levels


def make_deep(top, depth):
    """top/d/d/.../d with a file at the bottom, built through descriptors so that no long
    path is needed."""
    os.mkdir(top)
    fd = os.open(top, os.O_RDONLY | os.O_DIRECTORY)
    try:
        for _ in range(depth):
            os.mkdir("d", dir_fd=fd)
            nfd = os.open("d", os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
            os.close(fd)
            fd = nfd
        os.close(os.open("leaf", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd))
    finally:
        os.close(fd)


def few_descriptors():
    resource.setrlimit(resource.RLIMIT_NOFILE, (FD_LIMIT, FD_LIMIT))


class DeepTrees(ScratchCase):
    def run_limited(self, argv):
        p = self.run_applet(argv, preexec_fn=few_descriptors)
        self.assertEqual((p.returncode, p.stderr), (0, b""), argv)
        return p

    def all_under(self, top):
        found = []
        for dirpath, dirnames, filenames in os.walk(self.path(top)):
            found += [os.path.join(dirpath, n) for n in dirnames + filenames]
        return found

    @need_root
    def test_copy_change_and_remove_a_deep_tree(self):
        make_deep(self.path("deep"), DEPTH)
        self.run_limited(["cp", "-a", "deep", "copy"])
        copied = self.all_under("copy")
        self.assertEqual(len(copied), DEPTH + 1)
        self.assertTrue(copied[-1].endswith("/leaf"), copied[-1])

        self.run_limited(["chmod", "-R", "700", "copy"])
        self.run_limited(["chown", "-R", "4321:8765", "copy"])
        for p in copied:
            st = os.lstat(p)
            self.assertEqual((st.st_mode & 0o7777, st.st_uid, st.st_gid), (0o700, 4321, 8765), p)

        self.run_limited(["rm", "-r", "deep", "copy"])
        self.assertEqual(sorted(os.listdir(self.work)), [])


if __name__ == "__main__":
    unittest.main()
