#!/usr/bin/env python3
"""The speed goals of tovin against libvips, each printed met or not.

Rows (one interleaved run; medians over the rounds; cores pinned with taskset):
  batch    tovin -j 4 with the installed default's settings (three preloaded
           styles) against the vips_thumbnail program as 4 processes of one
           thread each, each framing a quarter of the batch: small photos,
           24, 50 and 100 MP JPEGs and 12 MP PNGs; goal: tovin at least 1.3x
           the pictures per second.
  preload  one picture framed into a style that is not preloaded, with the
           installed default's three preloads against none; goal: at most 1.08x
           the time.
  single   one 250 MP JPEG and one 100 MP PNG, tovin against vipsthumbnail
           (shrink-on-load to the style's size, centre crop, PNG); goals: no
           slower, and peak memory at most 1.5x. The 250 MP JPEG once more
           into the style scaled to 1600 x 1200 (--large-style), against
           vipsthumbnail -s 1600x1200: tovin's memory follows the result,
           whatever the style's size.

The style is the installed Rounded as it is (1200 x 900); the photos are the
sample rocket.jpg upscaled with light grain, as compare.py makes them (PNGs
from the same). scripts/compare.sh --goals builds everything and calls this.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from compare import (available_cpus, image_size, make_huge_photo, median,  # noqa: E402
                     megapixels, run_timed)

STYLE = "Rounded"
NOT_PRELOADED = "Film"  # a bundled style the installed settings do not preload


def make_photo(args, size, path, work):
    """The sample photo upscaled with light grain, as a JPEG at quality 92 or a PNG
    at zlib level 6 (by the path's extension); by libvips beyond 60 MP, which
    ImageMagick's resource policy refuses."""
    if os.path.exists(path):
        return
    source = os.path.join(args.photos, "rocket.jpg")
    if megapixels(size) > 60:
        make_huge_photo(source, size, path, work)
        return
    quality = (["-quality", "92"] if path.endswith(".jpg")
               else ["-define", "png:compression-level=6"])
    subprocess.run([args.convert, source, "-strip", "-filter", "Catrom", "-resize", size + "!",
                    "-attenuate", "0.3", "+noise", "Gaussian"] + quality + [path], check=True)


def module_folder(args, work, name, preloads):
    """A module folder with the bundled styles and a settings file preloading `preloads`."""
    folder = os.path.join(work, name)
    os.makedirs(folder)
    shutil.copy(args.module, os.path.join(folder, "Tovin.so"))
    os.symlink(args.styles, os.path.join(folder, "styles"))
    with open(os.path.join(folder, "Tovin.setting"), "w") as settings:
        settings.write("<Tovin><TovinFolderPath>styles</TovinFolderPath>" +
                       "".join(f"<Preload>{p}</Preload>" for p in preloads) + "</Tovin>\n")
    return os.path.join(folder, "Tovin.so")


def scaled_style_module(args, work, name, size):
    """A module folder whose only style is STYLE scaled to `size` (as compare.py
    scales it), preloaded; with the scaled style's width and height."""
    folder = os.path.join(work, name)
    style = os.path.join(folder, "styles", STYLE)
    os.makedirs(style)
    shutil.copy(args.module, os.path.join(folder, "Tovin.so"))
    for image in ("Base.png", "Wrap.png"):
        subprocess.run([args.convert, os.path.join(args.styles, STYLE, image), "-filter", "Catrom",
                        "-resize", size + "!", "PNG32:" + os.path.join(style, image)], check=True)
    with open(os.path.join(folder, "Tovin.setting"), "w") as settings:
        settings.write(f"<Tovin><TovinFolderPath>styles</TovinFolderPath><Preload>{STYLE}</Preload>"
                       "</Tovin>\n")
    width, height = image_size(os.path.join(style, "Base.png"))
    return os.path.join(folder, "Tovin.so"), width, height


def installed_preloads(args):
    text = open(os.path.join(os.path.dirname(args.module), "Tovin.setting")).read()
    return [part.split("</Preload>")[0] for part in text.split("<Preload>")[1:]]


def tovin(args, module, style, photos, out, jobs):
    return [args.tovin, "frame", "--module", module, "--style", style, "--fill", "-o", out,
            "-j", str(jobs), "--overwrite", "--quiet"] + photos


def vips_processes(args, base, wrap, photos, out, processes):
    """The vips_thumbnail program as `processes` processes of one thread each."""
    shares = [photos[i::processes] for i in range(processes)]
    script = " & ".join(
        " ".join([os.path.join(args.helpers, "vips_frame"), "-j", "1", "-c", "1", "-t", base, wrap,
                  out] + share) for share in shares if share) + " & wait"
    return ["sh", "-c", script]


def timed(argv, cpus, out, env=None):
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    pinned = ["taskset", "-c", ",".join(map(str, cpus))] + argv
    return run_timed(pinned, dict(os.environ, **(env or {})))


def verdict(met):
    return "met" if met else "not met"


def main():
    cpus = available_cpus()
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    for name in ("--tovin", "--module", "--helpers", "--styles", "--photos"):
        parser.add_argument(name, required=True)
    parser.add_argument("--convert", default="/usr/bin/convert")
    parser.add_argument("--batch-jpegs", default="672x448,6000x4000,8660x5773,12247x8165",
                        help="JPEG sizes of the batch rows (about 0.3, 24, 50, 100 MP)")
    parser.add_argument("--batch-pngs", default="4243x2828", help="PNG sizes (about 12 MP)")
    parser.add_argument("--single-jpeg", default="19365x12910", help="about 250 MP")
    parser.add_argument("--single-png", default="12247x8165", help="about 100 MP")
    parser.add_argument("--large-style", default="1600x1200",
                        help="the style's size for the second single 250 MP JPEG row")
    parser.add_argument("--batch", type=int, default=16)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--work", default="")
    args = parser.parse_args()
    if len(cpus) < 4:
        sys.exit("needs 4 cores in the affinity mask")
    four = cpus[:4]
    vips_env = {"VIPS_CONCURRENCY": "1", "OMP_NUM_THREADS": "1"}
    work = args.work or tempfile.mkdtemp(prefix="tovin-goals-")
    try:
        default_module = module_folder(args, work, "default", installed_preloads(args))
        bare_module = module_folder(args, work, "bare", [])
        base = os.path.join(args.styles, STYLE, "Base.png")
        wrap = os.path.join(args.styles, STYLE, "Wrap.png")
        base_w, base_h = image_size(base)
        out = os.path.join(work, "out")
        print(f"# goals: {len(cpus)} cores in the mask, 4 used; style {STYLE} {base_w}x{base_h}; "
              f"preloads of the installed settings: {', '.join(installed_preloads(args)) or 'none'}; "
              f"{args.rounds} rounds, batches of {args.batch}", flush=True)

        # Batch rows.
        batches = []
        for kind, sizes in (("jpg", args.batch_jpegs), ("png", args.batch_pngs)):
            for size in filter(None, sizes.split(",")):
                folder = os.path.join(work, f"batch-{size}-{kind}")
                os.makedirs(folder)
                first = os.path.join(folder, f"000.{kind}")
                make_photo(args, size, first, work)
                photos = [first]
                for i in range(1, args.batch):
                    photos.append(os.path.join(folder, f"{i:03d}.{kind}"))
                    shutil.copy(first, photos[-1])
                batches.append((f"{size} {kind.upper()}", photos))
        for label, photos in batches:
            ours, theirs = [], []
            for _ in range(args.rounds):
                ours.append(timed(tovin(args, default_module, STYLE, photos, out, 4), four, out))
                theirs.append(timed(vips_processes(args, base, wrap, photos, out, 4), four, out,
                                    vips_env))
            rate = len(photos) / median([r[0] for r in ours])
            peer = len(photos) / median([r[0] for r in theirs])
            print(f"batch {label}: tovin -j 4 {rate:.2f}/s, vips_thumbnail program x4 {peer:.2f}/s: "
                  f"{rate / peer:.2f}x (goal >= 1.3x): {verdict(rate / peer >= 1.3)}", flush=True)

        # One picture with three unused preloads against none.
        photo = batches[0][1][0] if batches else None
        if photo:
            loaded, bare = [], []
            for _ in range(max(args.rounds, 5)):
                loaded.append(timed(tovin(args, default_module, NOT_PRELOADED, [photo], out, 1),
                                    four[:1], out)[0])
                bare.append(timed(tovin(args, bare_module, NOT_PRELOADED, [photo], out, 1),
                                  four[:1], out)[0])
            ratio = median(loaded) / median(bare)
            print(f"preload: one {batches[0][0]} picture into {NOT_PRELOADED}, three unused "
                  f"preloads {median(loaded):.3f} s, none {median(bare):.3f} s: {ratio:.2f}x "
                  f"(goal <= 1.08x): {verdict(ratio <= 1.08)}", flush=True)

        # Single huge pictures against vipsthumbnail.
        large_module, large_w, large_h = scaled_style_module(args, work, "large", args.large_style)
        singles = [("jpg", args.single_jpeg, default_module, base_w, base_h, ""),
                   ("png", args.single_png, default_module, base_w, base_h, ""),
                   ("jpg", args.single_jpeg, large_module, large_w, large_h,
                    f" into {large_w}x{large_h}")]
        for kind, size, module, width, height, into in singles:
            if not size:
                continue
            path = os.path.join(work, f"single-{size}.{kind}")
            make_photo(args, size, path, work)
            ours, theirs = [], []
            for _ in range(args.rounds):
                ours.append(timed(tovin(args, module, STYLE, [path], out, 1), four[:1], out))
                theirs.append(timed(["vipsthumbnail", path, "-s", f"{width}x{height}", "--smartcrop",
                                     "centre", "-o", os.path.join(out, "%s.png[compression=1]")],
                                    four[:1], out, vips_env))
            t, v = median([r[0] for r in ours]), median([r[0] for r in theirs])
            m, w = median([r[2] for r in ours]) / 1024, median([r[2] for r in theirs]) / 1024
            print(f"single {size} {kind.upper()}{into}: tovin {t:.2f} s / {m:.0f} MB, vipsthumbnail "
                  f"{v:.2f} s / {w:.0f} MB: time {t / v:.2f}x (goal <= 1x): {verdict(t <= v)}; "
                  f"memory {m / w:.2f}x (goal <= 1.5x): {verdict(m <= 1.5 * w)}", flush=True)
    finally:
        if not args.work:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
