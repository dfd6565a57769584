"""Login against private system accounts and authentication files: replies, root and identity."""
import ftplib
import os
import struct
import unittest

import ftpdtest
from accounts import AccountTest

CAP_NET_BIND_SERVICE = 1 << 10


def reachable_by(uid, pid):
    """Whether a process of uid can reach the descriptors of process pid (the session's
    wtmp, registry and log were opened by root and must stay out of the user's hands)."""
    child = os.fork()
    if child == 0:
        try:
            os.setgroups([])
            os.setgid(uid)
            os.setuid(uid)
            os.listdir("/proc/%d/fd" % pid)
            os._exit(0)
        except PermissionError:
            os._exit(1)
        except BaseException:
            os._exit(2)
    _, status = os.waitpid(child, 0)
    code = os.waitstatus_to_exitcode(status)
    if code == 2:
        raise AssertionError("could not probe process %d" % pid)
    return code == 0


class SystemAccounts(AccountTest):
    def setup_tree(self, t):
        self.alice_uid, self.alice_home = t.add_user("alice", "pw-alice")
        t.add_group("media", 23500, members=["alice"])
        t.add_user("bob", "pw-bob", gecos="FTP User")
        t.add_user("carol", "pw-carol", gecos="ftp")
        t.add_user("dave", "pw-dave", in_passwd=True)
        t.add_user("erin", "pw-erin", shadow_field="!locked")
        t.add_user("a" * 30, "pw-long")
        return ""

    def test_login_changes_root_identity_and_groups(self):
        c = self.connect()
        self.assertEqual(c.cmd("USER alice"), b"331 Password please.\r\n")
        self.assertEqual(c.cmd("PASS wrong"), b"530 Login incorrect.\r\n")
        self.assertIn("Login as user 'alice' failed.\n", self.tree.log())
        self.login(c, "alice", "pw-alice")
        self.assertEqual(c.cmd("PWD"), b'257 "/" is the current working directory.\r\n')
        st = self.session_status()
        self.assertEqual(st["Uid"].split(), [str(self.alice_uid)] * 4)
        self.assertEqual(st["Gid"].split(), [str(self.alice_uid)] * 4)
        self.assertEqual(sorted(st["Groups"].split()), sorted([str(self.alice_uid), "23500"]))
        self.assertEqual(int(st["CapEff"], 16), 0)
        self.assertEqual(int(st["Umask"], 8), 0o022)
        self.assertEqual(self.session_root(), self.alice_home)
        self.assertFalse(reachable_by(self.alice_uid, self.server.session_pid()))
        self.assertEqual(c.cmd("PASS again"), b"503 Already logged in.\r\n")
        self.assertEqual(c.cmd("USER bob"), b"503 Username already given.\r\n")

    def test_password_sources(self):
        cases = [
            ("password in passwd itself", "dave", "pw-dave", b"230 User logged in.\r\n"),
            ("comment in any case", "bob", "pw-bob", b"230 User logged in.\r\n"),
            ("locked shadow entry", "erin", "pw-erin", b"530 Login incorrect.\r\n"),
            ("name cut to 30 characters", "a" * 40, "pw-long", b"230 User logged in.\r\n"),
        ]
        for label, name, password, reply in cases:
            with self.subTest(label):
                c = self.connect()
                self.assertEqual(c.cmd("USER " + name), b"331 Password please.\r\n")
                self.assertEqual(c.cmd("PASS " + password), reply)

    def test_not_an_ftp_user_answers_alike_for_any_password(self):
        c = self.connect()
        for password in ("pw-carol", "wrong"):
            c.cmd("USER carol")
            self.assertEqual(c.cmd("PASS " + password) + c.reply(),
                             b"421 the login name is not ftp user name.\r\n530 Login incorrect.\r\n")
        self.login(c, "alice", "pw-alice")  # the session went on

    def test_unknown_account_ends_session_but_anonymous_goes_on(self):
        c = self.connect()
        c.cmd("USER anonymous")
        self.assertEqual(c.cmd("PASS x"), b"530 Login incorrect.\r\n")
        c.cmd("USER nosuchuser")
        self.assertEqual(c.cmd("PASS x"), b"421 Login incorrect.\r\n")
        self.assertEqual(c.rest(), b"")
        self.assertEqual(self.session_end(), 0)

    def test_wtmp_and_registry_records(self):
        c = self.connect()
        self.login(c, "alice", "pw-alice")
        c.cmd("NOOP")  # the records follow the 230 reply
        pid = self.server.session_pid()
        reg = self.tree.registry()
        self.assertEqual(len(reg), 300)
        self.assertEqual(reg[0], 1)
        self.assertEqual(reg[8:8 + 31].rstrip(b"\0"), b"alice")
        c.cmd("QUIT")
        self.session_end()
        wtmp = self.tree.read("var", "log", "wtmp", binary=True)
        self.assertEqual(len(wtmp), 2 * 384)
        records = []
        for off in (0, 384):
            r = wtmp[off:off + 384]
            ut_type, ut_pid = struct.unpack_from("=hxxi", r, 0)
            line = r[8:40].rstrip(b"\0")
            name = r[44:76].rstrip(b"\0")
            host = r[76:332].rstrip(b"\0")
            records.append((ut_type, ut_pid, line, name, host))
        self.assertEqual(records[0], (7, pid, b"ftp%d" % pid, b"alice", b"127.0.0.1"))
        self.assertEqual(records[1], (8, pid, b"ftp%d" % pid, b"", b""))
        self.assertIn("[%d]: Successfully logged in as user 'alice'.\n" % pid, self.tree.log())

    def test_ftplib_client(self):
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.server.port, timeout=ftpdtest.TIMEOUT)
        self.addCleanup(ftp.close)
        with self.assertRaises(ftplib.error_perm):
            ftp.login("alice", "bad")
        self.assertTrue(ftp.login("alice", "pw-alice").startswith("230"))
        self.assertEqual(ftp.pwd(), "/")
        ftp.quit()


