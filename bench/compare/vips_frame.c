/* Frames photos into a style with libvips: the same job as `tovin frame --fill`,
 * written the way a libvips user would, as a peer in the speed comparison.
 *
 *   vips_frame [-j N] [-c LEVEL] [-t] BASE.png WRAP.png OUTDIR PHOTO...
 *
 * Per photo: cover-resize with the cubic (Catmull-Rom) kernel to the size tovin
 * computes and centre crop to the base, or with -t vips_thumbnail's cover and
 * centre crop (shrink-on-load: JPEGs decoded at 1/2, 1/4 or 1/8 where that
 * leaves at least twice the size, then its own kernel, lanczos3);
 * multiply the photo's alpha by the base's
 * (dest-in), lay it into the base keeping the base's alpha (atop), lay the wrap
 * over (over), save OUTDIR/<photo name>.png at zlib level LEVEL (default 1;
 * -1 for libvips' own default).
 * -j N runs N photos at once, each pipeline on one vips thread; -j 1 leaves vips
 * its own concurrency (VIPS_CONCURRENCY). */
#include <vips/vips.h>

#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef struct {
    VipsImage *base;
    VipsImage *wrap;
    const char *outDir;
    int compression;
    int thumbnail;
    char **photos;
    int photoCount;
    atomic_int next;
    atomic_int failures;
} Batch;

/* Output name: the photo's file name with its extension replaced by .png. */
static void OutputPath(const char *outDir, const char *photo, char *path, size_t size) {
    const char *name = strrchr(photo, '/');
    name = name ? name + 1 : photo;
    const char *dot = strrchr(name, '.');
    int stem = dot ? (int)(dot - name) : (int)strlen(name);
    snprintf(path, size, "%s/%.*s.png", outDir, stem, name);
}

static int FramePhoto(const Batch *batch, const char *photoPath) {
    VipsObject *scope = VIPS_OBJECT(vips_image_new());
    VipsImage **t = (VipsImage **)vips_object_local_array(scope, 5);
    int wb = batch->base->Xsize, hb = batch->base->Ysize;
    int status = -1;

    if (batch->thumbnail) {
        if (vips_thumbnail(photoPath, &t[2], wb, "height", hb, "crop", VIPS_INTERESTING_CENTRE,
                           "size", VIPS_SIZE_BOTH, NULL))
            goto done;
    } else {
        if (!(t[0] = vips_image_new_from_file(photoPath, "access", VIPS_ACCESS_SEQUENTIAL, NULL)))
            goto done;
        int wp = t[0]->Xsize, hp = t[0]->Ysize;
        /* The cover size, computed as tovin does: one side matches, the other truncates. */
        int w, h;
        if ((long long)wb * hp > (long long)hb * wp) {
            w = wb;
            h = (int)((long long)wb * hp / wp);
        } else {
            w = (int)((long long)hb * wp / hp);
            h = hb;
        }
        /* A quarter pixel more keeps the rounded size at w x h whichever way it rounds. */
        if (vips_resize(t[0], &t[1], (w + 0.25) / wp, "vscale", (h + 0.25) / hp,
                        "kernel", VIPS_KERNEL_CUBIC, "gap", 0.0, NULL))
            goto done;
        int left = (t[1]->Xsize - wb) / 2, top = (t[1]->Ysize - hb) / 2;
        if (vips_extract_area(t[1], &t[2], left, top, wb, hb, NULL)) goto done;
    }
    /* Composite treats a photo without alpha as opaque. */
    if (vips_composite2(t[2], batch->base, &t[3], VIPS_BLEND_MODE_DEST_IN, NULL)) goto done;
    VipsImage *layers[3] = {batch->base, t[3], batch->wrap};
    int modes[2] = {VIPS_BLEND_MODE_ATOP, VIPS_BLEND_MODE_OVER};
    if (vips_composite(layers, &t[4], 3, modes, NULL)) goto done;

    char outPath[4096];
    OutputPath(batch->outDir, photoPath, outPath, sizeof outPath);
    /* All row filters, as libpng chooses by default for FreeImage and tovin, so
     * that the output sizes compare; a negative level keeps libvips' defaults. */
    int saved = batch->compression < 0
                    ? vips_pngsave(t[4], outPath, "strip", TRUE, NULL)
                    : vips_pngsave(t[4], outPath, "compression", batch->compression,
                                   "filter", VIPS_FOREIGN_PNG_FILTER_ALL, "strip", TRUE, NULL);
    if (saved) goto done;
    status = 0;
done:
    if (status) fprintf(stderr, "vips_frame: %s: %s\n", photoPath, vips_error_buffer());
    g_object_unref(scope);
    return status;
}

static void *Worker(void *arg) {
    Batch *batch = arg;
    for (;;) {
        int i = atomic_fetch_add(&batch->next, 1);
        if (i >= batch->photoCount) break;
        if (FramePhoto(batch, batch->photos[i])) atomic_fetch_add(&batch->failures, 1);
    }
    vips_thread_shutdown();
    return NULL;
}

/* Style images are decoded once and kept in memory, like tovin's preloaded styles. */
static VipsImage *LoadStyleImage(const char *path) {
    VipsImage *file = vips_image_new_from_file(path, NULL);
    if (!file) return NULL;
    VipsImage *memory = vips_image_copy_memory(file);
    g_object_unref(file);
    return memory;
}

int main(int argc, char **argv) {
    if (VIPS_INIT(argv[0])) vips_error_exit(NULL);
    int jobs = 1, compression = 1, arg = 1;
    int thumbnail = 0;
    while (arg < argc && argv[arg][0] == '-') {
        if (!strcmp(argv[arg], "-t")) {
            thumbnail = 1;
            arg += 1;
            continue;
        }
        if (arg + 1 >= argc) break;
        if (!strcmp(argv[arg], "-j")) jobs = atoi(argv[arg + 1]);
        else if (!strcmp(argv[arg], "-c")) compression = atoi(argv[arg + 1]);
        else break;
        arg += 2;
    }
    if (argc - arg < 4 || jobs < 1) {
        fprintf(stderr, "usage: vips_frame [-j N] [-c LEVEL] [-t] BASE.png WRAP.png OUTDIR PHOTO...\n");
        return 2;
    }
    /* Photos run side by side; each pipeline then gets one thread, so the
     * machine is not oversubscribed. */
    if (jobs > 1) vips_concurrency_set(1);
    /* Every photo is new: caching operations across photos only costs memory. */
    vips_cache_set_max(0);

    Batch batch = {.outDir = argv[arg + 2], .compression = compression, .thumbnail = thumbnail,
                   .photos = argv + arg + 3, .photoCount = argc - arg - 3};
    batch.base = LoadStyleImage(argv[arg]);
    batch.wrap = LoadStyleImage(argv[arg + 1]);
    if (!batch.base || !batch.wrap) vips_error_exit("cannot load the style");

    if (jobs > batch.photoCount) jobs = batch.photoCount;
    pthread_t threads[256];
    if (jobs > 256) jobs = 256;
    for (int i = 0; i < jobs; i++) pthread_create(&threads[i], NULL, Worker, &batch);
    for (int i = 0; i < jobs; i++) pthread_join(threads[i], NULL);

    g_object_unref(batch.base);
    g_object_unref(batch.wrap);
    vips_shutdown();
    return atomic_load(&batch.failures) ? 1 : 0;
}
