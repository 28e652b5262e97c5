#!/usr/bin/env python3
"""Frames the same JPEG photos into the same style with tovin and its peers, at
several picture sizes and worker counts, and compares throughput, CPU time,
memory and output pixels.

Contenders: tovin (shrink-on-load), tovin --exact (every pixel decoded: the
reference every output is compared with), a plain FreeImage program, a libvips
program decoding every pixel, a libvips program with vips_thumbnail
(shrink-on-load), ImageMagick with and without its JPEG size hint, and the vips
command line. scripts/compare.sh builds everything and calls this; run it with
--help for the knobs.

Method: the photos are made by upscaling the bundled rocket.jpg with light
grain (so they decode like a camera's) to each size, without metadata; a batch
is that many copies. Every tool does the same job: cover-resize, centre crop,
the photo's alpha multiplied by the base's, laid into the base, the wrap laid
over, PNG at the same zlib level. A row "-j N" runs the tool on N cores of this
process's affinity mask (taskset): tovin and the programs with N workers,
ImageMagick and the vips command line as N single-threaded processes (xargs -P),
libvips with one thread per pipeline (VIPS_CONCURRENCY=1), ImageMagick with
MAGICK_THREAD_LIMIT=1. Runs are interleaved (A B C A B C ...) round after
round; figures are medians over the rounds. Peak memory is GNU time's maximum
resident set size of the largest process.
"""

import argparse
import os
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field


@dataclass
class Tool:
    key: str
    label: str
    # (photos, output dir, jobs) -> argv
    command: object
    env: dict = field(default_factory=dict)


@dataclass
class Result:
    seconds: list = field(default_factory=list)
    cpu_seconds: list = field(default_factory=list)
    peak_kb: list = field(default_factory=list)

    def add(self, measured):
        seconds, cpu_seconds, peak_kb = measured
        self.seconds.append(seconds)
        self.cpu_seconds.append(cpu_seconds)
        self.peak_kb.append(peak_kb)


def available_cpus():
    """The cores this process may run on, in order (its affinity mask)."""
    return sorted(os.sched_getaffinity(0))


