"""The streamed ZIP against a plain download of the same bytes, over loopback, alternating.
Prints MiB/s of each (median, min-max of --runs), the ratio (target: ZIP >= 0.8 x download),
the server's CPU seconds per GiB for each and its peak resident memory during the ZIPs.
Exits 0 whatever the figures.

  python3 bench/zip_speed.py [--program build/release/lanxfer] [--size-mib 1024] [--runs 5]
                             [--files 1]   (one file, or that many files making up the size)
A program ending in .exe runs under wine (WINEPREFIX as set).
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "lib"))
import lanxfer_harness as harness  # noqa: E402

MIB = 1024 * 1024


def cpu_seconds(pid):
    """User + system seconds of the process so far (wine: its wine64 process)."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def peak_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def reset_peak(pid):
    try:
        with open("/proc/%d/clear_refs" % pid, "w") as f:
            f.write("5")
    except OSError:
        pass


def fetch(port, path):
    """Seconds and bytes of one curl GET to /dev/null."""
    out = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{size_download} %{time_total}",
                          "http://127.0.0.1:%d%s" % (port, path)],
                         capture_output=True, text=True, timeout=600, check=True).stdout.split()
    return float(out[1]), int(out[0])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", default=os.path.join(ROOT, "build", "release", "lanxfer"))
    parser.add_argument("--size-mib", type=int, default=1024)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--files", type=int, default=1)
    args = parser.parse_args()
    with harness.Program(exe=args.program, make_download=True, stdout="file") as program:
        per_file = args.size_mib * MIB // args.files
        names = ["f%05d.bin" % i for i in range(args.files)]
        block = os.urandom(MIB)
        for name in names:
            with open(program.path(name), "wb") as f:
                left = per_file
                while left > 0:
                    f.write(block[:min(left, MIB)])
                    left -= MIB
        pid = program.proc.pid
        if program.is_windows:  # the wine64 process that runs the program
            found = subprocess.run(["pgrep", "-f", "-n", os.path.basename(program.exe)],
                                   capture_output=True, text=True).stdout.split()
            pid = int(found[-1]) if found else pid
        plain_path = "/download/" + names[0] if args.files == 1 else None
        zip_path = "/dabao"
        rates = {"download": [], "zip": []}
        cpu = {"download": [], "zip": []}
        peak = []
        fetch(program.port, zip_path)  # warm the page cache
        for _ in range(args.runs):
            for kind in ("download", "zip"):
                if kind == "download" and plain_path is None:
                    # Several files: the plain figure is fetching each of them in turn.
                    before = cpu_seconds(pid)
                    seconds = 0.0
                    total = 0
                    for name in names:
                        s, n = fetch(program.port, "/download/" + name)
                        seconds += s
                        total += n
                else:
                    reset_peak(pid)
                    before = cpu_seconds(pid)
                    seconds, total = fetch(program.port, plain_path if kind == "download" else zip_path)
                    if kind == "zip":
                        peak.append(peak_kib(pid) / 1024)
                cpu[kind].append((cpu_seconds(pid) - before) / (total / 1024 ** 3))
                rates[kind].append(total / MIB / seconds)

    def figure(values, digits=0):
        return "%.*f (%.*f-%.*f)" % (digits, statistics.median(values), digits, min(values),
                                     digits, max(values))

    ratio = [z / d for z, d in zip(rates["zip"], rates["download"])]
    print("| figure (%d MiB in %d file(s), %s, median of %d) | value |" %
          (args.size_mib, args.files, os.path.basename(args.program), args.runs))
    print("|---|---|")
    print("| plain download, MiB/s | %s |" % figure(rates["download"]))
    print("| ZIP (/dabao), MiB/s | %s |" % figure(rates["zip"]))
    print("| ZIP / download, same round | %s | (target >= 0.8) |" % figure(ratio, 2))
    print("| server CPU s per GiB: download / ZIP | %.2f / %.2f |" %
          (statistics.median(cpu["download"]), statistics.median(cpu["zip"])))
    if peak:
        print("| peak resident MiB during the ZIPs | %.1f |" % max(peak))
    return 0


if __name__ == "__main__":
    sys.exit(main())
