#!/usr/bin/env python3
"""Writes the seed corpora (corpus/<target>/) and the dictionaries
(dict/<target>.dict) of the fuzz targets. The seeds are frames as the tests
build them, in each target's input format; run it again after changing
either, and commit what it writes."""
from pathlib import Path
import random
import shutil
import subprocess
import sys
import tempfile

HERE = Path(__file__).resolve().parent
PASSWORD = b"segredo"  # the harness's stored password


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
    return b"\x7e" + body + bytes([fcs & 0xFF, fcs >> 8])


def app_frame(code, payload=b""):
    n = len(payload) + 1
    return bytes([0x55, n & 0xFF, n >> 8, code]) + payload


LOGON = app_frame(0x71, bytes([len(PASSWORD)]) + PASSWORD)
QUERIES = [app_frame(c, b"\x11") for c in range(0x0E)] + [app_frame(0x0A, b"25"), app_frame(0x0B, b"\xfa")]
COMMANDS = [app_frame(0x72), app_frame(0x70, bytes(29 * 4)), app_frame(0x76, b"\x01"), app_frame(0x75),
            app_frame(0x25, b"2020"), app_frame(0x29, b"\x05"), app_frame(0x43, b"\x14"),
            app_frame(0x40, b"\x14"), app_frame(0x26, b"\x02"), app_frame(0x27, b"\x10"),
            app_frame(0x60, b"\x00\x00"), app_frame(0x50, b"\x01")]

# PBX messages: type byte, then data.
MESSAGES = [
    b"\x12",                                  # report in
    bytes([27]) + bytes(17),                  # keepalive
    b"\x05" + bytes([24, 12, 18, 9, 30, 0, 5, 1]),  # clock
    b"\x01" + bytes([0, 0x81, 1, 17, 0x81, 0xEE]),  # event records
    b"\x01" + bytes([1, 2, 0x82, 20, 0x82, 0xEE, 2, 0x82, 21, 0x82, 0xEE]),
    b"\x03" + bytes(range(1, 97)) * 2,        # extension numbers
    b"\x04" + bytes(64),                      # hunt groups
    b"\x07" + bytes(range(60)),               # configuration
    b"\x0d" + b"RAMAL 2020  CHAMANDO    ",    # display
    b"\x00\x05", b"\x0e\x01", b"\x0f\x01\x02", bytes([26, 1, 2]), bytes([101, 17, 1]),
    bytes([106, 17, 0]), b"\x02Texto da central", b"\x09\x00\x01\x02", b"\x0a\x01\x02",
]


def write(target, seeds, dictionary):
    d = HERE / "corpus" / target
    shutil.rmtree(d, ignore_errors=True)
    d.mkdir(parents=True)
    for i, s in enumerate(seeds):
        (d / f"seed-{i:02d}").write_bytes(s)
    with open(HERE / "dict" / f"{target}.dict", "w") as f:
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


def long_app_frames():
    """Frames at and past the lengths the commands allow, and log-ons whose
    answer is the whole snapshot."""
    data = bytes(range(256)) * 8
    return [
        bytes([3]) + app_chunks([app_frame(0x46, b"\x05" + u16(1505) + data[:1505])]),
        bytes([3]) + app_chunks([app_frame(0x46, b"\x05" + u16(1996) + data[:1996])]),  # frame length 2000
        bytes([3]) + app_chunks([app_frame(0x61, b"\x01" + u16(1503) + data[:1503]), app_frame(0x0C)]),
        bytes([7]) + app_chunks([app_frame(0x61, b"\x02" + u16(1503) + data[:1503])]),
        bytes([3]) + app_chunks([app_frame(0x61, b"\x03" + u16(1504) + data[:1504]), app_frame(0x0C)]),
        bytes([3]) + app_chunks([app_frame(0x25, b"2" * 1999), bytes([0x55, 0xD1, 0x07, 0x25]) + b"1" * 2000,
                                 app_frame(0x00)]),
        bytes([2]) + app_chunks([LOGON, LOGON] + QUERIES),
        bytes([6]) + app_chunks([LOGON, app_frame(0x71, b"\x03234"), LOGON]),
    ]


