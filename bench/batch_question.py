"""Times the batch question (POST /yiyou) the upload page asks before a batch: 5,000 files
asked of a download/ folder that holds them all (the answer is "already here" for each), and
of an empty one, against the program named by LANXFER_PROGRAM (default build/release/lanxfer,
else build/linux/lanxfer; a .exe runs under wine). Prints one table; exits 0 whatever the
figures are. Loopback only.

  python3 bench/batch_question.py [--files 5000] [--rounds 20]
"""
import argparse
import json
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "lib"))
from lanxfer_harness import Program, connect, read_all, split_response  # noqa: E402

T2019 = 1546300800000


def question(count):
    return "".join("%d\t%d\t%s\tIMG_%05d.JPG\n" % (1000 + i, T2019 + i * 1000, "%032x" % i, i)
                   for i in range(count)).encode()


def ask(port, body):
    """Seconds from the first byte sent to the last byte of the answer, and the answer."""
    request = b"POST /yiyou HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: %d\r\n\r\n" % len(body) + body
    s = connect(port, timeout=30)
    try:
        started = time.perf_counter()
        s.sendall(request)
        answer = read_all(s, timeout=30)
        took = time.perf_counter() - started
    finally:
        s.close()
    return took, json.loads(split_response(answer)[1])["files"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--files", type=int, default=5000)
    parser.add_argument("--rounds", type=int, default=20)
    options = parser.parse_args()
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    exe = os.environ.get("LANXFER_PROGRAM") or next(
        p for p in (os.path.join(root, "build/release/lanxfer"), os.path.join(root, "build/linux/lanxfer"))
        if os.path.exists(p))
    body = question(options.files)
    rows = []
    with Program(exe=exe, make_download=True) as program:
        took = [ask(program.port, body)[0] for _ in range(options.rounds)]
        rows.append(("none of them held", took))
        for i in range(options.files):
            path = program.path("IMG_%05d.JPG" % i)
            with open(path, "wb") as f:
                f.write(b"x" * (1000 + i))
            os.utime(path, ns=((T2019 + i * 1000) * 1000000,) * 2)
        took, answers = [], None
        for _ in range(options.rounds):
            seconds, answers = ask(program.port, body)
            took.append(seconds)
        assert answers == [-1] * options.files, answers[:5]
        rows.append(("all of them held", took))
    print("| %d files asked (%d KiB question), %s | median ms | min–max ms |" % (
        options.files, len(body) // 1024, os.path.basename(exe)))
    print("|---|---|---|")
    for what, took in rows:
        ms = [t * 1000 for t in took]
        print("| %s | %.1f | %.1f–%.1f |" % (what, statistics.median(ms), min(ms), max(ms)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
