"""Measures the program beside nginx, a busboy receiver and the machine's limits, in one run,
alternating between them, over loopback only. bench/run.sh installs the peers, builds and
calls this; it prints one table (Markdown) and returns 0 whatever the figures are.

Figures, each the median of --runs runs with min and max:
  upload MiB/s        curl -F to /upload/?file=..&file_size=.. with a Referer (program),
                      curl -T to a WebDAV PUT location (nginx), curl -F to busboy;
                      every upload is checked byte for byte by sha256
  download MiB/s      curl GET of the same file (hard-linked) from the program and nginx
  requests/s          wrk on GET / at 4 and 64 connections, every answer closing its connection
  peak resident MiB   the program's VmHWM over each download and upload (reset before each),
                      and its VmRSS when idle
  start ms            from starting the program to its first answered request
  small files/s       uploads of 4 KiB from wrk over 8 connections, a new connection for
                      each (some thousands in the run's seconds): the program and busboy
                      as multipart forms, nginx as raw PUT; every stored file is checked
  8 at once MiB/s     8 curl processes each uploading 128 MiB at the same moment: the bytes
                      of all eight over the time until the last is stored, and the slowest
                      client's rate over the fastest's
  limits              iperf3 over one loopback stream; dd of zeros with conv=fdatasync
With --baseline PATH an earlier build runs beside them in the same rounds, and a second
table sets its transfer and request figures beside this build's.
"""
import argparse
import collections
import hashlib
import json
import os
import re
import resource
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BENCH = os.path.join(ROOT, "bench")
sys.path.insert(0, os.path.join(ROOT, "tests", "lib"))
import lanxfer_harness as harness  # noqa: E402
from lanxfer_harness import free_port, stop_process, wait_port  # noqa: E402

MIB = 1024 * 1024


def log(text):
    print(text, file=sys.stderr, flush=True)


def sha256_of(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(4 * MIB), b""):
            h.update(block)
    return h.hexdigest()


# ---------------------------------------------------------------- memory of one process

def read_status(pid):
    fields = {}
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                key, _, value = line.partition(":")
                if key in ("VmHWM", "VmRSS"):
                    fields[key] = int(value.split()[0]) * 1024
    except OSError:
        pass
    return fields


