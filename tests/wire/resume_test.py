"""Uploads that never lose a file: the real name changes only when an upload is complete,
what arrived is held in a partial, and a resume continues it from the held offset, also
after the server was killed."""
import os
import random
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import unittest

from program import OneProgramCase, Program, exchange, free_port, get, gbk, read_all, split_response, IS_WINDOWS
from transfer_test import BOUNDARIES, SUCCESS, multipart, request_bytes, sha, upload, upload_head

MIB = 1024 * 1024
PARTIALS = ".uploading"
# The upload page's token for the uploads of these tests; None sends no token (curl).
TOKEN = os.urandom(16).hex()


def token_line(token):
    return b"" if token is None else b"X-Upload-Token: %s\r\n" % token.encode()


def held(port, name, size, modified="", token=TOKEN, source=None):
    """The server's answer to the offset query: a number, or None when it closed unanswered."""
    query = ("/xuchuan?file=%s&size=%d&modified=%s" % (name, size, modified)).encode()
    body = split_response(get(port, query, token_line(token), source=source))[1]
    return int(body) if body else None


def append_request(name, data, offset, modified="", length=None, extra=b"", token=TOKEN):
    rest = data[offset:]
    return (b"POST /xuchuan?file=%s&size=%d&modified=%s&offset=%d HTTP/1.1\r\nHost: 127.0.0.1\r\n"
            b"Content-Type: application/octet-stream\r\nContent-Length: %d\r\n%s%s\r\n" %
            (name.encode(), len(data), modified.encode(), offset,
             len(rest) if length is None else length, token_line(token), extra)) + rest


def fresh_request(name, data, modified, token=TOKEN):
    return request_bytes(name, data,
                         extra=b"X-File-Modified: %s\r\n%s" % (modified.encode(), token_line(token)))


def chunked(body, sizes):
    """`body` in chunks of the given sizes (cycled), with an extension and a trailer."""
    out, at, i = [], 0, 0
    while at < len(body):
        n = sizes[i % len(sizes)]
        out.append(b"%x;x=1\r\n" % len(body[at:at + n]) + body[at:at + n] + b"\r\n")
        at, i = at + n, i + 1
    return b"".join(out) + b"0\r\nX-Trailer: y\r\n\r\n"


def wait_for(check, timeout=10):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if check():
            return True
        time.sleep(0.05)
    return check()