class RefusedLogins(AccountTest):
    """Options that refuse a login before the password matters."""
    OPTIONS = ""

    def setup_tree(self, t):
        t.add_user("alice", "pw-alice")
        t.write("ftpusers", "# refused\n#alice\nroot\nALICE")  # last line without newline
        return self.OPTIONS

    def test_refusals(self):
        # (label, option, replies to PASS, whether the session ends)
        cases = [
            ("ftpusers, last line without newline", 'PATH_FTPUSERS="%s"' % self.tree.path("ftpusers"),
             b"421 Login incorrect.\r\n530 Login incorrect.\r\n", False),
            ("DENY_LOGIN yes", 'DENY_LOGIN="yes"', b"421 Login incorrect.\r\n", True),
            ("DENY_LOGIN with a reason", 'DENY_LOGIN="maintenance"',
             b"421-Server disabled.\r\n421 Reason: maintenance\r\n", True),
            ("DENY_LOGIN starting with no", 'DENY_LOGIN="Nope"', b"230 User logged in.\r\n", False),
        ]
        for label, option, reply, ends in cases:
            with self.subTest(label):
                self.tree.write_config(option)
                c = self.connect()
                c.cmd("USER alice")
                got = c.cmd("PASS pw-alice")
                if not ends and got.startswith(b"421"):
                    got += c.reply()
                self.assertEqual(got, reply)
                if ends:
                    self.assertEqual(c.rest(), b"")
                    self.assertEqual(self.session_end(), 0)
                c.close()

    def test_empty_name_refused_by_shell_check(self):
        c = self.connect()
        c.cmd("USER")
        self.assertEqual(c.cmd("PASS x") + c.reply(), b"421 Login incorrect.\r\n530 Login incorrect.\r\n")


