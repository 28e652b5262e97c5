#!/usr/bin/env python3
"""Frames the same photos into the same style with tovin and its peers, and
compares speed, memory, output size and output pixels.

Peers: a plain FreeImage program and a libvips program doing the same job
(bench/compare/*_frame.c*), ImageMagick (one convert per photo) and the vips
command line (one process per operation). scripts/compare.sh builds everything
and calls this; run it with --help for the knobs.

Method: every run of every tool is interleaved with the others' (A B C A B C ...),
round after round; the figures are medians over the rounds. Single-photo runs
use one thread everywhere; batch runs use every core: tovin and the two programs
with one worker per core, ImageMagick and vips with one single-threaded process
per core (xargs -P). Peak memory is GNU time's maximum resident set size.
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
    # (photos, output dir, jobs) -> argv; jobs 1 means one photo, one thread.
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
        sys.exit(f"failed ({done.returncode}): {' '.join(argv[:8])} ...\n{done.stderr[-2000:]}")
    peak_kb, user, system = lines[-1].split()
    return seconds, float(user) + float(system), int(peak_kb)


def image_size(path):
    out = subprocess.run(["vipsheader", path], capture_output=True, text=True, check=True).stdout
    width, height = out.split(": ", 1)[1].split(" ", 1)[0].split("x")
    return int(width), int(height)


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


def prepare_photos(args, work):
    """The small sample photos; a large one made by upscaling one of them; and
    batches of copies of each kind."""
    small = sorted(os.path.join(args.photos, name) for name in os.listdir(args.photos)
                   if name.lower().endswith((".png", ".jpg", ".jpeg")))
    large_dir = os.path.join(work, "large")
    os.makedirs(large_dir)
    source = next((p for p in small if p.endswith("rocket.jpg")), small[0])
    large = os.path.join(large_dir, f"large{args.large_size}.jpg")
    # Light grain makes the JPEG as big and as slow to decode as a camera's (about
    # 10 MB at 24 MP); a smooth upscale would compress to a fifth of that.
    subprocess.run([args.convert, source, "-filter", "Catrom", "-resize", args.large_size + "!",
                    "-attenuate", "0.3", "+noise", "Gaussian", "-quality", "92", large], check=True)
    batches = {}
    for kind, photos in (("small", small), ("large", [large])):
        folder = os.path.join(work, "batch-" + kind)
        os.makedirs(folder)
        batch = []
        for i in range(args.batch):
            original = photos[i % len(photos)]
            copy = os.path.join(folder, f"{i:03d}-{os.path.basename(original)}")
            shutil.copy(original, copy)
            batch.append(copy)
        batches[kind] = batch
    return small, large, batches


def make_tools(args, module, base, wrap):
    here = os.path.dirname(os.path.abspath(__file__))
    level = "default" if args.png_level == "default" else str(int(args.png_level))
    numeric = "-1" if level == "default" else level
    base_size = "%dx%d" % image_size(base)
    cores = str(args.jobs)
    one_thread = {"VIPS_CONCURRENCY": "1", "MAGICK_THREAD_LIMIT": "1", "OMP_NUM_THREADS": "1"}

    def tovin(photos, out, jobs):
        return [args.tovin, "frame", "--module", module, "--style", args.style, "--fill",
                "-o", out, "--format", "png", "--png-compression", "default" if level == "default" else level,
                "-j", str(jobs), "--overwrite", "--quiet"] + shlex.split(args.tovin_options) + photos

    def program(binary):
        return lambda photos, out, jobs: [binary, "-j", str(jobs), "-c", numeric, base, wrap, out] + photos

    def per_process(script_argv):
        # One process per photo; a batch is spread over the cores by xargs.
        def command(photos, out, jobs):
            argv = script_argv + [out, level]
            if jobs == 1:
                return argv + photos
            return ["xargs", "-0", "-n", "1", "-P", cores] + argv
        return command

    tools = [
        Tool("tovin", "tovin", tovin),
        Tool("freeimage", "FreeImage program", program(os.path.join(args.helpers, "freeimage_frame"))),
        Tool("vips_program", "libvips program", program(os.path.join(args.helpers, "vips_frame")),
             {"VIPS_CONCURRENCY": "1"}),
        Tool("magick", "ImageMagick", per_process(
            [os.path.join(here, "im_frame.sh"), args.convert, base, wrap, base_size]), one_thread),
        Tool("vips_cli", "vips command line", per_process(
            [os.path.join(here, "vips_cli_frame.sh"), base, wrap, base_size]), one_thread),
    ]
    wanted = ["tovin"] + args.tools.split(",") if args.tools else [t.key for t in tools]
    return [t for t in tools if t.key in wanted]


def run_tool(tool, photos, out, jobs):
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    argv = tool.command(photos, out, jobs)
    env = dict(os.environ, **tool.env)
    stdin_text = None
    if argv[0] == "xargs":
        stdin_text = "".join(p + "\0" for p in photos)
    return run_timed(argv, env, stdin_text)


def output_name(out, photo):
    return os.path.join(out, os.path.splitext(os.path.basename(photo))[0] + ".png")


def median(values):
    return statistics.median(values) if values else float("nan")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--tovin", required=True)
    parser.add_argument("--module", required=True, help="Tovin.so to copy")
    parser.add_argument("--helpers", required=True, help="folder of freeimage_frame and vips_frame")
    parser.add_argument("--styles", required=True)
    parser.add_argument("--photos", required=True)
    parser.add_argument("--convert", default="/usr/bin/convert")
    parser.add_argument("--style", default="Rounded")
    parser.add_argument("--style-size", default="1600x1200",
                        help="scale the style's images to this size; empty keeps them as they are")
    parser.add_argument("--large-size", default="6000x4000")
    parser.add_argument("--batch", type=int, default=32, help="photos in a batch")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--jobs", type=int, default=os.cpu_count())
    parser.add_argument("--png-level", default="1",
                        help="zlib level for every tool (tovin's default is 1), or 'default' "
                             "for each tool's own default")
    parser.add_argument("--tovin-options", default="", help="more options for tovin frame, "
                        "for trying one out against the same peers")
    parser.add_argument("--tools", default="", help="comma-separated subset of the peers: freeimage,"
                        "vips_program,magick,vips_cli (tovin always runs: the ratios are to it)")
    parser.add_argument("--skip-large", action="store_true", help="small photos only")
    parser.add_argument("--work", default="", help="working folder (default: a temporary one)")
    args = parser.parse_args()

    work = args.work or tempfile.mkdtemp(prefix="tovin-compare-")
    if args.work:
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
    try:
        module, base, wrap = prepare_style(args, work)
        small, large, batches = prepare_photos(args, work)
        tools = make_tools(args, module, base, wrap)
        kinds = ["small"] + ([] if args.skip_large else ["large"])
        singles = small + ([] if args.skip_large else [large])
        report(args, work, tools, kinds, singles, batches, base)
    finally:
        if not args.work:
            shutil.rmtree(work, ignore_errors=True)


def report(args, work, tools, kinds, singles, batches, base):
    out_root = os.path.join(work, "out")
    single = {(t.key, p): Result() for t in tools for p in singles}
    batch = {(t.key, k): Result() for t in tools for k in kinds}
    sizes = {}
    print(f"# {os.cpu_count()} cores, {cpu_model()}; style {args.style} "
          f"{'%dx%d' % image_size(base)}; PNG level {args.png_level}; "
          f"{args.rounds} rounds, batches of {args.batch} on {args.jobs} cores", flush=True)

    if os.getloadavg()[0] > 1.0:
        print(f"note: load average {os.getloadavg()[0]:.1f} before the runs: other work on the "
              "machine slows every tool; the CPU times per picture are the steadier figure", flush=True)

    # A warm-up pass (not counted) brings binaries and photos into the page cache.
    for tool in tools:
        run_tool(tool, singles[:1], os.path.join(out_root, tool.key), 1)

    for round_number in range(1, args.rounds + 1):
        for photo in singles:
            for tool in tools:
                out = os.path.join(out_root, tool.key)
                single[tool.key, photo].add(run_tool(tool, [photo], out, 1))
                if round_number == 1:
                    target = os.path.join(work, "first", tool.key)
                    os.makedirs(target, exist_ok=True)
                    shutil.copy(output_name(out, photo), target)
                    sizes[tool.key, photo] = os.path.getsize(output_name(out, photo))
        for kind in kinds:
            for tool in tools:
                out = os.path.join(out_root, tool.key)
                batch[tool.key, kind].add(run_tool(tool, batches[kind], out, args.jobs))
                produced = len([n for n in os.listdir(out) if n.endswith(".png")])
                if produced != len(batches[kind]):
                    sys.exit(f"{tool.label} wrote {produced} of {len(batches[kind])} pictures")
        print(f"round {round_number} of {args.rounds} done", flush=True)

    print(f"load average after the runs: {os.getloadavg()[0]:.1f}")
    differences = compare_outputs(args, work, tools, singles)
    print_details(args, tools, kinds, singles, single, batch, sizes, differences)
    print_markdown(args, tools, kinds, singles, single, batch, sizes, differences, base)


def compare_outputs(args, work, tools, singles):
    """Mean and largest absolute difference of each tool's output from tovin's."""
    diff = os.path.join(args.helpers, "freeimage_frame")
    reference_tool = tools[0].key
    differences = {}
    for tool in tools[1:]:
        for photo in singles:
            name = os.path.splitext(os.path.basename(photo))[0] + ".png"
            out = subprocess.run([diff, "--diff", os.path.join(work, "first", reference_tool, name),
                                  os.path.join(work, "first", tool.key, name)],
                                 capture_output=True, text=True)
            words = out.stdout.split()
            if out.returncode != 0 or len(words) != 2:
                sys.exit(f"{tool.label}: output of {name} does not match tovin's in size: "
                         f"{out.stdout.strip()} {out.stderr.strip()}")
            differences[tool.key, photo] = (float(words[0]), int(words[1]))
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


def kind_of(photo, singles, args):
    return "large" if not args.skip_large and photo == singles[-1] else "small"


def single_ms(single, key, photos):
    """Mean over the photos of each photo's median time, in milliseconds."""
    return 1000 * statistics.mean(median(single[key, p].seconds) for p in photos)