def run_timed(argv, env, stdin_text=None):
    """Runs argv under GNU time; returns (wall seconds, CPU seconds of the process
    and its children, peak RSS of the largest of them in kB)."""
    with tempfile.NamedTemporaryFile("r", suffix=".time") as report:
        start = time.perf_counter()
        done = subprocess.run(["/usr/bin/time", "-f", "%M %U %S", "-o", report.name] + argv,
                              env=env, input=stdin_text, text=True,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        seconds = time.perf_counter() - start
        lines = [line for line in report.read().splitlines() if line.strip()]
    if done.returncode != 0:
        sys.exit(f"failed ({done.returncode}): {' '.join(argv[:12])} ...\n{done.stderr[-2000:]}")
    peak_kb, user, system = lines[-1].split()
    return seconds, float(user) + float(system), int(peak_kb)


def image_size(path):
    out = subprocess.run(["vipsheader", path], capture_output=True, text=True, check=True).stdout
    width, height = out.split(": ", 1)[1].split(" ", 1)[0].split("x")
    return int(width), int(height)


def megapixels(size):
    width, height = (int(n) for n in size.split("x"))
    return width * height / 1e6


def prepare_style(args, work):
    """A private module folder: a copy of Tovin.so with a settings file that
    preloads the style, scaled to --style-size if asked. The other tools read
    the same two images."""
    module_dir = os.path.join(work, "module")
    style_dir = os.path.join(module_dir, "styles", args.style)
    os.makedirs(style_dir)
    shutil.copy(args.module, os.path.join(module_dir, "Tovin.so"))
    source = os.path.join(args.styles, args.style)
    for name in ("Base.png", "Wrap.png"):
        target = os.path.join(style_dir, name)
        if args.style_size:
            subprocess.run([args.convert, os.path.join(source, name), "-filter", "Catrom",
                            "-resize", args.style_size + "!", "PNG32:" + target], check=True)
        else:
            shutil.copy(os.path.join(source, name), target)
    with open(os.path.join(module_dir, "Tovin.setting"), "w") as settings:
        settings.write("<Tovin><TovinFolderPath>styles</TovinFolderPath>"
                       f"<Preload>{args.style}</Preload></Tovin>\n")
    return (os.path.join(module_dir, "Tovin.so"), os.path.join(style_dir, "Base.png"),
            os.path.join(style_dir, "Wrap.png"))


def make_huge_photo(source, size, photo, work):
    """The sample photo upscaled with light grain by libvips, which streams:
    ImageMagick's resource policy refuses pictures this large."""
    width, height = size.split("x")
    scratch = os.path.join(work, "scratch")
    os.makedirs(scratch, exist_ok=True)
    upscaled, noise, grainy = (os.path.join(scratch, n + ".v") for n in ("up", "noise", "grainy"))
    for argv in (["vips", "thumbnail", source, upscaled, width, "--height", height, "--size", "force"],
                 ["vips", "gaussnoise", noise, width, height, "--sigma", "8", "--mean", "0"],
                 ["vips", "add", upscaled, noise, grainy],
                 ["vips", "cast", grainy, upscaled, "uchar"],
                 ["vips", "copy", upscaled,
                  photo + ("[Q=92,strip]" if photo.endswith(".jpg") else "[compression=6,strip]")]):
        subprocess.run(argv, check=True)
    shutil.rmtree(scratch)


def prepare_photos(args, work, sizes):
    """One photo of each size, made from the sample photo, and a batch of copies."""
    source = os.path.join(args.photos, "rocket.jpg")
    batches = {}
    for size in sizes:
        folder = os.path.join(work, "photos-" + size)
        os.makedirs(folder)
        extension = args.photo_format
        photo = os.path.join(folder, "photo." + extension)
        # Light grain makes the JPEG as big and as slow to decode as a camera's (about
        # 10 MB at 24 MP); a smooth upscale would compress to a fifth of that.
        # PNGs at zlib level 6, as most programs write them.
        if megapixels(size) > 60:
            make_huge_photo(source, size, photo, work)
        else:
            quality = ["-quality", "92"] if extension == "jpg" else ["-define", "png:compression-level=6"]
            subprocess.run([args.convert, source, "-strip", "-filter", "Catrom", "-resize", size + "!",
                            "-attenuate", "0.3", "+noise", "Gaussian"] + quality + [photo],
                           check=True)
        batch = []
        for i in range(args.batch):
            copy = os.path.join(folder, f"{i:03d}.{extension}")
            shutil.copy(photo, copy)
            batch.append(copy)
        os.remove(photo)
        batches[size] = batch
    return batches


def make_tools(args, module, base, wrap):
    here = os.path.dirname(os.path.abspath(__file__))
    level = "default" if args.png_level == "default" else str(int(args.png_level))
    numeric = "-1" if level == "default" else level
    base_w, base_h = image_size(base)
    base_size = f"{base_w}x{base_h}"
    # Twice the base, as ImageMagick's documentation advises for its size hint;
    # tovin and vips_thumbnail leave the same factor.
    hint = f"{2 * base_w}x{2 * base_h}"
    one_thread = {"VIPS_CONCURRENCY": "1", "MAGICK_THREAD_LIMIT": "1", "OMP_NUM_THREADS": "1"}

    def tovin(extra):
        return lambda photos, out, jobs: (
            [args.tovin, "frame", "--module", module, "--style", args.style, "--fill", "-o", out,
             "--format", "png", "--png-compression", level, "-j", str(jobs), "--overwrite",
             "--quiet"] + extra + shlex.split(args.tovin_options) + photos)

    def program(binary, extra=()):
        return lambda photos, out, jobs: ([binary, "-j", str(jobs), "-c", numeric] + list(extra) +
                                          [base, wrap, out] + photos)

    def per_process(script_argv):
        # One process per photo, jobs of them at once.
        def command(photos, out, jobs):
            return ["xargs", "-0", "-n", "1", "-P", str(jobs)] + script_argv(out)
        return command

    im = os.path.join(here, "im_frame.sh")
    vips_frame = os.path.join(args.helpers, "vips_frame")
    tools = [
        Tool("tovin", "tovin", tovin([])),
        Tool("tovin_exact", "tovin --exact", tovin(["--exact"])),
        Tool("freeimage", "FreeImage program", program(os.path.join(args.helpers, "freeimage_frame"))),
        Tool("vips_program", "libvips program", program(vips_frame), one_thread),
        Tool("vips_thumbnail", "libvips vips_thumbnail program", program(vips_frame, ["-t"]),
             one_thread),
        Tool("magick", "ImageMagick", per_process(
            lambda out: [im, args.convert, base, wrap, base_size, out, level, "none"]), one_thread),
        Tool("magick_hint", "ImageMagick, size hint", per_process(
            lambda out: [im, args.convert, base, wrap, base_size, out, level, hint]), one_thread),
        Tool("vips_cli", "vips command line", per_process(
            lambda out: [os.path.join(here, "vips_cli_frame.sh"), base, wrap, base_size, out, level]),
            one_thread),
    ]
    wanted = (["tovin", "tovin_exact"] + args.tools.split(",")) if args.tools else [t.key for t in tools]
    return [t for t in tools if t.key in wanted]


def run_tool(tool, photos, out, jobs, cpus):
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    argv = ["taskset", "-c", ",".join(str(c) for c in cpus[:jobs])] + tool.command(photos, out, jobs)
    env = dict(os.environ, **tool.env)
    stdin_text = None
    if "xargs" in argv[:4]:
        stdin_text = "".join(p + "\0" for p in photos)
    return run_timed(argv, env, stdin_text)


def median(values):
    return statistics.median(values) if values else float("nan")


def parse_jobs(text, cpus):
    jobs = []
    for word in text.split(","):
        n = len(cpus) if word == "all" else int(word)
        if 1 <= n <= len(cpus) and n not in jobs:
            jobs.append(n)
    return jobs


def main():
    cpus = available_cpus()
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--tovin", required=True)
    parser.add_argument("--module", required=True, help="Tovin.so to copy")
    parser.add_argument("--helpers", required=True, help="folder of freeimage_frame and vips_frame")
    parser.add_argument("--styles", required=True)
    parser.add_argument("--photos", required=True, help="folder holding rocket.jpg")
    parser.add_argument("--convert", default="/usr/bin/convert")
    parser.add_argument("--style", default="Rounded")
    parser.add_argument("--style-size", default="1600x1200",
                        help="scale the style's images to this size; empty keeps them as they are")
    parser.add_argument("--sizes", default="672x448,1732x1155,4243x2828,6000x4000,8660x5773",
                        help="photo sizes (about 0.3, 2, 12, 24 and 50 MP)")
    parser.add_argument("--jobs", default="1,2,4,all",
                        help=f"worker counts; 'all' is every core of the affinity mask ({len(cpus)})")
    parser.add_argument("--photo-format", default="jpg", choices=["jpg", "png"],
                        help="the photos' format (JPEG by default)")
    parser.add_argument("--batch", type=int, default=16, help="photos in a batch")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--png-level", default="1",
                        help="zlib level for every tool (tovin's default is 1), or 'default' "
                             "for each tool's own default")
    parser.add_argument("--tovin-options", default="", help="more options for tovin frame")
    parser.add_argument("--tools", default="", help="comma-separated subset of the peers: freeimage,"
                        "vips_program,vips_thumbnail,magick,magick_hint,vips_cli (tovin and tovin "
                        "--exact always run)")
    parser.add_argument("--work", default="", help="working folder (default: a temporary one)")
    args = parser.parse_args()

    sizes = args.sizes.split(",")
    jobs = parse_jobs(args.jobs, cpus)
    work = args.work or tempfile.mkdtemp(prefix="tovin-compare-")
    if args.work:
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
    try:
        module, base, wrap = prepare_style(args, work)
        batches = prepare_photos(args, work, sizes)
        tools = make_tools(args, module, base, wrap)
        report(args, work, tools, sizes, jobs, cpus, batches, base)
    finally:
        if not args.work:
            shutil.rmtree(work, ignore_errors=True)


