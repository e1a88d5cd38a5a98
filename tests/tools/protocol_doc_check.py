"""docs/protocol.md against the protocol's code lists, as `vornclient
--dump-codes` prints them:

- its tables of commands, messages and status codes name every code of
  those lists by its C++ name, with the same value, and nothing else;
- its section "Code lists" is every list as the dump has it (code, C++
  name, JSON name and the rows' fields), made by this script: run it with
  --update to write the section again after a list has changed;
- docs/json.md names every command of the tools' table of commands with the
  JSON fields the table gives it, and nothing else.

Usage: protocol_doc_check.py VORNCLIENT [--update]"""
import json
import re
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
DOC = ROOT / "docs/protocol.md"
BEGIN = "<!-- code lists: made by tests/tools/protocol_doc_check.py --update from vornclient --dump-codes -->"
END = "<!-- end of the code lists -->"
# The hand-written tables, by the namespace of their C++ names.
HAND_TABLES = {"cmd": "app-command", "msg": "app-message", "status": "status"}
# The lists whose codes read best in decimal; the others are bytes.
DECIMAL = {"app-message", "status", "pbx-message", "event-kind", "party-list-selector", "init-mode", "feature",
           "party"}


def dump(vornclient):
    out = subprocess.run([vornclient, "--dump-codes"], check=True, capture_output=True, text=True).stdout
    return json.loads(out)["lists"]


def code_text(kind, value):
    return str(value) if kind in DECIMAL else f"0x{value:02X}"


def value_text(kind, row):
    first = code_text(kind, row["value"])
    return f"{first}-{code_text(kind, row['last'])}" if "last" in row else first


# Fields that hold a byte code, shown as the byte lists show theirs.
HEX_FIELDS = {"lastCode", "lastCodeOlder", "end", "state", "frame", "digitCode"}


def details(row):
    skip = {"value", "last", "cpp", "name"}
    parts = []
    for key, v in row.items():
        if key in skip or v is None or v is False or v == []:
            continue
        if v is True:
            parts.append(key)
        elif isinstance(v, list):
            parts.append(f"{key} {', '.join(str(x) for x in v)}")
        elif isinstance(v, str):
            parts.append(f'{key} "{v}"')
        elif key in HEX_FIELDS:
            parts.append(f"{key} 0x{v:02X}")
        else:
            parts.append(f"{key} {v}")
    return "; ".join(parts)


def section(lists):
    lines = [BEGIN, "", "## Code lists", "",
             "Every list of the protocol's codes as `vornclient --dump-codes` prints it: the",
             "code (a range is one row), the constant's C++ name (in namespace",
             "`vorn::code`), the JSON name, and the row's other fields.", ""]
    for lst in lists:
        lines += [f"### {lst['title']} (`{lst['namespace']}::`, {lst['kind']})", "",
                  "| Code | C++ name | JSON name | Fields |", "|---|---|---|---|"]
        for row in lst["rows"]:
            lines.append(f"| {value_text(lst['kind'], row)} | `{row['cpp']}` | {row['name']} | {details(row)} |")
        lines.append("")
    lines.append(END)
    return "\n".join(lines) + "\n"


def hand_rows(text, prefix):
    rows = {}
    for line in text.splitlines():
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
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    lists = dump(sys.argv[1])
    update = "--update" in sys.argv[2:]
    text = DOC.read_text()
    faults = []
    by_kind = {lst["kind"]: lst for lst in lists}
    start, end = text.find(BEGIN), text.find(END)
    if start < 0 or end < 0:
        current, before, after = None, text.rstrip("\n") + "\n\n", ""
    else:
        current = text[start:end + len(END)] + "\n"
        before, after = text[:start], text[end + len(END) + 1:]
    for prefix, kind in HAND_TABLES.items():
        code = {row["cpp"].split("::")[1]: row["value"] for row in by_kind[kind]["rows"]}
        faults += differences(code, hand_rows(before + after, prefix), "docs/protocol.md",
                              lambda name, p=prefix: f"{p}::{name}")
    faults += json_command_faults()
    made = section(lists)
    if update:
        DOC.write_text(before + made + after)
    elif current != made:
        faults.append("the code lists of docs/protocol.md are not the dump's: run "
                      "tests/tools/protocol_doc_check.py build/bin/vornclient --update")
    for f in faults:
        print(f, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
