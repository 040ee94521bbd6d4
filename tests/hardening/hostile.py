"""Hostile clients against the real program on a free loopback port; prints figures.

Usage: hostile.py short|long. LANXFER_PROGRAM names the program (default build/linux/lanxfer).
Every wait is bounded in time and every loop in count; traffic goes to 127.0.0.1 (and from
127.0.0.2 for the lockout check) only. Exit status 0 when every check passed.
"""
import hashlib
import os
import random
import resource
import select
import socket
import struct
import subprocess
import sys
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "lib"))
import lanxfer_harness as harness  # noqa: E402
from lanxfer_harness import HOST, PROGRAM, connect, read_until_closed  # noqa: E402

LOCKED_HOST = "127.0.0.3"  # its own address: other checks send wrong passwords from 127.0.0.1
OTHER_HOST = "127.0.0.2"
# Bad inputs come from an address of their own: a mutated cookie is a wrong password, and
# enough of them lock their address out of the gated pages for a minute.
BAD_INPUT_HOST = "127.0.0.4"
PASSWORD = "pw"
COOKIE = b"Cookie: auth_token=" + PASSWORD.encode() + b"\r\n"
BOUNDARY = "----WebKitFormBoundaryHostile0123456789"
SUCCESS = b"upload success"
NOT_FOUND = "来到了宇宙边缘".encode("gbk")
IDLE_WORDING = "没有用户在上传可以上传文件".encode("gbk")
CAP = 1024
HEAD_DEADLINE = 30.0
UPLOAD_IDLE = 300.0  # an upload silent this long is closed

MODES = {
    # seconds of load, unterminated garbage connections, random inputs per kind
    "short": dict(load=10, unterminated=10, random_inputs=150, resets=10, same_name=3,
                  upload_idle=False),
    "long": dict(load=60, unterminated=100, random_inputs=1500, resets=50, same_name=20,
                 upload_idle=True),
}


def sha(data):
    return hashlib.sha256(data).hexdigest()


# ---------------------------------------------------------------------------------------------
# Results


class Report:
    def __init__(self):
        self.lock = threading.Lock()
        self.checks = []        # (name, ok, detail)
        self.bad_inputs = {}    # kind -> count
        self.files_lost = 0
        self.load = None

    def check(self, name, ok, detail=""):
        with self.lock:
            self.checks.append((name, bool(ok), detail))
        print(("  ok    " if ok else "  FAIL  ") + name + (": " + detail if detail else ""),
              flush=True)
        return ok

    def count_input(self, kind, n=1):
        with self.lock:
            self.bad_inputs[kind] = self.bad_inputs.get(kind, 0) + n


# ---------------------------------------------------------------------------------------------
# The program


class Program(harness.Program):
    """One run of the program in its own folder, its output in program.log there;
    `namespace_tmpfs` mounts a small tmpfs as download/ in a private mount namespace first."""

    def __init__(self, port=None, password=PASSWORD, namespace_tmpfs=None):
        super().__init__(port=port, password=password or None, stdout="file",
                         stdin=subprocess.DEVNULL, make_download=True, prefix="lanxfer-hostile-")
        self.namespace_tmpfs = namespace_tmpfs

    def command(self):
        if not self.namespace_tmpfs:
            return super().command()
        return ["unshare", "-m", "--propagation", "private", "sh", "-c",
                'mount -t tmpfs -o size=%s tmpfs "$1/download" && exec "$1/%s"'
                % (self.namespace_tmpfs, os.path.basename(self.exe)), "sh", self.dir]

    def start(self):
        """Seconds from start to listening, or None when it ended or did not listen."""
        try:
            return super().start()
        except RuntimeError:
            return None


# ---------------------------------------------------------------------------------------------
# Wire helpers


def reset(s):
    """Closes with a reset instead of a FIN."""
    s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    s.close()


def exchange(port, data, timeout=10, source=None, half_close=False):
    """Sends `data`, reads until the server closes. Returns (bytes, how)."""
    try:
        s = connect(port, source, timeout)
    except OSError:
        return b"", "refused"
    with s:
        try:
            s.sendall(data)
            if half_close:
                s.shutdown(socket.SHUT_WR)
        except OSError:
            # The server may close a connection before it has read everything we send.
            return read_until_closed(s, 1)[0], "reset"
        return read_until_closed(s, timeout)


def body_of(response):
    return response.partition(b"\r\n\r\n")[2]


def get(port, path, cookie=True, timeout=10, source=None):
    head = b"GET " + path + b" HTTP/1.1\r\nHost: 127.0.0.1\r\n" + (COOKIE if cookie else b"") + b"\r\n"
    return exchange(port, head, timeout, source)


def page_served(port, timeout=5):
    response, how = get(port, b"/", timeout=timeout)
    return response.startswith(b"HTTP/1.1 200 OK") and b"dropZone" in response