def long_pbx_messages():
    """Messages of the longest length the link passes on."""
    records = b"".join(bytes([0x80 | (n % 62), 1, 0x81, n % 96, 0x81, 0xEE]) for n in range(300))
    return [(b"\x01" + records)[:1505], b"\x03" + bytes(range(1, 97)) * 2 + bytes(1505 - 193),
            b"\x09\x83" + bytes(range(96)) * 15 + bytes(1505 - 2 - 1440)]


def szdd_seeds():
    """Files as the medium holds them: compressed by mscompress (the tool the
    medium is made with, not our expander's own counterpart) from contents of
    every size around the compressor's window and well past it, text and
    machine code among them."""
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


def main():
    (HERE / "dict").mkdir(exist_ok=True)
    app_dict = [("start", b"\x55")] + [(f"cmd_{c:02x}", bytes([0x55, 1, 0, c])) for c in
                                       list(range(0x0E)) + list(range(0x20, 0x2D)) + list(range(0x40, 0x47)) +
                                       list(range(0x50, 0x55)) + list(range(0x60, 0x65)) + list(range(0x70, 0x77))]
    app_dict += [("logon", LOGON), ("len2000", b"\xd0\x07"), ("len2001", b"\xd1\x07")]

    frame_seeds = []
    for accept in (0, 1, 2):
        for group in (QUERIES[:3], COMMANDS[:4], [LOGON]):
            data = b"".join(group)
            frame_seeds.append(bytes([accept, len(data) // 8]) + data)
    write("app_frame", frame_seeds, app_dict)

    disp = []
    for mode in (0, 1, 3, 7):
        disp.append(bytes([mode]) + app_reads([LOGON] + QUERIES[:4]))
        disp.append(bytes([mode]) + app_reads(QUERIES))
        disp.append(bytes([mode]) + app_reads(COMMANDS))
    write("dispatcher", disp + long_app_frames(), app_dict)

    pbx_dict = [("start", b"\x7e"), ("ack", b"\xff"), ("nak", b"\xfe"), ("len1505", b"\xe1\x05"),
                ("len1506", b"\xe2\x05"), ("own", b"\x11")] + [(f"type_{m[0]}", m[:1]) for m in MESSAGES]
    rx = []
    for m in MESSAGES:
        f = pbx_frame(17, m)
        rx.append(bytes([0, 0, len(f)]) + f)
    rx.append(b"\x01" + b"".join(bytes([0, len(pbx_frame(17, m))]) + pbx_frame(17, m) for m in MESSAGES[:6]))
    rx.append(bytes([0, 0, 7]) + bytes([0x7E, 0x05, 0x01, 0x00, 0x12, 0xC6, 0xFB]) + bytes([255, 1, 0xFF]))
    for m in long_pbx_messages():
        f = pbx_frame(17, m)
        rx.append(b"\x00" + b"".join(bytes([0, len(f[i:i + 255])]) + f[i:i + 255] for i in range(0, len(f), 255)))
    write("pbx_receive", rx, pbx_dict)

    msgs = []
    for mode in (0, 2, 6):
        for m in MESSAGES:
            msgs.append(bytes([mode, len(m) - 1 & 0xFF, (len(m) - 1) >> 8]) + m + b"\x00")
    msgs.append(b"\x02" + b"".join(bytes([len(m) - 1 & 0xFF, (len(m) - 1) >> 8]) + m + b"\x05" for m in MESSAGES))
    for m in long_pbx_messages():
        msgs.append(bytes([2, len(m) - 1 & 0xFF, (len(m) - 1) >> 8]) + m + b"\x00")
    write("pbx_messages", msgs, pbx_dict)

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
    write("settings", settings, sdict)

    # The two hand-made ones come first: plain text, and an SZDD header with
    # its data cut short.
    szdd = [(HERE / "corpus" / "szdd" / f"seed-0{i}").read_bytes() for i in (0, 1)]
    write("szdd", szdd + szdd_seeds(), [("magic", b"SZDD\x88\xf0\x27\x33"), ("method", b"A")])


if __name__ == "__main__":
    main()
