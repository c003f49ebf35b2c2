/* A small host in C: creates, clones, dumps and releases an image and
 * prints the library's version. */
#include <stdio.h>
#include <string.h>

#include "kovela.h"

/* Wide text here is UTF-16; this demo prints only ASCII. */
static void print_wide(const char16_t *text) {
    for (; *text; ++text) putchar(*text < 0x80 ? (int)*text : '?');
}

int main(void) {
    char16_t line[256];

    kp_GetVersion(line, 256);
    print_wide(line);
    putchar('\n');

    KpImage *image = kp_CreateImage(640, 480, 3);
    if (!image) return 1;
    memset(image->data, 0x80, (size_t)image->size);
    kp_SetDpi(image, 300, 300);
    kp_SetJpegQuality(image, 90);

    KpImage *copy = kp_CloneImage(image);
    if (!copy) return 1;

    kp_DumpInfo(image, line, 256);
    print_wide(line);
    kp_DumpInfo(copy, line, 256);
    print_wide(line);

    kp_ReleaseImage(&copy);
    kp_ReleaseImage(&image);
    kp_DumpInfo(image, line, 256);
    print_wide(line);
    return 0;
}