class RootAndIdentityOptions(AccountTest):
    def setup_tree(self, t):
        self.uid, self.home = t.add_user("alice", "pw-alice")
        self.jail = t.path("jails", "alice-home")
        os.makedirs(os.path.join(self.jail, "pub"))
        t.write("jails/alice-home/motd.alice", "Hello alice\nsecond line\n")
        return ""

    def test_rootdir_template_motd_umask_auto_chdir(self):
        self.tree.write_config('ROOTDIR="%h/../../jails/%u-home"\nMOTD_USER="/motd.%u"\n'
                               'UMASK="077"\nAUTO_CHDIR="/pub"')
        c = self.connect()
        c.cmd("USER alice")
        self.assertEqual(c.cmd("PASS pw-alice"),
                         b"230-Hello alice\r\n230-second line\r\n230 User logged in.\r\n")
        self.assertEqual(os.path.realpath(self.session_root()), self.jail)
        self.assertEqual(int(self.session_status()["Umask"], 8), 0o077)
        self.assertEqual(c.cmd("PWD"), b'257 "/pub" is the current working directory.\r\n')

    def test_no_chroot_with_missing_home_starts_at_root(self):
        self.tree.write_config('DO_CHROOT="no"\nROOTDIR="/nonexistent/%u"\nUMASK="-5"')
        c = self.connect()
        c.cmd("USER alice")
        self.assertEqual(c.cmd("PASS pw-alice") + c.reply(),
                         b"230 Couldn't change cwd to '/nonexistent/alice': No such file or directory.\r\n"
                         b"230 User logged in.\r\n")
        self.assertEqual(c.cmd("PWD"), b'257 "/" is the current working directory.\r\n')
        self.assertEqual(self.session_root(), "/")
        self.assertEqual(self.session_status()["Uid"].split(), [str(self.uid)] * 4)
        self.assertEqual(int(self.session_status()["Umask"], 8), 0o022)
        self.assertIn("Error with umask value. Setting to 022.", self.tree.log())

    def test_no_chroot_enters_home(self):
        self.tree.write_config('DO_CHROOT="no"')
        c = self.connect()
        self.login(c, "alice", "pw-alice")
        self.assertEqual(c.cmd("PWD"), b'257 "%s" is the current working directory.\r\n'
                         % self.home.encode())

    def test_dataport20_keeps_only_the_bind_right(self):
        self.tree.write_config('DATAPORT20="yes"')
        c = self.connect()
        self.login(c, "alice", "pw-alice")
        st = self.session_status()
        self.assertEqual(st["Uid"].split(), [str(self.uid)] * 4)
        self.assertEqual(int(st["CapEff"], 16), CAP_NET_BIND_SERVICE)
        self.assertEqual(int(st["CapPrm"], 16), CAP_NET_BIND_SERVICE)
        self.assertFalse(reachable_by(self.uid, self.server.session_pid()))

    def test_failed_identity_change_ends_session(self):
        # Without the right to change groups (or users) the login must not go on
        # with the daemon's identity.
        for cap in ("-setgid", "-setuid"):
            with self.subTest(cap):
                self.tree.wrap = ["setpriv", "--bounding-set", cap, "--inh-caps", cap]
                c = self.connect()
                c.cmd("USER alice")
                self.assertEqual(c.cmd("PASS pw-alice"), b"421 Unable to change uid.\r\n")
                self.assertEqual(c.rest(), b"")
                self.assertEqual(self.session_end(), 0)
                c.close()

    def test_missing_root_ends_session(self):
        self.tree.write_config('ROOTDIR="/nonexistent"')
        c = self.connect()
        c.cmd("USER alice")
        c.send("PASS pw-alice")
        self.assertEqual(c.rest(), b"421 Unable to change root directory.\r\nNo such file or directory.\r\n")
        self.assertEqual(self.session_end(), 0)

    def test_initial_chroot(self):
        # The authentication file is read inside the initial root.
        with open(os.path.join(self.jail, "auth"), "w") as f:
            f.write("anne * x /pub\n")
        self.tree.write_config('INITIAL_CHROOT="%s"\nFILE_AUTH="/auth"\nDO_CHROOT="yes"' % self.jail)
        c = self.connect()
        self.login(c, "anne", "any")
        self.assertEqual(os.path.realpath(self.session_root()), os.path.join(self.jail, "pub"))
        self.tree.write_config('INITIAL_CHROOT="/nonexistent"')
        c = self.server.connect()
        self.addCleanup(c.close)
        self.assertEqual(c.rest(), b"421 Initial chroot failed.\r\n.\r\n")
        self.assertEqual(self.session_end(), 1)

    def test_no_wtmp(self):
        self.tree.write_config('LOG_WTMP="no"')
        c = self.connect()
        self.login(c, "alice", "pw-alice")
        c.cmd("QUIT")
        self.session_end()
        self.assertEqual(self.tree.read("var", "log", "wtmp", binary=True), b"")


