"""Control channel of the FTP daemon: greeting, dispatch, login-state rules, simple commands, status log."""
import os
import socket
import stat
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ftpdtest import DaemonTest, file_auth_config, wait_exit, wait_for  # noqa: E402

HELP_NAMES = ["USER", "PASS", "XPWD", "PWD", "TYPE", "PORT", "EPRT", "PASV", "EPSV", "ALLO",
              "STOR", "APPE", "RETR", "LIST", "NLST", "SYST", "MDTM", "XCWD", "CWD", "XCUP",
              "CDUP", "DELE", "XMKD", "MKD", "XRMD", "RMD", "NOOP", "RNFR", "RNTO", "REST",
              "SIZE", "QUIT", "HELP", "STAT", "SITE", "FEAT", "ADMIN_LOGIN", "MGET", "MPUT"]


def local_name():
    try:
        return socket.gethostbyaddr("127.0.0.1")[0]
    except OSError:
        return "127.0.0.1"


class GreetingTest(DaemonTest):
    def test_hello_string_substitutions(self):
        rows = [
            ("empty", "", b"220 \r\n"),
            ("address twice", "at %i and %i!", b"220 at 127.0.0.1 and 127.0.0.1!\r\n"),
            ("host name", "%h ready", ("220 %s ready\r\n" % local_name()).encode()),
            ("percent left alone", "100%x %", b"220 100%x %\r\n"),
        ]
        for name, hello, want in rows:
            with self.subTest(name):
                self.tree.write_config('HELLO_STRING="%s"' % hello)
                self.assertEqual(self.connect().greeting, want)

    def test_motd_lines_come_before_the_greeting(self):
        rows = [
            ("two lines", "Welcome\nsecond line\n", b"220-Welcome\r\n220-second line\r\n220 hi\r\n"),
            ("last line without newline", "a\nlast", b"220-a\r\n220-last\r\n220 hi\r\n"),
            ("empty file", "", b"220 hi\r\n"),
        ]
        for name, text, want in rows:
            with self.subTest(name):
                motd = self.tree.write("motd", text)
                self.tree.write_config('HELLO_STRING="hi"\nMOTD_GLOBAL="%s"' % motd)
                self.assertEqual(self.connect().greeting, want)

    def test_unreadable_motd_sends_nothing(self):
        self.tree.write_config('HELLO_STRING="hi"\nMOTD_GLOBAL="%s"' % self.tree.path("nope"))
        self.assertEqual(self.connect().greeting, b"220 hi\r\n")

    def test_connect_is_logged_with_the_client_name(self):
        for resolve, shown in [("", "127.0.0.1"), ("YES", local_name()), ("no", "127.0.0.1")]:
            with self.subTest(resolve=resolve):
                self.tree.write_config('RESOLVE_CLIENT_IP="%s"' % resolve)
                open(self.tree.logfile, "w").close()
                c = self.connect()
                c.send("QUIT")
                c.rest()
                pid = self.server.session_pid()
                wait_exit(self.server.session_proc())
                log = self.tree.log()
                self.assertIn("wharfd[%d]: Incoming connection from %s.\n" % (pid, shown), log)
                self.assertIn("wharfd[%d]: Quitting.\n" % pid, log)
                self.assertIn("%d 1 0 connect %s\n" % (pid, shown), self.tree.statuslog())


class NoConfigTest(DaemonTest):
    ARGS = ["-n"]

    def test_without_a_config_file_every_option_is_empty(self):
        c = self.connect()
        self.assertEqual(c.greeting, b"220 \r\n")
        self.assertEqual(c.cmd("QUIT"), b"221 \r\n")