class AtomicReplace(OneProgramCase):
    """The three ways an upload used to damage the file it replaces."""

    def download(self, name):
        return split_response(get(self.port, b"/download/" + name.encode()))[1]

    def test_head_only_upload_leaves_the_old_file_whole(self):
        good = os.urandom(MIB)
        self.assertTrue(upload(self.port, "good.bin", good).endswith(SUCCESS))
        head, part, tail = multipart(BOUNDARIES[0], "good.bin", b"")
        for sent in [b"", head, head + b"\0" * 1000]:
            with self.subTest(body_bytes=len(sent)):
                request = upload_head(b"good.bin", MIB, BOUNDARIES[0], MIB + 300) + sent
                with socket.create_connection(("127.0.0.1", self.port), timeout=10) as s:
                    s.sendall(request)
                    time.sleep(0.2)
                self.assertTrue(wait_for(
                    lambda: gbk("没有用户在上传可以上传文件") in get(self.port, b"/")))
                self.assertEqual(sha(self.stored("good.bin")), sha(good))
                self.assertEqual(sha(self.download("good.bin")), sha(good))
        listing = get(self.port, b"/download")
        self.assertNotIn(PARTIALS.encode(), listing)

    def test_download_during_an_upload_gets_the_old_file(self):
        old, new = os.urandom(3 * MIB), os.urandom(3 * MIB)
        self.assertTrue(upload(self.port, "live.bin", old).endswith(SUCCESS))
        request = request_bytes("live.bin", new)
        data_at = request.index(new[:64])
        with socket.create_connection(("127.0.0.1", self.port), timeout=20) as s:
            s.sendall(request[:data_at + 200000])
            time.sleep(0.3)
            during = self.download("live.bin")
            self.assertEqual(len(during), len(old))
            self.assertEqual(sha(during), sha(old))  # no zeros, no new bytes
            s.sendall(request[data_at + 200000:])
            self.assertTrue(read_all(s).endswith(SUCCESS))
        self.assertEqual(sha(self.download("live.bin")), sha(new))

    def test_download_overlapping_the_completion_gets_one_whole_file(self):
        # Larger than the socket buffers on both sides: the server is still reading the file
        # when the replace happens, however far ahead it may send.
        old, new = os.urandom(24 * MIB), os.urandom(2 * MIB)
        self.assertTrue(upload(self.port, "swap.bin", old).endswith(SUCCESS))
        with socket.create_connection(("127.0.0.1", self.port), timeout=30) as reader:
            reader.sendall(b"GET /download/swap.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
            first = reader.recv(1000)
            self.assertTrue(first)
            # The replace happens while the download is under way: it must not wait for it.
            self.assertTrue(upload(self.port, "swap.bin", new).endswith(SUCCESS))
            self.assertEqual(sha(self.stored("swap.bin")), sha(new))
            _, body = split_response(first + read_all(reader, 30))
        self.assertEqual(len(body), len(old))
        self.assertEqual(sha(body), sha(old))

    def test_chunked_uploads_are_decoded(self):
        data = os.urandom(5000)
        head, part, tail = multipart(BOUNDARIES[2], "chunk.bin", data)
        body = head + part + tail
        base = (b"POST /upload/?file=chunk.bin&file_size=5000 HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                b"Referer: http://127.0.0.1/\r\nContent-Type: multipart/form-data; boundary=" +
                BOUNDARIES[2].encode() + b"\r\nTransfer-Encoding: chunked\r\n\r\n")
        for sizes in [[len(body)], [1, 7, 300], [4096]]:
            with self.subTest(sizes=sizes):
                os.makedirs(self.program.download, exist_ok=True)
                if os.path.exists(self.program.path("chunk.bin")):
                    os.remove(self.program.path("chunk.bin"))
                request = base + chunked(body, sizes)
                cuts = list(range(len(base) - 3, len(request), 997))
                self.assertTrue(exchange(self.port, None, pieces=[
                    request[a:b] for a, b in zip([0] + cuts, cuts + [len(request)])
                ]).endswith(SUCCESS))
                self.assertEqual(self.stored("chunk.bin"), data)
        # Framing that cannot be read, or another coding: refused, the stored file untouched.
        for bad in [base + b"zz\r\n" + body + b"\r\n0\r\n\r\n",
                    base.replace(b"chunked", b"gzip, chunked") + chunked(body, [99]),
                    base.replace(b"\r\n\r\n", b"\r\nContent-Length: %d\r\n\r\n" % len(body))
                    + chunked(body, [99])]:
            with self.subTest(bad=bad[len(base) - 30:len(base) + 10]):
                self.assertNotIn(SUCCESS, exchange(self.port, bad))
                self.assertEqual(self.stored("chunk.bin"), data)

    def test_curl_chunked_form_upload(self):
        path = os.path.join(self.program.dir, "curl-chunked.bin")
        data = os.urandom(300000)
        with open(path, "wb") as f:
            f.write(data)
        out = subprocess.run(["curl", "-s", "--max-time", "20", "-F", "file=@" + path,
                              "-H", "Transfer-Encoding: chunked", "-H", "Referer: http://127.0.0.1/",
                              "http://127.0.0.1:%d/upload/?file=cc.bin&file_size=%d"
                              % (self.port, len(data))], capture_output=True)
        self.assertTrue(out.stdout.endswith(SUCCESS), out)
        self.assertEqual(sha(self.stored("cc.bin")), sha(data))

    @unittest.skipIf(IS_WINDOWS, "symbolic links are made on the Linux side")
    def test_upload_over_a_link_replaces_the_link_never_its_target(self):
        outside = tempfile.mkdtemp(prefix="lanxfer-outside-")
        try:
            target = os.path.join(outside, "secret.txt")
            with open(target, "wb") as f:
                f.write(b"secret")
            os.makedirs(self.program.download, exist_ok=True)
            os.symlink(target, self.program.path("link.txt"))
            self.assertTrue(upload(self.port, "link.txt", b"new bytes").endswith(SUCCESS))
            with open(target, "rb") as f:
                self.assertEqual(f.read(), b"secret")
            self.assertFalse(os.path.islink(self.program.path("link.txt")))
            self.assertEqual(self.stored("link.txt"), b"new bytes")
            # A link planted in place of the partial folder is removed, never written through.
            shutil.rmtree(os.path.join(self.program.download, PARTIALS))
            os.symlink(outside, os.path.join(self.program.download, PARTIALS))
            self.assertTrue(upload(self.port, "planted.bin", b"p" * 1000).endswith(SUCCESS))
            self.assertEqual(os.listdir(outside), ["secret.txt"])
            self.assertFalse(os.path.islink(os.path.join(self.program.download, PARTIALS)))
            self.assertEqual(self.stored("planted.bin"), b"p" * 1000)
        finally:
            shutil.rmtree(outside, ignore_errors=True)


class Resume(OneProgramCase):

    def broken_upload(self, name, data, modified, count, token=TOKEN):
        """A fresh upload that sends `count` file bytes and then breaks off."""
        request = fresh_request(name, data, modified, token)
        data_at = request.index(data[:64])
        with socket.create_connection(("127.0.0.1", self.port), timeout=10) as s:
            s.sendall(request[:data_at + count])
            self.assertTrue(wait_for(
                lambda: held(self.port, name, len(data), modified, token) == count))

    def test_resume_continues_from_the_held_offset(self):
        data = os.urandom(2 * MIB + 123)
        self.broken_upload("r.bin", data, "1700000000001", 700000)
        self.assertEqual(held(self.port, "r.bin", len(data), "1700000000001"), 700000)
        self.assertFalse(os.path.exists(self.program.path("r.bin")))
        answer = exchange(self.port, append_request("r.bin", data, 700000, "1700000000001"))
        self.assertTrue(answer.endswith(SUCCESS), answer[-80:])
        self.assertEqual(sha(self.stored("r.bin")), sha(data))
        self.assertTrue(self.program.wait_log("r.bin从第700000字节继续上传\r\n"))
        self.assertTrue(self.program.wait_log("r.bin完成传输\r\n"))
        self.assertEqual(held(self.port, "r.bin", len(data), "1700000000001"), 0)

    def test_chunked_append(self):
        data = os.urandom(400000)
        self.broken_upload("ch.bin", data, "3", 123456)
        request = append_request("ch.bin", data, 123456, "3")
        head, _, rest = request.partition(b"\r\n\r\n")
        head = head.replace(b"Content-Length: %d" % len(rest), b"Transfer-Encoding: chunked")
        answer = exchange(self.port, head + b"\r\n\r\n" + chunked(rest, [5000, 333]))
        self.assertTrue(answer.endswith(SUCCESS))
        self.assertEqual(sha(self.stored("ch.bin")), sha(data))

    def test_resume_from_below_the_held_offset_cuts_there_first(self):
        data = os.urandom(MIB)
        self.broken_upload("low.bin", data, "5", 600000)
        answer = exchange(self.port, append_request("low.bin", data, 250000, "5"))
        self.assertTrue(answer.endswith(SUCCESS))
        self.assertEqual(sha(self.stored("low.bin")), sha(data))

    def test_changed_file_of_the_same_name_and_size_starts_over(self):
        first, second = os.urandom(MIB), os.urandom(MIB)
        self.broken_upload("same.bin", first, "1000", 400000)
        # Another file (another modified time) holds nothing and cannot continue the first.
        self.assertEqual(held(self.port, "same.bin", MIB, "2000"), 0)
        self.assertEqual(exchange(self.port, append_request("same.bin", second, 400000, "2000")),
                         b"")
        self.assertEqual(held(self.port, "same.bin", MIB, "1000"), 400000)
        self.assertFalse(os.path.exists(self.program.path("same.bin")))
        answer = exchange(self.port, append_request("same.bin", second, 0, "2000"))
        self.assertTrue(answer.endswith(SUCCESS))
        self.assertEqual(sha(self.stored("same.bin")), sha(second))

    def test_refused_appends_change_nothing(self):
        data = os.urandom(300000)
        self.broken_upload("ref.bin", data, "9", 100000)
        for request in [append_request("ref.bin", data, 100001, "9"),   # beyond what is held
                        append_request("ref.bin", data, 50000, "9", length=10),  # wrong length
                        append_request("ref.bin", data, 300001, "9"),   # beyond the size
                        append_request("ref.bin", data, 50000, "9").replace(b"offset=50000",
                                                                           b"offset=5e4")]:
            with self.subTest(request=request[:90]):
                self.assertEqual(exchange(self.port, request), b"")
                self.assertEqual(held(self.port, "ref.bin", len(data), "9"), 100000)
        self.assertIsNone(held(self.port, "..%2Fx", 5))
        # The partial folder's own name is no file name.
        self.assertEqual(exchange(self.port, append_request(PARTIALS, b"x", 0)), b"")
        self.assertEqual(upload(self.port, PARTIALS, b"x"), b"")
        self.assertTrue(os.path.isdir(os.path.join(self.program.download, PARTIALS)))
        self.assertFalse(os.path.exists(self.program.path("ref.bin")))
        # Delete-all passes the partials by.
        get(self.port, b"/shanchusuoyou")
        self.assertEqual(held(self.port, "ref.bin", len(data), "9"), 100000)

    def test_resume_takes_over_an_upload_whose_connection_still_hangs(self):
        # A phone waking from sleep: its old connection is dead to it but not to the server.
        data = os.urandom(MIB)
        request = fresh_request("hang.bin", data, "77")
        data_at = request.index(data[:64])
        old = socket.create_connection(("127.0.0.1", self.port), timeout=10)
        try:
            old.sendall(request[:data_at + 300000])
            self.assertTrue(wait_for(lambda: held(self.port, "hang.bin", MIB, "77") == 300000))
            answer = exchange(self.port, append_request("hang.bin", data, 300000, "77"))
            self.assertTrue(answer.endswith(SUCCESS))
            self.assertEqual(read_all(old, 5), b"")  # closed unanswered
        finally:
            old.close()
        self.assertEqual(sha(self.stored("hang.bin")), sha(data))

    def test_password_gates_the_resume_routes(self):
        data = b"z" * 1000
        with Program(password="pw") as program:
            self.assertIsNone(held(program.port, "g.bin", 1000))
            self.assertEqual(exchange(program.port, append_request("g.bin", data, 0)), b"")
            answer = exchange(program.port, append_request("g.bin", data, 0,
                                                           extra=b"Cookie: auth_token=pw\r\n"))
            self.assertTrue(answer.endswith(SUCCESS))
            self.assertFalse(os.path.exists(program.path("x")))


def partial_files(program):
    folder = os.path.join(program.download, PARTIALS)
    return sorted(os.listdir(folder)) if os.path.isdir(folder) else []


class Ownership(OneProgramCase):
    """A partial belongs to the upload that made it: its token, kept as a hash."""

    def broken_upload(self, name, data, modified, count, token):
        Resume.broken_upload(self, name, data, modified, count, token)

    def test_another_token_or_none_sees_nothing_and_cannot_append(self):
        mine, theirs = os.urandom(MIB), os.urandom(MIB)
        other = os.urandom(16).hex()
        self.broken_upload("own.bin", mine, "", 400000, TOKEN)
        for token in [other, None, "zz" * 16, TOKEN[:30], TOKEN.upper()[:31]]:
            with self.subTest(token=token):
                self.assertEqual(held(self.port, "own.bin", MIB, "", token), 0)
                append = append_request("own.bin", theirs, 400000, token=token)
                self.assertEqual(exchange(self.port, append), b"")
                self.assertEqual(held(self.port, "own.bin", MIB, ""), 400000)
        self.assertFalse(os.path.exists(self.program.path("own.bin")))
        # The same token in capitals is the same token (scripts may write it so).
        self.assertEqual(held(self.port, "own.bin", MIB, "", TOKEN.upper()), 400000)
        # The record keeps no token, only a hash of it.
        folder = os.path.join(self.program.download, PARTIALS)
        for entry in os.listdir(folder):
            with open(os.path.join(folder, entry), "rb") as f:
                self.assertNotIn(TOKEN.encode(), f.read())
        # The other client's own upload of the same name and size goes to a partial of its
        # own; later, the first one's resume completes and, being later, wins.
        self.assertTrue(upload(self.port, "own.bin", theirs,
                               extra=token_line(other)).endswith(SUCCESS))
        self.assertEqual(sha(self.stored("own.bin")), sha(theirs))
        self.assertEqual(held(self.port, "own.bin", MIB, ""), 400000)
        answer = exchange(self.port, append_request("own.bin", mine, 400000))
        self.assertTrue(answer.endswith(SUCCESS), answer[-80:])
        self.assertEqual(sha(self.stored("own.bin")), sha(mine))

    def test_another_token_never_takes_over_a_live_upload(self):
        first, second = os.urandom(MIB), os.urandom(MIB)
        other = os.urandom(16).hex()
        request = fresh_request("live.bin", first, "5")
        data_at = request.index(first[:64])
        with socket.create_connection(("127.0.0.1", self.port), timeout=20) as s:
            s.sendall(request[:data_at + 300000])
            self.assertTrue(wait_for(lambda: held(self.port, "live.bin", MIB, "5") == 300000))
            self.assertEqual(exchange(self.port, append_request("live.bin", second, 300000, "5",
                                                                token=other)), b"")
            answer = exchange(self.port, fresh_request("live.bin", second, "5", other))
            self.assertTrue(answer.endswith(SUCCESS))
            self.assertEqual(sha(self.stored("live.bin")), sha(second))
            # The first upload was never disturbed: it goes on and, completing later, wins.
            s.sendall(request[data_at + 300000:])
            self.assertTrue(read_all(s).endswith(SUCCESS))
        self.assertEqual(sha(self.stored("live.bin")), sha(first))

    def test_upload_without_a_token_is_stored_but_never_resumed(self):
        data = os.urandom(300000)
        before = partial_files(self.program)
        request = fresh_request("anon.bin", data, "", token=None)
        data_at = request.index(data[:64])
        with socket.create_connection(("127.0.0.1", self.port), timeout=10) as s:
            s.sendall(request[:data_at + 100000])
            time.sleep(0.3)
        # Nothing to resume, for no token or any: its partial went with the connection.
        self.assertTrue(wait_for(lambda: partial_files(self.program) == before))
        for token in [None, TOKEN]:
            self.assertEqual(held(self.port, "anon.bin", len(data), "", token), 0)
        self.assertEqual(exchange(self.port, append_request("anon.bin", data, 0, token=None)), b"")
        self.assertTrue(upload(self.port, "anon.bin", data).endswith(SUCCESS))
        self.assertEqual(sha(self.stored("anon.bin")), sha(data))
        self.assertEqual(partial_files(self.program), before)


class FailedRequests(OneProgramCase):
    """A request that fails leaves the partial at the count it held before it."""

    def test_failed_appends_keep_what_was_held(self):
        data = os.urandom(2 * MIB)
        Resume.broken_upload(self, "keep.bin", data, "8", MIB, TOKEN)

        def chunked_append(offset, body):
            head = append_request("keep.bin", data, offset, "8").partition(b"\r\n\r\n")[0]
            head = head.replace(b"Content-Length: %d" % (len(data) - offset),
                                b"Transfer-Encoding: chunked")
            return head + b"\r\n\r\n" + body

        rest = data[MIB:]
        cases = {
            # One byte past the file's size, after all of its own bytes were written.
            "overrun": chunked_append(MIB, chunked(rest + b"!", [65536])),
            # Framing that breaks after half the rest arrived.
            "bad framing": chunked_append(MIB, chunked(rest[:MIB // 2], [65536]).replace(
                b"0\r\nX-Trailer: y\r\n\r\n", b"zz\r\n")),
            # A resume from lower down that then overruns: back to where it began.
            "lower, then overrun": chunked_append(MIB // 2, chunked(data[MIB // 2:] + b"!!", [99999])),
        }
        for label, request in cases.items():
            with self.subTest(label):
                expected = held(self.port, "keep.bin", len(data), "8")
                start = int(request.split(b"offset=")[1].split(b" ")[0])
                self.assertEqual(exchange(self.port, request), b"")
                self.assertTrue(wait_for(
                    lambda: held(self.port, "keep.bin", len(data), "8") == min(expected, start)))
                self.assertFalse(os.path.exists(self.program.path("keep.bin")))
        # What is held is still good: the resume from there completes byte for byte.
        offset = held(self.port, "keep.bin", len(data), "8")
        answer = exchange(self.port, append_request("keep.bin", data, offset, "8"))
        self.assertTrue(answer.endswith(SUCCESS))
        self.assertEqual(sha(self.stored("keep.bin")), sha(data))

    def test_failed_fresh_upload_leaves_no_partial(self):
        before = partial_files(self.program)
        head, part, tail = multipart(BOUNDARIES[0], "bad.bin", b"b" * 5000)
        # Its part never closes before the body ends: refused, and nothing of it stays.
        request = fresh_request("bad.bin", b"b" * 5000, "3")
        request = request[:request.index(tail)] + b"x" * len(tail)
        self.assertEqual(exchange(self.port, request), b"")
        self.assertTrue(wait_for(lambda: partial_files(self.program) == before))
        self.assertEqual(held(self.port, "bad.bin", 5000, "3"), 0)


class SmallDiskProgram(Program):
    """The program with download/ on a tmpfs of `size` in a private mount namespace."""

    def __init__(self, size):
        super().__init__(make_download=True)
        self.size = size

    def command(self):
        return ["unshare", "-m", "--propagation", "private", "sh", "-c",
                'mount -t tmpfs -o size=%s tmpfs "$1/download" && exec "$1/%s"'
                % (self.size, os.path.basename(self.exe)), "sh", self.dir]


def private_mounts():
    if IS_WINDOWS or not shutil.which("unshare"):
        return False
    probe = subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-c",
                            "mount -t tmpfs -o size=1m tmpfs /mnt"], capture_output=True)
    return probe.returncode == 0


@unittest.skipUnless(private_mounts(), "needs a private mount namespace for a small disk")
class FullDisk(unittest.TestCase):
    def test_full_disk_keeps_what_was_held_and_says_so_once(self):
        data = os.urandom(6 * MIB)
        with SmallDiskProgram("4m") as program:
            request = fresh_request("fill.bin", data, "4")
            data_at = request.index(data[:64])
            with socket.create_connection(("127.0.0.1", program.port), timeout=10) as s:
                s.sendall(request[:data_at + 2 * MIB])
                self.assertTrue(wait_for(
                    lambda: held(program.port, "fill.bin", len(data), "4") == 2 * MIB))
            self.assertTrue(wait_for(lambda: gbk("没有用户在上传可以上传文件") in get(program.port, b"/")))
            # Twice, as a page that retries would: the disk fills, the request is closed,
            # the partial still holds what it held, and the log says so once.
            for _ in range(2):
                answer = exchange(program.port, append_request("fill.bin", data, 2 * MIB, "4"),
                                  timeout=20)
                self.assertNotIn(SUCCESS, answer)
                self.assertEqual(held(program.port, "fill.bin", len(data), "4"), 2 * MIB)
            self.assertTrue(program.wait_log("磁盘空间不足，fill.bin未能写完"))
            time.sleep(0.3)
            self.assertEqual(program.log().count("磁盘空间不足，fill.bin未能写完"), 1)
            # An upload without a token that fills the disk leaves nothing behind: a small
            # one still fits afterwards beside the resting partial.
            self.assertNotIn(SUCCESS, exchange(program.port, request_bytes("big.bin", data),
                                               timeout=20))
            self.assertTrue(upload(program.port, "small.bin", os.urandom(MIB)).endswith(SUCCESS))
            self.assertEqual(held(program.port, "fill.bin", len(data), "4"), 2 * MIB)


class FolderNames(OneProgramCase):
    """An upload whose name is a folder's fails and leaves the folder and its files alone."""

    def test_upload_onto_a_folder_fails_and_keeps_it(self):
        folder = self.program.path("dir1")
        os.makedirs(folder)
        with open(os.path.join(folder, "inside.txt"), "wb") as f:
            f.write(b"inside")
        data = os.urandom(5000)
        for label, request in [("fresh", fresh_request("dir1", data, "1")),
                               ("no token", request_bytes("dir1", data)),
                               ("resume", append_request("dir1", data, 0, "1"))]:
            with self.subTest(label):
                self.assertNotIn(SUCCESS, exchange(self.port, request))
                self.assertTrue(os.path.isdir(folder))
                with open(os.path.join(folder, "inside.txt"), "rb") as f:
                    self.assertEqual(f.read(), b"inside")
                self.assertEqual([e for e in partial_files(self.program) if e.endswith(".old")], [])
        # A folder made while an upload of its name runs: the completion fails instead.
        request = fresh_request("dir2", data, "1")
        data_at = request.index(data[:64])
        with socket.create_connection(("127.0.0.1", self.port), timeout=10) as s:
            s.sendall(request[:data_at + 1000])
            self.assertTrue(wait_for(lambda: held(self.port, "dir2", len(data), "1") == 1000))
            os.makedirs(self.program.path("dir2"))
            with open(os.path.join(self.program.path("dir2"), "late.txt"), "wb") as f:
                f.write(b"late")
            s.sendall(request[data_at + 1000:])
            self.assertNotIn(SUCCESS, read_all(s))
        with open(os.path.join(self.program.path("dir2"), "late.txt"), "rb") as f:
            self.assertEqual(f.read(), b"late")
        self.assertEqual([e for e in partial_files(self.program) if e.endswith(".old")], [])


class ManyBrokenUploads(unittest.TestCase):
    """Resting partials are kept in memory and capped: with 1,500 broken uploads made, the
    offset question and a small upload take what they take with none. The exact figures
    are the benchmark's; here only a gross slowdown fails."""

    ADDRESSES = ["127.0.0.%d" % i for i in range(2, 10)]
    PER_ADDRESS = 188  # 8 x 188 = 1,504: past the cap of 1,000 in all, under 200 each

    def median_seconds(self, action, rounds=15):
        times = []
        for _ in range(rounds):
            started = time.perf_counter()
            action()
            times.append(time.perf_counter() - started)
        return sorted(times)[len(times) // 2]

    def costs(self, program):
        question = self.median_seconds(
            lambda: self.assertEqual(held(program.port, "none.bin", 10 ** 6, "1"), 0))
        small = self.median_seconds(
            lambda: self.assertTrue(upload(program.port, "small.bin", b"small").endswith(SUCCESS)))
        return question, small

    def break_uploads(self, program, address, count, tag):
        data = os.urandom(300)
        for i in range(count):
            request = fresh_request("b-%s-%d.bin" % (tag, i), data, "1")
            data_at = request.index(data[:64])
            with socket.create_connection(("127.0.0.1", program.port), timeout=20,
                                          source_address=(address, 0)) as s:
                s.sendall(request[:data_at + 100])

    def resting(self, program):
        """Resting partials by the address they came from, read from their records."""
        counts = {}
        folder = os.path.join(program.download, PARTIALS)
        for entry in os.listdir(folder):
            try:
                with open(os.path.join(folder, entry), "rb") as f:
                    lines = f.read().split(b"\n") if entry.endswith(".info") else []
            except FileNotFoundError:
                continue  # removed since the listing
            if len(lines) > 5:  # not one still being made
                counts[lines[4].decode()] = counts.get(lines[4].decode(), 0) + 1
        return counts

    def settled(self, program, total):
        def check():
            try:
                return (sum(self.resting(program).values()) == total and
                        held(program.port, "b-last-0.bin", 300, "1") == 100)
            except OSError:  # still busy with the broken uploads' ends (slow under wine)
                return False
        return wait_for(check, 300)

    def test_many_broken_uploads_cost_nothing_and_are_capped(self):
        started = time.time()
        with Program() as program:
            question_before, small_before = self.costs(program)
            threads = [threading.Thread(target=self.break_uploads,
                                        args=(program, address, self.PER_ADDRESS, address))
                       for address in self.ADDRESSES]
            for t in threads:
                t.start()
            for t in threads:
                t.join(timeout=600)
            self.break_uploads(program, "127.0.0.10", 1, "last")
            self.assertTrue(self.settled(program, 1000),
                            "%d resting partials" % sum(self.resting(program).values()))
            self.assertIn("未完成的上传过多，已删除最早的", program.log())
            question_after, small_after = self.costs(program)
            self.assertLess(question_after, 5 * question_before + 0.005,
                            (question_before, question_after))
            self.assertLess(small_after, 5 * small_before + 0.005, (small_before, small_after))
            # Past 200 from one address, that address's oldest go, and only those.
            others = self.resting(program)
            self.break_uploads(program, "127.0.0.11", 230, "one")
            self.assertTrue(wait_for(lambda: self.resting(program).get("127.0.0.11") == 200, 300))
            self.assertEqual(held(program.port, "b-one-229.bin", 300, "1"), 100)
            # (Broken uploads come to rest in the order their connections' ends are handled,
            # which may differ a little from the order they were made in.)
            self.assertEqual(held(program.port, "b-one-0.bin", 300, "1"), 0)
            self.assertEqual(held(program.port, "b-one-1.bin", 300, "1"), 0)
            self.assertEqual(sum(self.resting(program).values()), 1000)
            self.assertLessEqual(max(self.resting(program).values()), 200, others)
            # At the next start the index is built from the folder: the same partials answer.
            program.stop()
            program.start()
            self.assertEqual(held(program.port, "b-one-229.bin", 300, "1"), 100)
            self.assertEqual(held(program.port, "b-last-0.bin", 300, "1"), 100)
            self.assertEqual(sum(self.resting(program).values()), 1000)
        self.assertLess(time.time() - started, 1200)


class Restarts(unittest.TestCase):
    """The server killed at random moments of an upload, started again, and the upload resumed."""

    ROUNDS = 20
    SIZE = 12 * MIB
    PIECE = 128 * 1024

    def restart(self, program):
        program.write_config(free_port())
        program.start()

    def kill(self, program):
        program.proc.kill()
        program.proc.wait()
        program._reader.join(timeout=5)
        program.proc.stdout.close()

    def send_until_killed(self, program, request, header_bytes, killer_delay):
        """Sends `request` slowly; kills the server after `killer_delay` seconds. Returns the
        answer (b"" when the kill came first) and how many file bytes were handed to TCP."""
        sent = [0]
        timer = threading.Timer(killer_delay, self.kill, [program])
        timer.start()
        answer = b""
        try:
            with socket.create_connection(("127.0.0.1", program.port), timeout=20) as s:
                s.sendall(request[:header_bytes])
                for at in range(header_bytes, len(request), self.PIECE):
                    s.sendall(request[at:at + self.PIECE])
                    sent[0] = at + self.PIECE - header_bytes
                    time.sleep(0.01)
                answer = read_all(s, 20)
        except OSError:
            pass
        timer.cancel()
        timer.join()
        return answer, sent[0]

    def test_kill_at_random_points_then_resume_ends_byte_exact(self):
        rng = random.Random(int.from_bytes(os.urandom(4), "little"))
        started = time.time()
        with Program() as program:
            for round_number in range(self.ROUNDS):
                if time.time() - started > (600 if IS_WINDOWS else 240):
                    self.fail("rounds took too long; %d done" % round_number)
                name, modified = "k%d.bin" % round_number, str(1700000000000 + round_number)
                data = os.urandom(self.SIZE)
                request = fresh_request(name, data, modified)
                data_at = request.index(data[:64])
                offset, kills, answer = 0, 0, b""
                for attempt in range(12):
                    if attempt == 0:
                        req, header_bytes = request, data_at
                    else:
                        offset = held(program.port, name, len(data), modified)
                        self.assertIsNotNone(offset)
                        # Never more than was truly sent (and so truly written).
                        self.assertLessEqual(offset, max_sent)
                        req = append_request(name, data, offset, modified)
                        header_bytes = len(req) - (len(data) - offset)
                    delay = rng.uniform(0.0, 1.5) if attempt < 2 else 1000
                    answer, sent = self.send_until_killed(program, req, header_bytes, delay)
                    max_sent = max(sent + offset, max_sent if attempt else 0)
                    if program.proc.poll() is not None:
                        kills += 1
                        self.restart(program)
                        continue
                    if answer.endswith(SUCCESS):
                        break
                with self.subTest(round=round_number, kills=kills):
                    self.assertTrue(answer.endswith(SUCCESS), answer[-100:])
                    with open(program.path(name), "rb") as f:
                        self.assertEqual(sha(f.read()), sha(data))
                os.remove(program.path(name))
            resumed = program.log().count("字节继续上传")
            self.assertGreater(resumed, 0)


class Sweep(unittest.TestCase):
    def test_partials_untouched_for_a_week_go_at_start(self):
        program = Program()
        try:
            program.__enter__()
            for name, count in [("old.bin", 1000), ("young.bin", 2000)]:
                data = os.urandom(5000)
                request = fresh_request(name, data, "1")
                data_at = request.index(data[:64])
                with socket.create_connection(("127.0.0.1", program.port), timeout=10) as s:
                    s.sendall(request[:data_at + count])
                    self.assertTrue(wait_for(lambda: held(program.port, name, 5000, "1") == count))
            program.stop()
            folder = os.path.join(program.download, PARTIALS)
            week = 8 * 24 * 3600
            for entry in os.listdir(folder):
                with open(os.path.join(folder, entry), "rb") as f:
                    if entry.endswith(".info") and b"\nold.bin\n" in f.read():
                        stem = entry[:-len(".info")]
            for suffix in [".info", ".part"]:
                path = os.path.join(folder, stem + suffix)
                os.utime(path, (time.time() - week, time.time() - week))
            with open(os.path.join(folder, "stray.part"), "wb") as f:
                f.write(b"no record")
            program.__enter__()
            self.assertTrue(program.wait_log("已删除7天未续传的未完成文件old.bin\r\n"))
            self.assertEqual(held(program.port, "old.bin", 5000, "1"), 0)
            self.assertEqual(held(program.port, "young.bin", 5000, "1"), 2000)
            self.assertEqual(sorted(e for e in os.listdir(folder) if e.startswith(stem)), [])
            self.assertFalse(os.path.exists(os.path.join(folder, "stray.part")))
        finally:
            program.__exit__(None, None, None)


if __name__ == "__main__":
    unittest.main()
