"""Deletes through the real routes land in the desktop trash: the freedesktop.org trash under
XDG_DATA_HOME on Linux, and wine's Recycle Bin, which wine keeps in that same place."""
import os
import re
import socket
import time
import unittest
import urllib.parse

from program import OneProgramCase, Program, IS_WINDOWS, free_port, get, gbk, read_all, split_response
from transfer_test import SUCCESS, request_bytes

TRASHED = "已移到回收站\r\n"
FOR_GOOD = "回收站不能接收，已彻底删除\r\n"


def path_of(name):
    return b"/" + urllib.parse.quote(name.encode("utf-8")).encode()


def trash_entries(program):
    """(name in Trash/files, original path, contents) for every .trashinfo record, after
    checking that the record is well formed and its file is there."""
    entries = []
    info_dir = os.path.join(program.trash, "info")
    for info_name in sorted(os.listdir(info_dir)) if os.path.isdir(info_dir) else []:
        assert info_name.endswith(".trashinfo"), info_name
        with open(os.path.join(info_dir, info_name), "rb") as f:
            lines = f.read().decode("utf-8").splitlines()
        assert lines[0] == "[Trash Info]", lines
        fields = dict(line.split("=", 1) for line in lines[1:] if "=" in line)
        assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d", fields["DeletionDate"]), fields
        name = info_name[:-len(".trashinfo")]
        with open(os.path.join(program.trash, "files", name), "rb") as f:
            entries.append((name, urllib.parse.unquote(fields["Path"]), f.read()))
    return entries


def trashed_from(program, name):
    """Contents of every trashed file whose record names download/<name>."""
    original = os.path.join(os.path.realpath(program.download), name)
    return sorted(data for _, path, data in trash_entries(program) if path == original)


def write(program, name, data):
    os.makedirs(program.download, exist_ok=True)
    with open(program.path(name), "wb") as f:
        f.write(data)


class DeletesGoToTheTrash(OneProgramCase):

    def test_delete_one_and_all_move_each_file_with_its_record(self):
        names = {"one.txt": b"1", "中文 名.txt": b"2", "three.bin": b"\x00\xff3"}
        for name, data in names.items():
            write(self.program, name, data)
        page = get(self.port, b"/shanchu" + path_of("one.txt"))
        self.assertNotIn(b"one.txt", page)
        self.assertIn(gbk("中文 名.txt"), page)
        get(self.port, b"/shanchusuoyou")
        self.assertEqual([n for n in os.listdir(self.program.download) if n in names], [])
        for name, data in names.items():
            self.assertEqual(trashed_from(self.program, name), [data], name)
            self.assertTrue(self.program.wait_log("删除了%s\r\n%s" % (name, TRASHED)), name)

    def test_two_deletes_of_one_name_keep_both(self):
        for data in (b"first", b"second"):
            write(self.program, "twice.txt", data)
            self.assertNotIn(b"twice.txt", get(self.port, b"/shanchu/twice.txt"))
        self.assertEqual(trashed_from(self.program, "twice.txt"), [b"first", b"second"])

    def test_a_name_the_trash_cannot_record_is_deleted_for_good(self):
        # The record's name (the name plus ".trashinfo") is longer than a file name may be.
        name = "n" * 250
        write(self.program, name, b"long")
        self.assertNotIn(name.encode(), get(self.port, b"/shanchu/" + name.encode()))
        self.assertFalse(os.path.exists(self.program.path(name)))
        self.assertEqual(trashed_from(self.program, name), [])
        self.assertTrue(self.program.wait_log("删除了%s\r\n%s" % (name, FOR_GOOD)))

    def test_a_download_under_way_finishes_and_the_file_is_trashed_whole(self):
        # More than the socket buffers hold: the sending is still under way at the delete.
        data = os.urandom(24 << 20)
        write(self.program, "busy.bin", data)
        with socket.create_connection(("127.0.0.1", self.port), timeout=10) as s:
            s.sendall(b"GET /download/busy.bin HTTP/1.1\r\n\r\n")
            first = s.recv(1000)
            self.assertNotIn(b"busy.bin", get(self.port, b"/shanchu/busy.bin"))
            head, body = split_response(first + read_all(s, timeout=30))
        self.assertIn(b"Content-Length:%d\r\n" % len(data), head)
        self.assertEqual(body, data)
        self.assertTrue(self.program.wait_log("下载完毕busy.bin\r\n"))
        self.assertEqual(trashed_from(self.program, "busy.bin"), [data])

    def test_an_upload_under_way_keeps_its_unfinished_file(self):
        old, new = b"old" * 10, os.urandom(1 << 20)
        write(self.program, "up.bin", old)
        request = request_bytes("up.bin", new)
        with socket.create_connection(("127.0.0.1", self.port), timeout=10) as s:
            s.sendall(request[:len(request) // 2])
            # Uploads write an unfinished file of their own under download/.uploading/.
            staging = os.path.join(self.program.download, ".uploading")
            deadline = time.time() + 5
            while time.time() < deadline and not (os.path.isdir(staging) and os.listdir(staging)):
                time.sleep(0.02)
            if not os.path.isdir(staging):
                s.close()
                self.skipTest("this build writes uploads in place, under their own name")
            partial = os.listdir(staging)
            self.assertNotEqual(partial, [])
            get(self.port, b"/shanchu/up.bin")
            get(self.port, b"/shanchusuoyou")
            self.assertEqual(os.listdir(staging), partial)
            s.sendall(request[len(request) // 2:])
            self.assertTrue(read_all(s).endswith(SUCCESS))
        with open(self.program.path("up.bin"), "rb") as f:
            self.assertEqual(f.read(), new)
        self.assertEqual(trashed_from(self.program, "up.bin"), [old])


class DeletesWithoutTheTrash(unittest.TestCase):
    def check_deleted_for_good(self, program, note):
        for name in ("a.txt", "b.txt", "c.txt"):
            write(program, name, b"x")
        self.assertNotIn(b"a.txt", get(program.port, b"/shanchu/a.txt"))
        get(program.port, b"/shanchusuoyou")
        self.assertEqual(os.listdir(program.download), [])
        self.assertEqual(trash_entries(program) if os.path.isdir(program.trash) else [], [])
        for name in ("a.txt", "b.txt", "c.txt"):
            self.assertTrue(program.wait_log("删除了%s\r\n%s" % (name, note)), program.log())
        return program.log()

    def test_key_off_makes_deletes_final_with_the_plain_log_line(self):
        port = free_port()
        config = gbk("[配置]\r\n端口=%d\r\n删除到回收站=0\r\n" % port)
        with Program(port=port, config_bytes=config) as program:
            log = self.check_deleted_for_good(program, "")
            self.assertNotIn("回收站", log)

    def test_no_trash_falls_back_to_deleting(self):
        cases = [("a trash folder cannot be made under a plain file", {"XDG_DATA_HOME": "/dev/null"})]
        if not IS_WINDOWS:
            cases.append(("no home folder", {"HOME": "/nonexistent-lanxfer-home"}))
        for what, env in cases:
            with self.subTest(what), Program(env=env) as program:
                self.check_deleted_for_good(program, FOR_GOOD)


if __name__ == "__main__":
    unittest.main()