class FileAccounts(AccountTest):
    def setup_tree(self, t):
        os.makedirs(t.path("homes", "bob"))
        t.write("homes/bob/motd", "for bob\n")
        t.write("motd-anne", "for anne\n")
        t.write("secret", "do not show\n")
        t.write("auth", "bob * x %s\ncarol pw-carol x %s\n" % (t.path("homes", "bob"), t.root))
        return 'FILE_AUTH="%s"' % t.path("auth")

    def test_file_records(self):
        c = self.connect()
        c.cmd("USER carol")
        self.assertEqual(c.cmd("PASS wrong") + c.reply(),
                         b"421 Authentication incorrect.\r\n530 Login incorrect.\r\n")
        c.cmd("USER nobody-listed")
        self.assertEqual(c.cmd("PASS x") + c.reply(), b"421 Authentication incorrect.\r\n530 Login incorrect.\r\n")
        self.login(c, "carol", "pw-carol")
        # A file login keeps the daemon's identity and, without DO_CHROOT, its root.
        self.assertEqual(self.session_status()["Uid"].split(), ["0"] * 4)
        self.assertEqual(self.session_root(), "/")

    def test_disabled_server_answers_alike_for_any_password(self):
        self.tree.write_config('FILE_AUTH="%s"\nDENY_LOGIN="yes"' % self.tree.path("auth"))
        for password in ("pw-carol", "wrong"):
            with self.subTest(password):
                c = self.connect()
                c.cmd("USER carol")
                c.send("PASS " + password)
                self.assertEqual(c.rest(), b"421 Login incorrect.\r\n")
                self.assertEqual(self.session_end(), 0)
                c.close()

    def test_star_password_and_chroot_to_home(self):
        self.tree.write_config('FILE_AUTH="%s"\nDO_CHROOT="yes"' % self.tree.path("auth"))
        c = self.connect()
        c.cmd("USER bob")
        self.assertEqual(c.cmd("PASS anything"), b"230 User logged in.\r\n")
        self.assertEqual(self.session_root(), self.tree.path("homes", "bob"))

    def test_anonymous_user_admits_anyone_with_root_home(self):
        self.tree.write_config('FILE_AUTH="%s"\nANONYMOUS_USER="yes"\nDO_CHROOT="yes"\n'
                               'MOTD_USER="%s"' % (self.tree.path("auth"), self.tree.path("motd-%u")))
        c = self.connect()
        c.cmd("USER anne")
        self.assertEqual(c.cmd("PASS whatever"), b"230-for anne\r\n230 User logged in.\r\n")
        self.assertEqual(self.session_root(), "/")

    def test_crafted_user_name_names_no_message_file(self):
        # Message files live at homes/<name>/motd; these two lie outside.
        self.tree.write("homes/motd", "outside the message directory\n")
        self.tree.write("motd", "outside the message directory\n")
        self.tree.write_config('FILE_AUTH="%s"\nANONYMOUS_USER="yes"\nMOTD_USER="%s"'
                               % (self.tree.path("auth"), self.tree.path("homes", "%u", "motd")))
        cases = [("a slash", "../homes/bob"), ("a parent step", ".."), ("the name itself", ".")]
        for label, name in cases:
            with self.subTest(label):
                c = self.connect()
                c.cmd("USER " + name)
                self.assertEqual(c.cmd("PASS x"), b"230 User logged in.\r\n")
                c.close()
        c = self.connect()
        c.cmd("USER bob")
        self.assertEqual(c.cmd("PASS x"), b"230-for bob\r\n230 User logged in.\r\n")
        # Developer traces never reach the log.
        self.assertNotIn("authentication file", self.tree.log())

    def test_missing_home_with_chroot_ends_session(self):
        self.tree.write("auth", "gone * x %s\n" % self.tree.path("nonexistent"))
        self.tree.write_config('FILE_AUTH="%s"\nDO_CHROOT="yes"' % self.tree.path("auth"))
        c = self.connect()
        c.cmd("USER gone")
        c.send("PASS x")
        self.assertEqual(c.rest(), b"421 Unable to change root directory.\r\n\r\n")
        self.assertEqual(self.session_end(), 0)


