#!/usr/bin/env python3
"""Independent look at a classic TIFF file: prints the first directory's
tags as "tag=value" lines and, for uncompressed files, the strip bytes as
"data=<hex>". Standard library only."""
import struct
import sys

TYPES = {1: ('B', 1), 2: ('c', 1), 3: ('H', 2), 4: ('I', 4), 5: ('II', 8), 16: ('Q', 8)}


def main(path):
    raw = open(path, 'rb').read()
    order = {b'II': '<', b'MM': '>'}[raw[:2]]
    magic, ifd = struct.unpack(order + 'HI', raw[2:8])
    assert magic == 42, 'not a classic TIFF'
    count, = struct.unpack(order + 'H', raw[ifd:ifd + 2])
    tags = {}
    for i in range(count):
        tag, typ, n, value = struct.unpack(order + 'HHI4s', raw[ifd + 2 + 12 * i: ifd + 14 + 12 * i])
        fmt, size = TYPES.get(typ, ('B', 1))
        if typ == 5:
            vals = [struct.unpack(order + 'II', (raw[struct.unpack(order + 'I', value)[0]:][:8]))]
            vals = [a / b if b else 0 for a, b in vals]
        else:
            data = value if n * size <= 4 else raw[struct.unpack(order + 'I', value)[0]:][:n * size]
            vals = list(struct.unpack(order + fmt[0] * n, data[:n * size]))
        tags[tag] = vals
    for tag in sorted(tags):
        if tag not in (273, 279):
            print('%d=%s' % (tag, ','.join(str(v) for v in tags[tag])))
    print('strips=%d' % len(tags[273]))
    if tags.get(259, [1])[0] == 1:
        data = b''.join(raw[o:o + c] for o, c in zip(tags[273], tags[279]))
        print('data=' + data.hex())


main(sys.argv[1])
