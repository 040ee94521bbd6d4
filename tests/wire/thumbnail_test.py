"""Thumbnails of download/'s images: GET /suolvetu/NAME answers a small upright JPEG, from the
photo's own EXIF thumbnail when it fits, else decoded and scaled; the not-found text for
anything that is no readable image or no file of download/; kept in download/.thumbs/, used
again, and swept when their file is gone. Fixtures are made here with ImageMagick, exiftool
and ffmpeg."""
import os
import shutil
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.parse

import pages_test
from program import SANDBOX, IS_WINDOWS, Program, answer_body, get

NOT_FOUND = pages_test.NOT_FOUND
JPEG_HEADERS = b"Content-Type: image/jpeg\r\n" + SANDBOX
BRIEF = JPEG_HEADERS + b"Cache-Control: private, max-age=300\r\n"
FOREVER = JPEG_HEADERS + b"Cache-Control: private, max-age=31536000, immutable\r\n"


def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)


def jpeg_size(data):
    """(width, height) from a JPEG's frame header; None when it is no JPEG."""
    if data[:2] != b"\xff\xd8":
        return None
    at = 2
    while at + 4 <= len(data) and data[at] == 0xFF:
        marker = data[at + 1]
        length = int.from_bytes(data[at + 2:at + 4], "big")
        if 0xC0 <= marker <= 0xCF and marker not in (0xC4, 0xC8, 0xCC):
            return (int.from_bytes(data[at + 7:at + 9], "big"), int.from_bytes(data[at + 5:at + 7], "big"))
        at += 2 + length
    return None


def make_fixtures(folder):
    """name -> bytes of each image the tests put in download/."""
    def path(name):
        return os.path.join(folder, name)

    # A photo with no EXIF at all, and the same with an EXIF thumbnail of other content (so
    # a test can tell which one was served), with orientations.
    run("convert", "-size", "1600x1200", "gradient:navy-orange", "-strip", "-quality", "85", path("plain.jpg"))
    run("convert", "-size", "160x120", "xc:red", "-quality", "80", path("thumb.jpg"))
    run("convert", "-size", "1600x900", "gradient:navy-orange", "-strip", "-quality", "85", path("wide.jpg"))
    for name, source, orientation in [("exif.jpg", "plain.jpg", 1), ("turned.jpg", "plain.jpg", 6),
                                      ("turned_thumb.jpg", "plain.jpg", 8), ("bars.jpg", "wide.jpg", 1)]:
        shutil.copy(path(source), path(name))
        args = ["exiftool", "-q", "-overwrite_original", "-n", "-Orientation=%d" % orientation]
        if name != "turned.jpg":
            args.append("-ThumbnailImage<=" + path("thumb.jpg"))
        run(*args, path(name))
    run("convert", "-size", "800x400", "gradient:white-green", "-alpha", "set", "-channel", "A",
        "-evaluate", "set", "50%", path("alpha.png"))
    run("convert", "-size", "100x60", "xc:blue", path("small.gif"))
    run("convert", "-size", "800x400", "xc:red", "-colorspace", "CMYK", path("cmyk.jpg"))
    run("ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=600x300", "-frames:v", "1",
        path("test.webp"))
    files = {}
    for name in ["plain.jpg", "exif.jpg", "turned.jpg", "turned_thumb.jpg", "bars.jpg", "alpha.png",
                 "small.gif", "test.webp", "thumb.jpg", "cmyk.jpg"]:
        with open(path(name), "rb") as f:
            files[name] = f.read()
    files["notes.txt"] = b"just text"
    files["broken.jpg"] = b"\xff\xd8\xff\xe0 this is no picture"
    files["中文 照片.jpg"] = files["plain.jpg"]
    return files


FIXTURES = None


def fixtures():
    global FIXTURES
    if FIXTURES is None:
        folder = tempfile.mkdtemp(prefix="lanxfer-thumb-fixtures-")
        try:
            FIXTURES = make_fixtures(folder)
        finally:
            shutil.rmtree(folder, ignore_errors=True)
    return FIXTURES


def thumb_path(name):
    return b"/suolvetu/" + urllib.parse.quote(name).encode()


