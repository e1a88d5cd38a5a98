#!/usr/bin/env python3
"""Writes the seed corpora (corpus/<target>/) and the dictionaries
(dict/<target>.dict) of the fuzz targets. The seeds are frames as the tests
build them, in each target's input format; their codes and the
dictionaries' come from the protocol's code lists as `vornclient
--dump-codes` prints them. Run it again after changing either, and commit
what it writes; with --check it writes nothing and fails when what it would
write differs from what is there.

Usage: make_seeds.py [--vornclient PATH] [--check]"""
from pathlib import Path
import argparse
import json
import random
import shutil
import subprocess
import sys
import tempfile

HERE = Path(__file__).resolve().parent
PASSWORD = b"segredo"  # the harness's stored password


def load_codes(vornclient):
    """The dump's codes by C++ name ("cmd::kLogOn"), and its lists by kind."""
    out = subprocess.run([vornclient, "--dump-codes"], check=True, capture_output=True, text=True).stdout
    lists = json.loads(out)["lists"]
    return {row["cpp"]: row["value"] for lst in lists for row in lst["rows"]}, {lst["kind"]: lst["rows"] for lst in lists}


C, LISTS = {}, {}


def x25(data):
    crc = 0xFFFF
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0x8408 if crc & 1 else crc >> 1
    return crc ^ 0xFFFF


def pbx_frame(header, payload):
    body = bytes([header, len(payload) & 0xFF, len(payload) >> 8]) + payload
    fcs = x25(body)
    return bytes([C["link::kPbxStart"]]) + body + bytes([fcs & 0xFF, fcs >> 8])


def app_frame(name, payload=b""):
    n = len(payload) + 1
    code = C[name] if isinstance(name, str) else name
    return bytes([C["link::kAppStart"], n & 0xFF, n >> 8, code]) + payload


def pbx_message(name, data=b""):
    """A PBX message: its type byte, then its data."""
    return bytes([C[name]]) + data


def seeds():
    """The frames the seeds are made of."""
    logon = app_frame("cmd::kLogOn", bytes([len(PASSWORD)]) + PASSWORD)
    queries = [app_frame(row["value"], b"\x11") for row in LISTS["app-command"] if row["value"] <= C["cmd::kQueryLineMarker"]]
    queries += [app_frame("cmd::kQueryPartyOfNumber", b"25"), app_frame("cmd::kQueryNumberOfParty", b"\xfa")]
    commands = [app_frame("cmd::kRefresh"), app_frame("cmd::kSubscribe", bytes(29 * 4)),
                app_frame("cmd::kEventFilter", b"\x01"), app_frame("cmd::kNoOperation"),
                app_frame("cmd::kDial", b"2020"), app_frame("cmd::kAnswer", b"\x05"), app_frame("cmd::kLock", b"\x14"),
                app_frame("cmd::kSuperviseOn", b"\x14"), app_frame("cmd::kSetMode", b"\x02"),
                app_frame("cmd::kKey", b"\x10"), app_frame("cmd::kReadTable", b"\x00\x00"),
                app_frame("cmd::kLineParty", b"\x01")]
    messages = [
        pbx_message("pbxmsg::kReportIn"),
        pbx_message("pbxmsg::kKeepAlive", bytes(17)),
        pbx_message("pbxmsg::kClock", bytes([24, 12, 18, 9, 30, 0, 5, 1])),
        pbx_message("pbxmsg::kEvents", bytes([0, 0x81, 1, 17, 0x81, 0xEE])),
        pbx_message("pbxmsg::kEvents", bytes([1, 2, 0x82, 20, 0x82, 0xEE, 2, 0x82, 21, 0x82, 0xEE])),
        pbx_message("pbxmsg::kExtensionTable", bytes(range(1, 97)) * 2),
        pbx_message("pbxmsg::kGroupTable", bytes(64)),
        pbx_message("pbxmsg::kConfiguration", bytes(range(60))),
        pbx_message("pbxmsg::kDisplay", b"RAMAL 2020  CHAMANDO    "),
        pbx_message("pbxmsg::kNotice", b"\x05"), pbx_message("pbxmsg::kByteNotice", b"\x01"),
        pbx_message("pbxmsg::kPairNotice", b"\x01\x02"), pbx_message("pbxmsg::kPairState", b"\x01\x02"),
        pbx_message("pbxmsg::kPartyAnswer", b"\x11\x01"), pbx_message("pbxmsg::kPartyNotice", b"\x11\x00"),
        pbx_message("pbxmsg::kText", b"Texto da central"), pbx_message("pbxmsg::kTableAnswer", b"\x00\x01\x02"),
        pbx_message("pbxmsg::kDataAnswer", b"\x01\x02"),
    ]
    return logon, queries, commands, messages


