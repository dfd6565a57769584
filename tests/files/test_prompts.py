"""Questions of cp, mv and rm answered on a real terminal, and rm's question for files the
user may not write, which only a terminal gets."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from filetest import PtySession, ScratchCase, need_root  # noqa: E402

NOBODY = 65534


def as_nobody():
    os.setgroups([])
    os.setgid(NOBODY)
    os.setuid(NOBODY)


class Prompts(ScratchCase):
    def session(self, argv, preexec=None):
        return PtySession(argv, self.applet(argv[0]), self.work, preexec)

    def test_cp_asks_without_f_and_answers_decide(self):
        self.put("a", "new")
        self.put("b", "old")
        self.put("c", "old")
        s = self.session(["cp", "a", "b"])
        s.expect("cp: overwrite 'b'? ")
        s.send("n\n")
        self.assertEqual(s.finish()[0], 0)
        self.assertEqual(self.read("b"), "old")

        os.mkdir(self.path("d"))
        s = self.session(["cp", "a", "b", "c", "d"])  # nothing in d yet: no question
        self.assertEqual(s.finish()[0], 0)
        s = self.session(["cp", "a", "c", "d"])
        s.expect("cp: overwrite 'd/a'? ")
        s.send("  yes\n")
        s.expect("cp: overwrite 'd/c'? ")
        s.send("no\n")
        status, rest = s.finish()
        self.assertEqual(status, 0)
        self.assertEqual(self.read("d/a"), "new")
        self.assertEqual(self.read("d/c"), "old")

    def test_cp_f_never_asks(self):
        self.put("a", "new")
        self.put("b", "old")
        status, shown = self.session(["cp", "-f", "a", "b"]).finish()
        self.assertEqual((status, shown), (0, ""))
        self.assertEqual(self.read("b"), "new")

    def test_mv_asks_unless_f(self):
        self.put("a", "A")
        self.put("b", "B")
        s = self.session(["mv", "a", "b"])
        s.expect("mv: overwrite 'b'? ")
        s.send("n\n")
        self.assertEqual(s.finish()[0], 0)
        self.assertEqual((self.read("a"), self.read("b")), ("A", "B"))
        s = self.session(["mv", "a", "b"])
        s.expect("mv: overwrite 'b'? ")
        s.send("y\n")
        self.assertEqual(s.finish()[0], 0)
        self.assertFalse(os.path.exists(self.path("a")))
        self.assertEqual(self.read("b"), "A")

    def test_rm_i_tree(self):
        self.put("d/keep", "")
        self.put("d/drop", "")
        s = self.session(["rm", "-ri", "d"])
        s.expect("rm: descend into directory 'd'? ")
        s.send("y\n")
        for _ in range(2):
            name = s.expect("'? ").rpartition("'")[2]
            s.send("y\n" if name == "d/drop" else "n\n")
        s.expect("rm: remove directory 'd'? ")
        s.send("y\n")
        status, shown = s.finish()
        # The directory is not empty, so its removal fails after the yes.
        self.assertEqual(status, 1)
        self.assertIn("rm: cannot remove 'd': Directory not empty", shown)
        self.assertEqual(os.listdir(self.path("d")), ["keep"])

    @need_root
    def test_cp_replaces_a_destination_it_may_not_write(self):
        os.chown(self.work, NOBODY, NOBODY)
        self.put("a", "new")
        for name in ("b", "c"):
            self.put(name, "old", 0o444)
            os.chown(self.path(name), NOBODY, NOBODY)
        s = self.session(["cp", "a", "b"], preexec=as_nobody)
        s.expect("cp: overwrite 'b'? ")
        s.send("y\n")
        self.assertEqual(s.finish()[0], 0)
        status, shown = self.session(["cp", "-f", "a", "c"], preexec=as_nobody).finish()
        self.assertEqual((status, shown), (0, ""))
        self.assertEqual((self.read("b"), self.read("c")), ("new", "new"))

    @need_root
    def test_rm_asks_for_read_only_files_only_on_a_terminal(self):
        os.chown(self.work, NOBODY, NOBODY)
        for name in ("ro", "ro2"):
            self.put(name, "", 0o644)
            os.chown(self.path(name), 0, 0)
        self.put("rw", "", 0o644)
        os.chown(self.path("rw"), NOBODY, NOBODY)
        os.symlink("ro", self.path("ln"))
        # Not ours to write: asked about on a terminal; links and writable files are not.
        s = self.session(["rm", "ro", "ln", "rw"], preexec=as_nobody)
        s.expect("rm: remove 'ro'? ")
        s.send("n\n")
        status, shown = s.finish()
        self.assertEqual(status, 0)
        self.assertNotIn("remove", shown)
        self.assertEqual(sorted(os.listdir(self.work)), ["ro", "ro2"])
        # -f asks nothing; nor does a run whose input is not a terminal.
        p = self.run_applet(["rm", "ro"], stdin=b"", preexec_fn=as_nobody)
        self.assertEqual((p.returncode, p.stderr), (0, b""))
        status, shown = self.session(["rm", "-f", "ro2"], preexec=as_nobody).finish()
        self.assertEqual((status, shown), (0, ""))
        self.assertEqual(os.listdir(self.work), [])


if __name__ == "__main__":
    unittest.main()