def report(args, work, tools, sizes, jobs, cpus, batches, base):
    out_root = os.path.join(work, "out")
    results = {(t.key, s, j): Result() for t in tools for s in sizes for j in jobs}
    print(f"# {len(cpus)} cores in the affinity mask ({os.cpu_count()} in the machine), "
          f"{cpu_model()}; style {args.style} {'%dx%d' % image_size(base)}; PNG level "
          f"{args.png_level}; {args.rounds} rounds, batches of {args.batch}; jobs "
          f"{', '.join(map(str, jobs))}", flush=True)
    print(f"load average before the runs: {os.getloadavg()[0]:.1f}", flush=True)

    # A warm-up pass (not counted) brings binaries and photos into the page cache.
    for tool in tools:
        run_tool(tool, batches[sizes[0]][:1], os.path.join(out_root, tool.key), 1, cpus)

    for round_number in range(1, args.rounds + 1):
        for size in sizes:
            for n in jobs:
                for tool in tools:
                    out = os.path.join(out_root, tool.key)
                    results[tool.key, size, n].add(run_tool(tool, batches[size], out, n, cpus))
                    produced = len([f for f in os.listdir(out) if f.endswith(".png")])
                    if produced != args.batch:
                        sys.exit(f"{tool.label} wrote {produced} of {args.batch} pictures")
                    if round_number == 1 and n == jobs[0]:
                        target = os.path.join(work, "first", tool.key)
                        os.makedirs(target, exist_ok=True)
                        shutil.copy(os.path.join(out, "000.png"), os.path.join(target, size + ".png"))
            print(f"round {round_number} of {args.rounds}: {size} done "
                  f"(load average {os.getloadavg()[0]:.1f})", flush=True)

    print(f"load average after the runs: {os.getloadavg()[0]:.1f}")
    differences = compare_outputs(args, work, tools, sizes)
    print_details(args, tools, sizes, jobs, results, differences)
    print_markdown(args, tools, sizes, jobs, cpus, results, differences, base)