def print_details(args, tools, kinds, singles, single, batch, sizes, differences):
    reference = tools[0].key
    print()
    print("One photo, one thread: median wall time in ms (ratio to tovin), peak RSS in MB, "
          "output in kB, difference from tovin (mean, max on 0-255)")
    for photo in singles:
        print(f"  {os.path.basename(photo)}")
        base_time = median(single[reference, photo].seconds)
        for tool in tools:
            result = single[tool.key, photo]
            t = median(result.seconds)
            diff = differences.get((tool.key, photo))
            diff_text = f"  diff {diff[0]:.2f}, max {diff[1]}" if diff else ""
            print(f"    {tool.label:20s} {1000 * t:8.1f} ms  x{t / base_time:5.2f}"
                  f"  {median(result.peak_kb) / 1024:7.1f} MB  {sizes[tool.key, photo] / 1024:7.0f} kB"
                  f"{diff_text}")
    print()
    print(f"Batch of {args.batch} on {args.jobs} cores: pictures per second (tovin's over the tool's), "
          "CPU seconds per picture, peak RSS of the largest process")
    for kind in kinds:
        print(f"  {kind}")
        base_rate = args.batch / median(batch[reference, kind].seconds)
        for tool in tools:
            rate = args.batch / median(batch[tool.key, kind].seconds)
            spread = sorted(args.batch / s for s in batch[tool.key, kind].seconds)
            print(f"    {tool.label:20s} {rate:7.2f}/s  tovin x{base_rate / rate:5.2f}"
                  f"  (range {spread[0]:.2f}-{spread[-1]:.2f})"
                  f"  {median(batch[tool.key, kind].cpu_seconds) / args.batch:6.3f} s CPU"
                  f"  {median(batch[tool.key, kind].peak_kb) / 1024:7.1f} MB")


