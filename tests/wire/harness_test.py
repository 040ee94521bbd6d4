"""The harness never takes a run's folder from a test still using it."""
import os
import unittest

from program import Program


class RunFolders(unittest.TestCase):
    def test_a_folder_goes_only_with_the_program_that_made_it(self):
        first, second = Program(), Program()
        try:
            self.assertNotEqual(first.dir, second.dir)
            # A cleanup goes by what the object made, not by where its `dir` points now.
            made = first.dir
            first.dir = second.dir
            first.cleanup()
            self.assertFalse(os.path.exists(made))
            self.assertTrue(os.path.isdir(second.dir))
            # A second cleanup, or another object's, never removes a later run's folder.
            first.cleanup()
            third = Program()
            first.cleanup()
            self.assertTrue(os.path.isdir(third.dir))
            third.cleanup()
            # The port of the next start is named through the harness, which says when the
            # folder is missing instead of failing on a file inside it.
            second_dir = second.dir
            second.write_config(12345)
            with open(os.path.join(second.dir, "配置.ini"), "rb") as f:
                self.assertIn("端口=12345".encode("gbk"), f.read())
        finally:
            second.cleanup()
        self.assertFalse(os.path.exists(second_dir))


if __name__ == "__main__":
    unittest.main()
