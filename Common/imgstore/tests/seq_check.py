#!/usr/bin/env python3
"""Independent look at a sequence file: prints the ten header words, then
for the record positions given on the command line the four words of the
frame header found at 40 + k * (imageBytes + 16). Standard library only."""
import struct
import sys

with open(sys.argv[1], 'rb') as f:
    header = struct.unpack('<10i', f.read(40))
    print('header=' + ','.join(str(v) for v in header))
    width, height, bits = header[3], header[4], header[5]
    image_bytes = (width * bits + 7) // 8 * height
    for k in map(int, sys.argv[2:]):
        f.seek(40 + k * (image_bytes + 16))
        words = struct.unpack('<4i', f.read(16))
        print('record%d=%s' % (k, ','.join(str(v) for v in words)))