def print_markdown(args, tools, kinds, singles, single, batch, sizes, differences, base):
    reference = tools[0].key
    small = [p for p in singles if kind_of(p, singles, args) == "small"]
    groups = [("small", small)] + ([("large", singles[-1:])] if "large" in kinds else [])
    names = {"small": f"{len(small)} small photos", "large": f"one {args.large_size} photo"}
    batch_names = {"small": f"{args.batch} small photos", "large": f"{args.batch} photos of {args.large_size}"}

    def cell(value, ratio, fmt):
        return f"{value:{fmt}}" if ratio is None else f"{value:{fmt}} ({ratio:.2f}×)"

    rows = []
    for kind, photos in groups:
        ref = single_ms(single, reference, photos)
        rows.append([f"one picture, one thread, ms: {names[kind]} (mean of medians)"] +
                    [cell(single_ms(single, t.key, photos), None if t.key == reference
                          else single_ms(single, t.key, photos) / ref, ".0f") for t in tools])
    for kind, _ in groups:
        ref = args.batch / median(batch[reference, kind].seconds)
        rows.append([f"batch, pictures/s on {args.jobs} cores: {batch_names[kind]}"] +
                    [cell(args.batch / median(batch[t.key, kind].seconds), None if t.key == reference
                          else ref / (args.batch / median(batch[t.key, kind].seconds)), ".1f")
                     for t in tools])
    for kind, _ in groups:
        cpu = {t.key: median(batch[t.key, kind].cpu_seconds) / args.batch for t in tools}
        rows.append([f"batch, CPU ms per picture: {batch_names[kind]}"] +
                    [cell(1000 * cpu[t.key], None if t.key == reference else cpu[t.key] / cpu[reference], ".0f")
                     for t in tools])
    for kind, photos in groups:
        rows.append([f"peak memory, MB: one picture, {names[kind]}"] +
                    [f"{max(median(single[t.key, p].peak_kb) for p in photos) / 1024:.0f}" for t in tools])
    for kind, photos in groups:
        ref = sum(sizes[reference, p] for p in photos)
        rows.append([f"output size, kB per picture: {names[kind]}"] +
                    [cell(sum(sizes[t.key, p] for p in photos) / len(photos) / 1024,
                          None if t.key == reference else sum(sizes[t.key, p] for p in photos) / ref, ".0f")
                     for t in tools])
    rows.append(["mean (max) difference from tovin's pixels, 0–255"] + ["—"] +
                [f"{statistics.mean(differences[t.key, p][0] for p in singles):.2f} "
                 f"({max(differences[t.key, p][1] for p in singles)})" for t in tools[1:]])

    print()
    print(f"Markdown ({os.cpu_count()} cores, {cpu_model()}; style {args.style} at "
          f"{'%dx%d' % image_size(base)}, PNG zlib level {args.png_level}; medians of {args.rounds} "
          "interleaved rounds; in brackets, how many times tovin is ahead: the tool's "
          "time, size or memory over tovin's, tovin's throughput over the tool's):")
    print()
    print("| | " + " | ".join(t.label for t in tools) + " |")
    print("|---|" + "---:|" * len(tools))
    for row in rows:
        print("| " + " | ".join(row) + " |")


if __name__ == "__main__":
    main()