def wait_served(port, timeout=10):
    """Seconds until the upload page is served again, or None."""
    started = time.time()
    while time.time() - started < timeout:
        if page_served(port, timeout=2):
            return time.time() - started
        time.sleep(0.05)
    return None


def multipart(name, data):
    b = BOUNDARY.encode()
    head = (b"--" + b + b"\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
            name.encode("utf-8") + b"\"\r\nContent-Type: application/octet-stream\r\n\r\n")
    return head + data + b"\r\n--" + b + b"--\r\n"


def upload_request(name, data, declared_size=None):
    body = multipart(name, data)
    query = urllib.parse.quote(name.encode("gbk"), safe="").encode()
    size = len(data) if declared_size is None else declared_size
    return (b"POST /upload/?file=" + query + b"&file_size=" + str(size).encode() +
            b" HTTP/1.1\r\nHost: 127.0.0.1\r\nReferer: http://127.0.0.1/\r\n" + COOKIE +
            b"Content-Type: multipart/form-data; boundary=" + BOUNDARY.encode() +
            b"\r\nContent-Length: " + str(len(body)).encode() + b"\r\n\r\n" + body)


def upload(port, name, data, timeout=20):
    response, how = exchange(port, upload_request(name, data), timeout)
    return response.endswith(SUCCESS)


def download(port, name, timeout=20):
    response, how = get(port, b"/download/" + urllib.parse.quote(name.encode("utf-8")).encode(),
                        timeout=timeout)
    return body_of(response) if response.startswith(b"HTTP/1.1 200 OK") else None


def wait_closed(sockets, timeout):
    """Waits until each socket is closed by the server (EOF or reset). Returns the list of
    (socket, seconds until closed or None)."""
    started = time.time()
    pending = {s.fileno(): s for s in sockets}
    result = {}
    poller = select.poll()
    for fd in pending:
        poller.register(fd, select.POLLIN | select.POLLHUP | select.POLLERR)
    while pending and time.time() - started < timeout:
        for fd, _ in poller.poll(100):
            s = pending.get(fd)
            if s is None:
                continue
            try:
                s.setblocking(False)
                data = s.recv(65536)
                if data:
                    continue  # an answer; its end follows
            except (BlockingIOError, InterruptedError):
                continue
            except OSError:
                pass
            result[fd] = time.time() - started
            poller.unregister(fd)
            del pending[fd]
    return [(s, result.get(s.fileno())) for s in sockets]


def open_silent(port, count, timeout=10):
    sockets = []
    for _ in range(count):
        try:
            sockets.append(connect(port, timeout=timeout))
        except OSError:
            break
    return sockets


def close_all(sockets):
    for s in sockets:
        try:
            s.close()
        except OSError:
            pass


# ---------------------------------------------------------------------------------------------
# Checks


def sanitized(pid):
    """True when the program runs under a sanitizer: it is several times slower there, so
    its answer times and deadlines say nothing of the program's own (its races and memory
    errors are what such a run is for)."""
    try:
        with open("/proc/%d/maps" % pid) as f:
            maps = f.read()
    except OSError:
        return False
    return "libtsan" in maps or "libasan" in maps


