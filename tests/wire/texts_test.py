"""Texts and shared files through the real program: POST /wenzi stores a phone's text as a
UTF-8 file with a byte-order mark and logs its start in GBK, refuses what it must (empty, over
1 MiB, not UTF-8, another site, a foreign Host, no password), GET /wenzi/zuixin lists the
newest texts as UTF-8 JSON, and a second start of the program hands its paths to the running
one, which links or copies them into download/ without ever replacing a file."""
import json
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

from program import IS_WINDOWS, WINE, OneProgramCase, Program, answer_body, exchange, get, split_response

TEXT_NAME = re.compile(r"^文字-\d{8}-\d{6}( \(\d+\))?\.txt$")
BOM = b"\xef\xbb\xbf"
NO_STORE = b"Cache-Control: no-store\r\n"
SAME_SITE = b"Sec-Fetch-Site: same-origin\r\n"


def post_text(port, body, headers=b"", host=b"127.0.0.1"):
    return exchange(port, b"POST /wenzi HTTP/1.1\r\nHost: " + host + b"\r\n" + headers +
                    b"Content-Type: text/plain;charset=UTF-8\r\nContent-Length: " +
                    str(len(body)).encode() + b"\r\n\r\n" + body, timeout=30)


def texts_on_disk(program):
    if not os.path.isdir(program.download):
        return []
    return sorted(n for n in os.listdir(program.download) if TEXT_NAME.match(n))


def newest(port, headers=b""):
    head, body = split_response(get(port, b"/wenzi/zuixin", headers))
    return head, body


