"""Thumbnail benchmark: prints figures, exits 0 whatever they are.

  first screen    24 thumbnails of 12-megapixel JPEGs without embedded thumbnails, asked six
                  at a time (a browser's connections to one server), fresh program and cache;
                  ms from the first request to the last answer (target: within 1 s)
  under upload    1 GiB uploads (curl -F, as bench/side_by_side.py sends them) alone, and
                  back to back while a client has 1,000 such photos thumbnailed six at a
                  time; the upload rate during over the rate alone (target: at least 0.8),
                  and how long the 1,000 took

Photos: a few distinct 4000 x 3000 JPEGs made with ImageMagick (fractal noise, quality 92,
about 3 MB each, no EXIF), hard-linked under many names: every name is its own thumbnail.
The machine's load average is printed with the figures: the thumbnail threads run at the
lowest priority, so on a busy machine the first screen waits for idle time; the program's CPU
time a thumbnail, and from it the first screen on idle cores, do not depend on that.
  usage: python3 bench/thumbnail_bench.py [--runs N] [--photos N] [--size-mib N] [--program P]
                                          [--first-screen-only]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests", "lib"))
from lanxfer_harness import ROOT, Program, get  # noqa: E402

MIB = 1024 * 1024
BROWSER_CONNECTIONS = 6
DISTINCT_PHOTOS = 4


def log(text):
    print(text, file=sys.stderr, flush=True)


def make_photos(folder):
    paths = []
    for i in range(DISTINCT_PHOTOS):
        path = os.path.join(folder, "source-%d.jpg" % i)
        subprocess.run(["convert", "-seed", str(i + 1), "-size", "4000x3000", "plasma:fractal",
                        "-strip", "-quality", "92", path], check=True, timeout=300)
        paths.append(path)
    return paths


def link_photos(sources, download, count):
    os.makedirs(download, exist_ok=True)
    names = []
    for i in range(count):
        name = "IMG_%04d.jpg" % i
        os.link(sources[i % len(sources)], os.path.join(download, name))
        names.append(name)
    return names


def fetch_all(port, names, connections=BROWSER_CONNECTIONS, stop=None):
    """Asks the thumbnail of every name, `connections` at a time; seconds it took and the
    number of proper answers."""
    queue = list(reversed(names))
    lock = threading.Lock()
    good = [0]

    def worker():
        while stop is None or not stop.is_set():
            with lock:
                if not queue:
                    return
                name = queue.pop()
            answer = get(port, b"/suolvetu/" + name.encode(), timeout=120)
            if b"Content-Type: image/jpeg" in answer.split(b"\r\n\r\n", 1)[0]:
                with lock:
                    good[0] += 1
    started = time.perf_counter()
    threads = [threading.Thread(target=worker) for _ in range(connections)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return time.perf_counter() - started, good[0]


def upload_once(port, download, data, size):
    name = "up-%d.bin" % int(time.time() * 1000)
    url = "http://127.0.0.1:%d" % port
    os.sync()
    out = subprocess.run(["curl", "-s", "-S", "-o", "/dev/null", "-w", "%{http_code} %{time_total}",
                          "-H", "Expect:", "-H", "Referer: %s/" % url,
                          "-F", "file=@%s;filename=%s" % (data, name),
                          "%s/upload/?file=%s&file_size=%d" % (url, name, size)],
                         capture_output=True, text=True, timeout=600)
    code, seconds = out.stdout.split()
    stored = os.path.join(download, name)
    ok = code == "200" and os.path.exists(stored) and os.path.getsize(stored) == size
    if os.path.exists(stored):
        os.remove(stored)
    if not ok:
        raise RuntimeError("upload failed: %s %s" % (out.stdout, out.stderr))
    return size / MIB / float(seconds)


def spread(values, digits=0):
    if not values:
        return "-"
    fmt = "%%.%df" % digits
    return (fmt + " (" + fmt + "-" + fmt + ")") % (statistics.median(values), min(values), max(values))


def cpu_seconds(pid):
    """User and system CPU seconds of a process so far (Linux /proc)."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def first_screen(program_path, work, sources, runs):
    """Wall ms of each run, and the program's CPU ms per thumbnail (the load-independent
    part: what a thumbnail costs when the cores are free)."""
    times, cpu = [], []
    for run in range(runs):
        with Program(exe=program_path, parent=work, make_download=True, stdout="file",
                     stdin=subprocess.DEVNULL, ready="answering", own_trash=False) as program:
            names = link_photos(sources, program.download, 24)
            before = cpu_seconds(program.proc.pid)
            seconds, good = fetch_all(program.port, names)
            cpu.append((cpu_seconds(program.proc.pid) - before) * 1000 / 24)
            if good != 24:
                raise RuntimeError("first screen: %d of 24 thumbnails" % good)
            times.append(seconds * 1000)
            log("first screen run %d: %.0f ms, %.0f CPU ms a thumbnail" % (run + 1, seconds * 1000, cpu[-1]))
    return times, cpu