class Hostile:
    def __init__(self, mode):
        self.mode = mode
        self.conf = MODES[mode]
        self.slack = 1  # how many times longer a time limit may be; set once the program runs
        self.report = Report()
        self.rng = random.Random(20240601)
        self.program = None
        self.kept = {}  # name -> sha of every file that must stay intact in the main program

    # -- setup

    def seed_files(self):
        files = {"keep-small.txt": b"hello\r\n", "keep-empty.bin": b"",
                 "中文保留.txt": "中文内容".encode("gbk"),
                 "keep-1m.bin": os.urandom(1 << 20),
                 "big.bin": os.urandom(4 << 20) * 8}  # 32 MiB for the reset downloads
        for name, data in files.items():
            with open(os.path.join(self.program.download, name), "wb") as f:
                f.write(data)
            self.kept[name] = sha(data)
        for i in range(16):
            data = os.urandom(self.rng.randint(1, 32768))
            name = "load-src-%02d.bin" % i
            with open(os.path.join(self.program.download, name), "wb") as f:
                f.write(data)
            self.kept[name] = sha(data)

    def files_intact(self, program, expected):
        lost = []
        for name, digest in expected.items():
            try:
                with open(os.path.join(program.download, name), "rb") as f:
                    if sha(f.read()) != digest:
                        lost.append(name)
            except OSError:
                lost.append(name)
        return lost

    # -- 1000 silent connections, then the cap

    def silent_thousand_and_cap(self):
        port = self.program.port
        r = self.report
        silent = open_silent(port, 1000)
        time.sleep(0.5)
        early = [s for s, t in wait_closed(silent, 0.2) if t is not None]
        r.check("1000 silent connections held open", len(silent) == 1000 and not early,
                "%d opened, %d closed early" % (len(silent), len(early)))
        started = time.time()
        ok = page_served(port, timeout=5 * self.slack)
        took = time.time() - started
        r.check("normal request beside 1000 silent ones", ok and took < 1.0 * self.slack,
                "answered in %.3f s" % took)

        extra = open_silent(port, 100)
        closed = wait_closed(extra, 2.0 * self.slack)
        shut = [t for _, t in closed if t is not None]
        kept = len(extra) - len(shut)
        slowest = max(shut) if shut else 0.0
        r.check("connections beyond the cap closed at once",
                len(silent) + kept <= CAP and len(silent) + kept >= CAP - 2 and
                slowest < 1.0 * self.slack,
                "%d of %d extra kept (open %d, cap %d), the rest closed within %.3f s"
                % (kept, len(extra), len(silent) + kept, CAP, slowest))
        close_all(silent + extra)
        again = wait_served(port, 10)
        r.check("serves again after the cap", again is not None,
                "in %.3f s" % (again if again is not None else -1))

    # -- memory

    def rss_kib(self, field="VmRSS"):
        try:
            with open("/proc/%d/status" % self.program.proc.pid) as f:
                for line in f:
                    if line.startswith(field + ":"):
                        return int(line.split()[1])
        except OSError:
            pass
        return None

    def unfinished_heads(self):
        """1000 connections each holding 60 KiB of a head that never ends: what the server
        keeps for them is bounded."""
        port = self.program.port
        before = self.rss_kib()
        filler = b"GET / HTTP/1.1\r\n" + (b"X-Fill: " + b"f" * 200 + b"\r\n") * 290
        sockets = open_silent(port, 1000)
        for s in sockets:
            try:
                s.sendall(filler)
            except OSError:
                pass
        time.sleep(1.0)
        during = self.rss_kib()
        served = page_served(port, timeout=5 * self.slack)
        close_all(sockets)
        grown = (during - before) // 1024 if during and before else None
        # About 120 MiB at most in a plain build, two or three times that under a sanitizer;
        # memory kept per byte received would go far past the limit.
        self.report.check("1000 unfinished 60 KiB heads held in bounded memory",
                          len(sockets) == 1000 and served and grown is not None and grown < 768,
                          "%d connections, %d KiB of head each; resident memory grew %s MiB; "
                          "a page served meanwhile: %s" % (len(sockets), len(filler) // 1024,
                                                           grown, served))
        self.report.count_input("unfinished 60 KiB heads", len(sockets))

    # -- head deadline (background)

    def head_deadline_watch(self, results):
        """A trickling client, a silent one and unterminated garbage; each must be closed
        by the head deadline, not before and not much after."""
        port = self.program.port
        trickle = connect(port, timeout=60)
        silent = connect(port, timeout=60)
        garbage = []
        for _ in range(self.conf["unterminated"]):
            s = connect(port, timeout=60)
            data = bytes(self.rng.randrange(256) for _ in range(self.rng.randint(1, 2000)))
            s.sendall(data.replace(b"\r\n\r\n", b"\r\n\r."))
            garbage.append(s)
        self.report.count_input("garbage without end of head", len(garbage))
        started = time.time()
        trickle.sendall(b"GET / HTTP/1.1\r\n")
        closed_at = {}
        watch = [trickle, silent] + garbage
        for tick in range(int((HEAD_DEADLINE + 10 * self.slack) / 2) + 1):
            try:
                if trickle.fileno() not in closed_at:
                    trickle.sendall(b"X-Slow: %d\r\n" % tick)
            except OSError:
                pass
            for s, t in wait_closed([w for w in watch if w.fileno() not in closed_at], 2.0):
                if t is not None:
                    closed_at[s.fileno()] = time.time() - started
            if len(closed_at) == len(watch):
                break
        results["trickle"] = closed_at.get(trickle.fileno())
        results["silent"] = closed_at.get(silent.fileno())
        results["garbage"] = [closed_at.get(s.fileno()) for s in garbage]
        close_all(watch)

    def upload_idle_watch(self, results):
        """An upload that goes silent after part of its body must be closed, not kept."""
        s = connect(self.program.port, timeout=UPLOAD_IDLE + 60)
        request = upload_request("silent-upload.bin", b"s" * 100000)
        s.sendall(request[:len(request) // 2])
        started = time.time()
        closed = wait_closed([s], UPLOAD_IDLE + 30)[0][1]
        results["upload"] = None if closed is None else time.time() - started
        s.close()

    def judge_upload_idle(self, results):
        t = results.get("upload")
        self.report.check("silent upload closed after 5 minutes",
                          t is not None and UPLOAD_IDLE - 2 <= t <= UPLOAD_IDLE + 10,
                          "closed after %s s" % fmt(t))

    def judge_head_deadline(self, results):
        r = self.report
        within = lambda t: t is not None and HEAD_DEADLINE - 1 <= t <= HEAD_DEADLINE + 5 * self.slack
        r.check("trickling head closed at the 30 s deadline", within(results.get("trickle")),
                "closed after %s s" % fmt(results.get("trickle")))
        r.check("silent connection closed at the 30 s deadline", within(results.get("silent")),
                "closed after %s s" % fmt(results.get("silent")))
        garbage = results.get("garbage", [])
        late = [t for t in garbage if not within(t)]
        r.check("unterminated garbage closed at the deadline", garbage and not late,
                "%d connections, %d outside 29-35 s" % (len(garbage), len(late)))

    # -- file descriptors run out

    def fd_exhaustion(self):
        r = self.report
        pid = self.program.proc.pid
        port = self.program.port
        old = resource.prlimit(pid, resource.RLIMIT_NOFILE)
        resource.prlimit(pid, resource.RLIMIT_NOFILE, (256, old[1]))
        sockets = []
        outcomes = {"answered": 0, "closed": 0, "unanswered": 0}
        try:
            sockets = open_silent(port, 400)
            time.sleep(0.5)
            names = [n for n in self.kept if n.startswith("load-src")]
            for i, s in enumerate(sockets):
                kind = i % 4
                if kind == 0:
                    data = b"GET /download/" + names[i % len(names)].encode() + b" HTTP/1.1\r\n" + COOKIE + b"\r\n"
                elif kind == 1:
                    data = upload_request("fd-%03d.bin" % i, b"x" * 1000)
                elif kind == 2:
                    data = b"GET /download HTTP/1.1\r\n" + COOKIE + b"\r\n"
                else:
                    data = b"GET / HTTP/1.1\r\n" + COOKIE + b"\r\n"
                try:
                    s.sendall(data)
                except OSError:
                    pass
            # Connections the server has not accepted yet wait in the backlog; each answer
            # frees a descriptor for the next, so every one must end in bounded time.
            deadline = time.time() + 30
            for s in sockets:
                data, how = read_until_closed(s, max(0.1, deadline - time.time()))
                if how == "open":
                    outcomes["unanswered"] += 1
                elif data:
                    outcomes["answered"] += 1
                else:
                    outcomes["closed"] += 1
        finally:
            close_all(sockets)
        alive = self.program.alive()
        again = wait_served(port, 10)
        up = upload(port, "after-fd.bin", b"after")
        down = download(port, "keep-small.txt") == b"hello\r\n"
        resource.prlimit(pid, resource.RLIMIT_NOFILE, old)
        r.check("descriptors run out (limit 256, 400 requests)",
                alive and outcomes["unanswered"] == 0,
                "%d answered, %d closed, %d left hanging" % (
                    outcomes["answered"], outcomes["closed"], outcomes["unanswered"]))
        r.check("serves again once descriptors are free", again is not None and up and down,
                "page in %s s, upload %s, download %s" % (fmt(again), up, down))
        self.report.count_input("requests while out of descriptors", len(sockets))
        if up:
            self.kept["after-fd.bin"] = sha(b"after")
        for name in os.listdir(self.program.download):
            if name.startswith("fd-"):
                os.remove(os.path.join(self.program.download, name))

    # -- bad inputs

    def bad_input(self, kind, data, timeout=5, half_close=True):
        self.report.count_input(kind)
        response, how = exchange(self.program.port, data, timeout, source=BAD_INPUT_HOST,
                                 half_close=half_close)
        return how != "open"

    def random_bytes(self, n):
        return bytes(self.rng.randrange(256) for _ in range(n))

    def mutate(self, data):
        data = bytearray(data)
        for _ in range(self.rng.randint(1, 8)):
            op = self.rng.randrange(5)
            at = self.rng.randrange(len(data) + 1)
            if op == 0 and data:
                data[min(at, len(data) - 1)] = self.rng.randrange(256)
            elif op == 1:
                data[at:at] = self.rng.choice([b"%", b"%0", b"\0", b"..%2F", b"\r\n", b"&file_size=",
                                               b"%FF%FE", b"\xd6", b"-1", b"99999999999999999999"])
            elif op == 2 and data:
                del data[at:at + self.rng.randint(1, 16)]
            elif op == 3:
                data[at:at] = data[max(0, at - 32):at]
            else:
                data = data[:at]
        return bytes(data)

    def bad_inputs(self):
        r = self.report
        port = self.program.port
        before = set(os.listdir(self.program.dir))
        failures = {}

        def tally(kind, ok):
            if not ok:
                failures[kind] = failures.get(kind, 0) + 1

        big_head = b"GET / HTTP/1.1\r\n" + b"X-Filler: " + b"a" * 100 + b"\r\n"
        for i in range(5):
            tally("1 MiB head", self.bad_input("1 MiB head", big_head * ((1 << 20) // len(big_head) + 1),
                                               half_close=False))
            tally("header line without end", self.bad_input(
                "header line without end", b"GET / HTTP/1.1\r\nX-Long: " + b"b" * (1 << 20),
                half_close=False))
        nul_cases = [b"\0GET / HTTP/1.1\r\n\r\n", b"GET / HTTP/1.1\0\r\n\r\n",
                     b"GET /download/\0../x HTTP/1.1\r\n" + COOKIE + b"\r\n",
                     b"GET /download/a%00b HTTP/1.1\r\n" + COOKIE + b"\r\n",
                     b"\0" * 70000, b"\0\r\n\r\n" + b"\0" * 1000,
                     upload_request("nul.bin", b"\0" * 100).replace(b"nul.bin", b"nul%00.bin", 1)]
        for data in nul_cases:
            tally("NUL bytes", self.bad_input("NUL bytes", data))
        for _ in range(self.conf["random_inputs"]):
            tally("random garbage", self.bad_input(
                "random garbage", self.random_bytes(self.rng.randint(1, 8192)) + b"\r\n\r\n"))
        templates = [b"GET / HTTP/1.1\r\n" + COOKIE + b"\r\n",
                     b"GET /download/keep-small.txt HTTP/1.1\r\n" + COOKIE + b"\r\n",
                     b"GET /shanchu/nothing-here.txt HTTP/1.1\r\n" + COOKIE + b"\r\n",
                     b"GET /?password=x HTTP/1.1\r\n\r\n",
                     upload_request("mut.bin", b"m" * 300)]
        for _ in range(self.conf["random_inputs"]):
            tally("mutated request", self.bad_input("mutated request",
                                                    self.mutate(self.rng.choice(templates))))
        weird = [b"POST /upload/?file=w.bin&file_size=-1 HTTP/1.1\r\n",
                 b"POST /upload/?file=w.bin&file_size=99999999999999999999999 HTTP/1.1\r\n",
                 b"POST /upload/?file=%2e%2e&file_size=1 HTTP/1.1\r\n",
                 b"POST /upload/?file=..%5C..%5Cw.bin&file_size=1 HTTP/1.1\r\n",
                 b"POST /upload/?file=&file_size=1 HTTP/1.1\r\n",
                 b"POST /upload/?file_size=1&file=w.bin HTTP/1.1\r\n"]
        for line in weird:
            data = (line + b"Referer: x\r\n" + COOKIE + b"Content-Type: multipart/form-data; boundary=" +
                    BOUNDARY.encode() + b"\r\n\r\n" + multipart("w.bin", b"w"))
            tally("odd upload heads", self.bad_input("odd upload heads", data))
        after = set(os.listdir(self.program.dir))
        outside = sorted(after - before - {"qrCode.jpg"})
        alive = self.program.alive() and page_served(port)
        total = sum(self.report.bad_inputs.get(k, 0) for k in
                    ["1 MiB head", "header line without end", "NUL bytes", "random garbage",
                     "mutated request", "odd upload heads"])
        r.check("bad inputs answered or closed", not failures,
                "%d inputs, left open: %s" % (total, failures or "none"))
        r.check("nothing written beside download/", not outside, ", ".join(outside))
        r.check("serves after the bad inputs", alive)
        for name in os.listdir(self.program.download):
            if name not in self.kept and os.path.isfile(os.path.join(self.program.download, name)):
                os.remove(os.path.join(self.program.download, name))

    # -- resets in the middle of transfers

    def resets(self):
        r = self.report
        port = self.program.port
        n = self.conf["resets"]
        got = []
        for _ in range(n):
            s = connect(port)
            s.sendall(b"GET /download/big.bin HTTP/1.1\r\n" + COOKIE + b"\r\n")
            received = 0
            while received < (1 << 20):
                chunk = s.recv(65536)
                if not chunk:
                    break
                received += len(chunk)
            got.append(received)
            reset(s)
        r.check("reset in the middle of a download", self.program.alive() and page_served(port)
                and min(got) >= (1 << 20), "%d downloads of 32 MiB reset after 1 MiB" % n)
        data = os.urandom(4 << 20)
        for i in range(n):
            request = upload_request("reset-up.bin", data)
            s = connect(port)
            s.sendall(request[:len(request) // (2 + i % 3)])
            time.sleep(0.02)
            reset(s)
        idle = False
        for _ in range(100):
            response, _ = get(port, b"/")
            if IDLE_WORDING in response:
                idle = True
                break
            time.sleep(0.05)
        again = upload(port, "reset-up.bin", data)
        stored = download(port, "reset-up.bin")
        r.check("reset in the middle of an upload", self.program.alive() and idle and again and
                stored is not None and sha(stored) == sha(data),
                "%d uploads of 4 MiB reset part way; upload table idle again: %s; the same name "
                "uploads whole afterwards: %s" % (n, idle, again))
        if again:
            self.kept["reset-up.bin"] = sha(data)

    # -- uploads of one name at once

    def same_name_race(self):
        """Whole uploads and bare upload heads of one name at once: every new one replaces
        the one before, and none may take the server down."""
        port = self.program.port
        data = os.urandom(16 << 20)
        stop_at = time.time() + self.conf["same_name"]
        counts = {"whole": 0, "heads": 0, "succeeded": 0}
        lock = threading.Lock()

        def whole():
            for _ in range(1000):
                if time.time() >= stop_at:
                    return
                ok = upload(port, "same-name.bin", data, timeout=30)
                with lock:
                    counts["whole"] += 1
                    counts["succeeded"] += ok

        def heads():
            head = upload_request("same-name.bin", b"x")[:-200]
            rng = random.Random(7)
            for _ in range(100000):
                if time.time() >= stop_at:
                    return
                try:
                    s = connect(port)
                    s.sendall(head)
                    time.sleep(0.002)
                    reset(s)
                    time.sleep(rng.random() * 0.05)  # some whole uploads get to finish
                except OSError:
                    pass
                with lock:
                    counts["heads"] += 1

        threads = [threading.Thread(target=f, daemon=True) for f in (whole, whole, heads, heads)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(timeout=self.conf["same_name"] + 60)
        final = upload(port, "same-name.bin", data)
        stored = download(port, "same-name.bin")
        self.report.check("uploads of one name at once",
                          self.program.alive() and final and stored is not None and
                          sha(stored) == sha(data),
                          "%d whole uploads (%d answered), %d heads reset at once; a last "
                          "upload stores whole: %s" % (counts["whole"], counts["succeeded"],
                                                       counts["heads"], final))
        self.report.count_input("upload heads of one name at once", counts["heads"])
        get(port, b"/shanchu/same-name.bin")

    # -- password lockout

    def lockout(self):
        r = self.report
        port = self.program.port
        right = b"GET /?password=" + PASSWORD.encode() + b" HTTP/1.1\r\n\r\n"
        before, _ = exchange(port, right, source=LOCKED_HOST)
        wrong = [exchange(port, b"GET /?password=wrong%d HTTP/1.1\r\n\r\n" % i, source=LOCKED_HOST)
                 for i in range(10)]
        wrong_unanswered = all(resp == b"" for resp, how in wrong)
        eleventh, _ = exchange(port, b"GET /?password=wrong HTTP/1.1\r\n\r\n", source=LOCKED_HOST)
        right_locked, _ = exchange(port, right, source=LOCKED_HOST)
        other, _ = exchange(port, right, source=OTHER_HOST)
        page_for_locked = get(port, b"/", source=LOCKED_HOST)[0]
        r.check("password lockout after 10 wrong tries",
                b"dropZone" in before and wrong_unanswered and eleventh == b"" and
                right_locked == b"" and b"dropZone" in other and b"passwordInput" in page_for_locked,
                "from %s: right one served before: %s; 10 wrong tries unanswered: %s; 11th: %s; "
                "right one while locked: %s; right one from %s: %s; pages with the right cookie "
                "answered by the password page while locked: %s" % (
                    LOCKED_HOST, b"dropZone" in before, wrong_unanswered,
                    "closed" if eleventh == b"" else "ANSWERED",
                    "closed" if right_locked == b"" else "ANSWERED", OTHER_HOST,
                    "served" if b"dropZone" in other else "NOT SERVED",
                    b"passwordInput" in page_for_locked))
        self.report.count_input("wrong passwords", 11)

    # -- load

    def load_run(self, seconds):
        port = self.program.port
        sources = {n: self.kept[n] for n in self.kept if n.startswith("load-src")}
        source_data = {}
        for name in sources:
            with open(os.path.join(self.program.download, name), "rb") as f:
                source_data[name] = f.read()
        stop_at = time.time() + seconds
        lock = threading.Lock()
        totals = {"page": 0, "listing": 0, "download": 0, "upload": 0}
        errors = []
        final = {}  # name -> sha of the last upload under that name

        def client(index):
            rng = random.Random(index)
            counts = {k: 0 for k in totals}
            mine = {}
            bad = []
            for step in range(100000):
                if time.time() >= stop_at:
                    break
                op = rng.choices(["page", "listing", "download", "upload"], [2, 2, 3, 3])[0]
                try:
                    if op == "page":
                        ok = page_served(port, timeout=20)
                    elif op == "listing":
                        response, _ = get(port, b"/download", timeout=20)
                        ok = response.startswith(b"HTTP/1.1 200 OK") and b"keep-small.txt" in response
                    elif op == "download":
                        name = rng.choice(sorted(source_data))
                        ok = download(port, name) == source_data[name]
                    else:
                        name = "load-%02d-%d.bin" % (index, step % 8)
                        data = os.urandom(rng.randint(0, 65536))
                        ok = upload(port, name, data)
                        if ok:
                            mine[name] = sha(data)
                except OSError as e:
                    ok = False
                    op += " (%s)" % e.__class__.__name__
                counts[op.split()[0]] += 1
                if not ok:
                    bad.append(op)
            with lock:
                for k in totals:
                    totals[k] += counts[k]
                errors.extend(bad)
                final.update(mine)

        threads = [threading.Thread(target=client, args=(i,), daemon=True) for i in range(64)]
        started = time.time()
        for t in threads:
            t.start()
        for t in threads:
            t.join(timeout=seconds + 120)
        elapsed = time.time() - started
        hung = sum(t.is_alive() for t in threads)
        mismatched = self.files_intact(self.program, final)
        requests = sum(totals.values())
        self.report.load = (64, requests, len(errors) + hung, elapsed, totals, len(final),
                            len(mismatched))
        self.report.check("load run", not errors and not hung and not mismatched,
                          "%d clients, %d requests in %.1f s, %d errors%s, %d uploaded files "
                          "checked, %d differ" % (64, requests, elapsed, len(errors) + hung,
                                                  (" " + str(sorted(set(errors))[:5])) if errors else "",
                                                  len(final), len(mismatched)))
        for name in final:
            os.remove(os.path.join(self.program.download, name))

    # -- the disk fills

    def disk_full(self):
        r = self.report
        probe = subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-c",
                                "mount -t tmpfs -o size=1m tmpfs /mnt"], capture_output=True)
        if probe.returncode != 0:
            print("  skip  disk fills during an upload: no private mount namespace here (%s)"
                  % probe.stderr.decode(errors="replace").strip())
            return
        program = Program(namespace_tmpfs="4m")
        try:
            if program.start() is None:
                r.check("disk fills during an upload", False, "program did not start")
                return
            keep = os.urandom(1 << 20)
            stored_keep = upload(program.port, "keep.bin", keep)
            response, how = exchange(program.port, upload_request("fill.bin", os.urandom(8 << 20)),
                                     timeout=20)
            closed = how in ("eof", "reset")
            no_success = SUCCESS not in response
            intact = download(program.port, "keep.bin")
            serving = page_served(program.port)
            get(program.port, b"/shanchu/fill.bin")
            small = upload(program.port, "small.bin", b"s" * 1000)
            small_back = download(program.port, "small.bin") == b"s" * 1000
            r.check("disk fills during an upload (4 MiB tmpfs, 8 MiB upload)",
                    program.alive() and stored_keep and closed and no_success and
                    intact is not None and sha(intact) == sha(keep) and serving and small and
                    small_back,
                    "no success answer: %s; connection %s; file already there intact: %s; "
                    "serving: %s; uploads again after a delete: %s" % (
                        no_success, how, intact is not None and sha(intact) == sha(keep), serving,
                        small and small_back))
            if intact is None or sha(intact) != sha(keep):
                self.report.files_lost += 1
        finally:
            program.stop()
            program.cleanup()

    # -- SIGKILL during an upload

    def killed_mid_upload(self):
        r = self.report
        program = Program()
        try:
            if program.start() is None:
                r.check("killed during an upload", False, "program did not start")
                return
            complete = {}
            for i, size in enumerate([0, 1, 1000, 100000, 3 << 20]):
                data = os.urandom(size)
                name = "done-%d.bin" % i
                if upload(program.port, name, data):
                    complete[name] = sha(data)
            request = upload_request("partial.bin", os.urandom(16 << 20))
            s = connect(program.port)
            s.sendall(request[:len(request) // 2])
            time.sleep(0.2)
            program.kill()
            s.close()
            restart = program.start()
            served = wait_served(program.port, 5) if restart is not None else None
            lost = self.files_intact(program, complete)
            via_wire = all(download(program.port, n) is not None and
                           sha(download(program.port, n)) == d for n, d in complete.items())
            r.check("killed with SIGKILL during an upload, started again",
                    len(complete) == 5 and restart is not None and served is not None and
                    not lost and via_wire,
                    "listening again %s s after start, page in %s s; %d complete files intact "
                    "(sha256 on disk and over the wire), lost: %s" % (
                        fmt(restart), fmt(served), len(complete) - len(lost), lost or 0))
            self.report.files_lost += len(lost)
        finally:
            program.stop()
            program.cleanup()

    # -- the run

    def run(self):
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 8192), hard))
        started = time.time()
        self.program = Program()
        try:
            self.seed_files()
            took = self.program.start()
            if took is None:
                self.report.check("program starts", False, self.program.log()[-2000:])
                return self.finish(started)
            print("program %s on %s:%d (%s mode)" % (PROGRAM, HOST, self.program.port, self.mode),
                  flush=True)
            if sanitized(self.program.proc.pid):
                self.slack = 4
                print("under a sanitizer: time limits %d times longer" % self.slack, flush=True)
            deadline_results = {}
            watcher = threading.Thread(target=self.head_deadline_watch, args=(deadline_results,),
                                       daemon=True)
            idle_results = {}
            idle_watcher = threading.Thread(target=self.upload_idle_watch, args=(idle_results,),
                                            daemon=True)
            steps = [self.silent_thousand_and_cap, self.unfinished_heads, watcher.start,
                     self.bad_inputs, self.resets]
            if self.conf["upload_idle"]:
                steps.append(idle_watcher.start)  # after resets: it keeps the page's busy wording
            steps += [self.same_name_race,
                     lambda: self.load_run(self.conf["load"]), self.fd_exhaustion,
                     self.disk_full, self.killed_mid_upload]
            for step in steps:
                try:
                    step()
                except (OSError, ValueError) as e:  # a check that broke off counts as failed
                    self.report.check(getattr(step, "__name__", "step"), False, repr(e))
                if not self.program.alive():
                    self.report.check("program alive", False, "died with status %s; log ends: %s" % (
                        self.program.proc.returncode, self.program.log()[-1500:]))
                    return self.finish(started)
            watcher.join(timeout=HEAD_DEADLINE + 40)
            self.judge_head_deadline(deadline_results)
            if self.conf["upload_idle"]:
                idle_watcher.join(timeout=UPLOAD_IDLE + 60)
                self.judge_upload_idle(idle_results)
            self.lockout()
            lost = self.files_intact(self.program, self.kept)
            self.report.files_lost += len(lost)
            self.report.check("stored files intact at the end", not lost,
                              "%d files checked by sha256%s" % (
                                  len(self.kept), ", lost: " + ", ".join(lost) if lost else ""))
            peak = self.rss_kib("VmHWM")
            self.report.check("peak resident memory", peak is not None and peak < 1536 * 1024,
                              "%s MiB" % (peak // 1024 if peak else None))
            alive = self.program.alive()
            status = self.program.stop()
            self.report.check("still running at the end, stops cleanly on SIGINT",
                              alive and status == 0, "exit status %s" % status)
            errors = [line for line in self.program.log().splitlines()
                      if "ERROR: " in line or "runtime error" in line or "WARNING: ThreadSanitizer" in line]
            self.report.check("no sanitizer reports in the program's output", not errors,
                              "; ".join(errors[:3]))
        finally:
            if os.environ.get("LANXFER_HARDENING_KEEP"):
                print("program folder kept: " + self.program.dir)
            else:
                self.program.cleanup()
        return self.finish(started)

    def finish(self, started):
        r = self.report
        print()
        if r.load:
            clients, requests, errors, elapsed, totals, uploads, differ = r.load
            print("load held: %d clients, %d requests in %.1f s (%s), %d errors, %d uploads "
                  "checked byte for byte, %d differ" % (
                      clients, requests, elapsed,
                      ", ".join("%s %d" % kv for kv in sorted(totals.items())), errors, uploads,
                      differ))
        print("faults survived:")
        for name, ok, detail in r.checks:
            if name == "load run":
                continue
            print("  [%s] %s%s" % ("ok" if ok else "FAILED", name, " - " + detail if detail else ""))
        print("bad inputs tried: " + ", ".join("%s %d" % kv for kv in sorted(r.bad_inputs.items())))
        print("files lost: %d" % r.files_lost)
        passed = sum(ok for _, ok, _ in r.checks)
        failed = len(r.checks) - passed
        print("took %.0f s" % (time.time() - started))
        print("%d passed, %d failed" % (passed, failed))
        return 0 if failed == 0 else 1


def fmt(value):
    return "%.2f" % value if isinstance(value, float) else str(value)


def main():
    mode = sys.argv[1] if len(sys.argv) > 1 else "short"
    if mode not in MODES:
        print("usage: hostile.py short|long")
        return 2
    if not os.path.exists(PROGRAM):
        print("no program at %s (scripts/build.sh linux)" % PROGRAM)
        print("0 passed, 1 failed")
        return 1
    return Hostile(mode).run()


if __name__ == "__main__":
    sys.exit(main())
