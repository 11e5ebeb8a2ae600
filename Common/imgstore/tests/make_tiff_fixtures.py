#!/usr/bin/env python3
"""Writes TIFF files with independent tools (Pillow, tiffcp, ImageMagick)
into a folder, with the pixel bytes our reader must return for each, and
prints one manifest line per file:
    file expected width height bitsPerSample samplesPerPixel RGBSequence
A missing tool is an error (scripts/install-deps installs them all)."""
import os
import random
import shutil
import subprocess
import sys

out = sys.argv[1]
rng = random.Random(7)


def path(name):
    return os.path.join(out, name)


def save(name, data):
    open(path(name), 'wb').write(data)


def tool(*args):
    if shutil.which(args[0]) is None:
        sys.exit('%s missing: scripts/install-deps installs it' % args[0])
    return subprocess.run(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


manifest = []


def case(name, expected, w, h, bps, spp, seq=1):
    if os.path.exists(path(name)):
        manifest.append('%s %s %d %d %d %d %d' % (name, expected, w, h, bps, spp, seq))


def variants(source, expected, geometry, options):
    for suffix, args in options:
        name = source.replace('.tif', '_%s.tif' % suffix)
        if tool('tiffcp', *args, path(source), path(name)):
            case(name, expected, *geometry)


from PIL import Image  # noqa: E402

# 8-bit grey
w, h = 37, 23
grey = bytes(rng.randrange(256) for _ in range(w * h))
save('grey8.bin', grey)
Image.frombytes('L', (w, h), grey).save(path('grey8.tif'))
case('grey8.tif', 'grey8.bin', w, h, 8, 1)
variants('grey8.tif', 'grey8.bin', (w, h, 8, 1), [
    ('lzw', ['-c', 'lzw']), ('fillorder2', ['-f', 'lsb2msb']), ('strips', ['-r', '5']),
    ('deflate', ['-c', 'zip']), ('packbits', ['-c', 'packbits'])])
# White is zero; what the file means is what Pillow decodes.
if tool('/usr/bin/convert', path('grey8.tif'), '-define', 'quantum:polarity=min-is-white', path('grey8_miniswhite.tif')):
    save('grey8_miniswhite.bin', Image.open(path('grey8_miniswhite.tif')).convert('L').tobytes())
    case('grey8_miniswhite.tif', 'grey8_miniswhite.bin', w, h, 8, 1)

# 16-bit grey, little- and big-endian files
w16, h16 = 19, 7
values = [rng.randrange(65536) for _ in range(w16 * h16)]
le = b''.join(v.to_bytes(2, 'little') for v in values)
save('grey16.bin', le)
Image.frombytes('I;16', (w16, h16), le).save(path('grey16.tif'))
case('grey16.tif', 'grey16.bin', w16, h16, 16, 1)
variants('grey16.tif', 'grey16.bin', (w16, h16, 16, 1), [('bigendian', ['-B'])])

# RGB: red first and blue first, interleaved and planar
wr, hr = 21, 9
rgb = bytes(rng.randrange(256) for _ in range(wr * hr * 3))
bgr = b''.join(rgb[i:i + 3][::-1] for i in range(0, len(rgb), 3))
save('rgb.bin', rgb)
save('bgr.bin', bgr)
planes = bytes(rgb[c::3][i] for c in range(3) for i in range(wr * hr))
save('planes_rgb.bin', planes)
n = wr * hr
save('planes_bgr.bin', planes[2 * n:] + planes[n:2 * n] + planes[:n])
Image.frombytes('RGB', (wr, hr), rgb).save(path('rgb.tif'))
case('rgb.tif', 'rgb.bin', wr, hr, 8, 3, 1)
case('rgb.tif', 'bgr.bin', wr, hr, 8, 3, 0)
if tool('tiffcp', '-p', 'separate', path('rgb.tif'), path('rgb_planar.tif')):
    case('rgb_planar.tif', 'planes_rgb.bin', wr, hr, 8, 3, 1)
    case('rgb_planar.tif', 'planes_bgr.bin', wr, hr, 8, 3, 0)
variants('rgb.tif', 'rgb.bin', (wr, hr, 8, 3, 1), [('lzwpredictor', ['-c', 'lzw:2'])])

# Multi-page: the first image only
if tool('tiffcp', path('grey8.tif'), path('rgb.tif'), path('multipage.tif')):
    case('multipage.tif', 'grey8.bin', w, h, 8, 1)

# One bit, width 13: rows of two bytes, leftmost pixel in bit 0
wb, hb = 13, 5
pixels = [rng.randrange(2) for _ in range(wb * hb)]
packed = bytearray()
for y in range(hb):
    row = pixels[y * wb:(y + 1) * wb]
    for x0 in range(0, wb, 8):
        packed.append(sum(bit << i for i, bit in enumerate(row[x0:x0 + 8])))
save('bw.bin', bytes(packed))
Image.frombytes('L', (wb, hb), bytes(255 * p for p in pixels)).convert('1').save(path('bw.tif'))
case('bw.tif', 'bw.bin', wb, hb, 1, 1)
variants('bw.tif', 'bw.bin', (wb, hb, 1, 1), [('fillorder2', ['-f', 'lsb2msb']), ('g4', ['-c', 'g4'])])
if tool('/usr/bin/convert', path('bw.tif'), '-define', 'quantum:polarity=min-is-white', path('bw_miniswhite.tif')):
    assert Image.open(path('bw_miniswhite.tif')).tobytes() == Image.open(path('bw.tif')).tobytes()
    case('bw_miniswhite.tif', 'bw.bin', wb, hb, 1, 1)

print('\n'.join(manifest))