def under_upload(program_path, work, sources, runs, photos, size):
    data = os.path.join(work, "upload.bin")
    with open(data, "wb") as f:
        for _ in range(size // MIB):
            f.write(os.urandom(MIB))
    alone, during = [], []
    with Program(exe=program_path, parent=work, make_download=True, stdout="file",
                 stdin=subprocess.DEVNULL, ready="answering", own_trash=False) as program:
        names = link_photos(sources, program.download, photos)
        for _ in range(runs):
            alone.append(upload_once(program.port, program.download, data, size))
        log("upload alone: %s MiB/s" % spread(alone))
        result = {}

        def thumbnails():
            result["seconds"], result["good"] = fetch_all(program.port, names)
        client = threading.Thread(target=thumbnails)
        client.start()
        time.sleep(1)  # the thumbnail threads are busy before the first upload starts
        while client.is_alive():
            during.append(upload_once(program.port, program.download, data, size))
        client.join()
        log("upload during thumbnails: %s MiB/s" % spread(during))
        for _ in range(runs):
            alone.append(upload_once(program.port, program.download, data, size))
    os.remove(data)
    return alone, during, result


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--photos", type=int, default=1000)
    parser.add_argument("--size-mib", type=int, default=1024)
    parser.add_argument("--first-screen-only", action="store_true")
    parser.add_argument("--program", default=os.path.join(ROOT, "build", "release", "lanxfer"))
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="lanxfer-thumb-bench-")
    try:
        log("making %d 12-megapixel photos" % DISTINCT_PHOTOS)
        sources = make_photos(work)
        photo_mib = statistics.mean(os.path.getsize(p) for p in sources) / MIB
        screen, screen_cpu = first_screen(args.program, work, sources, args.runs)
        alone, during, made = [], [], {}
        if not args.first_screen_only:
            alone, during, made = under_upload(args.program, work, sources, args.runs, args.photos,
                                               args.size_mib * MIB)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    ratio = statistics.median(during) / statistics.median(alone) if during and alone else 0
    screen_ms = statistics.median(screen)
    load = os.getloadavg()
    print("thumbnails of 4000 x 3000 JPEGs (%.1f MiB each, no EXIF thumbnail), %d cores, "
          "load average %.1f / %.1f / %.1f" % (photo_mib, os.cpu_count(), *load))
    print("| figure | median (min-max) | target | |")
    print("|---|---|---|---|")
    print("| first screen: 24 thumbnails, 6 connections, ms | %s | <= 1000 | %s |"
          % (spread(screen), "met" if screen_ms <= 1000 else "not met"))
    threads = min(os.cpu_count(), 4)
    print("| program CPU ms a thumbnail | %s | - | |" % spread(screen_cpu))
    print("| first screen on idle cores: 24 x CPU ms / %d threads, ms | %.0f | <= 1000 | %s |"
          % (threads, 24 * statistics.median(screen_cpu) / threads,
             "met" if 24 * statistics.median(screen_cpu) / threads <= 1000 else "not met"))
    if args.first_screen_only:
        return 0
    print("| upload %d MiB alone, MiB/s | %s | - | |" % (args.size_mib, spread(alone)))
    print("| upload %d MiB while %d photos are thumbnailed, MiB/s (%d uploads) | %s | - | |"
          % (args.size_mib, args.photos, len(during), spread(during)))
    print("| upload during / alone | %.2f | >= 0.80 | %s |" % (ratio, "met" if ratio >= 0.8 else "not met"))
    print("| %d thumbnails under uploads, s (per second) | %.1f (%.1f/s) | - | |"
          % (made.get("good", 0), made.get("seconds", 0), made.get("good", 0) / max(made.get("seconds", 1), 1e-9)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