class AliasAndAnonymous(AccountTest):
    def setup_tree(self, t):
        self.uid, _ = t.add_user("alice", "pw-alice")
        conf = ('global {\n  LOGFILE="%s"\n}\nuser guest {\n  ALIAS="alice"\n}\n' % t.logfile)
        with open(t.conf, "w") as f:
            f.write(conf)
        return conf

    def test_alias_names_the_account(self):
        c = self.connect()
        self.login(c, "guest", "pw-alice")
        self.assertEqual(self.session_status()["Uid"].split(), [str(self.uid)] * 4)
        c.cmd("NOOP")
        self.assertEqual(self.tree.registry()[8:14], b"alice\0")

    def test_anonymous_user_skips_the_password_of_system_accounts(self):
        self.tree.write_config('ANONYMOUS_USER="yes"')
        c = self.connect()
        self.login(c, "alice", "not-her-password")


class ConfigurationBlocks(AccountTest):
    """User, group and directory blocks answer for the logged-in account and its directory."""

    def setup_tree(self, t):
        t.add_group("media", 23600, members=["alice", "dan"])
        for name in ("alice", "bob", "dan"):
            _, home = t.add_user(name)
            os.makedirs(os.path.join(home, "pub", "deep"))
            with open(os.path.join(home, "pub", "f"), "w") as f:
                f.write("12345")
        return ('global {\n  LOGFILE="%s"\n  QUIT_MSG="global"\n'
                '  directory "/pub" {\n    QUIT_MSG="global pub"\n    ALLOWCOMMAND_SIZE="no"\n  }\n}\n'
                'user alice {\n  QUIT_MSG="alice"\n'
                '  directory "/pub/deep" {\n    QUIT_MSG="alice deep"\n  }\n}\n'
                'group @media {\n  QUIT_MSG="media"\n}\n'
                # Only directory blocks: passed over, so bob never sees this one.
                'group bob {\n  directory "/" {\n    QUIT_MSG="never"\n  }\n}\n' % t.logfile)

    def test_precedence_at_run_time(self):
        rows = [
            # user, directory, QUIT text, SIZE reply there
            ("alice", "/", b"221 alice\r\n", b"213 5\r\n"),
            ("alice", "/pub", b"221 alice\r\n", b"550 The command 'SIZE' is disabled.\r\n"),
            ("alice", "/pub/deep", b"221 alice deep\r\n", b"550 The command 'SIZE' is disabled.\r\n"),
            ("dan", "/", b"221 media\r\n", b"213 5\r\n"),
            ("dan", "/pub/deep", b"221 media\r\n", b"550 The command 'SIZE' is disabled.\r\n"),
            ("bob", "/", b"221 global\r\n", b"213 5\r\n"),
            ("bob", "/pub", b"221 global pub\r\n", b"550 The command 'SIZE' is disabled.\r\n"),
        ]
        for name, where, quit, size in rows:
            with self.subTest(user=name, cwd=where):
                c = self.connect()
                self.login(c, name)
                self.assertEqual(c.cmd("CWD " + where), b"250 OK\r\n")
                self.assertEqual(c.cmd("SIZE /pub/f"), size)
                self.assertEqual(c.cmd("QUIT"), quit)


if __name__ == "__main__":
    unittest.main()
