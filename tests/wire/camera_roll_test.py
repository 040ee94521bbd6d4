"""A camera roll sent again and again: stored files keep the time the browser gave, a replaced
file with other bytes goes to the trash, the batch question tells what download/ already
holds (and what is held for a resume), and a batch's end is summed up in one log line."""
import json
import os
import socket
import time
import unittest

from program import OneProgramCase, Program, exchange, free_port, get, read_all, split_response
from resume_test import TOKEN, append_request, fresh_request, held, wait_for
from transfer_test import SUCCESS, request_bytes
from trash_test import trashed_from

T2019 = 1546300800000  # 2019-01-01T00:00:00Z
DAY_MS = 24 * 3600 * 1000


def mtime_ms(path):
    return os.stat(path).st_mtime_ns // 1000000


def ask(port, lines, headers=b""):
    """The batch question's answer for (size, modified, token, name) lines; None when the
    connection closed unanswered."""
    body = "".join("%s\t%s\t%s\t%s\n" % line for line in lines).encode("utf-8")
    request = (b"POST /yiyou HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain;charset=UTF-8\r\n"
               b"Content-Length: %d\r\n%s\r\n" % (len(body), headers)) + body
    answer = exchange(port, request)
    if not answer:
        return None
    head, body = split_response(answer)
    assert b"\r\nContent-Type: application/json; charset=utf-8\r\n" in head, head
    return json.loads(body)["files"]


def put(program, name, data, when_ms):
    os.makedirs(program.download, exist_ok=True)
    path = program.path(name)
    with open(path, "wb") as f:
        f.write(data)
    os.utime(path, ns=(when_ms * 1000000, when_ms * 1000000))


class FileTimes(OneProgramCase):

    def test_fresh_uploads_keep_a_usable_time_and_ignore_others(self):
        now = int(time.time() * 1000)
        cases = [
            ("kept.jpg", str(T2019 + 123), T2019 + 123),
            ("ahead.jpg", str(now + DAY_MS - 60000), now + DAY_MS - 60000),  # clocks differ a little
            ("far.jpg", str(now + 2 * DAY_MS), None),
            ("old.jpg", "315532799999", None),  # before 1980
            ("zero.jpg", "0", None),
            ("nan.jpg", "NaN", None),
            ("1601.jpg", "-11644473600000", None),
            ("none.jpg", None, None),
        ]
        for name, sent, kept in cases:
            extra = b"" if sent is None else b"X-File-Modified: %s\r\n" % sent.encode()
            before = time.time() * 1000
            self.assertTrue(exchange(self.port, request_bytes(name, b"x" * 100, extra=extra)).endswith(SUCCESS), name)
            stored = mtime_ms(self.program.path(name))
            if kept is not None:
                self.assertEqual(stored, kept, name)
            else:  # the time of arrival
                self.assertTrue(before - 2000 <= stored <= time.time() * 1000 + 2000, (name, stored))
            self.assertTrue(self.program.wait_log(name + "完成传输\r\n"), name)

    def test_resumed_upload_keeps_the_time(self):
        data = os.urandom(1 << 20)
        modified = str(T2019 + 5000)
        request = fresh_request("resumed.jpg", data, modified)
        data_at = request.index(data[:64])
        with socket.create_connection(("127.0.0.1", self.port), timeout=10) as s:
            s.sendall(request[:data_at + 300000])
            self.assertTrue(wait_for(lambda: held(self.port, "resumed.jpg", len(data), modified) == 300000))
        answer = exchange(self.port, append_request("resumed.jpg", data, 300000, modified))
        self.assertTrue(answer.endswith(SUCCESS), answer[-80:])
        self.assertEqual(self.stored("resumed.jpg"), data)
        self.assertEqual(mtime_ms(self.program.path("resumed.jpg")), T2019 + 5000)


