/* kpconvert: loads an image file, saves it in the format that the output's
 * extension names, and prints the image's dump line.
 *
 *     kpconvert <input> <output>
 *
 * Exit status: 0 done, 1 the input could not be loaded or the output not
 * saved, 2 wrong arguments. */
#include <stdio.h>
#include <stdlib.h>

#include "kovela.h"
#include "kp_example_text.h"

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
