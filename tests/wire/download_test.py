"""The download folder as the listing offers it: every listed name is fetched and deleted
through the listing's own links, file answers carry the sandbox line, and entries that are
not plain files are never opened."""
import html
import os
import re
import threading
import time
import unittest

import pages_test
from program import SANDBOX, Program, answer_body, get, split_response, IS_WINDOWS
from transfer_test import SUCCESS, upload

NOT_FOUND = pages_test.NOT_FOUND
ROW = re.compile(rb"<p><a href='(/download/[^']*)'class='button' >(.*?)</a>"
                 rb"<a href='(/shanchu/[^']*)' ?class='button'  >")

# Names a user may leave in download/ or upload, each with URL or HTML syntax in it; the
# listing must link them so that its links lead back to the same file. Windows refuses the
# characters of the second list in file names, so only POSIX shows such files.
PORTABLE_NAMES = ["it's #1 & 2+3%25%.txt", "中文 (1);a=b,c.txt", "~x^y`{z}[0] @!$.txt",
                  "é·ü.txt"]
POSIX_NAMES = ["<i>'q.txt", "a:b.txt", "what?.txt", "x|y.txt", 'say "hi".txt', "a\\b.txt",
               "*.txt", "nul.txt", "CON", "end.", "end "]
NAMES = PORTABLE_NAMES + ([] if IS_WINDOWS else POSIX_NAMES)
# Requests for names Windows reserves: the not-found answer there, whatever the folder holds.
WINDOWS_RESERVED = [b"a%3Ab.txt", b"what%3F.txt", b"x%7Cy.txt", b"%3Ci%3E.txt", b"a%5Cb.txt",
                    b"%2A.txt", b"CON", b"nul.txt", b"Lpt1.log", b"aux%20.txt", b"end.",
                    b"end%20"]


def rows(listing):
    """(href, shown name, delete href) for each row, as a browser reads them."""
    found = []
    for download, text, delete in ROW.findall(listing):
        # The browser strips the space the page leaves at the end of the download link.
        name = html.unescape(text.decode("gbk"))
        found.append((download.strip().decode("ascii"), name, delete.strip().decode("ascii")))
    return found


def file_head_of(test, response, length):
    head, body = split_response(response)
    test.assertEqual(answer_body(test, response, extra=SANDBOX), body)
    test.assertIn(b"Content-Length:%d\r\n" % length, head)
    return body


class ListedNames(unittest.TestCase):
    def test_every_listed_name_is_fetched_and_deleted_through_its_links(self):
        files = {name: ("content of " + name).encode("utf-8") for name in NAMES}
        with Program(files=files) as program:
            listed = rows(get(program.port, b"/download"))
            self.assertEqual(sorted(name for _, name, _ in listed), sorted(NAMES))
            for href, name, delete in listed:
                with self.subTest(name=name):
                    # Every byte that is not plain in a URL travels escaped, and the shown
                    # text carries no markup of its own.
                    self.assertRegex(href, r"^/download/[A-Za-z0-9._~%-]+$")
                    response = get(program.port, href.encode())
                    self.assertEqual(file_head_of(self, response, len(files[name])), files[name])
                    page = get(program.port, delete.encode())
                    self.assertNotIn(name, [n for _, n, _ in rows(page)])
                    self.assertFalse(os.path.lexists(program.path(name)))
            self.assertEqual(os.listdir(program.download), [])

    def test_shown_text_is_escaped(self):
        name = "&amp;'x.txt" if IS_WINDOWS else "<b>x&amp;'.txt"
        with Program(files={name: b"x"}) as program:
            body = split_response(get(program.port, b"/download"))[1]
            self.assertNotIn(b"<b>", body)
            self.assertIn(b">" + html.escape(name).replace("&#x27;", "&#39;").encode() + b"</a>",
                          body)

    @unittest.skipIf(IS_WINDOWS, "Windows refuses control characters in names")
    def test_names_no_link_can_reach_are_not_listed(self):
        files = {"ok.txt": b"k", "tab\tname.txt": b"t", "bell\x07.txt": b"b"}
        with Program(files=files) as program:
            self.assertEqual([n for _, n, _ in rows(get(program.port, b"/download"))], ["ok.txt"])
            self.assertIn(NOT_FOUND, get(program.port, b"/download/tab%09name.txt"))
            get(program.port, b"/shanchusuoyou")
            self.assertEqual(sorted(os.listdir(program.download)), ["bell\x07.txt", "tab\tname.txt"])

    @unittest.skipIf(IS_WINDOWS, "Windows refuses these names")
    def test_names_windows_reserves_are_uploaded_on_posix(self):
        with Program() as program:
            for name in POSIX_NAMES:
                with self.subTest(name=name):
                    self.assertTrue(upload(program.port, name, b"up").endswith(SUCCESS))
                    with open(program.path(name), "rb") as f:
                        self.assertEqual(f.read(), b"up")
            files = [n for n in os.listdir(program.download) if not os.path.isdir(program.path(n))]
            self.assertEqual(sorted(files), sorted(POSIX_NAMES))

    @unittest.skipUnless(IS_WINDOWS, "only Windows reserves these names")
    def test_names_windows_reserves_are_refused(self):
        with Program(files={"keep.txt": b"k"}) as program:
            for query in WINDOWS_RESERVED:
                with self.subTest(query=query):
                    self.assertIn(NOT_FOUND, get(program.port, b"/download/" + query))
                    self.assertIn(NOT_FOUND, get(program.port, b"/shanchu/" + query))
                    self.assertEqual(upload(program.port, "x", b"data", name_query=query), b"")
            self.assertEqual(os.listdir(program.download), ["keep.txt"])