class ReplacedFilesGoToTheTrash(OneProgramCase):

    def test_other_bytes_send_the_old_file_to_the_trash_and_same_bytes_do_not(self):
        put(self.program, "photo.jpg", b"first phone", T2019)
        self.assertTrue(exchange(self.port, request_bytes("photo.jpg", b"second phone")).endswith(SUCCESS))
        self.assertEqual(self.stored("photo.jpg"), b"second phone")
        self.assertEqual(trashed_from(self.program, "photo.jpg"), [b"first phone"])
        self.assertTrue(self.program.wait_log("photo.jpg的旧版本已移到回收站\r\n"))
        # The same bytes again (same size, other time): simply replaced, nothing trashed.
        extra = b"X-File-Modified: %d\r\n" % (T2019 + 7000)
        self.assertTrue(exchange(self.port, request_bytes("photo.jpg", b"second phone", extra=extra)).endswith(SUCCESS))
        self.assertEqual(trashed_from(self.program, "photo.jpg"), [b"first phone"])
        self.assertEqual(mtime_ms(self.program.path("photo.jpg")), T2019 + 7000)
        # Same size, other bytes: trashed too.
        self.assertTrue(exchange(self.port, request_bytes("photo.jpg", b"SECOND PHONE")).endswith(SUCCESS))
        self.assertEqual(trashed_from(self.program, "photo.jpg"), [b"first phone", b"second phone"])
        self.assertEqual(self.program.log().count("photo.jpg的旧版本已移到回收站\r\n"), 2)

    def test_a_download_under_way_finishes_with_the_old_bytes(self):
        old = os.urandom(24 << 20)
        put(self.program, "video.mp4", old, T2019)
        with socket.create_connection(("127.0.0.1", self.port), timeout=10) as s:
            s.sendall(b"GET /download/video.mp4 HTTP/1.1\r\n\r\n")
            first = s.recv(1000)
            self.assertTrue(exchange(self.port, request_bytes("video.mp4", b"new video")).endswith(SUCCESS))
            head, body = split_response(first + read_all(s, timeout=60))
        self.assertEqual(body, old)
        self.assertEqual(self.stored("video.mp4"), b"new video")
        self.assertEqual(trashed_from(self.program, "video.mp4"), [old])


class FinalDeletesReplaceForGood(unittest.TestCase):

    def test_with_the_trash_off_the_old_file_is_replaced(self):
        port = free_port()
        config = ("[配置]\r\n端口=%d\r\n删除到回收站=0\r\n" % port).encode("gbk")
        with Program(port=port, config_bytes=config) as program:
            put(program, "a.txt", b"old", T2019)
            self.assertTrue(exchange(port, request_bytes("a.txt", b"new")).endswith(SUCCESS))
            with open(program.path("a.txt"), "rb") as f:
                self.assertEqual(f.read(), b"new")
            self.assertEqual(trashed_from(program, "a.txt"), [])
            self.assertNotIn("旧版本", program.log())


