# SPDX-License-Identifier: GPL-3.0-or-later
"""What identity_outputs.sh compares: for each output a line of facts that hold
on any processor, and checks of the decoded audio against the source.

Lossless outputs (WAV, FLAC) of sources whose decoding is integer code are
compared as md5 sums of their bytes. FFmpeg's MP3, WMA and Opus decoders are
float code whose last bits follow the vector units, so outputs decoded from
those sources are compared by their headers, their length and their samples
against FFmpeg's own decoding on this machine. Lossy outputs (MP3, WMA, OGG,
Opus) are compared by their container and header fields, tags, lengths and
granule positions, and their decoded audio by its signal-to-noise ratio
against the program's WAV output of the same source.

  identity_outputs.py WORK EXPECTED compare|record
"""
import hashlib
import json
import re
import struct
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import numpy as np

# Sources decoded by integer code, or (Vorbis, AAC) by FFmpeg decoders whose
# output with no vector unit at all is the same as with SSE2 to AVX-512.
EXACT = {'w16s', 'w8m', 'w16m96', 'w51', 'fm', 'as', 'vs', 'am'}
# Least signal-to-noise ratio of a decoded lossy output against its source, in
# dB, per channel (the LFE channel aside: the encoders low-pass it). The least
# measured is about 6 dB above each: MP3 25.6, WMA 37.1, Vorbis 24.7, Opus 20.7.
MIN_SNR = {'MP3': 19.0, 'WMA': 31.0, 'OGG': 18.0, 'OPUS': 14.0}

failures = []


def fail(what):
    failures.append(what)


def md5(data):
    return hashlib.md5(data).hexdigest()


def decode(path, rate, channels, sample='f32le'):
    """Samples, frames by channels, in FFmpeg's channel order, at the rate given."""
    raw = subprocess.run(['ffmpeg', '-v', 'error', '-nostdin', '-i', str(path), '-ar', str(rate), '-ac',
                          str(channels), '-f', sample, '-c:a', 'pcm_' + sample, '-'],
                         capture_output=True, check=True).stdout
    kind = np.float32 if sample == 'f32le' else np.int16
    return np.frombuffer(raw, kind).reshape(-1, channels)