def process_cpu(pid):
    """CPU seconds (user + system) used so far by a process and its child processes."""
    total = 0.0
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rpartition(")")[2].split()
        total += (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            for child in f.read().split():
                total += process_cpu(int(child))
    except (OSError, ValueError, IndexError):
        pass
    return total


class PeakMemory:
    """Peak resident memory of a process over a stretch of time: VmHWM after resetting it
    (clear_refs 5). Only where the reset is not allowed is VmRSS sampled every few
    milliseconds instead: those wake-ups share the cores with the transfer and cost the
    program 3-6% of its rate, a load the peers, never sampled, do not carry."""

    def __init__(self, pid):
        self.pid = pid
        self.sampled = 0
        self.reset_ok = False
        self._stop = threading.Event()
        self._thread = None

    def __enter__(self):
        try:
            with open("/proc/%d/clear_refs" % self.pid, "w") as f:
                f.write("5")
            self.reset_ok = True
        except OSError:
            self.reset_ok = False
        if not self.reset_ok:
            self._thread = threading.Thread(target=self._sample, daemon=True)
            self._thread.start()
        return self

    def _sample(self):
        while not self._stop.is_set():
            self.sampled = max(self.sampled, read_status(self.pid).get("VmRSS", 0))
            self._stop.wait(0.005)

    def __exit__(self, *exc):
        self._stop.set()
        if self._thread:
            self._thread.join()
        self.peak = read_status(self.pid).get("VmHWM", 0) if self.reset_ok else self.sampled


# ---------------------------------------------------------------- the servers

class Program(harness.Program):
    """The program in a fresh folder with a GBK configuration naming a free port; every
    start() after a stop() is in a new folder, on the same port."""

    def __init__(self, exe, work, wine_prefix=None):
        super().__init__(exe=exe, wine_prefix=wine_prefix, start_timeout=120 if wine_prefix else 15,
                         ready="answering", own_trash=False, make_download=True, stdout="file",
                         stdin=subprocess.DEVNULL, parent=work, prefix="program-")

    def stop(self):
        if self.proc:
            super().stop()
            self.proc = None
        self.cleanup()


NGINX_CONF = """
worker_processes 1;
daemon off;
master_process on;
{user}
pid {dir}/nginx.pid;
error_log {dir}/error.log warn;
events {{ worker_connections 4096; }}
http {{
  access_log off;
  default_type application/octet-stream;
  sendfile on;
  tcp_nopush on;
  keepalive_timeout 0;
  client_body_temp_path {dir}/body;
  proxy_temp_path {dir}/proxy;
  fastcgi_temp_path {dir}/fastcgi;
  uwsgi_temp_path {dir}/uwsgi;
  scgi_temp_path {dir}/scgi;
  server {{
    listen 127.0.0.1:{port};
    root {dir}/www;
    index index.html;
    location /files/ {{ alias {files}/; }}
    location /put/ {{
      alias {dir}/put/;
      dav_methods PUT;
      create_full_put_path on;
      client_max_body_size 0;
    }}
  }}
}}
"""


class Nginx:
    """One worker, sendfile on, no keep-alive: downloads from a folder, the upload page's
    bytes at /, and raw WebDAV PUT into put/."""

    def __init__(self, work, files_dir, page):
        self.dir = tempfile.mkdtemp(prefix="nginx-", dir=work)
        self.port = free_port()
        for sub in ("www", "put", "body"):
            os.makedirs(os.path.join(self.dir, sub))
        with open(os.path.join(self.dir, "www", "index.html"), "wb") as f:
            f.write(page)
        conf = os.path.join(self.dir, "nginx.conf")
        with open(conf, "w") as f:
            f.write(NGINX_CONF.format(dir=self.dir, port=self.port, files=files_dir,
                                      user="user root;" if os.geteuid() == 0 else ""))
        self.proc = subprocess.Popen(["nginx", "-p", self.dir, "-c", conf, "-e", "stderr"],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=open(os.path.join(self.dir, "stderr.log"), "wb"))
        wait_port(self.port, self.proc, 15)
        self.put_dir = os.path.join(self.dir, "put")

    def stop(self):
        stop_process(self.proc, signal.SIGQUIT)
        shutil.rmtree(self.dir, ignore_errors=True)


class Busboy:
    def __init__(self, work):
        self.dir = tempfile.mkdtemp(prefix="busboy-", dir=work)
        self.port = free_port()
        self.proc = subprocess.Popen(["node", os.path.join(BENCH, "busboy_receiver.mjs"),
                                      str(self.port), self.dir],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        wait_port(self.port, self.proc, 15)

    def stop(self):
        stop_process(self.proc, signal.SIGTERM)
        shutil.rmtree(self.dir, ignore_errors=True)


# ---------------------------------------------------------------- single measurements

def curl(args, timeout):
    """Runs curl; returns (http code, bytes up, bytes down, seconds, curl's CPU seconds)."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    out = subprocess.run(["curl", "-s", "-S", "--max-time", str(timeout), "-o", "/dev/null",
                          "-w", "%{http_code} %{size_upload} %{size_download} %{time_total}"]
                         + args, capture_output=True, text=True, timeout=timeout + 10)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    fields = out.stdout.split()
    if out.returncode != 0 or len(fields) != 4:
        raise RuntimeError("curl failed: %s %s" % (out.stderr.strip(), out.stdout.strip()))
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return fields[0], int(fields[1]), int(fields[2]), float(fields[3]), cpu


def settle():
    """Flushes what earlier runs left dirty, so their write-back does not slow the next."""
    os.sync()
    time.sleep(0.3)


def upload_once(target, data, size, digest, timeout):
    """One upload of `data`; MiB/s, or raises when the stored file differs."""
    kind, server = target
    name = "up-%d.bin" % int(time.time() * 1000)
    url = "http://127.0.0.1:%d" % server.port
    if kind in ("program", "before"):
        args = ["-H", "Expect:", "-H", "Referer: %s/" % url, "-F", "file=@%s;filename=%s" % (data, name),
                "%s/upload/?file=%s&file_size=%d" % (url, name, size)]
        stored = os.path.join(server.download, name)
    elif kind == "nginx":
        args = ["-H", "Expect:", "-T", data, "%s/put/%s" % (url, name)]
        stored = os.path.join(server.put_dir, name)
    else:
        args = ["-H", "Expect:", "-F", "file=@%s;filename=%s" % (data, name),
                "%s/upload/?file=%s&file_size=%d" % (url, name, size)]
        stored = os.path.join(server.dir, name)
    settle()
    try:
        result = watched(kind, server, lambda: curl(args, timeout))
        code, _, _, seconds, client_cpu = result.pop("value")
        if code not in ("200", "201", "204"):
            raise RuntimeError("%s upload answered %s" % (kind, code))
        # Our program answers once the file is complete; give a slow close a moment anyway.
        for _ in range(100):
            if os.path.exists(stored) and os.path.getsize(stored) == size:
                break
            time.sleep(0.05)
        if sha256_of(stored) != digest:
            raise RuntimeError("%s stored a file that differs from the one sent" % kind)
    finally:
        if os.path.exists(stored):
            os.remove(stored)
    result["rate"] = size / MIB / seconds
    result["client"] = client_cpu / seconds
    return result


def upload_target(kind, server, name, size):
    """curl's arguments for one upload of `name` (the data file is added by the caller) and
    where the server stores it."""
    url = "http://127.0.0.1:%d" % server.port
    if kind in ("program", "before"):
        return (["-H", "Expect:", "-H", "Referer: %s/" % url, "-F", "file=@{data};filename=%s" % name,
                 "%s/upload/?file=%s&file_size=%d" % (url, name, size)],
                os.path.join(server.download, name))
    if kind == "nginx":
        return (["-H", "Expect:", "-T", "{data}", "%s/put/%s" % (url, name)],
                os.path.join(server.put_dir, name))
    return (["-H", "Expect:", "-F", "file=@{data};filename=%s" % name,
             "%s/upload/?file=%s&file_size=%d" % (url, name, size)], os.path.join(server.dir, name))


SMALL_SCRIPT = """
local n = 0
request = function()
  n = n + 1
  local name = "s%(stamp)d-" .. wrk.thread:get("id") .. "-" .. n .. ".bin"
  return wrk.format("%(method)s", string.format(%(path)s, name), %(headers)s,
                    string.format(%(body_format)s, name))
end
"""


def small_uploads_once(target, work, seconds, size=4096, connections=8):
    """Uploads of `size` bytes from wrk over `connections` connections, a new connection for
    each upload, for `seconds`; files per second, or raises when a stored file differs."""
    kind, server = target
    stamp = int(time.time() * 1000)
    content = bytes((i * 7 + 3) % 251 for i in range(size))
    if kind == "nginx":
        path, headers, folder = '"/put/%s"', '{["Connection"] = "close"}', server.put_dir
        body_format = '"%s"' % "".join("\\%d" % b if b != 37 else "%%" for b in content)
    else:
        boundary = "----lanxferbench7f3a"
        head = ('--%s\\r\\nContent-Disposition: form-data; name=\\"file\\"; filename=\\"%%s\\"'
                '\\r\\nContent-Type: application/octet-stream\\r\\n\\r\\n' % boundary)
        tail = '\\r\\n--%s--\\r\\n' % boundary
        body_format = '"' + head + "".join("\\%d" % b if b != 37 else "%%" for b in content) + tail + '"'
        path = '"/upload/?file=%%s&file_size=%d"' % size
        headers = ('{["Connection"] = "close", ["Referer"] = "http://127.0.0.1:%d/", '
                   '["Content-Type"] = "multipart/form-data; boundary=%s"}' % (server.port, boundary))
        folder = server.download if kind in ("program", "before") else server.dir
    script = os.path.join(work, "small-%s.lua" % kind)
    with open(script, "w") as f:
        f.write(SMALL_SCRIPT % {"stamp": stamp, "path": path,
                                "method": "PUT" if kind == "nginx" else "POST",
                                "headers": headers, "body_format": body_format})
        f.write('setup = function(thread) thread:set("id", 1) end\n')
    settle()
    prefix = "s%d-" % stamp
    try:
        def run():
            out = subprocess.run(["wrk", "-t1", "-c%d" % connections, "-d%ds" % seconds, "-s", script,
                                  "http://127.0.0.1:%d/" % server.port],
                                 capture_output=True, text=True, timeout=seconds + 60)
            m = re.search(r"Requests/sec:\s*([\d.]+)", out.stdout)
            if not m:
                raise RuntimeError("wrk printed no rate: " + out.stdout + out.stderr)
            errors = re.search(r"Non-2xx or 3xx responses:\s*(\d+)", out.stdout)
            if errors and int(errors.group(1)) > 0:
                raise RuntimeError("%s: %s uploads not answered 200" % (kind, errors.group(1)))
            return float(m.group(1))
        result = watched(kind, server, run)
        rate = result.pop("value")
        time.sleep(0.3)
        stored = [n for n in os.listdir(folder) if n.startswith(prefix)]
        if len(stored) < rate * seconds * 0.5:
            raise RuntimeError("%s stored %d small files of about %d" % (kind, len(stored), rate * seconds))
        for name in stored:
            with open(os.path.join(folder, name), "rb") as f:
                if f.read() != content:
                    raise RuntimeError("%s stored a small file that differs" % kind)
    finally:
        for name in os.listdir(folder):
            if name.startswith(prefix):
                os.remove(os.path.join(folder, name))
    return rate


def concurrent_uploads_once(target, data, size, digest, clients=8, timeout=600):
    """`clients` curl processes uploading `data` at once. Returns (MiB/s of all of them
    together, the slowest client's rate over the fastest's)."""
    kind, server = target
    stamp = int(time.time() * 1000)
    jobs = []
    for i in range(clients):
        args, path = upload_target(kind, server, "c%d-%d.bin" % (stamp, i), size)
        jobs.append(([a.replace("{data}", data) for a in args], path))
    settle()
    try:
        def run():
            started = time.perf_counter()
            procs = [subprocess.Popen(["curl", "-s", "-S", "--max-time", str(timeout), "-o",
                                       "/dev/null", "-w", "%{http_code} %{time_total}"] + args,
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                     for args, _ in jobs]
            outs = [p.communicate(timeout=timeout + 10) for p in procs]
            wall = time.perf_counter() - started
            rates = []
            for p, (out, err) in zip(procs, outs):
                fields = out.split()
                if p.returncode != 0 or len(fields) != 2 or fields[0] not in ("200", "201", "204"):
                    raise RuntimeError("%s concurrent upload failed: %s %s" % (kind, out, err.strip()))
                rates.append(size / MIB / float(fields[1]))
            return wall, min(rates) / max(rates)
        result = watched(kind, server, run)
        wall, fairness = result.pop("value")
        for _, path in jobs:
            for _ in range(100):
                if os.path.exists(path) and os.path.getsize(path) == size:
                    break
                time.sleep(0.05)
            if sha256_of(path) != digest:
                raise RuntimeError("%s stored a file that differs from the one sent" % kind)
    finally:
        for _, path in jobs:
            if os.path.exists(path):
                os.remove(path)
    return clients * size / MIB / wall, fairness


def download_once(target, name, size, timeout):
    kind, server = target
    path = "/download/" if kind in ("program", "before") else "/files/"
    args = ["http://127.0.0.1:%d%s%s" % (server.port, path, name)]
    result = watched(kind, server, lambda: curl(args, timeout))
    code, _, got, seconds, client_cpu = result.pop("value")
    if code != "200" or got != size:
        raise RuntimeError("%s download: status %s, %d of %d bytes" % (kind, code, got, size))
    result["rate"] = size / MIB / seconds
    result["client"] = client_cpu / seconds
    return result


def watched(kind, server, fn):
    """Runs fn; adds the server's CPU seconds over it, and for the program its peak memory."""
    cpu = process_cpu(server.proc.pid)
    if kind == "program":
        with PeakMemory(server.proc.pid) as memory:
            value = fn()
        peak = memory.peak
    else:
        value, peak = fn(), None
    return {"value": value, "cpu": process_cpu(server.proc.pid) - cpu, "peak": peak}


def wrk_once(port, connections, seconds):
    out = subprocess.run(["wrk", "-t1", "-c%d" % connections, "-d%ds" % seconds,
                          "-H", "Connection: close", "http://127.0.0.1:%d/" % port],
                         capture_output=True, text=True, timeout=seconds + 30)
    m = re.search(r"Requests/sec:\s*([\d.]+)", out.stdout)
    if not m:
        raise RuntimeError("wrk printed no rate: " + out.stdout + out.stderr)
    non2xx = re.search(r"Non-2xx or 3xx responses:\s*(\d+)", out.stdout)
    if non2xx and int(non2xx.group(1)) > 0:
        raise RuntimeError("wrk saw %s answers that were not 200" % non2xx.group(1))
    return float(m.group(1))


def iperf_once(seconds):
    port = free_port()
    server = subprocess.Popen(["iperf3", "-s", "-1", "-B", "127.0.0.1", "-p", str(port)],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(0.3)
        out = subprocess.run(["iperf3", "-c", "127.0.0.1", "-p", str(port), "-t", str(seconds),
                              "-J"], capture_output=True, text=True, timeout=seconds + 30)
        result = json.loads(out.stdout)
        return result["end"]["sum_received"]["bits_per_second"] / 8 / MIB
    finally:
        stop_process(server, signal.SIGTERM, timeout=5)


def dd_once(work, size):
    target = os.path.join(work, "dd.bin")
    try:
        out = subprocess.run(["dd", "if=/dev/zero", "of=" + target, "bs=1M",
                              "count=%d" % (size // MIB), "conv=fdatasync"],
                             capture_output=True, text=True, env=dict(os.environ, LC_ALL="C"),
                             timeout=600)
        m = re.search(r"copied, ([\d.]+) s", out.stderr)
        if not m:
            raise RuntimeError("dd: " + out.stderr)
        return size / MIB / float(m.group(1))
    finally:
        if os.path.exists(target):
            os.remove(target)


# ---------------------------------------------------------------- the run

class Figure:
    def __init__(self):
        self.values = []
        self.errors = []

    def add(self, fn):
        try:
            value = fn()
            self.values.append(value)
            return value
        except Exception as e:  # a failed run is shown, the others still count
            self.errors.append(str(e))
            log("  error: %s" % e)
            return None

    def median(self):
        return statistics.median(self.values) if self.values else None

    def text(self, digits=0):
        if not self.values:
            return "failed" if self.errors else "–"
        fmt = "%%.%df" % digits
        text = fmt % self.median()
        if len(self.values) > 1:
            text += " (" + fmt % min(self.values) + "–" + fmt % max(self.values) + ")"
        if self.errors:
            text += " [%d failed]" % len(self.errors)
        return text


def transfer(F, direction, kind, size, fn):
    """One upload or download: its rate, the server's CPU seconds per GiB, and for the
    program its peak resident memory."""
    result = F["%s_%s" % (direction, kind)].add(fn)
    if result is None:
        return
    F["%s_%s" % (direction, kind)].values[-1] = result["rate"]
    F["%scpu_%s" % (direction, kind)].values.append(result["cpu"] * 1024 * MIB / size)
    F["%sclient_%s" % (direction, kind)].values.append(result["client"])
    if result["peak"] is not None:
        F["mem_" + direction].values.append(result["peak"] / MIB)
    log("  %-8s %-7s %s MiB/s, %.2f CPU s/GiB" % (direction, kind, F["%s_%s" % (direction, kind)].text(),
                                                   F["%scpu_%s" % (direction, kind)].values[-1]))


def rotate(items, n):
    n %= len(items)
    return items[n:] + items[:n]


def make_data(path, size):
    chunk = 16 * MIB
    h = hashlib.sha256()
    with open(path, "wb") as f:
        left = size
        while left > 0:
            block = os.urandom(min(chunk, left))
            h.update(block)
            f.write(block)
            left -= len(block)
    return h.hexdigest()


def git_commit():
    try:
        rev = subprocess.run(["git", "-C", ROOT, "rev-parse", "--short", "HEAD"],
                             capture_output=True, text=True).stdout.strip()
        dirty = subprocess.run(["git", "-C", ROOT, "status", "--porcelain", "--untracked-files=no"],
                               capture_output=True, text=True).stdout.strip()
        return rev + ("+changes" if dirty else "")
    except OSError:
        return "unknown"


def ratio(a, b):
    if a is None or b is None or b == 0:
        return None
    return a / b


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--wine", action="store_true")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--size-mib", type=int, default=0)
    parser.add_argument("--only", default="down,up,small,concurrent,page,limits",
                        help="comma-separated parts to measure while iterating")
    parser.add_argument("--program", help="measure this build of the program instead")
    parser.add_argument("--baseline", help="also measure this earlier build, alternating with "
                        "the others, for before-and-after figures from one run")
    opts = parser.parse_args()
    parts = set(opts.only.split(","))
    runs = max(1, opts.runs)
    size = (opts.size_mib or (256 if opts.quick else 1024)) * MIB
    wrk_seconds = 2 if opts.quick else 5
    iperf_seconds = 2 if opts.quick else 4
    transfer_timeout = 900 if opts.wine else 300

    if opts.program:
        exe = os.path.abspath(opts.program)
    elif opts.wine:
        exe = os.path.join(ROOT, "build", "windows", "lanxfer.exe")
    else:
        exe = os.path.join(ROOT, "build", "release", "lanxfer")
    work = tempfile.mkdtemp(prefix="lanxfer-bench-", dir="/tmp")
    wine_prefix = os.path.join(work, "wineprefix") if opts.wine else None
    F = collections.defaultdict(Figure)
    load_at_start = load_average()
    servers = []
    program = Program(exe, work, wine_prefix)
    try:
        log("data: %d MiB of random bytes" % (size // MIB))
        data = os.path.join(work, "data.bin")
        digest = make_data(data, size)
        conc_size = (32 if opts.quick else 128) * MIB
        conc_data = os.path.join(work, "concurrent.bin")
        conc_digest = make_data(conc_data, conc_size) if "concurrent" in parts else None

        if opts.wine:
            log("wine: preparing a private prefix")
            program.start()  # the first start builds the prefix; not a figure
            program.stop()
        log("start to first answer")
        for i in range(runs):
            F["start_ms"].add(lambda: program.start() * 1000)
            if i + 1 < runs:
                program.stop()
        if program.proc is None:
            raise RuntimeError("the program did not start")
        time.sleep(0.5)
        F["mem_idle"].add(lambda: read_status(program.proc.pid)["VmRSS"] / MIB)
        page = harness.get(program.port, b"/", timeout=5).partition(b"\r\n\r\n")[2]

        name = "download.bin"
        os.link(data, os.path.join(program.download, name))
        nginx = Nginx(work, program.download, page)
        servers.append(nginx)
        busboy = Busboy(work)
        servers.append(busboy)

        targets = [("program", program), ("nginx", nginx), ("busboy", busboy)]
        ours = targets[:2]
        if opts.baseline:
            before = Program(os.path.abspath(opts.baseline), work, wine_prefix)
            servers.append(before)
            before.start()
            os.link(data, os.path.join(before.download, name))
            targets.append(("before", before))
            ours.append(("before", before))
        for r in range(runs):
            log("round %d of %d" % (r + 1, runs))
            for kind, server in rotate(ours, r) if "down" in parts else ():
                transfer(F, "down", kind, size,
                         lambda: download_once((kind, server), name, size, transfer_timeout))
            for kind, server in rotate(targets, r) if "up" in parts else ():
                transfer(F, "up", kind, size,
                         lambda: upload_once((kind, server), data, size, digest, transfer_timeout))
            for kind, server in rotate(targets, r) if "small" in parts else ():
                key = "small_%s" % kind
                F[key].add(lambda: small_uploads_once((kind, server), work, wrk_seconds))
                log("  small    %-7s %s files/s" % (kind, F[key].text()))
            for kind, server in rotate(targets, r) if "concurrent" in parts else ():
                if kind == "busboy":
                    continue
                value = F["conc_%s" % kind].add(
                    lambda: concurrent_uploads_once((kind, server), conc_data, conc_size,
                                                    conc_digest, timeout=transfer_timeout))
                if value is not None:
                    F["conc_%s" % kind].values[-1] = value[0]
                    F["concfair_%s" % kind].values.append(value[1])
                log("  8 at once %-7s %s MiB/s, slowest / fastest %s" % (
                    kind, F["conc_%s" % kind].text(), F["concfair_%s" % kind].text(2)))
            for connections in (4, 64) if "page" in parts else ():
                for kind, server in rotate(ours, r):
                    key = "rps%d_%s" % (connections, kind)
                    F[key].add(lambda: wrk_once(server.port, connections, wrk_seconds))
                    time.sleep(0.5)
                    log("  GET / c=%-3d %-7s %s" % (connections, kind, F[key].text()))
            if "limits" in parts:
                F["loopback"].add(lambda: iperf_once(iperf_seconds))
                log("  loopback %s" % F["loopback"].text())
                F["disk"].add(lambda: dd_once(work, size))
                log("  disk     %s" % F["disk"].text())
        time.sleep(1.0)
        F["mem_after"].add(lambda: read_status(program.proc.pid)["VmRSS"] / MIB)
    finally:
        for s in servers:
            s.stop()
        program.stop()
        shutil.rmtree(work, ignore_errors=True)

    print_table(F, size, runs, opts, (load_at_start, load_average()))
    return 0


def print_table(F, size, runs, opts, load):
    mib = size // MIB
    size_text = "1 GiB" if mib == 1024 else "%d MiB" % mib
    targets = not opts.wine

    def r(x):
        return "–" if x is None else "%.2f" % x

    def m(key):
        return F[key].median()

    def verdict(ok):
        if not targets or ok is None:
            return "–"
        return "met" if ok else "NOT met"

    def at_least(x, bound):
        return None if x is None else x >= bound

    def at_most(x, bound):
        return None if x is None else x <= bound

    up_n, up_b = ratio(m("up_program"), m("up_nginx")), ratio(m("up_program"), m("up_busboy"))
    dn_n = ratio(m("down_program"), m("down_nginx"))
    r4, r64 = ratio(m("rps4_program"), m("rps4_nginx")), ratio(m("rps64_program"), m("rps64_nginx"))
    upc_n = ratio(m("upcpu_program"), m("upcpu_nginx"))
    upc_b = ratio(m("upcpu_program"), m("upcpu_busboy"))
    dnc_n = ratio(m("downcpu_program"), m("downcpu_nginx"))
    sm_n, sm_b = ratio(m("small_program"), m("small_nginx")), ratio(m("small_program"), m("small_busboy"))
    cc_n = ratio(m("conc_program"), m("conc_nginx"))
    up_ok = None if up_n is None or up_b is None else up_n >= 1.0 and up_b >= 3.0

    rows = [
        ("upload %s, MiB/s (curl -F; nginx: raw PUT)" % size_text, F["up_program"].text(),
         F["up_nginx"].text(), F["up_busboy"].text(), "disk " + F["disk"].text(),
         "%s × nginx, %s × busboy" % (r(up_n), r(up_b)), r(ratio(m("up_program"), m("disk"))),
         "≥ 1.0 × nginx, ≥ 3 × busboy", verdict(up_ok)),
        ("download %s, MiB/s" % size_text, F["down_program"].text(), F["down_nginx"].text(), "–",
         "loopback " + F["loopback"].text(), "%s × nginx" % r(dn_n),
         r(ratio(m("down_program"), m("loopback"))), "≥ 1.0 × nginx", verdict(at_least(dn_n, 1.0))),
        ("uploads of 4 KiB, files/s (8 connections)", F["small_program"].text(),
         F["small_nginx"].text(), F["small_busboy"].text(), "–",
         "%s × nginx, %s × busboy" % (r(sm_n), r(sm_b)), "–", "≥ 2 × busboy",
         verdict(at_least(sm_b, 2.0))),
        ("8 uploads at once, MiB/s of all (nginx: raw PUT)", F["conc_program"].text(),
         F["conc_nginx"].text(), "–", "–", "%s × nginx" % r(cc_n), "–", "≥ 1.0 × nginx",
         verdict(at_least(cc_n, 1.0))),
        ("8 uploads at once: slowest client / fastest", F["concfair_program"].text(2),
         F["concfair_nginx"].text(2), "–", "–", "–", "–", "–", "–"),
        ("GET / requests/s, 4 connections", F["rps4_program"].text(), F["rps4_nginx"].text(), "–",
         "–", "%s × nginx" % r(r4), "–", "≥ 1.0 × nginx", verdict(at_least(r4, 1.0))),
        ("GET / requests/s, 64 connections", F["rps64_program"].text(), F["rps64_nginx"].text(),
         "–", "–", "%s × nginx" % r(r64), "–", "–", "–"),
        ("peak resident MiB during the %s download" % size_text, F["mem_down"].text(1), "–", "–",
         "–", "–", "–", "≤ 16", verdict(at_most(m("mem_down"), 16))),
        ("peak resident MiB during the %s upload" % size_text, F["mem_up"].text(1), "–", "–", "–",
         "–", "–", "≤ 32", verdict(at_most(m("mem_up"), 32))),
        ("resident MiB idle: at start / after the runs",
         "%s / %s" % (F["mem_idle"].text(1), F["mem_after"].text(1)), "–", "–", "–", "–", "–",
         "–", "–"),
        ("start to first answered request, ms", F["start_ms"].text(1), "–", "–", "–", "–", "–",
         "≤ 50", verdict(at_most(m("start_ms"), 50))),
        ("server CPU s per GiB uploaded", F["upcpu_program"].text(2), F["upcpu_nginx"].text(2),
         F["upcpu_busboy"].text(2), "–", "%s × nginx, %s × busboy" % (r(upc_n), r(upc_b)), "–",
         "–", "–"),
        ("server CPU s per GiB downloaded", F["downcpu_program"].text(2),
         F["downcpu_nginx"].text(2), "–", "–", "%s × nginx" % r(dnc_n), "–", "–", "–"),
        ("curl's share of one core during the upload", F["upclient_program"].text(2),
         F["upclient_nginx"].text(2), F["upclient_busboy"].text(2), "–", "–", "–", "–", "–"),
        ("curl's share of one core during the download", F["downclient_program"].text(2),
         F["downclient_nginx"].text(2), "–", "–", "–", "–", "–", "–"),
        ("limit: loopback TCP, one stream (iperf3), MiB/s", "–", "–", "–", F["loopback"].text(),
         "–", "–", "–", "–"),
        ("limit: disk write, dd conv=fdatasync, MiB/s", "–", "–", "–", F["disk"].text(), "–", "–",
         "–", "–"),
    ]
    if not targets:  # the Windows build under wine is measured, not judged
        rows = [row[:7] + ("–", "–") for row in rows]
    head = ("figure", "program", "nginx", "busboy", "limit", "program / peer",
            "program / limit", "target", "")
    print()
    print("Commit %s, %s, %d alternating runs per figure: median (min–max). %s, %d cores, "
          "load average %s at the start and %s at the end." % (
              git_commit(), "Windows build under wine" if opts.wine else "Linux release build",
              runs, time.strftime("%Y-%m-%d"), os.cpu_count(), load[0], load[1]))
    print()
    print("| " + " | ".join(head) + " |")
    print("|" + "---|" * len(head))
    for row in rows:
        print("| " + " | ".join(row) + " |")
    print()
    if opts.baseline:
        print_before_after(F, opts.baseline)
    print("Uploads are not synced to disk by any of the three, so they can pass the disk limit. "
          "CPU is the server's user + system time over the transfer (nginx: master and worker%s). "
          "Near 1.00, curl itself is what limits a transfer."
          % ("; the program: its wine process, wineserver not counted" if opts.wine else ""))
    sys.stdout.flush()


def print_before_after(F, baseline):
    """The earlier build's figures from the same run, beside this build's."""
    def m(key):
        return F[key].median()

    def r(x):
        return "–" if x is None else "%.2f" % x

    rows = [("upload, MiB/s", "up_"), ("download, MiB/s", "down_"),
            ("uploads of 4 KiB, files/s", "small_"), ("8 uploads at once, MiB/s of all", "conc_"),
            ("8 uploads at once, slowest / fastest", "concfair_"),
            ("GET / requests/s, 4 connections", "rps4_"),
            ("GET / requests/s, 64 connections", "rps64_"),
            ("server CPU s per GiB uploaded", "upcpu_"),
            ("server CPU s per GiB downloaded", "downcpu_")]
    print("The earlier build (%s), measured in the same rounds:" % baseline)
    print()
    print("| figure | this build | earlier build | this / earlier | this / nginx | earlier / nginx "
          "| this / busboy | earlier / busboy |")
    print("|---|---|---|---|---|---|---|---|")
    for label, key in rows:
        now, then, peer, other = key + "program", key + "before", key + "nginx", key + "busboy"
        digits = 2 if "cpu" in key or "fair" in key else 0
        print("| %s | %s | %s | %s | %s | %s | %s | %s |" % (
            label, F[now].text(digits), F[then].text(digits),
            r(ratio(m(now), m(then))), r(ratio(m(now), m(peer))), r(ratio(m(then), m(peer))),
            r(ratio(m(now), m(other))), r(ratio(m(then), m(other)))))
    print()


def load_average():
    try:
        with open("/proc/loadavg") as f:
            return f.read().split()[0]
    except OSError:
        return "?"


if __name__ == "__main__":
    try:
        sys.exit(main())
    except KeyboardInterrupt:
        sys.exit(130)