def singles(prefix, kind):
    """A dictionary entry for every code of a list that is no range."""
    return [(f"{prefix}_{row['name'].replace('-', '_')}", bytes([row["value"]])) for row in LISTS[kind]
            if "last" not in row]


def write(out, target, seeds, dictionary):
    d = out / "corpus" / target
    shutil.rmtree(d, ignore_errors=True)
    d.mkdir(parents=True)
    for i, s in enumerate(seeds):
        (d / f"seed-{i:02d}").write_bytes(s)
    write_dict(out, target, dictionary)


def write_dict(out, target, dictionary):
    with open(out / "dict" / f"{target}.dict", "w") as f:
        for name, value in dictionary:
            f.write(f'{name}="' + "".join(f"\\x{b:02x}" for b in value) + '"\n')


def app_reads(frames):
    """dispatcher input: each frame as one read, no pause."""
    out = b""
    for fr in frames:
        fr = fr + bytes((-len(fr) - 1) % 4)  # read sizes run in steps of 4
        out += bytes([0, (len(fr) - 1) // 4]) + fr
    return out


def app_chunks(frames):
    """dispatcher input for long frames: each frame in reads of at most 1021
    bytes (a read is 1 + 4k bytes; the last one padded with zeros, which the
    receiver hunts past), no pause."""
    out = b""
    for fr in frames:
        while fr:
            piece, fr = fr[:1021], fr[1021:]
            piece += bytes((-len(piece) - 1) % 4)
            out += bytes([0, (len(piece) - 1) // 4]) + piece
    return out


def u16(n):
    return bytes([n & 0xFF, n >> 8])


def long_app_frames(logon, queries):
    """Frames at and past the lengths the commands allow, and log-ons whose
    answer is the whole snapshot."""
    data = bytes(range(256)) * 8
    return [
        bytes([3]) + app_chunks([app_frame("cmd::kPartyData", b"\x05" + u16(1505) + data[:1505])]),
        # frame length 2000
        bytes([3]) + app_chunks([app_frame("cmd::kPartyData", b"\x05" + u16(1996) + data[:1996])]),
        bytes([3]) + app_chunks([app_frame("cmd::kWriteTable", b"\x01" + u16(1503) + data[:1503]),
                                 app_frame("cmd::kQueryReserved")]),
        bytes([7]) + app_chunks([app_frame("cmd::kWriteTable", b"\x02" + u16(1503) + data[:1503])]),
        bytes([3]) + app_chunks([app_frame("cmd::kWriteTable", b"\x03" + u16(1504) + data[:1504]),
                                 app_frame("cmd::kQueryReserved")]),
        bytes([3]) + app_chunks([app_frame("cmd::kDial", b"2" * 1999),
                                 bytes([C["link::kAppStart"], 0xD1, 0x07, C["cmd::kDial"]]) + b"1" * 2000,
                                 app_frame("cmd::kQueryOwnExtension")]),
        bytes([2]) + app_chunks([logon, logon] + queries),
        bytes([6]) + app_chunks([logon, app_frame("cmd::kLogOn", b"\x03234"), logon]),
    ]


def long_pbx_messages():
    """Messages of the longest length the link passes on."""
    records = b"".join(bytes([0x80 | (n % 62), 1, 0x81, n % 96, 0x81, C["lead::kListEnd"]]) for n in range(300))
    return [(bytes([C["pbxmsg::kEvents"]]) + records)[:1505],
            bytes([C["pbxmsg::kExtensionTable"]]) + bytes(range(1, 97)) * 2 + bytes(1505 - 193),
            bytes([C["pbxmsg::kTableAnswer"], 0x83]) + bytes(range(96)) * 15 + bytes(1505 - 2 - 1440)]


def szdd_seeds():
    """Files as the medium holds them: compressed by mscompress (the tool the
    medium is made with, not our expander's own counterpart) from contents of
    every size around the compressor's window and well past it, text and
    machine code among them. They depend on the machine (its mscompress, its
    python's code), so --check leaves them out."""
    rng = random.Random(25)
    text = (HERE.parent / "resources" / "text" / "terms_vorn53.txt").read_bytes()
    code = Path(sys.executable).read_bytes()[:196608]  # a real program's code
    contents = [b"", b"a", b"ab", b"abc", b"x" * 15, b"x" * 16, b"x" * 17, b"x" * 18, text[:255],
                text, (text * 4)[:4095], (text * 4)[:4096], (text * 4)[:4097], (text * 4)[:4113],
                (text * 4)[:4114], text * 25, bytes(rng.randrange(256) for _ in range(65536)),
                bytes(70000), code]
    seeds = []
    with tempfile.TemporaryDirectory() as d:
        for i, c in enumerate(contents):
            f = Path(d) / f"file{i}.exe"
            f.write_bytes(c)
            subprocess.run(["mscompress", str(f)], check=True)
            seeds.append((Path(d) / f"file{i}.exe_").read_bytes())
    return seeds


def make(out, with_szdd=True):
    """Writes every corpus and dictionary into `out`."""
    (out / "dict").mkdir(parents=True, exist_ok=True)
    logon, queries, commands, messages = seeds()
    # Every code an application may send: each group's up to its last.
    app_dict = [("start", bytes([C["link::kAppStart"]]))] + [
        (f"cmd_{c:02x}", app_frame(c)) for g in LISTS["app-command-group"] for c in range(g["value"], g["lastCode"] + 1)]
    app_dict += [("logon", logon), ("len2000", b"\xd0\x07"), ("len2001", b"\xd1\x07")]

    frame_seeds = []
    for accept in (0, 1, 2):
        for group in (queries[:3], commands[:4], [logon]):
            data = b"".join(group)
            frame_seeds.append(bytes([accept, len(data) // 8]) + data)
    write(out, "app_frame", frame_seeds, app_dict)

    disp = []
    for mode in (0, 1, 3, 7):
        disp.append(bytes([mode]) + app_reads([logon] + queries[:4]))
        disp.append(bytes([mode]) + app_reads(queries))
        disp.append(bytes([mode]) + app_reads(commands))
    write(out, "dispatcher", disp + long_app_frames(logon, queries), app_dict)

    # The PBX's message types, and the bytes that lead and end event records.
    pbx_dict = [("start", bytes([C["link::kPbxStart"]])), ("ack", bytes([C["link::kAck"]])),
                ("nak", bytes([C["link::kNak"]])), ("len1505", b"\xe1\x05"), ("len1506", b"\xe2\x05"),
                ("own", b"\x11")]
    pbx_dict += [(f"type_{v}", bytes([v])) for row in LISTS["pbx-message"]
                 for v in range(row["value"], row.get("last", row["value"]) + 1)]
    pbx_dict += singles("lead", "record-lead") + singles("end", "list-end")
    rx = []
    for m in messages:
        f = pbx_frame(17, m)
        rx.append(bytes([0, 0, len(f)]) + f)
    rx.append(b"\x01" + b"".join(bytes([0, len(pbx_frame(17, m))]) + pbx_frame(17, m) for m in messages[:6]))
    rx.append(bytes([0, 0, 7]) + bytes([0x7E, 0x05, 0x01, 0x00, 0x12, 0xC6, 0xFB]) + bytes([255, 1, 0xFF]))
    for m in long_pbx_messages():
        f = pbx_frame(17, m)
        rx.append(b"\x00" + b"".join(bytes([0, len(f[i:i + 255])]) + f[i:i + 255] for i in range(0, len(f), 255)))
    write(out, "pbx_receive", rx, pbx_dict)

    msgs = []
    for mode in (0, 2, 6):
        for m in messages:
            msgs.append(bytes([mode, len(m) - 1 & 0xFF, (len(m) - 1) >> 8]) + m + b"\x00")
    msgs.append(b"\x02" + b"".join(bytes([len(m) - 1 & 0xFF, (len(m) - 1) >> 8]) + m + b"\x05" for m in messages))
    for m in long_pbx_messages():
        msgs.append(bytes([2, len(m) - 1 & 0xFF, (len(m) - 1) >> 8]) + m + b"\x00")
    write(out, "pbx_messages", msgs, pbx_dict)

    # The targets whose seeds are kept by hand have their dictionaries made here.
    write_dict(out, "debug_port", [("start", bytes([C["link::kAppStart"]])), ("type_pair", bytes([C["debug::kInjectPair"]])),
                                   ("length_pair", b"\x05\x00")])
    write_dict(out, "locator", [("request", app_frame("cmd::kNoOperation")), ("start", bytes([C["link::kAppStart"]])),
                                ("type", bytes([C["cmd::kNoOperation"]]))])
    # The probe answers a PBX that addresses no party, with acknowledgements.
    write_dict(out, "probe", [("start", bytes([C["link::kPbxStart"]])), ("uninitialized", bytes([C["party::kNoParty"]])),
                              ("ack", bytes([C["link::kAck"]])), ("nak", bytes([C["link::kNak"]])),
                              ("max_length", b"\xe1\x05")])

    ini = ("[TCP/IP]\r\nPorta=2000\r\nLimite Conexões=96\r\nLimite Refresh=10\r\nIndicar Erros=1\r\n"
           "[Ramal]\r\nChave=12345\r\nModo Inicialização=2\r\n[PABX]\r\nAtendedores=1,2,3\r\n"
           "[Tempos]\r\nLimite Retenção=60\r\n[Serial]\r\nPorta=COM1\r\nVelocidade=9600\r\n").encode("cp1252")
    settings = [b"\x00" + ini, b"\x05" + ini.replace(b"\r\n", b"\n"), b"\x0b" + ini.replace(b"\r\n", b"\r"),
                b"\x13\xef\xbb\xbf" + ini.decode("cp1252").encode("utf-8"), b"\x02[tcp/ip]\nporta = 99999999999\n",
                b"\x01[Ramal]\r\nChave=1\r\n[Ramal]\r\nChave=2"]
    sdict = [(n, v.encode("cp1252")) for n, v in [
        ("open", "["), ("close", "]"), ("eq", "="), ("crlf", "\r\n"), ("cr", "\r"), ("lf", "\n"),
        ("tcp", "[TCP/IP]"), ("ramal", "[Ramal]"), ("pabx", "[PABX]"), ("tempos", "[Tempos]"),
        ("serial", "[Serial]"), ("porta", "Porta="), ("chave", "Chave="), ("modo", "Modo Inicialização="),
        ("limite", "Limite Conexões="), ("refresh", "Limite Refresh="), ("atend", "Atendedores="),
        ("neg", "-"), ("big", "2147483648")]] + [("bom", b"\xef\xbb\xbf"), ("utf8_c", "ç".encode())]
    write(out, "settings", settings, sdict)

    if with_szdd:
        # The two hand-made ones come first: plain text, and an SZDD header
        # with its data cut short.
        szdd = [(HERE / "corpus" / "szdd" / f"seed-0{i}").read_bytes() for i in (0, 1)]
        write(out, "szdd", szdd + szdd_seeds(), [("magic", b"SZDD\x88\xf0\x27\x33"), ("method", b"A")])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--vornclient", default=str(HERE.parent / "build" / "bin" / "vornclient"))
    parser.add_argument("--check", action="store_true")
    args = parser.parse_args()
    codes, lists = load_codes(args.vornclient)
    C.update(codes)
    LISTS.update(lists)
    if not args.check:
        make(HERE)
        return 0
    # Only the targets this script makes are compared: the other files of
    # corpus/ and dict/ are not its.
    with tempfile.TemporaryDirectory() as tmp:
        made = Path(tmp)
        make(made, with_szdd=False)
        stale = []
        for p in sorted(made.rglob("*")):
            there = HERE / p.relative_to(made)
            if p.is_file() and (not there.is_file() or there.read_bytes() != p.read_bytes()):
                stale.append(str(p.relative_to(made)))
        # A seed left over in one of the corpora this script makes.
        for d in sorted((made / "corpus").iterdir()):
            for p in sorted((HERE / "corpus" / d.name).iterdir()):
                if not (d / p.name).exists():
                    stale.append(f"corpus/{d.name}/{p.name}")
    for name in stale:
        print(f"fuzz/{name} is not what make_seeds.py writes: run fuzz/make_seeds.py", file=sys.stderr)
    return 1 if stale else 0


if __name__ == "__main__":
    sys.exit(main())