def read_wav(path):
    """The program's WAV output: rate, and its samples as 16-bit, frames by channels."""
    data = path.read_bytes()
    chunks = {cid: (at, size) for cid, at, size in wav_chunks(data)}
    fmt, (at, size) = chunks[b'fmt '][0], chunks[b'data']
    channels, rate = struct.unpack('<HI', data[fmt + 2:fmt + 8])
    bits = struct.unpack('<H', data[fmt + 14:fmt + 16])[0]
    if bits == 8:
        pcm = (np.frombuffer(data, np.uint8, size, at).astype(np.int16) - 128) << 8
    else:
        pcm = np.frombuffer(data, '<i2', size // 2, at)
    return rate, pcm.reshape(-1, channels)


def downmix(pcm):
    """The program's 5.1 to stereo: centre and surrounds at -3 dB, no LFE, normalised."""
    c = 0.5 ** 0.5
    fl, fr, fc, _, bl, br = pcm.T
    return np.stack([fl + c * fc + c * bl, fr + c * fc + c * br], axis=1) / (1 + 2 * c)


def snr(out, ref):
    """Per channel, in dB."""
    err = np.sum((out - ref) ** 2, axis=0)
    return 10 * np.log10(np.sum(ref ** 2, axis=0) / np.maximum(err, 1e-20))


# ---- WAV ----

def wav_chunks(data):
    pos, chunks = 12, []
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack('<I', data[pos + 4:pos + 8])[0]
        chunks.append((cid, pos + 8, size))
        pos += 8 + size + (size & 1)
    return chunks


def wav_facts(path):
    """The bytes around the samples, and how many frames."""
    data = path.read_bytes()
    chunks = {cid: (at, size) for cid, at, size in wav_chunks(data)}
    fmt, (at, size) = chunks[b'fmt '][0], chunks[b'data']
    block = struct.unpack('<H', data[fmt + 12:fmt + 14])[0]
    return 'head=%s frames=%d' % (md5(data[:at] + data[at + size:]), size // block)


# ---- FLAC ----

def flac_blocks(data):
    pos, blocks = 4, []
    while pos + 4 <= len(data):
        kind, size = data[pos] & 0x7f, int.from_bytes(data[pos + 1:pos + 4], 'big')
        blocks.append((kind, data[pos + 4:pos + 4 + size]))
        if data[pos] & 0x80:
            break
        pos += 4 + size
    return blocks


def flac_facts(path, name, work):
    data = path.read_bytes()
    blocks = flac_blocks(data)
    info = blocks[0][1]
    bits = int.from_bytes(info[10:18], 'big')
    rate, ch, bps, total = bits >> 44, ((bits >> 41) & 7) + 1, ((bits >> 36) & 31) + 1, bits & (2 ** 36 - 1)
    wrate, wav = read_wav(work / 'out-WAV' / (name + '.wav'))
    decoded = decode(path, wrate, wav.shape[1], 's16le')
    if info[18:34] != hashlib.md5(decoded.tobytes()).digest():
        fail('FLAC %s: the MD5 of STREAMINFO is not that of its audio' % path.name)
    if not np.array_equal(decoded, wav):
        fail('FLAC %s: the audio is not that of the WAV output' % path.name)
    # Frame sizes and the seek table follow the audio; the rest does not.
    others = b''.join(bytes([k]) + b for k, b in blocks[1:] if k != 3)
    return 'rate=%d channels=%d bits=%d samples=%d blocks=%s meta=%s' % (
        rate, ch, bps, total, ','.join(str(k) for k, _ in blocks), md5(others))


# ---- MP3 ----

MP3_RATES = {3: (44100, 48000, 32000), 2: (22050, 24000, 16000), 0: (11025, 12000, 8000)}
MP3_KBPS = {3: (0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320),
            2: (0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160)}


CRC16 = []
for i in range(256):
    r = i
    for _ in range(8):
        r = (r >> 1) ^ 0xA001 if r & 1 else r >> 1
    CRC16.append(r)


def crc16(data):
    crc = 0
    for b in data:
        crc = (crc >> 8) ^ CRC16[(crc ^ b) & 0xff]
    return crc


def mp3_facts(path):
    data = path.read_bytes()
    pos = 0
    if data[:3] == b'ID3':
        pos = 10 + ((data[6] << 21) | (data[7] << 14) | (data[8] << 7) | data[9])
    id3v2 = data[:pos]
    end = len(data)
    id3v1 = 'none'
    if end >= 128 and data[end - 128:end - 125] == b'TAG':
        id3v1 = md5(data[end - 128:end])
        end -= 128
    frames, kbps, first = [], set(), None
    while pos + 4 <= end:
        h = int.from_bytes(data[pos:pos + 4], 'big')
        if (h >> 21) != 0x7ff:
            fail('MP3 %s: no frame header at byte %d' % (path.name, pos))
            break
        ver, layer, prot = (h >> 19) & 3, (h >> 17) & 3, (h >> 16) & 1
        rate = MP3_RATES[ver][(h >> 10) & 3]
        rate_kbps = MP3_KBPS[3 if ver == 3 else 2][(h >> 12) & 15]
        size = (144 if ver == 3 else 72) * rate_kbps * 1000 // rate + ((h >> 9) & 1)
        if first is None:
            first = (ver, layer, prot, rate, (h >> 6) & 3)
        frames.append((pos, size))
        if len(frames) > 1:
            kbps.add(rate_kbps)
        pos += size
    if pos != end:
        fail('MP3 %s: frames end at %d, the audio at %d' % (path.name, pos, end))
    ver, layer, prot, rate, mode = first
    side = (32 if mode != 3 else 17) if ver == 3 else (17 if mode != 3 else 9)
    at = frames[0][0] + 4 + side
    at += 2 if data[at + 2:at + 6] in (b'Info', b'Xing') else 0
    info, length = 'none', None
    if data[at:at + 4] in (b'Info', b'Xing'):
        flags = struct.unpack('>I', data[at + 4:at + 8])[0]
        count, nbytes = struct.unpack('>II', data[at + 8:at + 16])
        lame = at + 8 + 4 * bool(flags & 1) + 4 * bool(flags & 2) + 100 * bool(flags & 4) + 4 * bool(flags & 8)
        delay = int.from_bytes(data[lame + 21:lame + 24], 'big')
        tag_start = frames[0][0]
        if crc16(data[tag_start:lame + 34]) != struct.unpack('>H', data[lame + 34:lame + 36])[0]:
            fail('MP3 %s: the LAME tag CRC is wrong' % path.name)
        audio = data[frames[1][0]:end]
        if crc16(audio) != struct.unpack('>H', data[lame + 32:lame + 34])[0]:
            fail('MP3 %s: the LAME tag music CRC is wrong' % path.name)
        music = struct.unpack('>I', data[lame + 28:lame + 32])[0]
        if nbytes != end - frames[0][0] or music != nbytes:
            fail('MP3 %s: the Info frame counts %d and %d bytes, the stream has %d' % (
                path.name, nbytes, music, end - frames[0][0]))
        length = (len(frames) - 1) * (1152 if ver == 3 else 576) - (delay >> 12) - (delay & 0xfff)
        info = '%s,frames=%d,delay=%d,padding=%d,encoder=%s' % (
            data[at:at + 4].decode(), count, delay >> 12, delay & 0xfff, data[lame:lame + 9].decode('latin-1').strip())
    # Frames of one bit rate have sizes fixed by it; the sizes of an ABR stream
    # follow the encoder's analysis, and so the processor.
    rates = 'kbps=%d bytes=%d' % (min(kbps), end - frames[0][0]) if len(kbps) == 1 else 'kbps=variable'
    return 'id3v2=%s id3v1=%s version=%d layer=%d crc=%d rate=%d mode=%d %s frames=%d info=%s' % (
        md5(id3v2), id3v1, ver, 4 - layer, 1 - prot, rate, mode, rates, len(frames), info), \
        length, rate, 1 if mode == 3 else 2


# ---- Ogg ----

OGG_CRC = []
for i in range(256):
    r = i << 24
    for _ in range(8):
        r = ((r << 1) ^ 0x04C11DB7) & 0xffffffff if r & 0x80000000 else (r << 1) & 0xffffffff
    OGG_CRC.append(r)


def ogg_crc(page):
    crc = 0
    for b in page:
        crc = ((crc << 8) & 0xffffffff) ^ OGG_CRC[((crc >> 24) ^ b) & 0xff]
    return crc


def ogg_packets(path):
    """Packets, and the last page's granule position; the pages are checked on the way."""
    data = path.read_bytes()
    pos, seq, serial, granule, packets, part = 0, 0, None, -1, [], b''
    last_flags = 0
    while pos < len(data):
        if data[pos:pos + 4] != b'OggS' or pos + 27 > len(data):
            fail('OGG %s: no page at byte %d' % (path.name, pos))
            break
        flags, gran, ser, pseq, crc, nseg = struct.unpack('<BqIIIB', data[pos + 5:pos + 27])
        lacing = data[pos + 27:pos + 27 + nseg]
        size = 27 + nseg + sum(lacing)
        page = bytearray(data[pos:pos + size])
        page[22:26] = b'\0\0\0\0'
        if ogg_crc(page) != crc:
            fail('OGG %s: page %d has a wrong CRC' % (path.name, pseq))
        if pseq != seq or (serial is not None and ser != serial):
            fail('OGG %s: page %d out of sequence or of another stream' % (path.name, pseq))
        if (flags & 2) != (2 if seq == 0 else 0):
            fail('OGG %s: page %d is%s marked as the first' % (path.name, pseq, '' if flags & 2 else ' not'))
        if gran != -1:
            if gran < granule:
                fail('OGG %s: granule position goes back at page %d' % (path.name, pseq))
            granule = gran
        serial, seq, last_flags = ser, seq + 1, flags
        body = pos + 27 + nseg
        for n in lacing:
            part += data[body:body + n]
            body += n
            if n < 255:
                packets.append(part)
                part = b''
        pos += size
    if not last_flags & 4:
        fail('OGG %s: the last page is not marked as the last' % path.name)
    return packets, granule


def vorbis_facts(path):
    packets, granule = ogg_packets(path)
    ident = packets[0]
    ch, rate, bmax, bnom, bmin = struct.unpack('<BIiii', ident[11:28])
    comment = re.sub(rb'\d\d:\d\d:\d\d', b'00:00:00', packets[1])
    return 'channels=%d rate=%d bitrate=%d,%d,%d blocks=%d comments=%s setup=%s samples=%d' % (
        ch, rate, bmax, bnom, bmin, ident[28], md5(comment), md5(packets[2]), granule), granule, rate, ch


def opus_facts(path):
    packets, granule = ogg_packets(path)
    head = packets[0]
    preskip = struct.unpack('<H', head[10:12])[0]
    return 'head=%s tags=%s packets=%d granule=%d' % (head.hex(), md5(packets[1]), len(packets) - 2, granule), \
        granule - preskip, 48000, head[9]


# ---- WMA ----

ASF_DATA = bytes.fromhex('3626b2758e66cf11a6d900aa0062ce6c')


def wma_facts(path):
    data = path.read_bytes()
    hsize = struct.unpack('<Q', data[16:24])[0]
    at = hsize
    if data[at:at + 16] != ASF_DATA:
        fail('WMA %s: no data object behind the header' % path.name)
        return 'header=%s' % md5(data[:hsize])
    dsize, packets = struct.unpack('<QQ', data[at + 16:at + 24] + data[at + 40:at + 48])
    return 'header=%s data=%d packets=%d size=%d' % (md5(data[:hsize]), dsize, packets, len(data))


# ---- decoded audio of lossy outputs ----

def audio_check(target, path, name, work, length, rate):
    """The decoded output, at the source's rate, against the program's WAV output
    of the same source; the length the output states, at its own rate."""
    wrate, ref = read_wav(work / 'out-WAV' / (name + '.wav'))
    ch = ref.shape[1]
    if ch == 6 and target in ('MP3', 'WMA'):
        ch = 2
    ref = ref.astype(np.float64) / 32768
    if ref.shape[1] != ch:
        ref = downmix(ref)
    if length is not None and abs(length - len(ref) * rate / wrate) > 1:
        fail('%s %s: states %d samples at %d Hz, the source has %d at %d Hz' % (
            target, path.name, length, rate, len(ref), wrate))
    out = decode(path, wrate, ch).astype(np.float64)
    # FFmpeg's Vorbis decoder may end early (the program trims it itself), a
    # WMA stream has no length of its own and ends with a part of a block.
    n = min(len(ref), len(out))
    if n < len(ref) - wrate // 10:
        fail('%s %s: %d samples decoded, the source has %d' % (target, path.name, len(out), len(ref)))
    ratios = snr(out[:n], ref[:n])
    if ch == 6:
        ratios = np.delete(ratios, 3)
    if np.min(ratios) < MIN_SNR[target]:
        fail('%s %s: SNR %.1f dB, below %.1f' % (target, path.name, np.min(ratios), MIN_SNR[target]))
    return np.min(ratios)


def facts_of(target, path, work):
    """The line of facts of one output, and for a lossy one the SNR measured."""
    name = path.stem
    if target in ('WAV', 'FLAC'):
        if name in EXACT:
            return 'md5=' + md5(path.read_bytes()), None
        if target == 'FLAC':
            return flac_facts(path, name, work), None
        src = next((work / 'src').glob(name + '.*'))
        rate, own = read_wav(path)
        theirs = decode(src, rate, own.shape[1], 's16le')
        n = min(len(own), len(theirs))
        # The same decoder on the same processor; a rounding step apart at most.
        if len(own) != len(theirs) or np.max(np.abs(own[:n].astype(int) - theirs[:n]), initial=0) > 1:
            fail('WAV %s: the audio is not FFmpeg\'s decoding of the source' % path.name)
        return wav_facts(path), None
    if target == 'MP3':
        facts, length, rate, _ = mp3_facts(path)
    elif target == 'WMA':
        facts, length, rate = wma_facts(path), None, 0
    elif target == 'OGG':
        facts, length, rate, _ = vorbis_facts(path)
    else:
        facts, length, rate, _ = opus_facts(path)
    return facts, audio_check(target, path, name, work, length, rate)


def main():
    work, expected, mode = Path(sys.argv[1]), Path(sys.argv[2]), sys.argv[3]
    lines = (work / 'sums').read_text().splitlines()
    outputs = [(t, p) for t in ('WAV', 'MP3', 'WMA', 'OGG', 'FLAC', 'OPUS')
               for p in sorted((work / ('out-' + t)).glob('*'))]
    with ThreadPoolExecutor(4) as pool:
        results = list(pool.map(lambda o: facts_of(o[0], o[1], work), outputs))
    for (target, path), (facts, ratio) in zip(outputs, results):
        lines.append('%s %s %s' % (target, path.name, facts))
        if ratio is not None:
            print('%s %s SNR %.1f dB' % (target, path.name, ratio), file=sys.stderr)
    result = '\n'.join(lines) + '\n'
    if mode == 'record':
        expected.write_text(result)
        print('recorded %d lines in %s' % (len(lines), expected))
        return 1 if failures else 0
    want = expected.read_text().splitlines()
    for line in sorted(set(want) - set(lines)):
        fail('expected: ' + line)
    for line in sorted(set(lines) - set(want)):
        fail('got:      ' + line)
    return 1 if failures else 0


if __name__ == '__main__':
    status = main()
    for f in failures:
        print('FAIL: ' + f, file=sys.stderr)
    sys.exit(status)
