"""chown with user and group names from a private account database: /etc/passwd, /etc/group
and /etc/nsswitch.conf bind-mounted in a mount namespace, the machine's own left alone."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from filetest import ScratchCase, need_root  # noqa: E402

PASSWD = ("root:x:0:0:root:/root:/bin/sh\n"
          "alice:x:2001:3002:Alice:/home/alice:/bin/sh\n"
          "bob:x:2002:3001::/home/bob:/bin/sh\n")
GROUP = "root:x:0:\nstaff:x:3001:bob\nalicegrp:x:3002:\n"

PRIVATE_DB = """mkdir -p "$W/../etc"
printf '%s' "$PASSWD_TEXT" > "$W/../etc/passwd"
printf '%s' "$GROUP_TEXT" > "$W/../etc/group"
printf 'passwd: files\\ngroup: files\\n' > "$W/../etc/nsswitch.conf"
for f in passwd group nsswitch.conf; do mount --bind "$W/../etc/$f" "/etc/$f"; done
"""


@need_root
class Owners(ScratchCase):
    def chown(self, script):
        texts = 'PASSWD_TEXT=%s\nGROUP_TEXT=%s\n' % (shq(PASSWD), shq(GROUP))
        return self.in_namespace(texts + PRIVATE_DB + script)

    def owner(self, name):
        st = os.lstat(self.path(name))
        return st.st_uid, st.st_gid

    def test_names_and_their_forms(self):
        rows = [
            ("alice", (2001, 0)),
            ("alice:staff", (2001, 3001)),
            ("bob.alicegrp", (2002, 3002)),
            ("alice:", (2001, 3002)),     # the user's own group
            (":staff", (0, 3001)),
            ("4242:", (4242, 4242)),      # a number without an entry is its own group
            ("2002:staff", (2002, 3001)),
        ]
        script = ""
        for i, (owner_text, _) in enumerate(rows):
            self.put("f%d" % i)
            script += 'chown %s "$W/f%d"\n' % (owner_text, i)
        p = self.chown(script)
        self.assertEqual(p.returncode, 0, p.stderr)
        for i, (owner_text, want) in enumerate(rows):
            self.assertEqual(self.owner("f%d" % i), want, owner_text)

    def test_unknown_names_end_the_run(self):
        self.put("f")
        for owner_text, message in [("carol", "chown: unknown user name: carol\n"),
                              ("carol:staff", "chown: unknown user/group carol:staff\n"),
                              ("alice:nogroup", "chown: unknown user/group alice:nogroup\n"),
                              (":nogroup", "chown: unknown group name: nogroup\n")]:
            p = self.chown('chown %s "$W/f"\n' % owner_text)
            self.assertEqual((p.returncode, p.stderr.decode()), (1, message), owner_text)
            self.assertEqual(self.owner("f"), (0, 0))

    def test_recursive_change_stays_inside_the_tree(self):
        # A link planted in the tree points at a file of root's outside it.
        self.put("outside/secret", "s")
        self.put("tree/mine", "")
        os.symlink(self.path("outside/secret"), self.path("tree/planted"))
        os.symlink(self.path("outside"), self.path("tree/planted_dir"))
        p = self.chown('chown -R alice:staff "$W/tree"\n')
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(self.owner("tree"), (2001, 3001))
        self.assertEqual(self.owner("tree/mine"), (2001, 3001))
        for name in ("outside", "outside/secret", "tree/planted", "tree/planted_dir"):
            self.assertEqual(self.owner(name), (0, 0), name)
        p = self.chown('chown -Rh bob "$W/tree"\n')
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(self.owner("tree/planted"), (2002, 0))
        self.assertEqual(self.owner("outside/secret"), (0, 0))


def shq(text):
    return "'" + text.replace("'", "'\\''") + "'"


if __name__ == "__main__":
    unittest.main()