class DispatchTest(DaemonTest):
    def setUp(self):
        super().setUp()
        self.tree.write_config(file_auth_config(self.tree))

    def run_rows(self, c, rows):
        for send, want in rows:
            with self.subTest(send=send):
                self.assertEqual(c.cmd(send), want)

    def test_before_login(self):
        self.run_rows(self.connect(), [
            ("LIST", b"503 USER expected.\r\n"),
            ("list", b"503 USER expected.\r\n"),
            ("HELP", b"503 USER expected.\r\n"),
            ("FEAT", b"503 USER expected.\r\n"),
            ("NOOP", b"503 USER expected.\r\n"),
            ("PASS x", b"503 USER expected.\r\n"),
            ("RNTO x", b"503 USER expected.\r\n"),
            ("SYST", b"215 UNIX Type: L8\r\n"),
            ("syst", b"215 UNIX Type: L8\r\n"),
            ("S\x01Y\x1bST", b"215 UNIX Type: L8\r\n"),
            ("ABOR", b'500 Unknown command: "ABOR"\r\n'),
            ("FOO bar", b'500 Unknown command: "FOO bar"\r\n'),
            ("", b'500 Unknown command: ""\r\n'),
            ("F\tOO", b'500 Unknown command: "FOO"\r\n'),
        ])

    def test_after_user(self):
        c = self.connect()
        self.assertEqual(c.cmd("user anne"), b"331 Password please.\r\n")
        self.run_rows(c, [
            ("LIST", b"503 PASS expected.\r\n"),
            ("RNTO x", b"503 PASS expected.\r\n"),
            ("SYST", b"215 UNIX Type: L8\r\n"),
        ])

    def test_logged_in(self):
        c = self.connect()
        self.login(c)
        self.run_rows(c, [
            ("RNTO x", b"503 RNFR before RNTO expected.\r\n"),
            ("NOOP", b"200 OK\r\n"),
            ("noop", b"200 OK\r\n"),
            ("NOOPX", b"200 OK\r\n"),
            ("N\tO\x02OP", b"200 OK\r\n"),
            ("ALLO 123456", b"200 OK\r\n"),
            ("HELP cwd", b"214 Syntax: <sp> pathname\r\n"),
            ("help\tcwd", b"214 Syntax: <sp> pathname\r\n"),
            ("HELP   xpwd", b"214 Syntax: (returns cwd)\r\n"),
            ("HELP ADMIN_LOGIN", b"214 Syntax: (admin)\r\n"),
            ("SYST", b"215 UNIX Type: L8\r\n"),
        ])

    def test_only_replies_reach_the_connection(self):
        # The file login writes a debug trace to standard output, which under
        # a super-server is the connection as well: it must not arrive.
        c = self.connect()
        pid = self.server.session_pid()
        self.assertEqual(os.readlink("/proc/%d/fd/1" % pid), "/dev/null")
        self.assertTrue(os.readlink("/proc/%d/fd/2" % pid).startswith("socket:"))
        c.send_raw(b"USER anne\r\nPASS pw\r\nSYST\r\nQUIT\r\n")
        self.assertEqual(c.rest(), b"331 Password please.\r\n230 User logged in.\r\n"
                                   b"215 UNIX Type: L8\r\n221 \r\n")

    def test_help_for_no_command_sends_nothing(self):
        c = self.connect()
        self.login(c)
        c.send("HELP FOO")
        c.send("HELP CW")  # a prefix is not a name
        self.assertEqual(c.cmd("NOOP"), b"200 OK\r\n")

    def test_help_lists_the_whole_table(self):
        c = self.connect()
        self.login(c)
        want = b"214-The following commands are recognized.\r\n"
        want += b"".join(b"214-%s\r\n" % n.encode() for n in HELP_NAMES)
        want += b"214 End of help\r\n"
        self.assertEqual(c.cmd("HELP"), want)

    def test_feat(self):
        c = self.connect()
        self.login(c)
        feats = ["XPWD", "EPRT", "EPSV", "ALLO", "APPE", "MDTM", "XCWD", "XCUP", "XMKD", "XRMD",
                 "REST", "SIZE"]
        want = b"211-Extensions supported:\r\n" + b"".join(b" %s\r\n" % f.encode() for f in feats)
        self.assertEqual(c.cmd("FEAT"), want + b"211 End\r\n")

    def test_long_line_arrives_in_pieces(self):
        # 254 characters make one line; each piece loses its last two.
        c = self.connect()
        self.login(c)
        c.send("NOOP" + "x" * 300)
        self.assertEqual(c.reply(), b"200 OK\r\n")
        self.assertEqual(c.reply(), b'500 Unknown command: "' + b"x" * 50 + b'"\r\n')

    def test_long_reply_is_cut_to_255_characters(self):
        c = self.connect()
        want = b'500 Unknown command: "' + b"Z" * 233 + b"\r\n"
        self.assertEqual(c.cmd("Z" * 252), want)

    def test_nul_byte_ends_the_command(self):
        c = self.connect()
        c.send_raw(b"SYST\x00garbage\r\n\r\n")
        # "SYST" loses the two characters before the NUL's end: "SY" is unknown.
        self.assertEqual(c.reply(), b'500 Unknown command: "SY"\r\n')
        self.assertEqual(c.reply(), b'500 Unknown command: ""\r\n')


