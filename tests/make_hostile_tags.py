#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
# Gives a short audio file tags of many fields and pictures, as a hostile
# source would carry them, all of them valid: a FLAC's Vorbis comment block and
# PICTURE blocks, an MP3's ID3v2.3 tag of TXXX and APIC frames, an M4A's ilst
# of freeform items and a covr of many pictures.
#   make_hostile_tags.py KIND SOURCE OUT FIELDS PICTURES   (KIND: flac, mp3, m4a)
import struct
import sys

# A picture is a few bytes that begin as a PNG does.
PICTURE = b"\x89PNG\r\n\x1a\n" + b"\0" * 16


def flac(data, fields, pictures):
    assert data[:4] == b"fLaC"
    at, kept = 4, []
    while True:
        head = data[at]
        size = int.from_bytes(data[at + 1:at + 4], "big")
        if head & 0x7F not in (4, 6):
            kept.append((head & 0x7F, data[at + 4:at + 4 + size]))
        at += 4 + size
        if head & 0x80:
            break
    vendor = b"hostile"
    comments = b"".join(struct.pack("<I", len(c)) + c for c in (b"F%d=v" % i for i in range(fields)))
    kept.append((4, struct.pack("<I", len(vendor)) + vendor + struct.pack("<I", fields) + comments))
    mime = b"image/png"
    for i in range(pictures):
        desc = b"P%d" % i
        body = struct.pack(">II", 3 if i == 0 else 0, len(mime)) + mime + struct.pack(">I", len(desc)) + desc
        body += struct.pack(">IIIII", 1, 1, 24, 0, len(PICTURE)) + PICTURE
        kept.append((6, body))
    out = b"fLaC"
    for n, (kind, body) in enumerate(kept):
        out += bytes([kind | (0x80 if n == len(kept) - 1 else 0)]) + len(body).to_bytes(3, "big") + body
    return out + data[at:]


def syncsafe(n):
    return bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])


def mp3(data, fields, pictures):
    if data[:3] == b"ID3":
        data = data[10 + ((data[6] << 21) | (data[7] << 14) | (data[8] << 7) | data[9]):]
    frames = b""
    for i in range(fields):
        body = b"\0" + b"D%d\0" % i + b"v"
        frames += b"TXXX" + struct.pack(">IH", len(body), 0) + body
    for i in range(pictures):
        body = b"\0image/png\0" + bytes([3 if i == 0 else 0]) + b"P%d\0" % i + PICTURE
        frames += b"APIC" + struct.pack(">IH", len(body), 0) + body
    return b"ID3\x03\x00\x00" + syncsafe(len(frames)) + frames + data


def box(kind, body):
    return struct.pack(">I", 8 + len(body)) + kind + body


def m4a(data, fields, pictures):
    at, boxes = 0, []
    while at < len(data):
        size = int.from_bytes(data[at:at + 4], "big")
        boxes.append((data[at + 4:at + 8], at, size))
        at += size
    kind, start, size = boxes[-1]
    assert kind == b"moov", "the moov box must come last: its growth moves no chunk"
    items = b"".join(box(b"----", box(b"mean", b"\0\0\0\0com.apple.iTunes") + box(b"name", b"\0\0\0\0F%d" % i) +
                             box(b"data", b"\0\0\0\1\0\0\0\0v")) for i in range(fields))
    if pictures:
        items += box(b"covr", b"".join(box(b"data", b"\0\0\0\x0e\0\0\0\0" + PICTURE) for _ in range(pictures)))
    hdlr = box(b"hdlr", b"\0" * 8 + b"mdirappl" + b"\0" * 9)
    udta = box(b"udta", box(b"meta", b"\0\0\0\0" + hdlr + box(b"ilst", items)))
    body, moov = data[start + 8:start + size], b""
    while body:  # the muxer's own udta gives way to this one
        n = int.from_bytes(body[:4], "big")
        if body[4:8] != b"udta":
            moov += body[:n]
        body = body[n:]
    moov += udta
    return data[:start] + box(b"moov", moov)


kind, source, out, fields, pictures = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
data = open(source, "rb").read()
open(out, "wb").write({"flac": flac, "mp3": mp3, "m4a": m4a}[kind](data, fields, pictures))
