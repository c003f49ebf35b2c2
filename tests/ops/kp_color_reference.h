// Colour conversions written out plainly from their formulas, one pixel at a
// time, for the tests to hold the library's kernels to.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace kovela::test::color {

inline int Sat(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// floor(1024 * cbrt(i / 255)) in double precision.
inline int CubeRoot1024(int i) {
    return static_cast<int>(std::floor(1024.0 * std::cbrt(i / 255.0)));
}

// round(255 * 4096 / i), 0 for 0.
inline int HsvDiv(int i) { return i == 0 ? 0 : static_cast<int>(std::lround(255.0 * 4096.0 / i)); }

inline int FloorShift(int v, int n) {
    // A floor division by 2^n, written without relying on >> of negatives.
    const int d = 1 << n;
    return v >= 0 ? v / d : -((-v + d - 1) / d);
}

// One conversion of the fixed-point codes and the pure layout codes: s holds
// the source pixel (srcCns bytes), d receives dstCns bytes. Returns false for
// the floating-point codes, which have their own reference.
inline bool ConvertPixel(int code, const uint8_t *s, int srcCns, uint8_t *d, int dstCns) {
    const int bi = (code >= 12 ? code % 2 == 1
                               : code == 2 || code == 3 || code == 4 || code == 7 || code == 11)
                       ? 2
                       : 0;
    auto colour = [&](int B, int G, int R) {
        d[bi] = static_cast<uint8_t>(B);
        d[1] = static_cast<uint8_t>(G);
        d[bi ^ 2] = static_cast<uint8_t>(R);
        if (dstCns == 4) d[3] = 0;
    };
    (void)srcCns;
    const int B = s[bi], G = s[1], R = s[bi ^ 2];
    switch (code) {
        case 0:
        case 2:
        case 1:
        case 3:
        case 4:
            d[0] = static_cast<uint8_t>(B);
            d[1] = static_cast<uint8_t>(G);
            d[2] = static_cast<uint8_t>(R);
            if (dstCns == 4) d[3] = 0;
            return true;
        case 5:
            d[0] = s[2];
            d[1] = s[1];
            d[2] = s[0];
            d[3] = s[3];
            return true;
        case 6:
        case 7:
        case 10:
        case 11:
            d[0] = static_cast<uint8_t>(FloorShift(1872 * B + 9616 * G + 4896 * R + 8192, 14));
            return true;
        case 8:
        case 9:
            d[0] = d[1] = d[2] = s[0];
            if (dstCns == 4) d[3] = 0;
            return true;
        case 12:
        case 13: {
            const int Y = FloorShift(1868 * B + 9616 * G + 4896 * R + 8192, 14);
            d[0] = static_cast<uint8_t>(Y);
            d[1] = static_cast<uint8_t>(Sat(FloorShift((R - Y) * 11682 + 8192, 14) + 128));
            d[2] = static_cast<uint8_t>(Sat(FloorShift((B - Y) * 9241 + 8192, 14) + 128));
            return true;
        }
        case 14:
        case 15: {
            const int Y = s[0], Cr = s[1] - 128, Cb = s[2] - 128;
            colour(Sat(FloorShift(Y * 16384 + 29049 * Cb + 8192, 14)),
                   Sat(FloorShift(Y * 16384 - 5636 * Cb - 11698 * Cr + 8192, 14)),
                   Sat(FloorShift(Y * 16384 + 22987 * Cr + 8192, 14)));
            return true;
        }
        case 16:
        case 17: {
            const int V = std::max({B, G, R}), delta = V - std::min({B, G, R});
            int h;
            if (V == R)
                h = G - B;
            else if (V == G)
                h = 2 * delta + B - R;
            else
                h = 4 * delta + R - G;
            int H = FloorShift(h * HsvDiv(delta) * 15 + 262144, 19);
            if (h < 0) H += 180;
            d[0] = static_cast<uint8_t>(H);
            d[1] = static_cast<uint8_t>(FloorShift(delta * HsvDiv(V), 12));
            d[2] = static_cast<uint8_t>(V);
            return true;
        }
        case 18:
        case 19: {
            const int X = 444 * R + 385 * G + 194 * B, Y = 218 * R + 732 * G + 74 * B,
                      Z = 18 * R + 112 * G + 894 * B;
            auto f = [](int v) {
                const int i = FloorShift(v + 512, 10);
                return v > 2312 ? CubeRoot1024(i) : FloorShift(i * 32020 + 145143, 10);
            };
            const int iY = FloorShift(Y + 512, 10);
            const int L = Y > 2312 ? FloorShift(CubeRoot1024(iY) * 302899 - 42257613, 20)
                                   : FloorShift(iY * 9250 + 512, 10);
            d[0] = static_cast<uint8_t>(Sat(L));
            d[1] = static_cast<uint8_t>(Sat(FloorShift((f(X) - f(Y)) * 500 + 512, 10) + 128));
            d[2] = static_cast<uint8_t>(Sat(FloorShift((f(Y) - f(Z)) * 200 + 512, 10) + 128));
            return true;
        }
        case 32:
        case 33:
            d[0] = static_cast<uint8_t>(FloorShift(422 * R + 366 * G + 185 * B + 512, 10));
            d[1] = static_cast<uint8_t>(FloorShift(218 * R + 732 * G + 74 * B + 512, 10));
            d[2] = static_cast<uint8_t>(Sat(FloorShift(20 * R + 122 * G + 973 * B + 512, 10)));
            return true;
        case 34:
        case 35: {
            const int X = s[0], Y = s[1], Z = s[2];
            colour(Sat(FloorShift(57 * X - 209 * Y + 1083 * Z + 512, 10)),
                   Sat(FloorShift(-993 * X + 1921 * Y + 43 * Z + 512, 10)),
                   Sat(FloorShift(3318 * X - 1574 * Y - 510 * Z + 512, 10)));
            return true;
        }
        case 36:
        case 37: {
            if (B == G && G == R) {
                d[0] = d[1] = d[2] = 0;
                d[3] = static_cast<uint8_t>(255 - R);
                return true;
            }
            const int m = std::max({B, G, R});
            auto ink = [m](int c) {
                const float q = static_cast<float>(m - c) / static_cast<float>(m);
                const float p = q * 255.0f;
                return static_cast<uint8_t>(std::nearbyint(p));
            };
            d[0] = ink(R);
            d[1] = ink(G);
            d[2] = ink(B);
            d[3] = static_cast<uint8_t>(255 - m);
            return true;
        }
        case 38:
        case 39: {
            const int k = s[3];
            auto ceilOf = [k](int v) { return (v * k + 254) / 255; };  // ceil(v k / 255)
            colour(ceilOf(s[2]), ceilOf(s[1]), ceilOf(s[0]));
            return true;
        }
        default:
            if (code >= 40 && code <= 47) {
                d[0] = static_cast<uint8_t>(std::max({s[0], s[1], s[2]}));
                return true;
            }
            return false;
    }
}

}  // namespace kovela::test::color
