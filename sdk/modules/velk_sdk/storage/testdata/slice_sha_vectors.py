#!/usr/bin/env python3
"""Writes slice_sha_vectors.txt: the running SHA-1 states a sliced upload
announces for the test pattern, from a SHA-1 written here from scratch so the
vectors do not come from the code they check.

Pattern byte i is (i * 131 + 7) % 251. Each line: size, then for each 1 MiB
slice "offset:length:datasha", the last slice carrying the whole digest."""
import struct

def rol(x, n):
    return ((x << n) | (x >> (32 - n))) & 0xFFFFFFFF

def compress(h, block):
    w = list(struct.unpack('>16I', block))
    for t in range(16, 80):
        w.append(rol(w[t-3] ^ w[t-8] ^ w[t-14] ^ w[t-16], 1))
    a, b, c, d, e = h
    for t in range(80):
        if t < 20: f, k = (b & c) | (~b & d), 0x5A827999
        elif t < 40: f, k = b ^ c ^ d, 0x6ED9EBA1
        elif t < 60: f, k = (b & c) | (b & d) | (c & d), 0x8F1BBCDC
        else: f, k = b ^ c ^ d, 0xCA62C1D6
        a, b, c, d, e = (rol(a, 5) + (f & 0xFFFFFFFF) + e + k + w[t]) & 0xFFFFFFFF, a, rol(b, 30), c, d
    return [(x + y) & 0xFFFFFFFF for x, y in zip(h, (a, b, c, d, e))]

def pattern(n):
    return bytes((i * 131 + 7) % 251 for i in range(n))

def vectors(data, slice_size=1048576):
    h = [0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0]
    out = []
    full = len(data) - len(data) % 64
    for off in range(0, len(data), slice_size):
        end = min(off + slice_size, len(data))
        for b in range(off, min(end, full), 64):
            h = compress(h, data[b:b+64])
        out.append([off, end - off, ''.join(struct.pack('<I', x).hex() for x in h)])
    tail = data[full:] + b'\x80'
    tail += b'\x00' * ((56 - len(tail)) % 64) + struct.pack('>Q', len(data) * 8)
    for b in range(0, len(tail), 64):
        h = compress(h, tail[b:b+64])
    out[-1][2] = ''.join(struct.pack('>I', x).hex() for x in h)
    return out

with open('slice_sha_vectors.txt', 'w') as f:
    for size in (1048576, 2097153):
        v = vectors(pattern(size))
        f.write(str(size) + ' ' + ' '.join('%d:%d:%s' % tuple(s) for s in v) + '\n')
