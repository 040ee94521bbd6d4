"""Runs the real program in a fresh directory on a free loopback port and talks raw TCP to it;
shared by the wire tests, the hardening run, the network-namespace test and the benchmark.

LANXFER_PROGRAM names the program (default: build/linux/lanxfer); a name ending in .exe
runs under wine in console mode.
"""
import atexit
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PROGRAM = os.environ.get("LANXFER_PROGRAM", os.path.join(ROOT, "build", "linux", "lanxfer"))
WINE = "/usr/lib/wine/wine64"
IS_WINDOWS = PROGRAM.endswith(".exe")
START_TIMEOUT = 60 if IS_WINDOWS else 15
HOST = "127.0.0.1"


def gbk(text):
    return text.encode("gbk")


def gbk_name(text):
    """The name a GBK file name has on this side: the program writes UTF-8 names on Linux,
    and wide names (shown as UTF-8 here) under wine."""
    return text


def free_port():
    """A port free on every address. The program listens on all of them, so a port only free
    on 127.0.0.1 will not do: a test's connection from another loopback address may hold it
    (in TIME_WAIT, say), and the program could not bind it."""
    with socket.socket() as s:
        s.bind(("", 0))
        return s.getsockname()[1]


def config_text(port, password=None):
    """The GBK configuration naming `port` and, when given, the access password."""
    text = "[配置]\r\n端口=%d\r\n" % port
    if password is not None:
        text += "访问密码=%s\r\n" % password
    return gbk(text)


# ---------------------------------------------------------------------------------------------
# Run folders
#
# A run's folder must outlive every use its test makes of it. So each test process keeps its
# runs inside one parent folder of its own (named after its process ID, removed at the
# process's end when empty), and a folder is removed only by the Program that made it, once,
# after its program has ended: never by a name match, a second cleanup or another Program
# whose `dir` happens to point there.

_runs_lock = threading.Lock()
_runs_parent = None
_made_folders = set()  # run folders made by this process and not yet removed


def _remove_if_empty(folder):
    try:
        os.rmdir(folder)  # a run folder kept on purpose keeps its parent too
    except OSError:
        pass


def runs_parent():
    """This process's parent folder of run folders, made on first use."""
    global _runs_parent
    with _runs_lock:
        if _runs_parent is None or not os.path.isdir(_runs_parent):
            _runs_parent = tempfile.mkdtemp(prefix="lanxfer-runs-%d-" % os.getpid())
            atexit.register(_remove_if_empty, _runs_parent)
        return _runs_parent


def make_run_folder(prefix, parent=None):
    folder = os.path.realpath(tempfile.mkdtemp(prefix=prefix, dir=parent or runs_parent()))
    with _runs_lock:
        _made_folders.add(folder)
    return folder


def remove_run_folder(folder):
    """Removes `folder` if this process made it as a run folder and has not removed it yet;
    True when it did."""
    folder = os.path.realpath(folder)
    with _runs_lock:
        if folder not in _made_folders:
            return False
        _made_folders.discard(folder)
    shutil.rmtree(folder, ignore_errors=True)
    return True


# ---------------------------------------------------------------------------------------------
# Processes