def compare_outputs(args, work, tools, sizes):
    """Mean and largest absolute difference of each tool's output from tovin --exact's."""
    diff = os.path.join(args.helpers, "freeimage_frame")
    differences = {}
    for tool in tools:
        if tool.key == "tovin_exact":
            continue
        for size in sizes:
            reference = os.path.join(work, "first", "tovin_exact", size + ".png")
            other = os.path.join(work, "first", tool.key, size + ".png")
            out = subprocess.run([diff, "--diff", reference, other], capture_output=True, text=True)
            words = out.stdout.split()
            if out.returncode != 0 or len(words) != 2:
                sys.exit(f"{tool.label}: output at {size} does not match tovin's in size: "
                         f"{out.stdout.strip()} {out.stderr.strip()}")
            differences[tool.key, size] = (float(words[0]), int(words[1]))
    return differences


def cpu_model():
    try:
        with open("/proc/cpuinfo") as info:
            for line in info:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return "unknown CPU"


def rate(args, result):
    return args.batch / median(result.seconds)


def cpu_per_picture(args, result):
    return median(result.cpu_seconds) / args.batch


def peak_mb(result):
    return median(result.peak_kb) / 1024


def print_details(args, tools, sizes, jobs, results, differences):
    print()
    print(f"Batches of {args.batch}: pictures per second (tovin's over the tool's), CPU seconds "
          "per picture, cores used (CPU time over wall time), peak RSS of the largest process, "
          "difference from tovin --exact (mean, max on 0-255)")
    for size in sizes:
        for n in jobs:
            print(f"  {size} ({megapixels(size):.1f} MP), -j {n}")
            reference = rate(args, results["tovin", size, n])
            for tool in tools:
                result = results[tool.key, size, n]
                diff = differences.get((tool.key, size))
                diff_text = f"  diff {diff[0]:.2f}, max {diff[1]}" if diff else ""
                print(f"    {tool.label:32s} {rate(args, result):7.2f}/s  tovin x{reference / rate(args, result):5.2f}"
                      f"  {cpu_per_picture(args, result):6.3f} s CPU"
                      f"  {median(result.cpu_seconds) / median(result.seconds):4.2f} cores"
                      f"  {peak_mb(result):7.1f} MB{diff_text}")


def linear_fit(points):
    """Least squares a + b x over (x, y) points."""
    n = len(points)
    mean_x = sum(x for x, _ in points) / n
    mean_y = sum(y for _, y in points) / n
    sxx = sum((x - mean_x) ** 2 for x, _ in points)
    b = sum((x - mean_x) * (y - mean_y) for x, y in points) / sxx if sxx else 0.0
    return mean_y - b * mean_x, b


