/* kpconvert: loads an image file, saves it in the format that the output's
 * extension names, and prints the image's dump line.
 *
 *     kpconvert <input> <output>
 *
 * Exit status: 0 done, 1 the input could not be loaded or the output not
 * saved, 2 wrong arguments. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kovela.h"

/* UTF-8 to UTF-16; a malformed sequence becomes U+FFFD (and so names no file). */
static char16_t *widen(const char *text) {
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
static void print_wide(const char16_t *text) {
    for (; *text; ++text) putchar(*text < 0x80 ? (int)*text : '?');
}

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: kpconvert <input> <output>\n");
        return 2;
    }
    char16_t *input = widen(argv[1]);
    char16_t *output = widen(argv[2]);
    int status = 1;
    KpImage *image = input && output ? kp_LoadImage(input) : NULL;
    if (!image) {
        fprintf(stderr, "kpconvert: cannot load %s\n", argv[1]);
    } else {
        const int32_t saved = kp_SaveImage(output, image);
        if (saved != 0) {
            fprintf(stderr, "kpconvert: cannot save %s (status %d)\n", argv[2], (int)saved);
        } else {
            char16_t line[512];
            if (kp_DumpInfo(image, line, 512) >= 0) print_wide(line);
            status = 0;
        }
        kp_ReleaseImage(&image);
    }
    free(input);
    free(output);
    return status;
}
