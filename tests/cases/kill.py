# kill and killall without signalling anything: signal names, argument errors, messages and statuses.
from driver import Case, Re

WHOM = "you need to specify whom to kill\n"
# A process id above any the kernel hands out.
NO_PID = "2147483647"

CASES = [
    Case("-l lists 30 names one a line, HUP first, no numbers", argv=["kill", "-l"],
         stdout=Re(r"HUP\nINT\nQUIT\n(?:[A-Z][A-Z0-9]*\n){27}")),
    Case("killall -l lists the same names", argv=["killall", "-l"],
         stdout=Re(r"HUP\nINT\nQUIT\n(?:[A-Z][A-Z0-9]*\n){27}")),
    Case("-l translates names to numbers and numbers to names",
         argv=["kill", "-l", "9", "TERM", "sigkill", "SigHup", "137", "0", "KILL"],
         stdout="KILL\n15\n9\n1\nKILL\nEXIT\n9\n"),
    Case("-l stops at an unknown name", argv=["kill", "-l", "9", "BOGUS", "1"],
         stdout="KILL\n", stderr="kill: unknown signal 'BOGUS'\n", status=1),
    Case("-l with a bad number", argv=["kill", "-l", "9x"],
         stderr="kill: unknown signal '9x'\n", status=1),

    Case("no argument", argv=["kill"], stderr="kill: " + WHOM, status=1),
    Case("killall without argument", argv=["killall"], stderr="killall: " + WHOM, status=1),
    Case("a signal and nobody", argv=["kill", "-9"], stderr="kill: " + WHOM, status=1),
    Case("killall -q with a signal and nobody", argv=["killall", "-q", "-HUP"],
         stderr="killall: " + WHOM, status=1),
    Case("unknown signal name", argv=["kill", "-FOO", "1"],
         stderr="kill: bad signal name 'FOO'\n", status=1),
    # An empty name must not pick a number that has no name.
    Case("SIG alone is no signal", argv=["kill", "-SIG", NO_PID],
         stderr="kill: bad signal name 'SIG'\n", status=1),
    Case("a lone dash is no signal", argv=["kill", "-", NO_PID],
         stderr="kill: bad signal name ''\n", status=1),
    Case("-q is no signal for kill", argv=["kill", "-q", NO_PID],
         stderr="kill: bad signal name 'q'\n", status=1),

    Case("bad pids are reported and counted, the rest still tried",
         argv=["kill", "-0", "abc", " 12x", NO_PID],
         stderr="kill: bad pid 'abc'\nkill: bad pid '12x'\n"
                "kill: cannot kill pid 2147483647: No such process\n",
         status=3),
    # Cut to 32 bits this would be process 1.
    Case("a pid beyond the id range is bad, not cut", argv=["kill", "-0", "4294967297"],
         stderr="kill: bad pid '4294967297'\n", status=1),
    Case("a signal name in lower case with SIG is accepted",
         argv=["kill", "-sigkill", NO_PID],
         stderr="kill: cannot kill pid 2147483647: No such process\n", status=1),

    Case("killall names nobody", argv=["killall", "kx-no-such-name", "kx-other-name"],
         stderr="killall: kx-no-such-name: no process killed\nkillall: kx-other-name: no process killed\n",
         status=2),
    Case("killall -q is silent but still fails", argv=["killall", "-q", "kx-no-such-name"], status=1),
    Case("killall -q with a signal", argv=["killall", "-q", "-9", "kx-no-such-name"], status=1),
    # The status counts failures but keeps only 8 bits: 256 of them must not read as 0.
    Case("256 failures are not a success", argv=["kill", "-0"] + ["x"] * 256, stderr=None, status=255),
    Case("256 names without a process are not a success, even quietly",
         argv=["killall", "-q"] + ["kx-no-such-name-%d" % i for i in range(256)], stderr="", status=255),
    Case("killall -q alone shows the help text", argv=["killall", "-q"],
         stderr=Re(r".*\nUsage: killall \[-l\] \[-q\] \[-signal\] process-name.*"), status=1),
    Case("killall with an unknown signal", argv=["killall", "-BOGUS", "x"],
         stderr="killall: bad signal name 'BOGUS'\n", status=1),
]
