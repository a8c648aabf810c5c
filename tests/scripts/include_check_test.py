#!/usr/bin/env python3
"""The include check on small trees of its own: what it lets through and what it stops."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "include-check")


class IncludeCheck(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = self.tmp.name
        os.makedirs(os.path.join(self.root, "scripts"))
        self.write("app/core/Doc.h", "")
        self.write("app/view/View.h", '#include "app/core/Doc.h"\n')
        self.write("app/measure/Measure.h", '#include "app/core/Doc.h"\n')
        self.write("app/count/Count.cpp", '#include "app/core/Doc.h"\n#include "platform/ui/Ui.h"\n')
        self.write("platform/ui/Ui.h", "")

    def tearDown(self):
        self.tmp.cleanup()

    def write(self, path, text):
        full = os.path.join(self.root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(text)

    def run_check(self, *args):
        p = subprocess.run([sys.executable, SCRIPT, "--root", self.root, *args], capture_output=True, text=True)
        return p.returncode, p.stdout + p.stderr

    def test_includes_down_the_order_pass(self):
        rc, out = self.run_check()
        self.assertEqual(rc, 0, out)

    def test_includes_against_the_order_fail(self):
        cases = [
            ("a module including the view", "app/count/Count.cpp", '#include "app/view/View.h"\n'),
            ("a module including another module", "app/count/Count.cpp", '#include "app/measure/Measure.h"\n'),
            ("the core including a module", "app/core/Doc.h", '#include "app/count/Count.h"\n'),
            ("the engine including the camera pane", "app/engine/Source.cpp", '#include "app/camera/Pane.h"\n'),
            ("the platform including the core", "platform/ui/Ui.h", '#include "app/core/Doc.h"\n'),
        ]
        for what, path, text in cases:
            with self.subTest(what):
                self.tearDown()
                self.setUp()
                self.write(path, text)
                rc, out = self.run_check()
                self.assertEqual(rc, 1, out)
                self.assertIn(path, out)

    def test_windows_names_in_module_folders_fail(self):
        for text in ("g_mainFrame->Show();\n", "CScopeView* v = nullptr;\n", "  case 1130: break;\n",
                     "x = cam->get_Option(18, &v);\n"):
            with self.subTest(text.strip()):
                self.tearDown()
                self.setUp()
                self.write("app/count/Count.cpp", text)
                rc, out = self.run_check()
                self.assertEqual(rc, 1, out)
        # The same names outside the modules are the windows' own business.
        self.tearDown()
        self.setUp()
        self.write("app/view/View.cpp", "CScopeView* v = nullptr;\ng_mainFrame->Show();\n")
        self.assertEqual(self.run_check()[0], 0)

    def test_the_allowance_only_shrinks(self):
        self.write("app/count/Count.cpp", '#include "app/view/View.h"\nCScopeView* a;\nCScopeView* b;\n')
        rc, out = self.run_check("--write-allowance")
        self.assertEqual(rc, 0, out)
        self.assertEqual(self.run_check()[0], 0)
        # One more use, or one more include against the order, fails, and cannot be written in.
        self.write("app/count/Count.cpp", '#include "app/view/View.h"\nCScopeView* a;\nCScopeView* b;\nCScopeView* c;\n')
        self.assertEqual(self.run_check()[0], 1)
        self.assertEqual(self.run_check("--write-allowance")[0], 1)
        self.write("app/count/More.cpp", '#include "app/view/View.h"\n')
        self.assertEqual(self.run_check()[0], 1)
        os.remove(os.path.join(self.root, "app/count/More.cpp"))
        # Fewer uses: the allowance line is stale until it is written anew with the lower count.
        self.write("app/count/Count.cpp", '#include "app/view/View.h"\nCScopeView* a;\n')
        rc, out = self.run_check()
        self.assertEqual(rc, 1, out)
        self.assertIn("no longer occur", out)
        self.assertEqual(self.run_check("--write-allowance")[0], 0)
        self.assertEqual(self.run_check()[0], 0)
        with open(os.path.join(self.root, "scripts/include-allowance")) as f:
            self.assertIn("use app/count/Count.cpp CScopeView 1", f.read())

    def test_report_prints_the_figures(self):
        self.write("app/view/View.cpp", '#include "app/view/ScopeView.h"\nvoid CScopeView::Paint() {}\nint g_one, g_two;\n')
        self.write("app/view/ScopeView.h", '#include "app/frame/Frame.h"\n')
        self.write("app/frame/Frame.h", '#include "app/view/View.h"\n')
        rc, out = self.run_check("--report")
        self.assertIn("two-way folder pairs: 1", out)
        self.assertIn("application files including app/view/ScopeView.h: 1", out)
        self.assertIn("CScopeView member definitions: 1", out)
        self.assertIn("distinct g_ names: 2", out)


if __name__ == "__main__":
    unittest.main(verbosity=2)