class AllowCommandTest(DaemonTest):
    CONFIG = 'ALLOWCOMMAND_DELE="no"\nALLOWCOMMAND_MKD="NO"\nALLOWCOMMAND_SYST="No"\nALLOWCOMMAND_NOOP="yes"'

    def test_disabled_commands(self):
        c = self.connect()
        for send, want in [
            ("DELE x", b"550 The command 'DELE' is disabled.\r\n"),
            ("dele x", b"550 The command 'DELE' is disabled.\r\n"),
            ("MKD x", b"550 The command 'MKD' is disabled.\r\n"),
            ("XMKD x", b"503 USER expected.\r\n"),  # an alias has its own switch
            ("SYST", b"550 The command 'SYST' is disabled.\r\n"),
            ("NOOP", b"503 USER expected.\r\n"),
        ]:
            with self.subTest(send=send):
                self.assertEqual(c.cmd(send), want)


class QuitTest(DaemonTest):
    def test_quit_message_and_end(self):
        for msg, want in [("", b"221 \r\n"), ("See you %s", b"221 See you %s\r\n")]:
            with self.subTest(msg=msg):
                self.tree.write_config('QUIT_MSG="%s"' % msg)
                c = self.connect()
                c.send("QUIT")
                self.assertEqual(c.rest(), want)
                self.assertEqual(wait_exit(self.server.session_proc()), 0)

    def test_quit_frees_the_registry_slot(self):
        self.tree.write_config(file_auth_config(self.tree))
        c = self.connect()
        self.login(c)
        self.assertEqual(wait_for(lambda: self.tree.registry()[:1]), b"\x01")
        c.send("QUIT")
        self.assertEqual(c.rest(), b"221 \r\n")
        self.assertEqual(wait_exit(self.server.session_proc()), 0)
        rec = self.tree.registry()
        self.assertEqual((len(rec), rec[0]), (300, 0))

    def test_registry_slots_across_sessions(self):
        # Two sessions hold two records; the slot freed by a QUIT is the one
        # the next login takes, whatever the order of the records.
        self.tree.write_config(file_auth_config(self.tree))

        def records():
            reg = self.tree.registry()
            return [(reg[i], int.from_bytes(reg[i + 4:i + 8], sys.byteorder))
                    for i in range(0, len(reg), 300)]

        a, b = self.connect(), self.connect()
        self.login(a)
        self.login(b)
        pa, pb = self.server.session_pid(0), self.server.session_pid(1)
        self.assertEqual(wait_for(lambda: len(records()) == 2 and records()), [(1, pa), (1, pb)])
        a.send("QUIT")
        a.rest()
        wait_exit(self.server.session_proc(0))
        self.assertEqual(records(), [(0, pa), (1, pb)])
        c = self.connect()
        self.login(c)
        pc = self.server.session_pid(2)
        self.assertEqual(wait_for(lambda: records()[0][0] == 1 and records()), [(1, pc), (1, pb)])

    def test_end_of_input_ends_the_session(self):
        c = self.connect()
        c.sock.shutdown(socket.SHUT_WR)
        self.assertEqual(c.rest(), b"")
        self.assertEqual(wait_exit(self.server.session_proc()), 0)
        self.assertIn("]: Quitting.\n", self.tree.log())