def wait_port(port, proc, timeout, poll=0.02):
    """Waits until something listens on `port`; RuntimeError when `proc` ends first or
    `timeout` seconds pass."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        if proc.poll() is not None:
            raise RuntimeError("exited before listening: %s" % proc.args)
        try:
            socket.create_connection((HOST, port), timeout=1).close()
            return
        except OSError:
            time.sleep(poll)
    raise RuntimeError("did not listen in %d s: %s" % (timeout, proc.args))


def stop_process(proc, sig=signal.SIGINT, timeout=20):
    """Sends `sig` and waits; kills the process if it has not ended within `timeout`. Returns
    its exit status, or None when it had to be killed."""
    if proc.poll() is None:
        proc.send_signal(sig)
        try:
            proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait(timeout=10)
            return None
    return proc.returncode


class Program:
    """One run of the program in a folder of its own; use as a context manager, or start()
    and stop() (a stopped program starts again in the same folder until cleanup()).

    `port`: its port (default: a free one, kept across restarts). `password`, or else
    `config_bytes` for 配置.ini (b"": no file). `whitelist`: bytes of 白名单.txt. `files`:
    name -> bytes put in download/ (`make_download` makes download/ even without files).
    `stdout`: "read" (the log is read and kept), "closed" (a pipe whose reader has gone before
    the program starts), "stalled" (a pipe nobody reads) or "file" (appended to program.log
    in its folder). `env`: variables to add. `own_trash`: deletes go to a trash inside the
    run's folder. `ready`: "listening" (accepts a connection) or "answering" (serves the upload
    page). `exe`: the program (default LANXFER_PROGRAM); a .exe runs under wine, in
    `wine_prefix` when given. `parent`, `prefix`: where the run's folder is made."""

    def __init__(self, port=None, password=None, config_bytes=None, whitelist=None, files=None,
                 stdout="read", env=None, exe=None, wine_prefix=None, start_timeout=None,
                 ready="listening", own_trash=True, make_download=False, stdin=None,
                 parent=None, prefix="lanxfer-run-"):
        self.exe_source = exe or PROGRAM
        self.is_windows = self.exe_source.endswith(".exe")
        self.wine_prefix = wine_prefix
        self.start_timeout = start_timeout or (60 if self.is_windows else 15)
        self.port = port or free_port()
        self.password = password
        self.config_bytes = config_bytes
        self.whitelist = whitelist
        self.files = files
        self.extra_env = env
        self.own_trash = own_trash
        self.ready = ready
        self.make_download = make_download
        self.stdin = stdin
        self.parent = parent
        self.prefix = prefix
        self.stdout_mode = stdout
        self.proc = None
        self.dir = None
        self._made_dir = None
        self._stalled_reader = None
        self._reader = None
        self.output = b""
        self._lock = threading.Lock()
        self.prepare()

    def prepare(self):
        """Makes the run's folder: the program, its configuration and files."""
        self.dir = make_run_folder(self.prefix, self.parent)
        self._made_dir = self.dir
        self.env = {}
        if self.own_trash:
            # Deletes go to the desktop trash under XDG_DATA_HOME (wine's Recycle Bin too):
            # keep it in the run's own folder, never the user's. It exists, as on a desktop
            # (wine makes Trash/ only inside an existing one); HOME beside it puts it on the
            # same volume as download/, where GIO uses that trash.
            self.env["XDG_DATA_HOME"] = os.path.join(self.dir, "data")
            os.makedirs(self.env["XDG_DATA_HOME"])
            if not self.is_windows:
                self.env["HOME"] = os.path.join(self.dir, "home")
                os.makedirs(self.env["HOME"])
            self.trash = os.path.join(self.env["XDG_DATA_HOME"], "Trash")
        self.env.update(self.extra_env or {})
        self.exe = os.path.join(self.dir, os.path.basename(self.exe_source))
        shutil.copy(self.exe_source, self.exe)
        config_bytes = self.config_bytes
        if config_bytes is None:
            config_bytes = config_text(self.port, self.password)
        if config_bytes != b"":
            with open(os.path.join(self.dir, gbk_name("配置.ini")), "wb") as f:
                f.write(config_bytes)
        if self.whitelist is not None:
            with open(os.path.join(self.dir, gbk_name("白名单.txt")), "wb") as f:
                f.write(self.whitelist)
        self.download = os.path.join(self.dir, "download")
        if self.make_download:
            os.makedirs(self.download, exist_ok=True)
        for name, data in (self.files or {}).items():
            os.makedirs(self.download, exist_ok=True)
            with open(os.path.join(self.download, name), "wb") as f:
                f.write(data)
        self.log_path = os.path.join(self.dir, "program.log")

    def command(self):
        if self.is_windows:
            return [WINE, self.exe, "--console"]
        return [self.exe]

    def start(self):
        """Starts the program; returns the seconds from starting it to its being ready.
        RuntimeError (with its log) when it ends or is not ready within the start timeout."""
        if self.dir is None:
            self.prepare()
        env = dict(os.environ)
        env.update(self.env)
        if self.is_windows:
            if self.wine_prefix:
                env["WINEPREFIX"] = self.wine_prefix
            env.setdefault("WINEDEBUG", "-all")
            env["LC_ALL"] = "C.UTF-8"
        cmd = self.command()
        started = time.perf_counter()
        if self.stdout_mode == "read":
            self.proc = subprocess.Popen(cmd, cwd="/", stdin=self.stdin, stdout=subprocess.PIPE,
                                         stderr=subprocess.STDOUT, env=env)
            self._reader = threading.Thread(target=self._read_output, daemon=True)
            self._reader.start()
        elif self.stdout_mode == "file":
            with open(self.log_path, "ab") as log:
                self.proc = subprocess.Popen(cmd, cwd="/", stdin=self.stdin, stdout=log,
                                             stderr=subprocess.STDOUT, env=env)
        else:
            reader, writer = os.pipe()
            if self.stdout_mode == "closed":
                os.close(reader)
            else:
                self._stalled_reader = reader
            try:
                self.proc = subprocess.Popen(cmd, cwd="/", stdin=self.stdin, stdout=writer,
                                             stderr=writer, env=env)
            finally:
                os.close(writer)
        self.wait_ready()
        return time.perf_counter() - started

    def wait_ready(self):
        if self.ready == "answering":
            deadline = time.time() + self.start_timeout
            while time.time() < deadline:
                if self.proc.poll() is not None:
                    raise RuntimeError("program exited at start: " + self.log())
                try:
                    if get(self.port, b"/", timeout=2).startswith(b"HTTP/1.1 200"):
                        return
                except OSError:
                    pass
                time.sleep(0.001)
            raise RuntimeError("program gave no answer in %d s: %s" % (self.start_timeout, self.log()))
        try:
            wait_port(self.port, self.proc, self.start_timeout)
        except RuntimeError as e:
            raise RuntimeError("program did not listen (%s): %s" % (e, self.log()))

    def _read_output(self):
        for chunk in iter(lambda: self.proc.stdout.read1(65536), b""):
            with self._lock:
                self.output += chunk

    def stalled_output(self):
        """The reading end of a "stalled" program's output, for a test to start reading."""
        return self._stalled_reader

    def log(self):
        if self.stdout_mode == "file":
            try:
                with open(self.log_path, "rb") as f:
                    return f.read().decode("utf-8", "replace")
            except OSError:
                return ""
        with self._lock:
            return self.output.decode("utf-8", "replace")

    def wait_log(self, text, timeout=10):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if text in self.log():
                return True
            time.sleep(0.02)
        return False

    def alive(self):
        return self.proc is not None and self.proc.poll() is None

    def stop(self, sig=signal.SIGINT, timeout=20):
        """Stops the program with `sig`; kills it if it has not ended within `timeout`. Returns
        its exit status, or None when it had to be killed."""
        if self.proc is None:
            return None
        status = stop_process(self.proc, sig, timeout)
        if self._reader:
            self._reader.join(timeout=5)
            self.proc.stdout.close()
        if self._stalled_reader is not None:
            os.close(self._stalled_reader)
            self._stalled_reader = None
        return status

    def kill(self):
        self.proc.kill()
        self.proc.wait(timeout=10)

    def cleanup(self):
        """Kills the program if it still runs and removes the folder this object made (only
        that one, and only once)."""
        if self.alive():
            self.kill()
        if self._made_dir:
            remove_run_folder(self._made_dir)
            self._made_dir = None
        self.dir = None

    def write_config(self, port):
        """Names `port` in the run's configuration, for the next start."""
        self.port = port
        if not os.path.isdir(self.dir or ""):
            raise RuntimeError("the run folder %s is gone while its test uses it" % self.dir)
        with open(os.path.join(self.dir, gbk_name("配置.ini")), "wb") as f:
            f.write(config_text(port, self.password))

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()
        self.cleanup()

    def path(self, name):
        return os.path.join(self.download, name)