def print_markdown(args, tools, sizes, jobs, cpus, results, differences, base):
    most = jobs[-1]
    label = {t.key: t.label for t in tools}
    keys = [t.key for t in tools]

    print()
    print(f"Markdown ({len(cpus)} cores, {cpu_model()}; style {args.style} at "
          f"{'%dx%d' % image_size(base)}, PNG zlib level {args.png_level}; batches of {args.batch}, "
          f"medians of {args.rounds} interleaved rounds; load average at the end "
          f"{os.getloadavg()[0]:.1f}). Pictures per second on {most} cores; in brackets, how many "
          "times tovin is ahead:")
    print()
    print("| picture | " + " | ".join(label[k] for k in keys) + " |")
    print("|---|" + "---:|" * len(keys))
    for size in sizes:
        reference = rate(args, results["tovin", size, most])
        cells = []
        for k in keys:
            value = rate(args, results[k, size, most])
            cells.append(f"{value:.1f}" if k == "tovin" else f"{value:.1f} ({reference / value:.2f}×)")
        print(f"| {size} ({megapixels(size):.1f} MP) | " + " | ".join(cells) + " |")

    print()
    print("CPU seconds per picture at -j 1, and peak memory (MB) at -j "
          f"{4 if 4 in jobs else most}:")
    print()
    mem_jobs = 4 if 4 in jobs else most
    print("| picture | " + " | ".join(label[k] for k in keys) + " |")
    print("|---|" + "---:|" * len(keys))
    for size in sizes:
        cells = [f"{cpu_per_picture(args, results[k, size, jobs[0]]):.3f} s / "
                 f"{peak_mb(results[k, size, mem_jobs]):.0f} MB" for k in keys]
        print(f"| {size} | " + " | ".join(cells) + " |")

    print()
    print("Mean (max) difference from tovin --exact, 0–255:")
    print()
    others = [k for k in keys if k != "tovin_exact"]
    print("| picture | " + " | ".join(label[k] for k in others) + " |")
    print("|---|" + "---:|" * len(others))
    for size in sizes:
        print(f"| {size} | " + " | ".join(f"{differences[k, size][0]:.2f} ({differences[k, size][1]})"
                                         for k in others) + " |")

    for key in [k for k in ("tovin", "tovin_exact", "vips_thumbnail") if k in keys]:
        print()
        print(f"How {label[key]}'s cost grows: pictures/s, CPU s per picture, peak MB")
        print()
        print("| picture | " + " | ".join(f"-j {n}" for n in jobs) + " |")
        print("|---|" + "---:|" * len(jobs))
        for size in sizes:
            cells = [f"{rate(args, results[key, size, n]):.1f}/s, "
                     f"{cpu_per_picture(args, results[key, size, n]):.3f} s, "
                     f"{peak_mb(results[key, size, n]):.0f} MB" for n in jobs]
            print(f"| {size} | " + " | ".join(cells) + " |")
        a, b = linear_fit([(megapixels(s), cpu_per_picture(args, results[key, s, jobs[0]]))
                           for s in sizes])
        print()
        print(f"{label[key]}: CPU per picture at -j {jobs[0]} ≈ {1000 * a:.0f} ms + "
              f"{1000 * b:.1f} ms per MP", end="")
        if len(jobs) > 1:
            per_worker = ", ".join(
                f"{s}: {(peak_mb(results[key, s, most]) - peak_mb(results[key, s, jobs[0]])) / (most - jobs[0]):.0f}"
                for s in sizes)
            print(f"; memory per added worker (MB): {per_worker}")
        else:
            print()

    print()
    print(f"Goals (throughput on {most} cores; in brackets the same ratio in CPU time per "
          "picture at -j 1, the steadier figure on a busy machine):")
    for size in sizes:
        tovin_rate = rate(args, results["tovin", size, most])
        tovin_cpu = cpu_per_picture(args, results["tovin", size, jobs[0]])
        for key, goal in (("vips_thumbnail", 1.3), ("magick_hint", 3.0)):
            if key in keys:
                ratio = tovin_rate / rate(args, results[key, size, most])
                cpu_ratio = cpu_per_picture(args, results[key, size, jobs[0]]) / tovin_cpu
                print(f"  {size}: tovin {ratio:.2f}× ({cpu_ratio:.2f}×) {label[key]} (goal ≥ {goal}×): "
                      f"{'met' if ratio >= goal else 'not met'}")
    if "vips_thumbnail" in keys and mem_jobs == 4:
        for size in sizes:
            if megapixels(size) >= 20:
                mine = peak_mb(results["tovin", size, 4])
                theirs = peak_mb(results["vips_thumbnail", size, 4])
                print(f"  {size}: peak memory at -j 4 {mine:.0f} MB, vips_thumbnail program "
                      f"{theirs:.0f} MB: {'met' if mine <= theirs else 'not met'}")


if __name__ == "__main__":
    main()
