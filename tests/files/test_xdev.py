"""Moves and copies onto another file system: a small tmpfs mounted in a private mount
namespace. Also write errors of cat and cp on a full device."""
import hashlib
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from filetest import ScratchCase, need_root  # noqa: E402

MOUNT = 'mkdir -p "$W/t" && mount -t tmpfs -o size=%s kxtest "$W/t"\n'


def tree_digest(top):
    """Names, kinds and contents of a tree, to tell that nothing in it changed."""
    out = []
    for dirpath, dirnames, filenames in os.walk(top):
        dirnames.sort()
        for name in sorted(dirnames + filenames):
            p = os.path.join(dirpath, name)
            rel = os.path.relpath(p, top)
            if os.path.islink(p):
                out.append((rel, "link", os.readlink(p)))
            elif os.path.isfile(p):
                with open(p, "rb") as f:
                    out.append((rel, "file", hashlib.sha256(f.read()).hexdigest()))
            else:
                out.append((rel, "dir", ""))
    return out


@need_root
class CrossDevice(ScratchCase):
    def test_file_moves_with_its_attributes(self):
        self.put("f", "payload")
        os.chown(self.path("f"), 1234, 5678)
        os.chmod(self.path("f"), 0o4750)
        os.utime(self.path("f"), (1000000000, 1234567890))
        p = self.in_namespace(MOUNT % "1m" + 'mv "$W/f" "$W/t/g"\nstat -c "%a %u %g %Y %s" "$W/t/g"\n')
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(p.stdout.decode(), "4750 1234 5678 1234567890 7\n")
        self.assertFalse(os.path.lexists(self.path("f")))

    def test_tree_moves_with_links_pipes_and_modes(self):
        self.put("tree/sub/f", "deep")
        os.chmod(self.path("tree/sub"), 0o710)
        os.symlink("sub/f", self.path("tree/ln"))
        os.mkfifo(self.path("tree/pipe"))
        p = self.in_namespace(MOUNT % "1m" + 'mv "$W/tree" "$W/t"\ncd "$W/t/tree"\n'
                              'stat -c "%n %F %a" sub sub/f ln pipe\nreadlink ln\ncat sub/f\n')
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(p.stdout.decode().splitlines(),
                         ["sub directory 710", "sub/f regular file 644", "ln symbolic link 777",
                          "pipe fifo 644", "sub/f", "deep"])
        self.assertFalse(os.path.lexists(self.path("tree")))

    def test_failed_copy_keeps_the_source(self):
        # The tree does not fit: part of it is copied, none of it may be removed.
        self.put("tree/a", "small")
        self.put("tree/big", os.urandom(3 << 20))
        self.put("tree/z/c", "small too")
        before = tree_digest(self.path("tree"))
        p = self.in_namespace(MOUNT % "1m" + 'mv "$W/tree" "$W/t/tree"\n')
        self.assertEqual(p.returncode, 1)
        self.assertIn(b"No space left on device", p.stderr)
        self.assertEqual(tree_digest(self.path("tree")), before)

    def test_directory_onto_a_file_is_refused(self):
        os.mkdir(self.path("d"))
        p = self.in_namespace(MOUNT % "1m" + 'touch "$W/t/file"\n'
                              'mv -f "$W/d" "$W/t/file" || echo "status $?"\n')
        self.assertEqual(p.stderr, b"mv: cannot overwrite non-directory with directory\n")
        self.assertEqual(p.stdout, b"status 1\n")
        self.assertTrue(os.path.isdir(self.path("d")))

    def test_file_onto_directory_and_directory_onto_directory(self):
        self.put("f", "F")
        self.put("d/inner", "I\n")
        # Three operands, so the target is t/x/<name>: an existing directory there.
        p = self.in_namespace(
            MOUNT % "1m" + 'mkdir -p "$W/t/x/f" "$W/t/x/d"\n'
            'mv -f "$W/f" "$W/d" "$W/t/x" || echo "status $?"\n'
            'cat "$W/t/x/d/inner"\n')
        self.assertIn("mv: cannot overwrite directory with non-directory\n", p.stderr.decode())
        out = p.stdout.decode().splitlines()
        self.assertEqual(out[0], "status 1")
        # An empty directory is replaced, as rename would do it.
        self.assertEqual(out[1], "I")
        self.assertFalse(os.path.lexists(self.path("d")))
        self.assertTrue(os.path.exists(self.path("f")))

    def test_cp_onto_a_full_file_system(self):
        self.put("big", os.urandom(2 << 20))
        p = self.in_namespace(MOUNT % "1m" + 'cp "$W/big" "$W/t/big"\n')
        self.assertEqual(p.returncode, 1)
        self.assertEqual(p.stderr, b"cp: write error: No space left on device\n")


class WriteErrors(ScratchCase):
    def test_cat_to_a_full_device(self):
        self.put("f", "x" * 100000)
        with open("/dev/full", "wb") as full:
            p = subprocess.run(["cat", "f", "-"], executable=self.applet("cat"), cwd=self.work,
                               input=b"y", stdout=full, stderr=subprocess.PIPE, timeout=30)
        self.assertEqual(p.returncode, 1)
        self.assertEqual(p.stderr, b"cat: write error: No space left on device\n" * 2)

    def test_cat_into_a_file_keeps_every_byte(self):
        data = os.urandom(5 << 20)
        self.put("f", data)
        with open(self.path("out"), "wb") as out:
            out.write(b"head")
            out.flush()
            p = subprocess.run(["cat", "f", "f"], executable=self.applet("cat"), cwd=self.work,
                               stdout=out, stderr=subprocess.PIPE, timeout=30)
        self.assertEqual(p.returncode, 0, p.stderr)
        with open(self.path("out"), "rb") as f:
            self.assertEqual(f.read(), b"head" + data + data)


if __name__ == "__main__":
    unittest.main()
