"""No wire code is spelled as a bare number in the sources: the codes are
the lists of codes/ (or, for the simulator, its own list, sim/sim_codes.h),
and a number in a byte's place or a case label of its own is a code that
slipped past them. Tests are not read: their raw bytes are test vectors.

What counts: a one- or two-digit hex literal (0x7E, 0xBB), unless it is an
operand of a bit operation (a mask: "& 0x7F") or the value of a constant
named as a bit, a mask or a flag; and a case label that is a number. Lines
are read without their comments and strings. The files named below are
allowed, each for its reason."""
import re
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
DIRS = ["pbx", "applink", "appcmd", "shell", "install", "tools", "capture", "sim"]
ALLOWED = {
    "sim/sim_codes.h": "the simulator's own list of the codes",
    "pbx/guard_byte.h": "the guard bytes' pattern, in memory, not on a wire",
    "pbx/pbx_link.cpp": "the guard bytes and their numbers",
    "pbx/mirror.h": "the guard bytes, and the lock owner's value before any lock",
    "install/probe_parser.cpp": "the states of the probe's parser",
    "install/pages/wizard.cpp": "the wizard's steps",
    "applink/bind_failure.cpp": "socket error numbers",
    "capture/link_packet.h": "the capture file's own header",
    "capture/pcapng.cpp": "the pcapng file format",
}
HEX = re.compile(r"\b0[xX][0-9A-Fa-f]{1,2}\b")
CASE = re.compile(r"\bcase\s+(0[xX][0-9A-Fa-f]+|\d+)\s*:")
BIT_OPERAND = re.compile(r"(&|\||\^|<<|>>)=?\s*$")
NAMED_BITS = re.compile(r"\bk\w*(Bit|Bits|Mask|Flag)\w*\s*=\s*$")
STRING = re.compile(r'"(?:[^"\\]|\\.)*"' + r"|'(?:[^'\\]|\\.)*'")


def code_lines(text):
    """The lines without comments and string literals."""
    text = re.sub(r"/\*.*?\*/", lambda m: "\n" * m.group(0).count("\n"), text, flags=re.S)
    for n, line in enumerate(text.splitlines(), 1):
        yield n, STRING.sub('""', line).split("//")[0]


def faults_in(path):
    out = []
    for n, line in code_lines(path.read_text(encoding="utf-8")):
        for m in HEX.finditer(line):
            before = line[:m.start()]
            if BIT_OPERAND.search(before) or NAMED_BITS.search(before):
                continue
            out.append((n, m.group(0), line.strip()))
        for m in CASE.finditer(line):
            out.append((n, m.group(1), line.strip()))
    return out


def main():
    files = subprocess.run(["git", "ls-files", *DIRS], cwd=ROOT, check=True, capture_output=True,
                           text=True).stdout.split()
    faults = []
    for name in files:
        if not name.endswith((".cpp", ".h")) or name in ALLOWED:
            continue
        for n, number, line in faults_in(ROOT / name):
            faults.append(f"{name}:{n}: {number} in: {line}")
    for name in ALLOWED:
        if not (ROOT / name).exists():
            faults.append(f"{name} is allowed here but no longer exists")
    for f in faults:
        print(f, file=sys.stderr)
    if faults:
        print("name these codes from codes/ (or sim/sim_codes.h in the simulator)", file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