class Thumbnails(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.files = fixtures()
        cls.program = Program(files=cls.files).__enter__()
        cls.port = cls.program.port

    @classmethod
    def tearDownClass(cls):
        cls.program.__exit__(None, None, None)

    def thumbnail(self, name, query=b"", extra=BRIEF):
        body = answer_body(self, get(self.port, thumb_path(name) + query, timeout=30), extra)
        self.assertLess(len(body), 64 * 1024)
        return body

    def test_sizes_and_sources(self):
        # name, size of the answer, whether it is the embedded thumbnail byte for byte.
        cases = [
            ("plain.jpg", (320, 240), False),
            ("中文 照片.jpg", (320, 240), False),
            ("exif.jpg", (160, 120), True),       # no decoding: the camera's own
            ("turned.jpg", (240, 320), False),    # orientation 6, decoded and turned
            ("turned_thumb.jpg", (120, 160), False),  # the embedded one, turned
            ("bars.jpg", (320, 180), False),      # a 4:3 thumbnail of a 16:9 photo: not used
            ("alpha.png", (320, 160), False),
            ("small.gif", (100, 60), False),      # never enlarged
            ("cmyk.jpg", (320, 160), False),
        ]
        if not IS_WINDOWS:
            cases.append(("test.webp", (320, 160), False))
        for name, size, embedded in cases:
            with self.subTest(name=name):
                body = self.thumbnail(name)
                self.assertEqual(jpeg_size(body), size)
                self.assertEqual(body == self.files["thumb.jpg"], embedded)

    def test_colours_survive(self):
        # The turned thumbnail of a red embedded one is still red; transparency lies on white;
        # a print shop's CMYK red is red.
        run_dir = tempfile.mkdtemp(prefix="lanxfer-thumb-check-")
        try:
            for name, expected in [("turned_thumb.jpg", (255, 0, 0)), ("alpha.png", (255, 255, 255)),
                                   ("cmyk.jpg", (255, 0, 0))]:
                out = os.path.join(run_dir, "t.jpg")
                with open(out, "wb") as f:
                    f.write(self.thumbnail(name))
                pixel = subprocess.run(["convert", out, "-crop", "1x1+0+0", "-depth", "8", "txt:-"],
                                       check=True, capture_output=True, timeout=30).stdout
                rgb = tuple(int(v) for v in pixel.split(b"(")[1].split(b")")[0].split(b",")[:3])
                for got, want in zip(rgb, expected):
                    self.assertLess(abs(got - want), 80 if name == "alpha.png" else 40, (name, rgb))
        finally:
            shutil.rmtree(run_dir, ignore_errors=True)

    def test_not_an_image_or_not_a_file_of_download(self):
        os.makedirs(os.path.join(self.program.download, ".thumbs"), exist_ok=True)
        paths = [thumb_path("notes.txt"), thumb_path("broken.jpg"), thumb_path("missing.jpg"),
                 b"/suolvetu/..%2F%E9%85%8D%E7%BD%AE.ini", b"/suolvetu/%2E%2E/lanxfer",
                 b"/suolvetu/.thumbs", b"/suolvetu/.thumbs%2Fx.jpg", b"/suolvetu/"]
        for path in paths:
            with self.subTest(path=path):
                for _ in range(2):  # the second time from what the first one left
                    self.assertEqual(answer_body(self, get(self.port, path, timeout=30)), NOT_FOUND)

    def test_version_query(self):
        full = os.path.join(self.program.download, "plain.jpg")
        info = os.stat(full)
        version = b"?v=%d-%d" % (info.st_size, int(info.st_mtime))
        plain = self.thumbnail("plain.jpg")
        self.assertEqual(self.thumbnail("plain.jpg", version, FOREVER), plain)
        # A stale version still gets today's picture, kept only briefly.
        self.assertEqual(self.thumbnail("plain.jpg", b"?v=1-2"), plain)
        # Anything else after "?" is part of the name.
        self.assertEqual(answer_body(self, get(self.port, thumb_path("plain.jpg") + b"?x=1")), NOT_FOUND)

    def test_many_at_once_share_one_making(self):
        results = []

        def fetch():
            results.append(get(self.port, thumb_path("bars.jpg"), timeout=60))
        threads = [threading.Thread(target=fetch) for _ in range(12)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(timeout=90)
        self.assertEqual(len(results), 12)
        bodies = {answer_body(self, r, BRIEF) for r in results}
        self.assertEqual(len(bodies), 1)


class Cache(unittest.TestCase):
    def test_reused_swept_and_left_by_delete_all(self):
        files = fixtures()
        with Program(files={"a.jpg": files["plain.jpg"], "b.jpg": files["alpha.png"],
                            "c.txt": b"text"}) as program:
            cache = os.path.join(program.download, ".thumbs")
            get(program.port, b"/suolvetu/a.jpg", timeout=30)
            first = set(os.listdir(cache))
            self.assertEqual(len(first), 1)
            a_cache = os.path.join(cache, first.pop())
            # The cached file is what is served from now on: put a marker picture in its place.
            with open(a_cache, "wb") as f:
                f.write(files["thumb.jpg"])
            self.assertEqual(answer_body(self, get(program.port, b"/suolvetu/a.jpg"), BRIEF),
                             files["thumb.jpg"])
            get(program.port, b"/suolvetu/b.jpg", timeout=30)
            get(program.port, b"/suolvetu/c.txt", timeout=30)
            self.assertEqual(len(os.listdir(cache)), 3)  # c's says "no image"
            # The listing does not show the folder, and delete-all leaves it alone.
            self.assertNotIn(b".thumbs", get(program.port, b"/download"))
            program.stop()
            # While it is stopped, a.jpg goes and b.jpg changes: both caches are stale.
            os.remove(program.path("a.jpg"))
            later = time.time() + 100
            os.utime(program.path("b.jpg"), (later, later))
            program.start()
            deadline = time.time() + 10
            while len(os.listdir(cache)) != 1 and time.time() < deadline:
                time.sleep(0.05)
            self.assertEqual(len(os.listdir(cache)), 1)  # c.txt's, still true
            self.assertFalse(os.path.exists(a_cache))
            get(program.port, b"/shanchusuoyou")
            self.assertEqual(os.listdir(program.download), [".thumbs"])
            self.assertEqual(len(os.listdir(cache)), 1)

    def test_password_gate(self):
        files = fixtures()
        with Program(password="pw1", files={"a.jpg": files["plain.jpg"]}) as program:
            self.assertIn(pages_test.PASSWORD_PAGE, get(program.port, b"/suolvetu/a.jpg"))
            self.assertFalse(os.path.exists(os.path.join(program.download, ".thumbs")))
            body = answer_body(self, get(program.port, b"/suolvetu/a.jpg", b"Cookie: auth_token=pw1\r\n",
                                         timeout=30), BRIEF)
            self.assertEqual(jpeg_size(body), (320, 240))


if __name__ == "__main__":
    unittest.main()
