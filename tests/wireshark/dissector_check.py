"""The Wireshark dissector (tools/wireshark/vorn.lua, as the build lays it
out beside its code lists) against the project's own reading of the same
bytes, wire_view:

- every packet of every golden capture, field by field: names, values and
  the codes' names;
- a golden capture with one byte changed: that frame, and only that one,
  is flagged with a bad FCS;
- a capture made from debug trace records as vornlocate --pcapng makes it
  (frames as bodies only, the server's bad-FCS and bad-length records);
- every message, frame, command and record cut short at every length, and
  random bytes in every kind of packet, read without a Lua error or a read
  past the end;
- TCP sessions, built here as a pcap: the application port with a frame
  split over two segments and two frames in one segment, a server on
  another port found by the heuristic, and the debug port. Every command
  and message is compared field by field, and each message also with what
  the client's decoder (DecodeMessage) reads in it.

Needs tshark (Debian package tshark); without it the test says so and is
skipped (exit code 77).

Usage: dissector_check.py VORN_LUA WIRE_VIEW"""
import json
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parents[1]
sys.path.insert(0, str(ROOT / "tests/support"))
import pcapng  # noqa: E402

GOLDEN = sorted((ROOT / "tests/golden").glob("*.pcapng"))
LUA, VIEW = None, None
PREFIXES = ("vornlink.", "vornpbx.", "vornapp.", "vorndebug.")
FRAME_PROTOS = ("vornapp", "vorndebug")


def tshark(path, *extra):
    out = subprocess.run(["tshark", "-n", "-X", f"lua_script:{LUA}", "-r", str(path), "-T", "pdml", *extra],
                         check=True, capture_output=True, text=True, errors="replace")
    if "Lua" in out.stderr and "rror" in out.stderr:
        raise AssertionError(f"tshark reports a Lua error on {path}:\n{out.stderr}")
    root = ET.fromstring(out.stdout)
    for number, packet in enumerate(root.iter("packet"), 1):
        for f in packet.iter("field"):
            # A Lua error, or a read past the packet's end (tshark's "malformed").
            if f.get("name") in ("_ws.lua.error", "_ws.malformed"):
                raise AssertionError(f"{path} packet {number}: {f.get('showname')}")
    return root


def our_fields(element):
    """The dissector's fields under an element, depth first, as tshark shows them."""
    out = []
    for child in element:
        name = child.get("name", "")
        if name.startswith(PREFIXES):
            out.append(child)
        out += our_fields(child)
    return out


def link_packets(path):
    """Per packet, the fields of the link's dissector."""
    return [our_fields(p) for p in tshark(path).iter("packet")]


def stream_frames(path):
    """Per frame of the TCP sessions, its packet number and its fields."""
    frames = []
    for number, packet in enumerate(tshark(path).iter("packet"), 1):
        for proto in packet.iter("proto"):
            if proto.get("name") in FRAME_PROTOS:
                frames.append((number, our_fields(proto)))
    return frames


def view(*args, stdin=""):
    out = subprocess.run([VIEW, *map(str, args)], input=stdin, check=True, capture_output=True, text=True).stdout
    return [json.loads(line) for line in out.splitlines()]


def label_of(showname):
    """"Message type: events (1)" is named events."""
    return showname.rsplit(" (", 1)[0].rsplit(": ", 1)[-1]


def mismatch(ours, theirs):
    """What differs between wire_view's fields and tshark's, or None."""
    got = [(f.get("name"), f.get("show"), f.get("showname"), f.get("value")) for f in theirs]
    want = [e for e in ours if isinstance(e, list)]
    for i, w in enumerate(want):
        if i >= len(got):
            return f"field {i} {w} missing in tshark's {got[i - 3:]}"
        name, show, showname, value = got[i]
        ok = name == w[0]
        if ok and isinstance(w[1], bool):
            ok = show in ("1", "True") if w[1] else show in ("0", "False")
        elif ok and isinstance(w[1], int):
            ok = number(show) == w[1]
        elif ok and isinstance(w[1], dict):
            ok = value == w[1]["hex"]
        elif ok and w[1] != "":
            ok = show == w[1]
        if ok and len(w) > 2:
            ok = label_of(showname or "") == w[2]
        if not ok:
            return f"field {i}: wire_view {w}, tshark {got[i]}"
    if len(got) > len(want):
        return f"tshark has more fields: {got[len(want):]}"
    return None


