"""Requests another site makes a browser send, and Host names an outside DNS controls."""
import os
import unittest

from program import Program, answer_body, exchange, gbk, file_page, page

LISTING = gbk("文件下载页面")


def request(path, headers):
    return b"GET " + path + b" HTTP/1.1\r\n" + headers + b"\r\n"


class RequestOrigin(unittest.TestCase):
    def setUp(self):
        self.program = Program(files={"a.txt": b"a", "b.txt": b"b"}).__enter__()
        self.port = self.program.port
        self.here = b"127.0.0.1:%d" % self.port

    def tearDown(self):
        self.program.__exit__(None, None, None)

    def files(self):
        return sorted(os.listdir(self.program.download))

    def test_another_site_cannot_delete(self):
        refused = [
            b"Host: " + self.here + b"\r\nSec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: navigate\r\n",
            b"Host: " + self.here + b"\r\nReferer: http://evil.example/page.html\r\n",
            b"Host: " + self.here + b"\r\nOrigin: http://evil.example\r\n",
        ]
        for headers in refused:
            for path in [b"/shanchusuoyou", b"/shanchu/a.txt"]:
                with self.subTest(path=path, headers=headers):
                    self.assertEqual(exchange(self.port, request(path, headers)), b"")
                    self.assertEqual(self.files(), ["a.txt", "b.txt"])
        # Another site may still link to the pages: they change nothing.
        linked = b"Host: " + self.here + b"\r\nSec-Fetch-Site: cross-site\r\n"
        self.assertIn(LISTING, answer_body(self, exchange(self.port, request(b"/download", linked))))

    def test_own_pages_and_plain_clients_delete(self):
        own = b"Host: " + self.here + b"\r\nSec-Fetch-Site: same-origin\r\nReferer: http://" + \
            self.here + b"/download\r\n"
        self.assertIn(LISTING, answer_body(self, exchange(self.port, request(b"/shanchu/a.txt", own))))
        self.assertEqual(self.files(), ["b.txt"])
        # No Host, no Sec-Fetch-Site, no Referer: a script or an HTTP/1.0 client.
        body = answer_body(self, exchange(self.port, b"GET /shanchusuoyou HTTP/1.0\r\n\r\n"))
        self.assertIn(LISTING, body)
        self.assertEqual(self.files(), [])

    def test_foreign_host_is_refused(self):
        for host in [b"evil.example", b"evil.example:%d" % self.port, b"127.0.0.1.evil.example",
                     b"localhost.evil.example"]:
            with self.subTest(host=host):
                self.assertEqual(exchange(self.port, request(b"/download", b"Host: " + host + b"\r\n")), b"")
                self.assertEqual(exchange(self.port, request(b"/download/a.txt", b"Host: " + host + b"\r\n")), b"")
        for host in [self.here, b"localhost:%d" % self.port, b"[::1]:%d" % self.port]:
            with self.subTest(host=host):
                self.assertIn(LISTING, answer_body(
                    self, exchange(self.port, request(b"/download", b"Host: " + host + b"\r\n"))))
        self.assertEqual(file_page(self, self.port, b"/download/a.txt"), b"a")


if __name__ == "__main__":
    unittest.main()
