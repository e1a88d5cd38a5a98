"""docs/protocol.md names every command code, message type and status code
of the code's tables, with the same value, and nothing else; docs/json.md
names every command of the tools' table of commands with the JSON fields
the table gives it, and nothing else."""
import re
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]


def constants(header, namespace, skip=()):
    text = (ROOT / header).read_text()
    out = {}
    for block in re.finditer(r"namespace (?:vorn::)?%s \{(.*?)\n\}" % namespace, text, re.S):
        for name, value in re.findall(r"constexpr std::uint8_t (k\w+) = (0x[0-9A-Fa-f]+|\d+);", block.group(1)):
            if not any(name.startswith(s) for s in skip):
                out[name] = int(value, 0)
    return out


def doc_rows(prefix):
    rows = {}
    for line in (ROOT / "docs/protocol.md").read_text().splitlines():
        m = re.match(r"\| (0x[0-9A-F]{2}|\d+) \| `%s::(k\w+)` \|" % prefix, line)
        if m:
            rows[m.group(2)] = int(m.group(1), 0)
    return rows


def json_command_faults():
    code = {}
    text = (ROOT / "tools/client_commands.cpp").read_text()
    for name, fields in re.findall(
            r'\{"([^"]+)",\s*(?:cmd::k\w+|0),\s*Args::\w+,\s*"[^"]*",\s*"([^"]*)",', text, re.S):
        code[name] = fields.split()
    doc = {}
    for line in (ROOT / "docs/json.md").read_text().splitlines():
        m = re.match(r"\| `([a-z0-9 -]+)` \| ([^|]*) \|", line)
        if m:
            doc[m.group(1)] = re.findall(r"`(\w+)`", m.group(2))
    faults = [] if code else ["no commands found in tools/client_commands.cpp: has the table moved?"]
    return faults + differences(code, doc, "docs/json.md", lambda name: f"the command {name}")


def differences(code, doc, doc_name, named):
    """What the document lacks, has otherwise, or has beyond the code."""
    faults = []
    for name, value in code.items():
        if name not in doc:
            faults.append(f"{named(name)} = {value} is not in {doc_name}")
        elif doc[name] != value:
            faults.append(f"{named(name)} is {value} in the code but {doc[name]} in {doc_name}")
    for name in doc.keys() - code.keys():
        faults.append(f"{doc_name} names {named(name)}, which the code does not have")
    return faults


def main():
    tables = {
        "cmd": constants("appcmd/command_codes.h", "cmd", skip=("kGroup",)),
        "msg": constants("pbx/app_messages.h", "msg"),
        "status": constants("pbx/app_messages.h", "status"),
    }
    faults = []
    for prefix, code in tables.items():
        if not code:
            faults.append(f"no {prefix} constants found: has the header moved?")
        faults += differences(code, doc_rows(prefix), "docs/protocol.md", lambda name, p=prefix: f"{p}::{name}")
    faults += json_command_faults()
    for f in faults:
        print(f, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