class TimeoutTest(DaemonTest):
    KICK = b"421 Kicked from the server due to control connection timeout.\r\n"

    def test_idle_client_is_kicked(self):
        for value in ["1", "0x1", "01"]:
            with self.subTest(value=value):
                self.tree.write_config('CONTROL_TIMEOUT="%s"' % value)
                c = self.connect()
                start = time.monotonic()
                self.assertEqual(c.rest(), self.KICK)
                self.assertGreater(time.monotonic() - start, 0.5)
                self.assertEqual(wait_exit(self.server.session_proc()), 0)
        log = self.tree.log()
        kicked = log.index("Kicked from the server due to control connection timeout.\n")
        self.assertLess(kicked, log.index("Quitting.\n", kicked))

    def test_each_command_rearms_the_timeout(self):
        self.tree.write_config('CONTROL_TIMEOUT="2"')
        c = self.connect()
        for _ in range(6):  # 3 s of activity, longer than the time-out
            time.sleep(0.5)
            self.assertEqual(c.cmd("SYST"), b"215 UNIX Type: L8\r\n")
        self.assertEqual(c.rest(), self.KICK)

    def test_client_that_never_reads_is_still_ended(self):
        # Commands whose replies are never read fill the connection until the
        # session blocks in a write; the time-out must end it all the same and
        # free its registry slot.
        self.tree.write_config(file_auth_config(self.tree, 'CONTROL_TIMEOUT="1"'))
        c = self.connect()
        c.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        self.login(c)
        proc = self.server.session_proc()
        self.assertEqual(wait_for(lambda: self.tree.registry()[:1]), b"\x01")
        c.sock.setblocking(False)
        deadline = time.monotonic() + 2
        stalled = False  # the session stopped reading: it is stuck in a reply
        while time.monotonic() < deadline:
            try:
                c.sock.send(b"HELP\r\n" * 100)
            except BlockingIOError:
                stalled = True
                time.sleep(0.01)
        self.assertTrue(stalled, "the session never blocked on its replies")
        # One time-out for the blocked reply, a few seconds more for the 421
        # that cannot be delivered either.
        self.assertEqual(wait_exit(proc, timeout=15), 0)
        self.assertEqual(self.tree.registry()[0], 0)
        self.assertIn("Kicked from the server due to control connection timeout.\n", self.tree.log())


class SignalTest(DaemonTest):
    def setUp(self):
        super().setUp()
        self.tree.write_config(file_auth_config(self.tree, 'QUIT_MSG="old"'))

    def test_term_ends_the_session_and_frees_the_slot(self):
        c = self.connect()
        self.login(c)
        pid = self.server.session_pid()
        # The registry record is written just after the 230 reply.
        rec = wait_for(lambda: self.tree.registry()[:1] == b"\x01" and self.tree.registry())
        self.assertEqual(len(rec), 300)
        os.kill(pid, 15)
        self.assertEqual(c.rest(), b"")
        self.assertEqual(wait_exit(self.server.session_proc()), 0)
        rec = self.tree.registry()
        self.assertEqual(rec[0], 0)
        self.assertIn("%d 1 0 quit\n" % pid, self.tree.statuslog())

    def test_hup_rereads_and_the_session_goes_on(self):
        c = self.connect()
        self.assertEqual(c.cmd("SYST"), b"215 UNIX Type: L8\r\n")
        self.tree.write_config(file_auth_config(self.tree, 'QUIT_MSG="new"'))
        os.kill(self.server.session_pid(), 1)
        # The interrupted wait for input is not the end of the input.
        wait_for(lambda: "Caught HUP" in self.tree.log())
        self.assertIn("]: Caught HUP signal. Re-reading config file.\n", self.tree.log())
        self.assertEqual(c.cmd("SYST"), b"215 UNIX Type: L8\r\n")
        self.assertEqual(c.cmd("QUIT"), b"221 new\r\n")


    def test_hup_changes_the_timeout_of_the_running_session(self):
        self.tree.write_config('CONTROL_TIMEOUT="300"')
        c = self.connect()
        self.tree.write_config('CONTROL_TIMEOUT="1"')
        os.kill(self.server.session_pid(), 1)
        wait_for(lambda: "Caught HUP" in self.tree.log())
        self.assertEqual(c.cmd("SYST"), b"215 UNIX Type: L8\r\n")
        self.assertEqual(c.rest(), TimeoutTest.KICK)


