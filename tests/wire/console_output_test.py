"""The log's standard output going away or stalling must cost log lines, never service."""
import os
import select
import signal
import time
import unittest

from program import Program, file_page, page, IS_WINDOWS

IDLE = "没有用户在上传可以上传文件".encode("gbk")
# A long name makes each download log two long lines: the log outgrows any pipe quickly.
LONG_NAME = "n" * 180 + ".txt"


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def under_thread_sanitizer(pid):
    """ThreadSanitizer's shadow grows with every page the program touches: its resident size
    says nothing of the program's own memory."""
    try:
        with open("/proc/%d/maps" % pid) as f:
            return "libtsan" in f.read()
    except OSError:
        return False


def read_for(fd, wanted, timeout):
    """Reads from `fd` until `wanted` has come by, or `timeout` seconds; returns all read."""
    data = b""
    deadline = time.time() + timeout
    while wanted not in data and time.time() < deadline:
        ready, _, _ = select.select([fd], [], [], max(0.0, deadline - time.time()))
        if not ready:
            break
        chunk = os.read(fd, 1 << 20)
        if not chunk:
            break
        data += chunk
    return data


class ConsoleOutput(unittest.TestCase):
    def test_serves_on_when_the_reader_has_gone(self):
        # `lanxfer | head -c 200` once the head has ended: every log write fails.
        program = Program(stdout="closed")
        with program:
            for _ in range(50):
                self.assertIn(IDLE, page(self, program.port, b"/"))
            self.assertIsNone(program.proc.poll())
        self.assertEqual(program.proc.returncode, 0)

    def test_stalled_output_keeps_memory_bounded_and_stops_promptly(self):
        # A sanitizer build would hold freed memory back for its checks: not what is measured.
        asan = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "quarantine_size_mb=0"]))
        program = Program(stdout="stalled", files={LONG_NAME: b"x"}, env={"ASAN_OPTIONS": asan})
        path = b"/download/" + LONG_NAME.encode()
        with program:
            def requests(count):
                deadline = time.time() + 120
                for _ in range(count):
                    self.assertLess(time.time(), deadline)
                    self.assertEqual(file_page(self, program.port, path), b"x")
            requests(3000)  # about 1.5 MB of log: the pipe and the backlog are full by now
            # Once the output moves again, one line says how many lines were lost, and what
            # comes after it is written at once.
            output = read_for(program.stalled_output(), "条记录".encode(), 20)
            self.assertRegex(output.decode("utf-8", "replace"), r"输出堵塞，丢弃了\d+条记录\r?\n")
            read_for(program.stalled_output(), b"\0", 1)
            file_page(self, program.port, path)
            finished = "下载完毕".encode()
            self.assertIn(finished, read_for(program.stalled_output(), finished, 10))
            # Stalled again: memory stays put however much more is logged.
            requests(3000)
            before = rss_kib(program.proc.pid)
            requests(6000)  # about 3 MB more
            grown = rss_kib(program.proc.pid) - before
            if not under_thread_sanitizer(program.proc.pid):
                self.assertLess(grown, 2048, "resident memory grew by %d KiB" % grown)
            started = time.time()
            # SIGTERM under wine ends the process without its own stop: Ctrl-C is the stop.
            program.stop(signal.SIGINT if IS_WINDOWS else signal.SIGTERM, timeout=10)
            self.assertLess(time.time() - started, 5 if not IS_WINDOWS else 8)
            self.assertEqual(program.proc.returncode, 0)


if __name__ == "__main__":
    unittest.main()
