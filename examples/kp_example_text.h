/* Text helpers shared by the example hosts: the library's wide text is
 * UTF-16, command lines are UTF-8. */
#ifndef KP_EXAMPLE_TEXT_H
#define KP_EXAMPLE_TEXT_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <uchar.h>

/* UTF-8 to UTF-16; a malformed sequence becomes U+FFFD (and so names no file). */
static inline char16_t *widen(const char *text) {
    const unsigned char *s = (const unsigned char *)text;
    char16_t *out = malloc((strlen(text) + 1) * sizeof *out);
    size_t k = 0;
    if (!out) return NULL;
    while (*s) {
        uint32_t cp = *s++;
        const int extra = cp < 0x80   ? 0
                          : cp < 0xC0 ? -1
                          : cp < 0xE0 ? 1
                          : cp < 0xF0 ? 2
                          : cp < 0xF8 ? 3
                                      : -1;
        if (extra < 0) {
            cp = 0xFFFD;
        } else if (extra > 0) {
            cp &= 0x3Fu >> extra;
            for (int j = 0; j < extra; ++j) {
                if ((*s & 0xC0) != 0x80) {
                    cp = 0xFFFD;
                    break;
                }
                cp = (cp << 6) | (*s++ & 0x3F);
            }
        }
        if (cp >= 0x10000 && cp <= 0x10FFFF) {
            cp -= 0x10000;
            out[k++] = (char16_t)(0xD800 + (cp >> 10));
            out[k++] = (char16_t)(0xDC00 + (cp & 0x3FF));
        } else {
            out[k++] = (char16_t)(cp > 0xFFFF ? 0xFFFD : cp);
        }
    }
    out[k] = 0;
    return out;
}

/* The dump line is ASCII. */
static inline void print_wide(const char16_t *text) {
    for (; *text; ++text) putchar(*text < 0x80 ? (int)*text : '?');
}

#endif
