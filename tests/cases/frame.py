# The multi-call frame: dispatch by name, the binary's own commands, help texts.
from driver import Case, Re

NOT_FOUND = "applet not found\n"
BANNER = r"Kestrix vv\S+ \([^)]*\) multi-call binary\n"

CASES = [
    Case("unknown name as argv[0]", argv=["nosuch"], stderr="nosuch: " + NOT_FOUND, status=1),
    Case("name between two table names", argv=["kestrix", "cd"], stderr="cd: " + NOT_FOUND, status=1),
    Case("name longer than every table name", argv=["kestrix", "traceroutezzzzzzzz"],
         stderr="traceroutezzzzzzzz: " + NOT_FOUND, status=1),
    Case("help screen without arguments", argv=["kestrix"],
         stdout=Re(BANNER + r".*Currently defined functions:\n\t.*\n\n"), stderr="", status=0),
    Case("help screen with --help alone", argv=["kestrix", "--help"],
         stdout=Re(BANNER + r".*Usage: kestrix \[function\] \[arguments\]\.\.\.\n.*"), status=0),
    Case("--help of a name that is no applet", argv=["kestrix", "--help", "nosuch"],
         stderr="nosuch: " + NOT_FOUND, status=1),
    Case("--help of an applet without help text", argv=["kestrix", "--help", "[["],
         stderr=Re(BANNER + r"\nNo help available\.\n\n"), status=1),
    Case("--help of a path is the applet of its last component", argv=["kestrix", "--help", "/usr/bin/["],
         stderr=Re(BANNER + r"\nUsage: \[ EXPRESSION\n  or   \[ EXPRESSION \]\n\n.*\n\n"), status=1),
    Case("binary run by a name that starts with kestrix", argv=["kestrix-static", "test"],
         stdout="", stderr="", status=1),
    Case("applet through a path as argv[0]", argv=["kestrix", "/usr/bin/[", "a", "=", "a", "]"], status=0),
    Case("doubled binary name", argv=["kestrix", "kestrix", "test", "x"], status=0),
    Case("applet help through --help as its only argument", argv=["test", "--help"],
         stderr=Re(BANNER + r"\nUsage: test EXPRESSION\n.*"), status=1),
    # A --help among further arguments is the applet's own business.
    Case("--help with a further argument reaches the applet", argv=["test", "--help", "x"],
         stderr="test: x: unknown operand\n", status=2),
    Case("--help with a further argument through the binary", argv=["kestrix", "test", "--help", "=", "--help"],
         stdout="", stderr="", status=0),
    # Messages carry the table's name, not the path the applet was started by.
    Case("a path as the binary's first argument names the applet", argv=["kestrix", "/no/such/dir/kill", "abc"],
         stderr="kill: bad pid 'abc'\n", status=1),
    Case("a lone / as the binary's first argument stays /", argv=["kestrix", "/"],
         stderr="/: " + NOT_FOUND, status=1),
    Case("a trailing / leaves an empty name", argv=["kestrix", "test/", "x"],
         stderr=": " + NOT_FOUND, status=1),
    # Login shells are started with a dash before their name. Only syntax
    # checking is relied on here; the status tells the shell ran (2 for a
    # syntax error), not "applet not found" (1). A login shell may also
    # read the system's profile, so its other complaints are not pinned.
    Case("login name -sh runs the shell", argv=["-sh", "-n", "-c", "true"], stdout="", stderr=None, status=0),
    Case("login name -/bin/sh runs the shell", argv=["-/bin/sh", "-n", "-c", "if"], stdout="",
         stderr=Re(r".*syntax error.*"), status=2),
]