class StatusLogTest(DaemonTest):
    def test_entries_of_one_session(self):
        self.tree.write_config(file_auth_config(self.tree))
        c = self.connect()
        self.login(c, password="hunter2")
        c.cmd("FOO")
        # A failed administrative login may end the session: send QUIT with it.
        c.send_raw(b"ADMIN_LOGIN rootpw adminpw\r\nQUIT\r\n")
        c.rest()
        pid = self.server.session_pid()
        wait_exit(self.server.session_proc())
        text = self.tree.statuslog()
        self.assertNotIn("hunter2", text)
        self.assertNotIn("rootpw", text)
        self.assertNotIn("adminpw", text)
        mine = [l for l in text.split("\n") if l.startswith("%d " % pid)]
        self.assertEqual(mine[:9], [
            "%d 1 0 connect 127.0.0.1" % pid,
            "%d 3 1 220 " % pid,
            "%d 2 0 USER anne" % pid,
            "%d 3 1 331 Password please." % pid,
            "%d 2 0 PASS ****" % pid,
            "%d 3 1 230 User logged in." % pid,
            "%d 2 0 FOO" % pid,
            '%d 3 2 500 Unknown command: "FOO"' % pid,
            "%d 2 0 ADMIN_LOGIN **** ****" % pid,
        ])
        self.assertTrue(text.endswith("%d 1 0 quit\n" % pid), text[-200:])
        # A reply entry ends with the reply's own LF and the entry's LF.
        self.assertIn("%d 3 1 220 \n\n" % pid, text)
        self.assertEqual(stat.S_IMODE(os.stat(self.tree.path("var", "wharfd.status")).st_mode), 0o600)

    def test_password_hidden_even_when_spelled_oddly(self):
        self.tree.write_config(file_auth_config(self.tree))
        c = self.connect()
        c.cmd("USER anne")
        c.cmd("p\ta\x01ss   sesame")
        c.send("QUIT")
        c.rest()
        wait_exit(self.server.session_proc())
        text = self.tree.statuslog()
        self.assertNotIn("sesame", text)
        self.assertIn(" 2 0 PASS ****\n", text)

    def test_password_longer_than_a_line_stays_hidden(self):
        # The pieces after the first are the rest of the password: they are
        # not run as commands, so no reply echoes them into the status log.
        self.tree.write_config(file_auth_config(self.tree))
        c = self.connect()
        c.cmd("USER anne")
        secret = "".join(chr(ord("a") + i % 26) for i in range(600))
        self.assertEqual(c.cmd("PASS " + secret), b"230 User logged in.\r\n")
        self.assertEqual(c.cmd("NOOP"), b"200 OK\r\n")
        c.send("QUIT")
        c.rest()
        pid = self.server.session_pid()
        wait_exit(self.server.session_proc())
        text = self.tree.statuslog()
        self.assertNotIn(secret[250:270], text)
        mine = [l for l in text.split("\n") if l.startswith("%d 2 " % pid)]
        self.assertEqual(mine, ["%d 2 0 %s" % (pid, l) for l in
                                ["USER anne", "PASS ****", "****", "****", "NOOP", "QUIT"]])


if __name__ == "__main__":
    unittest.main()