class TextRoutes(OneProgramCase):

    def setUp(self):
        shutil.rmtree(self.program.download, ignore_errors=True)

    def test_a_text_is_stored_with_a_mark_and_logged_in_gbk(self):
        text = "你好，电脑 🎉\r\n第二行 \x1b[31m".encode("utf-8")
        body = answer_body(self, post_text(self.port, text, SAME_SITE), NO_STORE)
        self.assertEqual(body, b"ok")
        names = texts_on_disk(self.program)
        self.assertEqual(len(names), 1)
        with open(self.program.path(names[0]), "rb") as f:
            self.assertEqual(f.read(), BOM + text)
        # One log line: line ends and the escape as spaces, the emoji (not in GBK) as "?".
        self.assertTrue(self.program.wait_log("收到文字 " + names[0] + "：你好，电脑 ?"), self.program.log()[-500:])
        line = [l for l in self.program.log().splitlines() if "你好，电脑" in l][0]
        self.assertIn("  第二行  [31m", line)
        self.assertNotIn("\x1b", line)

    def test_the_log_shows_200_characters(self):
        text = "字" * 199 + "尾" + "多" * 100
        self.assertEqual(split_response(post_text(self.port, text.encode("utf-8")))[1], b"ok")
        self.assertTrue(self.program.wait_log("：" + "字" * 199 + "尾...\r\n"), self.program.log()[-300:])

    def test_refusals(self):
        cases = [  # body, extra headers, host, answer (None: closed unanswered)
            (b"", b"", b"127.0.0.1", b"empty"),
            (b"a" * (1024 * 1024 + 1), b"", b"127.0.0.1", None),
            ("中".encode("gbk"), b"", b"127.0.0.1", b"not-utf8"),
            (b"nul\x00inside", b"", b"127.0.0.1", b"not-utf8"),
            (b"from elsewhere", b"Sec-Fetch-Site: cross-site\r\n", b"127.0.0.1", None),
            (b"from elsewhere", b"Origin: http://evil.example\r\n", b"127.0.0.1", None),
            (b"rebinding", b"", b"evil.example", None),
        ]
        for body, headers, host, answer in cases:
            with self.subTest(body=body[:20], headers=headers, host=host):
                response = post_text(self.port, body, headers, host)
                if answer is None:
                    self.assertEqual(response, b"")
                else:
                    self.assertEqual(answer_body(self, response, NO_STORE), answer)
        self.assertEqual(texts_on_disk(self.program), [])

    def test_exactly_one_mebibyte_is_taken(self):
        text = b"b" * (1024 * 1024)
        self.assertEqual(split_response(post_text(self.port, text))[1], b"ok")
        names = texts_on_disk(self.program)
        self.assertEqual(os.path.getsize(self.program.path(names[0])), len(text) + 3)

    def test_a_body_in_pieces_is_gathered(self):
        text = "分段".encode("utf-8") * 5000
        head = (b"POST /wenzi HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                str(len(text)).encode() + b"\r\n\r\n")
        pieces = [head + text[:7], text[7:10001], text[10001:]]
        self.assertEqual(split_response(exchange(self.port, b"", pieces=pieces, pause=0.05))[1], b"ok")
        with open(self.program.path(texts_on_disk(self.program)[0]), "rb") as f:
            self.assertEqual(f.read(), BOM + text)

    def test_newest_texts_as_json_newest_first(self):
        sent = ["一", "二 \"quoted\"\n", "三 😀"]
        for text in sent:
            self.assertEqual(split_response(post_text(self.port, text.encode("utf-8")))[1], b"ok")
        head, body = newest(self.port)
        self.assertIn(b"Content-Type: application/json; charset=utf-8\r\n", head)
        answer = json.loads(body.decode("utf-8"))
        self.assertEqual(answer["max_bytes"], 1024 * 1024)
        listed = answer["texts"]
        self.assertEqual([t["text"] for t in listed], list(reversed(sent)))
        self.assertEqual(sorted(t["name"] for t in listed), texts_on_disk(self.program))
        self.assertTrue(all(re.fullmatch(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d", t["time"]) for t in listed))
        self.assertEqual({t["cut"] for t in listed}, {False})


class Password(unittest.TestCase):
    def test_the_password_gates_both_routes(self):
        with Program(password="pw9") as program:
            self.assertEqual(post_text(program.port, b"no cookie"), b"")
            self.assertNotIn(b'"texts"', newest(program.port)[1])
            self.assertEqual(split_response(post_text(program.port, b"ok", b"Cookie: auth_token=pw9\r\n"))[1], b"ok")
            self.assertIn(b'"texts"', newest(program.port, b"Cookie: auth_token=pw9\r\n")[1])
            self.assertEqual(len(texts_on_disk(program)), 1)


def native_path(path):
    """A path as the program sees it: under wine the Linux root is drive Z:."""
    return "Z:" + path.replace("/", "\\") if IS_WINDOWS else path


def second_start(program, *paths, timeout=60):
    """Runs the program again from the running one's folder with `paths`; (exit code, seconds)."""
    env = dict(os.environ)
    env.update(program.env)
    cmd = [program.exe] + [native_path(p) for p in paths]
    if IS_WINDOWS:
        env.setdefault("WINEDEBUG", "-all")
        env["LC_ALL"] = "C.UTF-8"
        cmd = [WINE] + cmd
    started = time.time()
    done = subprocess.run(cmd, cwd="/", env=env, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, timeout=timeout)
    return done.returncode, time.time() - started


class StartWithPaths(Program):
    """The program started with paths to share on its command line."""

    def __init__(self, paths, **kwargs):
        super().__init__(**kwargs)
        self.paths = paths

    def command(self):
        return super().command() + [native_path(p) for p in self.paths]


class FirstStart(unittest.TestCase):
    def test_a_start_with_paths_and_none_running_shares_them_itself(self):
        source = tempfile.mkdtemp(prefix="lanxfer-share-")
        try:
            path = os.path.join(source, "首个.txt")
            with open(path, "wb") as f:
                f.write(b"first")
            with StartWithPaths([path]) as program:
                # download/ is made first, so the file is linked, not copied.
                self.assertTrue(program.wait_log("已分享 首个.txt（链接）", timeout=30), program.log()[-500:])
                with open(program.path("首个.txt"), "rb") as f:
                    self.assertEqual(f.read(), b"first")
                # The hand-over file is written as the server starts, which may come after
                # the share itself: wait for it, within bounds.
                handover = os.path.join(program.dir, ".lanxfer-handover")
                for _ in range(100):
                    if os.path.exists(handover):
                        break
                    time.sleep(0.1)
                self.assertTrue(os.path.exists(handover))
        finally:
            shutil.rmtree(source, ignore_errors=True)


class HandOver(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.program = Program(make_download=True).__enter__()
        cls.source = tempfile.mkdtemp(prefix="lanxfer-share-")

    @classmethod
    def tearDownClass(cls):
        cls.program.__exit__(None, None, None)
        shutil.rmtree(cls.source, ignore_errors=True)

    def write(self, relative, data, mtime=None):
        path = os.path.join(self.source, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        if mtime:
            os.utime(path, (mtime, mtime))
        return path

    def test_a_second_start_hands_its_paths_over_and_exits(self):
        report = self.write("报告.txt", b"report", mtime=1600000000)
        self.write("相册/a.jpg", b"a")
        self.write("相册/2026/a.jpg", b"b")
        with open(self.program.path("报告.txt"), "wb") as f:
            f.write(b"a phone's own file")  # same name, other bytes: both are kept
        code, seconds = second_start(self.program, report, os.path.join(self.source, "相册"))
        self.assertEqual(code, 0)
        for name in ["报告 (2).txt", "相册-a.jpg", "相册-2026-a.jpg"]:
            self.assertTrue(self.program.wait_log("已分享 " + name, timeout=30), self.program.log()[-800:])
        with open(self.program.path("报告.txt"), "rb") as f:
            self.assertEqual(f.read(), b"a phone's own file")
        with open(self.program.path("报告 (2).txt"), "rb") as f:
            self.assertEqual(f.read(), b"report")
        self.assertEqual(int(os.path.getmtime(self.program.path("报告 (2).txt"))), 1600000000)
        with open(self.program.path("相册-2026-a.jpg"), "rb") as f:
            self.assertEqual(f.read(), b"b")
        # The same file again is already there: no third copy.
        self.assertEqual(second_start(self.program, report)[0], 0)
        self.assertTrue(self.program.wait_log("已在分享中 报告 (2).txt", timeout=30))
        self.assertFalse(os.path.exists(self.program.path("报告 (3).txt")))

    def test_the_route_wants_the_secret(self):
        secret_file = os.path.join(self.program.dir, ".lanxfer-handover")
        with open(secret_file, "rb") as f:
            port, secret = f.read().split()
        self.assertEqual(int(port), self.program.port)
        if not IS_WINDOWS:
            self.assertEqual(os.stat(secret_file).st_mode & 0o777, 0o600)
        target = self.write("秘密.txt", b"secret")
        body = native_path(target).encode("gbk")
        wrong = secret[:-1] + (b"1" if secret.endswith(b"0") else b"0")  # one digit off
        for header in [b"", b"X-Handover-Secret: " + wrong + b"\r\n", b"X-Handover-Secret: \r\n"]:
            with self.subTest(header=header):
                response = exchange(self.program.port, b"POST /zhuanjiao HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                                    header + b"Content-Length: " + str(len(body)).encode() + b"\r\n\r\n" + body)
                self.assertEqual(response, b"")
        time.sleep(0.5)
        self.assertFalse(os.path.exists(self.program.path("秘密.txt")))
        response = exchange(self.program.port, b"POST /zhuanjiao HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                            b"X-Handover-Secret: " + secret + b"\r\nContent-Length: " +
                            str(len(body)).encode() + b"\r\n\r\n" + body)
        self.assertEqual(split_response(response)[1], b"ok")
        self.assertTrue(self.program.wait_log("已分享 秘密.txt", timeout=30))


if __name__ == "__main__":
    unittest.main()