class GoldenCaptures(unittest.TestCase):
    def test_every_packet_of_every_golden_capture_reads_as_the_project_reads_it(self):
        self.assertTrue(GOLDEN, "no golden captures")
        with ThreadPoolExecutor(4) as pool:
            results = list(pool.map(lambda p: (p, link_packets(p), view("capture", p)), GOLDEN))
        for path, theirs, ours in results:
            with self.subTest(capture=path.name):
                self.assertEqual(len(theirs), len(ours))
                for number, (t, o) in enumerate(zip(theirs, ours), 1):
                    self.assertIsNone(mismatch(o, t), f"{path.name} packet {number}")
                names = {f.get("name") for packet in theirs for f in packet}
                self.assertNotIn("vornpbx.bad_fcs", names)
                self.assertIn("vornpbx.msg_type", names)
                self.assertIn("vornpbx.frame_type", names)

    def test_a_frame_with_one_byte_changed_is_flagged_bad_fcs(self):
        cap = pcapng.read(GOLDEN[0])
        frames = [i for i, p in enumerate(cap.packets) if p.kind == pcapng.FRAME and len(p.data) > 8]
        hit = frames[len(frames) // 2]
        p = cap.packets[hit]
        p.data = p.data[:5] + bytes([p.data[5] ^ 0x10]) + p.data[6:]
        with tempfile.TemporaryDirectory() as tmp:
            path = Path(tmp) / "bad.pcapng"
            pcapng.write(path, cap)
            theirs, ours = link_packets(path), view("capture", path)
            flagged = [i for i, t in enumerate(theirs) if any(f.get("name") == "vornpbx.bad_fcs" for f in t)]
            self.assertEqual(flagged, [hit])
            status = [f.get("show") for f in theirs[hit] if f.get("name") == "vornpbx.fcs.status"]
            self.assertEqual(status, ["0"])
            self.assertIsNone(mismatch(ours[hit], theirs[hit]))
            filtered = tshark(path, "-Y", "vornpbx.bad_fcs")
            self.assertEqual(len(list(filtered.iter("packet"))), 1)


class BadBytes(unittest.TestCase):
    """Bytes from outside are shown for what they are, never a Lua error
    nor a read past the end (which tshark() fails on): every PBX message
    type, frame kind and PBX command, every command and message of the
    application port and every debug record, each cut short at every length
    (frames whole, with their FCS), and packets of every kind and flag with
    random bytes; from a fixed seed."""

    PBX_MESSAGES = [0, 1, 2, 3, 4, 5, 7, 9, 10, 13, 14, 15, 18, 26, 27, 101, 106, 200]
    PBX_COMMANDS = [0x08, 0x09, 0x0A, 0x0F, 0x10, 0x11, 0x12, 0x16, 0x1E, 0x1F, 0x20, 0x21, 0x6B, 0x99]

    def test_everything_cut_short_and_random_bytes_read_without_an_error(self):
        rnd = random.Random(30)
        noise = lambda n: bytes(rnd.randrange(256) for _ in range(n))  # noqa: E731
        # A type-1 message's data: records of every lead, lists with their ends.
        records = bytes.fromhex("05" "45010203040000" "c50102030400" "0e" "ff00010a1133224455000000000000"
                                "900102ee" "a081ee" "8301bb" "b007" "b108")
        bodies = []  # (direction, the frame's body)
        for t in self.PBX_MESSAGES:
            data = records if t == 1 else noise(200)
            bodies += [(pcapng.FROM_PBX, bytes([t]) + data[:n]) for n in range(0, 45)]
        for kind in range(8):
            # The command matters to the command frames (3, and 4 as a party) and to nothing else.
            for command in self.PBX_COMMANDS if kind in (3, 4) else [0x42]:
                data = bytes([kind, command]) + noise(14)
                if kind == 4:
                    data = bytes([kind, 5, 17, command]) + noise(12)
                bodies += [(pcapng.TO_PBX, bytes([7]) + data[:n]) for n in range(0, len(data) + 1)]
        cap = pcapng.Capture(application="noise")
        for i, (d, body) in enumerate(bodies):
            head = b"\x7e" + (b"\x11" if d == pcapng.FROM_PBX else b"") + struct.pack("<H", len(body))
            frame = head + body
            frame += struct.pack("<H", pcapng.fcs16(frame[1:]))
            cap.packets.append(pcapng.Packet(1_000_000 + i, d, pcapng.FRAME, 0, 0, frame))
            cap.packets.append(pcapng.Packet(1_000_000 + i, d, pcapng.FRAME, 1, 0, body))
        for i in range(300):
            d, k = rnd.choice([pcapng.TO_PBX, pcapng.FROM_PBX, pcapng.LINK]), rnd.randrange(1, 5)
            cap.packets.append(pcapng.Packet(2_000_000 + i, d, k, rnd.randrange(8), rnd.randrange(10),
                                             noise(rnd.choice([0, 1, 2, 5, 9, 30]))))
        pcap = Pcap()
        app = [(side, app_frame(t, noise(40)[:n])) for t in range(0x80) for side in "cs" for n in (0, 1, 2, 3, 5, 31)]
        pcap.session(2000, 41000, app)
        debug = [("s", app_frame(0x72, bytes([lead]) + noise(8)[:n]))
                 for lead in (0x01, 0x12, 0x86, 0x87, 0x88, 0x8A, 0x8B, 0xFD, 0xFF) for n in range(0, 9)]
        debug += [(side, app_frame(t, noise(6)[:n])) for t in (0x01, 0x77) for side in "cs" for n in range(0, 7)]
        pcap.session(13, 41001, debug)
        with tempfile.TemporaryDirectory() as tmp:
            pcapng.write(Path(tmp) / "noise.pcapng", cap)
            (Path(tmp) / "noise.pcap").write_bytes(pcap.out)
            self.assertEqual(len(list(tshark(Path(tmp) / "noise.pcapng").iter("packet"))), len(cap.packets))
            self.assertEqual(len(stream_frames(Path(tmp) / "noise.pcap")), len(app) + len(debug))


# Debug trace records, as the server sends them on its debug port: what the
# PBX sent (a good frame's payload, or the link's own records) and what the
# server sent (a frame's sequence byte and data, or its acknowledgement).
TRACE = [
    "77 05031202",                  # mode 2 to the PBX
    "72 ff",                        # the PBX's acknowledgement
    "72 12",                        # report-in
    "77 ff",                        # the server's acknowledgement
    "72 01b101c1ce0a81bb000e00000" "10a1133224455000000000000",  # events: a sequence check and a call record
    "72 86" "01b102",               # a frame with a bad FCS
    "72 87" "7e11e205",             # a header with a bad length
    "72 88",                        # a silent second
    "72 89",                        # the link reset
    "72 8a" "f4010000",             # a gap between polls
    "72 fd",                        # a frame given up
    "77 06" "0508" "0a0aff",        # keys for a party
    "77 07" "04" "1f" "03" "6b" "65",  # a party request as a party
]


class DebugTraceCapture(unittest.TestCase):
    def test_a_capture_from_the_debug_trace_reads_as_the_project_reads_it(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = Path(tmp) / "trace.pcapng"
            view("trace", path, stdin="\n".join(TRACE) + "\n")
            theirs, ours = link_packets(path), view("capture", path)
            self.assertEqual(len(theirs), len(TRACE))
            for number, (t, o) in enumerate(zip(theirs, ours), 1):
                self.assertIsNone(mismatch(o, t), f"trace packet {number}")
            body_only = [f.get("show") for t in theirs for f in t if f.get("name") == "vornlink.flags.body_only"]
            self.assertEqual(body_only.count("1"), 6)
            self.assertEqual(sum(f.get("name") == "vornpbx.bad_fcs" for t in theirs for f in t), 1)


# TCP sessions -------------------------------------------------------------

def app_frame(type_, payload=b""):
    return b"\x55" + struct.pack("<H", len(payload) + 1) + bytes([type_]) + payload


def line_record(line, a, b, c, state, info, digits, attr_a=0, attr_b=0):
    text = digits.encode() + b"\0"
    return bytes([line, a, b, c, state, info, len(digits)]) + text + b"\0" * (21 - len(text)) + bytes([attr_a, attr_b])


CONFIG = bytes(13) + b"\x12\x34" + bytes(12) + bytes([2, 5, 3, 4, 6, 10, 8, 9, 1]) + b"\0\0" + bytes([17])
# Numbers as the PBX packs them (10 for the digit 0, a 0 nibble blank at
# the end): 2001 to 2008, 315, then an access code and empty entries.
NUMBERING = (b"".join(bytes([0x2A, 0xA1 + i]) for i in range(8)) + b"\x31\x50\xff\xf1"
             + b"\xff\xff" * 86)
GROUPS = bytes([3, 20, 21, 22] + [0xFF] * 12) + bytes([0] + [0xFF] * 15) * 7

# (side, frame): "c" from the application, "s" from the server.
APP_SESSION = [
    ("c", app_frame(0x71, bytes([7]) + b"segredo")),
    ("s", app_frame(10, CONFIG)),
    ("s", app_frame(7, NUMBERING)),
    ("s", app_frame(17, bytes([20, 0]))),
    ("s", app_frame(12, line_record(5, 20, 0xCE, 0xBB, 0x41, 0, "33224455"))),
    ("s", app_frame(8, bytes([3, 0x84]))),
    ("s", app_frame(27, GROUPS)),
    ("s", app_frame(28, bytes([20, 21]))),
    ("s", app_frame(18)),
    ("c", app_frame(0x70, bytes([12, 1]))),
    ("c", app_frame(0x01, bytes([20]))),
    ("s", app_frame(0, bytes([0x01, 0x80]))),
    ("c", app_frame(0x0B, bytes([106]))),
    ("s", app_frame(0, bytes([0x0B]) + b"Corr")),
    ("c", app_frame(0x43, bytes([20, 1]))),
    ("c", app_frame(0x43, bytes([20]))),  # one byte short: flagged
    ("s", app_frame(20, bytes([20, 1]))),
    ("c", app_frame(0x25, b"0800123\0")),
    ("c", app_frame(0x26, bytes([4]))),
    ("c", app_frame(0x44, bytes([20, 2, 0xFC, 9]))),
    ("c", app_frame(0x60, bytes([200]))),
    ("s", app_frame(9, bytes([200, 1, 2, 3]))),
    ("c", app_frame(0x61, bytes([7]) + struct.pack("<H", 3) + b"\x83\x01\x02")),
    ("s", app_frame(24, bytes([7]))),
    ("s", app_frame(11, bytes([7]))),
    ("s", app_frame(16, bytes([9, 5, 14, 12, 10, 0, 4, 3]))),
    ("s", app_frame(23, bytes([2]))),
    ("s", app_frame(6, bytes([0x80]))),
    ("s", app_frame(2, line_record(6, 21, 0xC5, 0xBB, 3, 0, "", 0xFF))),
    ("c", app_frame(0x51, bytes([2]) + b"12345\0")),
    ("c", app_frame(0x72)),
]
# The debug port: the server's trace records, and the client's one command.
DEBUG_SESSION = [
    ("s", app_frame(0x72, bytes([0x12]))),
    ("s", app_frame(0x77, bytes.fromhex("0501ff"))),
    ("s", app_frame(0x77, b"\xff")),
    ("s", app_frame(0x72, bytes.fromhex("8a2c010000"))),
    ("s", app_frame(0x72, bytes.fromhex("860512"))),
    ("s", app_frame(0x72, bytes.fromhex("877e11e205"))),
    ("c", app_frame(0x01, bytes.fromhex("34127856"))),
]


class Pcap:
    """A classic pcap of Ethernet frames holding TCP segments on loopback."""

    def __init__(self):
        self.out = struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1)
        self.t = 1_700_000_000_000_000
        self.count = 0

    def segment(self, src, dst, seq, ack, flags, data=b""):
        tcp = struct.pack("!HHIIBBHHH", src, dst, seq, ack, 5 << 4, flags, 65535, 0, 0) + data
        ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(tcp), self.count, 0, 64, 6, 0,
                         bytes([127, 0, 0, 1]), bytes([127, 0, 0, 1])) + tcp
        eth = b"\0" * 12 + b"\x08\x00" + ip
        self.t += 1000
        self.count += 1
        self.out += struct.pack("<IIII", self.t // 1_000_000, self.t % 1_000_000, len(eth), len(eth)) + eth
        return self.count

    def session(self, server, client, chunks):
        """A connection, then each chunk (side, bytes) as one segment; the
        packet number of each chunk."""
        seq = {"c": 1000, "s": 5000}
        port = {"c": (client, server), "s": (server, client)}
        self.segment(client, server, seq["c"] - 1, 0, 0x02)
        self.segment(server, client, seq["s"] - 1, seq["c"], 0x12)
        self.segment(client, server, seq["c"], seq["s"], 0x10)
        numbers = []
        for side, data in chunks:
            other = "s" if side == "c" else "c"
            numbers.append(self.segment(*port[side], seq[side], seq[other], 0x18, data))
            seq[side] += len(data)
        return numbers


def chunks_of(session, split_at, joined_at):
    """The frames as segments: frame `split_at` in two, frames `joined_at`
    and the next in one segment."""
    chunks, owners = [], []
    i = 0
    while i < len(session):
        side, frame = session[i]
        if i == split_at:
            chunks += [(side, frame[:len(frame) // 2]), (side, frame[len(frame) // 2:])]
            owners.append(len(chunks) - 1)
        elif i == joined_at and session[i + 1][0] == side:
            chunks.append((side, frame + session[i + 1][1]))
            owners += [len(chunks) - 1] * 2
            i += 1
        else:
            chunks.append((side, frame))
            owners.append(len(chunks) - 1)
        i += 1
    return chunks, owners


def decoder_expectations(d):
    """What the client's decoder read in a message, as the dissector's
    fields: (field, value) in the order the message carries them."""
    code = lambda p: p["code"]  # noqa: E731
    keys = [("line", "vornapp.line", None), ("a", "vornapp.party_a", code), ("b", "vornapp.party_b", code),
            ("c", "vornapp.party_c", code), ("state", "vornapp.state", None), ("info", "vornapp.info", None),
            ("digits", "vornapp.digits", None), ("attrA", "vornapp.attr_a", None),
            ("attrB", "vornapp.attr_b", None), ("party", "vornapp.party", code), ("mode", "vornapp.mode", None),
            ("writeId", "vornapp.id", None), ("table", "vornapp.table", None), ("granted", "vornapp.granted", int),
            ("ownExtension", "vornpbx.own_extension", code)]
    out = [("vornapp.message", d["type"])]
    if d["msg"] == "query-reply":
        out.append(("vornapp.query", d["code"]))
        if "value" in d:
            out.append((None, d["value"]))
        if "display" in d or "digits" in d:
            out.append(("vornapp.text", d.get("display", d.get("digits"))))
        return out
    if d["msg"] == "status":
        return out + [("vornapp.status", d["code"]), ("vornapp.status_text", d["text"])]
    if d["msg"] == "pbx-clock":
        return out + [(f"vornpbx.clock.{k}", d[k]) for k in ("second", "minute", "hour", "day", "month", "year")]
    if d["msg"] == "numbering":
        return out + [("vornpbx.number", n) for i, n in enumerate(d["numbers"]) if NUMBERING[2 * i] != 0xFF]
    if d["msg"] == "groups":
        return out + [("vornpbx.group.member", m) for g in d["groups"] for m in g]
    if d["msg"] == "line-list":
        lines = sorted([(n, 0) for n in d["free"]] + [(n, 1) for n in d["idle"]])
        return out + [f for n, freed in lines for f in (("vornpbx.list.line", n), ("vornpbx.list.freed", freed))]
    for key, field, conv in keys:
        if key in d:
            out.append((field, conv(d[key]) if conv else d[key]))
    if d["msg"] == "config":
        out = out[:1] + [("vornpbx.config.feature", v) for v in d["featureDigits"].values()] + out[1:]
    return out


def number(show):
    try:
        return int(show, 0)
    except (TypeError, ValueError):
        return None


def check_decoder(test, decoded, theirs):
    """Each thing the decoder read is a field of the frame: for each field
    name, the decoder's values in order among tshark's."""
    fields = [(f.get("name"), f.get("show")) for f in theirs]
    used = set()
    for name, value in decoder_expectations(decoded):
        for at, (fname, show) in enumerate(fields):
            same = str(value) == show or (isinstance(value, int) and number(show) == value)
            # The decoder reads the feature digit 10 as the digit 0.
            same = same or (fname == "vornpbx.config.feature" and value == 0 and show == "10")
            if at not in used and (name is None or fname == name) and same:
                used |= {i for i, (n, _) in enumerate(fields[:at + 1]) if n == fname}
                break
        else:
            test.fail(f"the decoder's {name} = {value!r} is not among tshark's fields {fields}")


class TcpSessions(unittest.TestCase):
    def test_sessions_read_as_the_project_reads_them(self):
        pcap = Pcap()
        sessions = [(2000, 40000, APP_SESSION, 4, 9), (2100, 40001, APP_SESSION[:9], 1, 6),
                    (13, 40002, DEBUG_SESSION, 1, 2)]
        expected = []  # (packet number, side, frame)
        for server, client, session, split, joined in sessions:
            chunks, owners = chunks_of(session, split, joined)
            numbers = pcap.session(server, client, chunks)
            kind = "d" if server == 13 else None
            expected += [(numbers[o], kind or side, frame) for o, (side, frame) in zip(owners, session)]
        with tempfile.TemporaryDirectory() as tmp:
            path = Path(tmp) / "sessions.pcap"
            path.write_bytes(pcap.out)
            theirs = stream_frames(path)
        ours = view("app", stdin="".join(f"{side} {frame.hex()}\n" for _, side, frame in expected))
        self.assertEqual([n for n, _ in theirs], [n for n, _, _ in expected], "frames in the packets they end in")
        names = set()
        for i, ((number, t), o, (_, side, frame)) in enumerate(zip(theirs, ours, expected)):
            self.assertIsNone(mismatch(o, t), f"frame {i} ({side} {frame.hex()}) in packet {number}")
            decoded = [e["decoder"] for e in o if isinstance(e, dict)]
            if decoded:
                check_decoder(self, decoded[0], t)
            names |= {(f.get("name"), label_of(f.get("showname", ""))) for f in t}
        for named in [("vornapp.command", "log-on"), ("vornapp.command", "write-table"), ("vornapp.message", "line"),
                      ("vornapp.message", "snapshot-end"), ("vornapp.status", "request-refused"),
                      ("vorndebug.type", "from-pbx"), ("vorndebug.event", "poll-gap"),
                      ("vornpbx.msg_type", "report-in"), ("vornpbx.frame_type", "key")]:
            self.assertIn(named, names)
        self.assertIn("vornpbx.short", {name for name, _ in names})


def main():
    global LUA, VIEW
    if shutil.which("tshark") is None:
        print("SKIPPED: tshark is not installed (Debian package tshark)")
        return 77
    LUA, VIEW = sys.argv[1], sys.argv[2]
    program = unittest.main(argv=[sys.argv[0], "-v"], exit=False)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
