#!/usr/bin/python3
"""Writes float_expected.txt: for each floating-point code of kp_ConvertColor,
seeded random pixels and the bytes they convert to, computed one binary32
operation at a time with numpy (an emulation independent of the library's
compiler and code). Run with Debian's /usr/bin/python3 (python3-numpy)."""
import os
import random
import struct

import numpy as np

F = np.float32
INV255 = F(1) / F(255)
INV60 = F(1) / F(60)
INV116 = F(1) / F(116)
SECTORS = [[1, 3, 0], [1, 0, 2], [3, 0, 1], [0, 2, 1], [0, 1, 3], [2, 1, 0]]


def to_byte(v):
    r = round(v)  # ties to even
    return 0 if r < 0 else 255 if r > 255 else r


def bits(x):
    return struct.unpack('<I', struct.pack('<f', float(x)))[0]


def from_bits(b):
    return F(struct.unpack('<f', struct.pack('<I', b & 0xFFFFFFFF))[0])


def cube_root(x):
    b = bits(x)
    if b & 0x7FFFFFFF == 0:
        return F(0)
    e = ((b >> 23) & 255) - 127
    q = e - 3 * int(e / 3)
    s = q if q < 0 else q - 3
    f = float(from_bits(((s + 127) << 23) | (b & 0x7FFFFF)))
    num = ((((45.2548339756803 * f + 192.2798368355061) * f + 119.16548242855816) * f
            + 13.432501390862399) * f + 0.16361612265857542)
    den = ((((14.808840932191346 * f + 151.97140510444356) * f + 168.52544141015682) * f
            + 33.99059413502156) * f + 1.0)
    c = bits(F(num / den))
    return from_bits(c + (((e - s) // 3) << 23) + (b & 0x80000000))


def sector_of(h):
    m = h * INV60
    while m < 0:
        m = m + F(6)
    while m >= 6:
        m = m - F(6)
    s = int(np.floor(m))
    return s, m - F(s)


def place(b, g, r, bi):
    out = [0, 0, 0]
    out[bi], out[1], out[bi ^ 2] = b, g, r
    return out


def by_sector(t, s, bi):
    row = SECTORS[s]
    return place(t[row[0]], t[row[1]], t[row[2]], bi)


def hsv_to_bgr(h, s, v, bi):
    if s == 0:
        return [v, v, v]
    k, f = sector_of(h)
    one = F(1)
    return by_sector([v, (one - s) * v, (one - s * f) * v, (one - (one - f) * s) * v], k, bi)


def hls_to_bgr(h, l, s, bi):
    if s == 0:
        return [l, l, l]
    one = F(1)
    p2 = (s + one) * l if l <= F(0.5) else (s + l) - s * l
    p1 = (l + l) - p2
    k, f = sector_of(h)
    return by_sector([p2, p1, (one - f) * (p2 - p1) + p1, (p2 - p1) * f + p1], k, bi)


def lab_to_bgr(l, a, b, bi):
    fy = (l + F(16)) * INV116
    fx = a * F(0.002) + fy
    fz = fy - b * F(0.005)
    y, x, z = (fy * fy) * fy, fx * (fx * fx), fz * (fz * fz)
    return place((x * F(0.052890975) - y * F(0.204043)) + z * F(1.1511515),
                 (y * F(1.875991) - x * F(0.921235)) + z * F(0.04524426),
                 (x * F(3.0799327) - y * F(1.53715)) - z * F(0.542782), bi)


def luv_to_bgr(l, u, v, bi):
    if l >= F(8):
        t = (l + F(16)) * INV116
        y, lk = (t * t) * t, l
    else:
        y, lk = l * F(0.001107052), max(l, F(0.001))
    k = F(1) / (lk * F(13))
    up = k * u + F(0.19793943)
    vp = k * v + F(0.46831095)
    x = ((up * F(2.25)) * y) / vp
    z = (((F(12) - up * F(3)) - vp * F(20)) * y) / (vp * F(4))
    return place((x * F(0.055648) - y * F(0.204043)) + z * F(1.057311),
                 (y * F(1.875991) - x * F(0.969256)) + z * F(0.041556),
                 (x * F(3.240479) - y * F(1.53715)) - z * F(0.498535), bi)


def bgr_to_hls(c, bi):
    b, g, r = c[bi], c[1], c[bi ^ 2]
    vmax, vmin = max(b, g, r), min(b, g, r)
    diff = vmax - vmin
    l = (vmin + vmax) * F(0.5)
    if not diff > F(2.0 ** -23):
        return [F(0), l, F(0)]
    s = diff / (vmax + vmin) if l < F(0.5) else diff / ((F(2) - vmax) - vmin)
    k = F(60) / diff
    if vmax == r:
        h = (g - b) * k
    elif vmax == g:
        h = (b - r) * k + F(120)
    else:
        h = (r - g) * k + F(240)
    if h < 0:
        h = h + F(360)
    return [h, l, s]


def bgr_to_luv(c, bi):
    b, g, r = c[bi], c[1], c[bi ^ 2]
    x = (b * F(0.180423) + g * F(0.35758)) + r * F(0.412453)
    y = (b * F(0.072169) + g * F(0.71516)) + r * F(0.212671)
    z = (g * F(0.119193) + b * F(0.950227)) + r * F(0.019334)
    if x == 0 and y == 0 and z == 0:
        return [F(0)] * 3
    l = cube_root(y) * F(116) - F(16) if y > F(0.008856) else y * F(903.3)
    rd = F(1) / ((y * F(15) + x) + z * F(3))
    return [l, ((x * F(4)) * rd - F(0.19793943)) * (l * F(13)),
            ((y * F(9)) * rd - F(0.46831095)) * (l * F(13))]


SCALES = {
    'to_luv': [F(2.55), F(0), F(255) / F(354), F(34170) / F(354), F(255) / F(256),
               F(35700) / F(256)],
    'to_hls': [F(0.5), F(0), F(255), F(0), F(255), F(0)],
    'from_hsv': [F(2), F(0), INV255, F(0), F(1), F(0)],
    'from_lab': [F(100) / F(255), F(0), F(1), F(-128), F(1), F(-128)],
    'from_luv': [F(100) / F(255), F(0), F(354) / F(255), F(-134), F(256) / F(255), F(-140)],
    'from_hls': [F(2), F(0), INV255, F(0), INV255, F(0)],
}


def to_colour(px, routine, scale, x255, bi):
    f = [F(px[k]) * scale[2 * k] + scale[2 * k + 1] for k in range(3)]
    return [to_byte(float(v) * 255.0 if x255 else float(v)) for v in routine(*f, bi)]


def from_colour(px, routine, scale, bi):
    out = routine([F(px[k]) * INV255 for k in range(3)], bi)
    return [to_byte(float(out[k] * scale[2 * k] + scale[2 * k + 1])) for k in range(3)]


def convert(code, px):
    bi = 2 if code % 2 else 0
    pair = code - code % 2
    if pair == 20:
        return from_colour(px, bgr_to_luv, SCALES['to_luv'], bi)
    if pair == 22:
        return from_colour(px, bgr_to_hls, SCALES['to_hls'], bi)
    if pair == 24:
        return to_colour(px, hsv_to_bgr, SCALES['from_hsv'], False, bi)
    if pair == 26:
        return to_colour(px, lab_to_bgr, SCALES['from_lab'], True, bi)
    if pair == 28:
        return to_colour(px, luv_to_bgr, SCALES['from_luv'], True, bi)
    return to_colour(px, hls_to_bgr, SCALES['from_hls'], True, bi)


def main():
    rng = random.Random(2103)
    lines = []
    for code in range(20, 32):
        for _ in range(1500):
            px = [rng.randrange(256) for _ in range(3)]
            out = convert(code, px)
            lines.append('%d %d %d %d %d %d %d' % (code, *px, *out))
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'float_expected.txt')
    with open(path, 'w') as f:
        f.write('\n'.join(lines) + '\n')


if __name__ == '__main__':
    main()
