"""Captures of the PBX link in Python, written apart from the C++ reader and
writer (capture/pcapng.cpp) so that each checks the other: the few pcapng
blocks our captures use and the link's own packet header (docs/capture.md)."""
import struct
from dataclasses import dataclass, field

LINKTYPE_USER0 = 147
TO_PBX, FROM_PBX, LINK = 0, 1, 2
FRAME, ACK, EVENT, BYTES = 1, 2, 3, 4
KIND_NAMES = {FRAME: "frame", ACK: "ack", EVENT: "event", BYTES: "bytes"}
DIR_NAMES = {TO_PBX: "to-pbx", FROM_PBX: "from-pbx", LINK: "link"}


@dataclass
class Packet:
    time_us: int
    direction: int
    kind: int
    flags: int = 0
    event: int = 0
    data: bytes = b""
    comment: str = ""
    epb_flags: int = None

    def __str__(self):
        return (f"{self.time_us / 1e6:.3f} {DIR_NAMES[self.direction]} {KIND_NAMES[self.kind]}"
                f"{' ev%d' % self.event if self.kind == EVENT else ''}{' fl%d' % self.flags if self.flags else ''}"
                f" {self.data.hex(' ')}{'  # ' + self.comment if self.comment else ''}")


@dataclass
class Capture:
    packets: list = field(default_factory=list)
    application: str = ""


def _options(body, end, endian):
    at = 0
    while at + 4 <= len(body):
        code, length = struct.unpack_from(endian + "HH", body, at)
        if code == 0:
            return
        yield code, body[at + 4:at + 4 + length]
        at += 4 + (length + 3) // 4 * 4


def read(path):
    with open(path, "rb") as f:
        data = f.read()
    cap = Capture()
    at, endian, resol = 0, "<", []
    while at < len(data):
        if data[at:at + 4] == b"\x0a\x0d\x0d\x0a":
            endian = "<" if data[at + 8:at + 12] == b"\x4d\x3c\x2b\x1a" else ">"
            resol = []
        btype, blen = struct.unpack_from(endian + "II", data, at)
        body = data[at + 8:at + blen - 4]
        if btype == 0x0A0D0D0A:
            for code, value in _options(body[16:], None, endian):
                if code == 4:
                    cap.application = value.decode()
        elif btype == 1:
            linktype = struct.unpack_from(endian + "H", body, 0)[0]
            tps = 10 ** 6
            for code, value in _options(body[8:], None, endian):
                if code == 9:
                    tps = (2 if value[0] & 0x80 else 10) ** (value[0] & 0x7F)
            resol.append((linktype, tps))
        elif btype == 6:
            iface, hi, lo, caplen, _ = struct.unpack_from(endian + "IIIII", body, 0)
            linktype, tps = resol[iface]
            raw = body[20:20 + caplen]
            if linktype == LINKTYPE_USER0:
                version, hlen, direction, kind, flags, event = raw[:6]
                assert version == 1, version
                p = Packet(((hi << 32) | lo) * 10 ** 6 // tps, direction, kind, flags, event, bytes(raw[hlen:]))
                for code, value in _options(body[20 + (caplen + 3) // 4 * 4:], None, endian):
                    if code == 1:
                        p.comment = value.decode("utf-8", "replace")
                    if code == 2:
                        p.epb_flags = struct.unpack(endian + "I", value)[0]
                cap.packets.append(p)
        at += blen
    return cap


def _option(code, value):
    pad = (4 - len(value) % 4) % 4
    return struct.pack("<HH", code, len(value)) + value + b"\0" * pad


def _block(btype, body):
    return struct.pack("<II", btype, len(body) + 12) + body + struct.pack("<I", len(body) + 12)


def write(path, cap):
    out = _block(0x0A0D0D0A, struct.pack("<IHHq", 0x1A2B3C4D, 1, 0, -1)
                 + (_option(4, cap.application.encode()) if cap.application else b"") + b"\0" * 4)
    out += _block(1, struct.pack("<HHI", LINKTYPE_USER0, 0, 0) + _option(9, b"\x06") + b"\0" * 4)
    for p in cap.packets:
        raw = bytes([1, 8, p.direction, p.kind, p.flags, p.event, 0, 0]) + p.data
        opts = _option(1, p.comment.encode()) if p.comment else b""
        if p.direction != LINK:
            opts += _option(2, struct.pack("<I", 1 if p.direction == FROM_PBX else 2))
        body = struct.pack("<IIIII", 0, p.time_us >> 32, p.time_us & 0xFFFFFFFF, len(raw), len(raw))
        body += raw + b"\0" * ((4 - len(raw) % 4) % 4) + (opts + b"\0" * 4 if opts else b"")
        out += _block(6, body)
    with open(path, "wb") as f:
        f.write(out)


def fcs16(data):
    """CRC-16/X-25, the link's frame check sequence."""
    crc = 0xFFFF
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0x8408 if crc & 1 else crc >> 1
    return crc ^ 0xFFFF


def server_frame(seq, data):
    """A frame towards the PBX as the server writes it."""
    body = struct.pack("<H", len(data) + 1) + bytes([seq]) + bytes(data)
    fcs = fcs16(body)
    return b"\x7e" + body + struct.pack("<H", fcs)
