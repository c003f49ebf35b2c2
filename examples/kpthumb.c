/* kpthumb: loads an image, resizes it to a given width (keeping its aspect),
 * optionally turns it gray, and saves it in the format of the output's
 * extension.
 *
 *     kpthumb <input> <output> <width> [gray]
 *
 * Shrinking averages over each output pixel's area; growing is bicubic.
 * Exit status: 0 done, 1 a step failed, 2 wrong arguments. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kovela.h"
#include "kp_example_text.h"

static KpImage *thumbnail(const KpImage *src, int32_t width, int gray) {
    const int64_t height64 = ((int64_t)src->h * width + src->w / 2) / src->w;
    const int32_t height = height64 > 0 ? (int32_t)height64 : 1;
    KpImage *sized = kp_CreateImage(width, height, src->cns);
    if (!sized) return NULL;
    kp_Resize(src, sized, width < src->w ? KP_RESIZE_AREA : KP_RESIZE_CUBIC);
    if (!gray || sized->cns == 1) return sized;

    KpImage *gray_image = kp_CreateImage(width, height, 1);
    if (gray_image)
        kp_ConvertColor(sized, gray_image, sized->cns == 4 ? KP_CC_BGRA2GRAY : KP_CC_BGR2GRAY);
    kp_ReleaseImage(&sized);
    return gray_image;
}

int main(int argc, char **argv) {
    if (argc < 4 || argc > 5 || (argc == 5 && strcmp(argv[4], "gray") != 0) || atoi(argv[3]) < 1) {
        fprintf(stderr, "usage: kpthumb <input> <output> <width> [gray]\n");
        return 2;
    }
    char16_t *input = widen(argv[1]);
    char16_t *output = widen(argv[2]);
    int status = 1;
    KpImage *image = input && output ? kp_LoadImage(input) : NULL;
    KpImage *thumb = image && image->w > 0 ? thumbnail(image, atoi(argv[3]), argc == 5) : NULL;
    if (!image) {
        fprintf(stderr, "kpthumb: cannot load %s\n", argv[1]);
    } else if (!thumb) {
        fprintf(stderr, "kpthumb: cannot resize %s\n", argv[1]);
    } else {
        kp_SetDpi(thumb, image->xd, image->yd);
        const int32_t saved = kp_SaveImage(output, thumb);
        if (saved != 0) {
            fprintf(stderr, "kpthumb: cannot save %s (status %d)\n", argv[2], (int)saved);
        } else {
            char16_t line[512];
            if (kp_DumpInfo(thumb, line, 512) >= 0) print_wide(line);
            status = 0;
        }
    }
    kp_ReleaseImage(&thumb);
    kp_ReleaseImage(&image);
    free(input);
    free(output);
    return status;
}