class BatchQuestion(OneProgramCase):

    def test_answers_what_is_here_and_what_is_held(self):
        put(self.program, "IMG_0001.JPG", b"a" * 300, T2019 + 1400)
        put(self.program, "中文 照片.jpg", b"b" * 10, T2019)
        put(self.program, "other.jpg", b"c" * 10, T2019)
        os.makedirs(self.program.path("folder.jpg"), exist_ok=True)
        # A partial held for a resume.
        data = os.urandom(1 << 20)
        request = fresh_request("half.mov", data, str(T2019))
        data_at = request.index(data[:64])
        with socket.create_connection(("127.0.0.1", self.port), timeout=10) as s:
            s.sendall(request[:data_at + 200000])
            self.assertTrue(wait_for(lambda: held(self.port, "half.mov", len(data), str(T2019)) == 200000))
        lines = [
            (300, T2019 + 1000, "", "IMG_0001.JPG"),     # same second: already here
            (300, T2019 + 2000, "", "IMG_0001.JPG"),     # the next second: sent
            (301, T2019 + 1400, "", "IMG_0001.JPG"),     # another size: sent
            (10, T2019, "ab" * 16, "中文 照片.jpg"),
            (10, "", "", "other.jpg"),                    # no time: cannot be the same file
            (10, T2019, "", "folder.jpg"),                # a folder is no file
            (len(data), T2019, TOKEN, "half.mov"),        # held for a resume by this page
            (len(data), T2019, "", "half.mov"),           # not for one without its token
            (len(data), T2019, "cd" * 16, "half.mov"),    # nor for another page
            (len(data), T2019 + 1000, TOKEN, "half.mov"),  # another file of that name
            (5, T2019, "", "new.jpg"),
            (5, T2019, "", "../escape.jpg"),              # no name the upload would take
        ]
        self.assertEqual(ask(self.port, lines), [-1, 0, 0, -1, 0, 0, 200000, 0, 0, 0, 0, -2])
        self.assertEqual(ask(self.port, []), [])

    def test_malformed_oversized_and_foreign_questions_are_closed(self):
        self.assertIsNone(ask(self.port, [("x", "", "", "a.jpg")]))
        too_big = b"POST /yiyou HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: %d\r\n\r\n" % (17 << 20)
        self.assertEqual(exchange(self.port, too_big + b"1\t\t\ta\n"), b"")
        chunked = b"POST /yiyou HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n6\r\n1\t\t\ta\n\r\n0\r\n\r\n"
        self.assertEqual(exchange(self.port, chunked), b"")
        no_length = b"POST /yiyou HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
        self.assertEqual(exchange(self.port, no_length), b"")
        # Another web site may not learn what the folder holds.
        self.assertIsNone(ask(self.port, [(5, T2019, "", "a.jpg")], b"Sec-Fetch-Site: cross-site\r\n"))
        self.assertIsNone(ask(self.port, [(5, T2019, "", "a.jpg")], b"Origin: http://evil.example\r\n"))
        self.assertEqual(ask(self.port, [(5, T2019, "", "a.jpg")], b"Sec-Fetch-Site: same-origin\r\n"), [0])

    def test_a_question_in_pieces_is_answered_once_whole(self):
        put(self.program, "p.jpg", b"p" * 7, T2019)
        body = ("".join("%d\t%d\t\tfile%04d.jpg\n" % (7, T2019, i) for i in range(2000)) +
                "7\t%d\t\tp.jpg\n" % T2019).encode()
        request = b"POST /yiyou HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: %d\r\n\r\n" % len(body) + body
        answer = exchange(self.port, None, pieces=[request[:40], request[40:5000], request[5000:]], pause=0.05)
        files = json.loads(split_response(answer)[1])["files"]
        self.assertEqual(len(files), 2001)
        self.assertEqual(files[-1], -1)
        self.assertEqual(set(files[:-1]), {0})

    def test_password_gates_the_question(self):
        with Program(password="pw") as program:
            self.assertIsNone(ask(program.port, [(5, T2019, "", "a.jpg")]))
            self.assertEqual(ask(program.port, [(5, T2019, "", "a.jpg")], b"Cookie: auth_token=pw\r\n"), [0])


class BatchSummary(OneProgramCase):

    def test_the_page_ending_a_batch_sums_it_up(self):
        put(self.program, "have1.jpg", b"1", T2019)
        put(self.program, "have2.jpg", b"2", T2019)
        self.assertEqual(ask(self.port, [(1, T2019, "", "have1.jpg"), (1, T2019, "", "have2.jpg"),
                                         (3, T2019, "", "new.jpg")]), [-1, -1, 0])
        self.assertTrue(exchange(self.port, request_bytes("new.jpg", b"new")).endswith(SUCCESS))
        get(self.port, b"/yinchang/success")
        self.assertTrue(self.program.wait_log("客户端文件暂时传送完毕\r\n本批收到1个文件（已有2个，跳过），共3B，用时"))
        self.assertRegex(self.program.log(), r"本批收到1个文件（已有2个，跳过），共3B，用时[0-9.]+秒，平均[0-9.]+[KMG]?B/s\r\n")
        # Told once: the next end finds no batch.
        get(self.port, b"/yinchang/success")
        time.sleep(0.3)
        self.assertEqual(self.program.log().count("本批收到"), 1)


if __name__ == "__main__":
    unittest.main()