# ---------------------------------------------------------------------------------------------
# Raw exchanges


def connect(port, source=None, timeout=10, host=HOST):
    """A connection to `port`, from the loopback address `source` when given."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.settimeout(timeout)
    if source:
        s.bind((source, 0))
    s.connect((host, port))
    return s


def read_all(s, timeout=10):
    """Everything until the server closes (or resets); at most `timeout` seconds of reading,
    socket.timeout when nothing comes for that long."""
    s.settimeout(timeout)
    chunks = []
    deadline = time.time() + timeout
    while time.time() < deadline:
        try:
            chunk = s.recv(65536)
        except ConnectionResetError:
            break
        if not chunk:
            break
        chunks.append(chunk)
    return b"".join(chunks)


def read_until_closed(s, timeout):
    """Reads until the server closes. Returns (bytes, how): how is "eof", "reset" or "open"."""
    chunks = []
    deadline = time.time() + timeout
    while True:
        left = deadline - time.time()
        if left <= 0:
            return b"".join(chunks), "open"
        s.settimeout(left)
        try:
            chunk = s.recv(262144)
        except ConnectionResetError:
            return b"".join(chunks), "reset"
        except socket.timeout:
            return b"".join(chunks), "open"
        except OSError:
            return b"".join(chunks), "reset"
        if not chunk:
            return b"".join(chunks), "eof"
        chunks.append(chunk)


def exchange(port, data, host=HOST, pieces=None, pause=0.0, timeout=10, source=None):
    """Sends `data` (optionally in pieces with pauses) and reads until the server closes.
    `source` is the loopback address to send from."""
    try:
        with socket.create_connection((host, port), timeout=timeout,
                                      source_address=(source, 0) if source else None) as s:
            for piece in pieces or [data]:
                s.sendall(piece)
                if pause:
                    time.sleep(pause)
            return read_all(s, timeout)
    except (ConnectionResetError, BrokenPipeError):
        return b""  # closed by force, before or while we sent: no answer


def get(port, path, headers=b"", host=HOST, source=None, timeout=10):
    """The whole answer to a GET of `path` on a connection of its own."""
    return exchange(port, b"GET " + path + b" HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + b"\r\n",
                    host=host, source=source, timeout=timeout)


def split_response(response):
    head, _, body = response.partition(b"\r\n\r\n")
    return head, body