class FileAnswers(unittest.TestCase):
    def test_file_answers_alone_carry_the_sandbox_line(self):
        page = "<script>document.title = document.cookie</script>"
        with Program(files={"x.html": page.encode(), "e.txt": b""}) as program:
            file_head_of(self, get(program.port, b"/download/x.html"), len(page))
            self.assertEqual(file_head_of(self, get(program.port, b"/download/e.txt"), 0), b"")
            # Pages, the not-found answer and upload answers stay as they were.
            for path in [b"/", b"/download", b"/download/missing.txt", b"/shanchu/e.txt"]:
                with self.subTest(path=path):
                    pages_test.body_of(self, get(program.port, path))


@unittest.skipIf(IS_WINDOWS, "FIFOs, sockets and symbolic links are set up from the POSIX side")
class SpecialEntries(unittest.TestCase):
    def setUp(self):
        self.program = Program(files={"plain.txt": b"plain"}).__enter__()
        self.port = self.program.port
        outside = os.path.join(self.program.dir, "outside.txt")
        with open(outside, "wb") as f:
            f.write(b"shared by the owner")
        self.outside = outside
        os.mkfifo(self.program.path("pipe"))
        os.symlink(outside, self.program.path("shared.txt"))
        os.symlink("pipe", self.program.path("to_pipe"))
        os.symlink("missing", self.program.path("nowhere"))
        os.mkdir(self.program.path("sub"))
        os.symlink("sub", self.program.path("to_sub"))

    def tearDown(self):
        self.program.__exit__(None, None, None)

    def test_only_plain_files_and_links_to_them_are_listed(self):
        listed = [name for _, name, _ in rows(get(self.port, b"/download"))]
        self.assertEqual(listed, ["plain.txt", "shared.txt"])

    def test_fifo_is_answered_not_found_at_once_and_the_server_serves_on(self):
        # More requests at once than there are workers: one that waited on the FIFO would
        # hold its worker for good.
        answers = [None] * 12
        started = time.time()

        def fetch(i):
            answers[i] = get(self.port, [b"/download/pipe", b"/download/to_pipe",
                                         b"/shanchu/pipe"][i % 3])

        threads = [threading.Thread(target=fetch, args=(i,)) for i in range(len(answers))]
        for t in threads:
            t.start()
        for t in threads:
            t.join(timeout=15)
        self.assertLess(time.time() - started, 5)
        for answer in answers:
            self.assertIn(NOT_FOUND, answer or b"")
        self.assertTrue(os.path.exists(self.program.path("pipe")))
        self.assertEqual(split_response(get(self.port, b"/download/plain.txt"))[1], b"plain")

    def test_links_that_lead_nowhere_or_to_a_folder_are_not_found(self):
        for path in [b"/download/nowhere", b"/download/to_sub", b"/download/sub",
                     b"/shanchu/nowhere", b"/shanchu/to_sub"]:
            with self.subTest(path=path):
                self.assertIn(NOT_FOUND, get(self.port, path))
        self.assertTrue(os.path.islink(self.program.path("nowhere")))

    def test_link_serves_its_target_and_delete_removes_the_link_alone(self):
        response = get(self.port, b"/download/shared.txt")
        self.assertEqual(file_head_of(self, response, 19), b"shared by the owner")
        get(self.port, b"/shanchu/shared.txt")
        self.assertFalse(os.path.lexists(self.program.path("shared.txt")))
        with open(self.outside, "rb") as f:
            self.assertEqual(f.read(), b"shared by the owner")

    def test_delete_all_removes_links_not_targets_and_leaves_special_entries(self):
        get(self.port, b"/shanchusuoyou")
        self.assertEqual(sorted(os.listdir(self.program.download)),
                         ["nowhere", "pipe", "sub", "to_pipe", "to_sub"])
        self.assertTrue(os.path.exists(self.outside))


if __name__ == "__main__":
    unittest.main()
