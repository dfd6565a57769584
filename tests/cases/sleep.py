# sleep: one whole-number operand.
from driver import Case, Re

USAGE = Re(r"Kestrix vv.*\nUsage: sleep N\n\nPause for N seconds\n\n")

CASES = [
    Case("zero seconds", argv=["sleep", "0"]),
    Case("one second", argv=["sleep", "1"]),
    Case("no operand shows usage", argv=["sleep"], stderr=USAGE, status=1),
    Case("two operands show usage", argv=["sleep", "1", "2"], stderr=USAGE, status=1),
    Case("not a number", argv=["sleep", "x"], stderr="sleep: invalid number 'x'\n", status=1),
    Case("negative is not a number", argv=["sleep", "-1"], stderr="sleep: invalid number '-1'\n", status=1),
]
