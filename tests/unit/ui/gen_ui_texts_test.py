#!/usr/bin/env python3
"""The UI text generator: what it writes from good data, and that it refuses bad data.

    gen_ui_texts_test.py PATH_TO_GENERATOR
"""
import contextlib
import importlib.machinery
import importlib.util
import io
import os
import sys
import tempfile
import unittest

generator = None  # the generator, loaded as a module: no interpreter start per case


def load_generator(path):
    loader = importlib.machinery.SourceFileLoader("gen_ui_texts", path)
    spec = importlib.util.spec_from_loader("gen_ui_texts", loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


class Result:
    def __init__(self, returncode, stderr):
        self.returncode = returncode
        self.stderr = stderr

IDS = "TXT_YES\nTXT_NO\nTXT_LINES\n"
EN = "TXT_YES\tYes\nTXT_NO\tNo\nTXT_LINES\tone\\ntwo\\tthree \\\\ \"q\"\n"


class Generator(unittest.TestCase):
    # Runs the generator on `files` (name: str or bytes) in a fresh directory.
    def run_with(self, files, langs=("en", "de")):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        data = os.path.join(self.dir.name, "data")
        self.out = os.path.join(self.dir.name, "out")
        os.makedirs(data)
        for name, content in files.items():
            raw = content if isinstance(content, bytes) else content.encode("utf-8")
            with open(os.path.join(data, name), "wb") as f:
                f.write(raw)
        stderr = io.StringIO()
        with contextlib.redirect_stderr(stderr):
            code = generator.main(["gen-ui-texts", data, self.out, *langs])
        return Result(code, stderr.getvalue())

    def output(self, name):
        with open(os.path.join(self.out, name), encoding="utf-8") as f:
            return f.read()

    def test_good_data_gives_names_count_and_escaped_columns(self):
        result = self.run_with(
            {"ids.txt": IDS, "en.txt": EN, "de.txt": "# German\n\nTXT_NO\tNein\nTXT_YES\tJa\n"}
        )
        self.assertEqual(result.returncode, 0, result.stderr)
        ids = self.output("ui_ids.h")
        for line in ("TXT_YES = 0,", "TXT_NO = 1,", "TXT_LINES = 2,", "UI_TEXT_COUNT = 3;"):
            self.assertIn(line, ids)
        en = self.output("ui_text_en.cpp")
        self.assertIn('"one\\ntwo\\tthree \\\\ \\"q\\"", // TXT_LINES', en)
        self.assertIn("ui_texts_en = texts;", en)
        de = self.output("ui_text_de.cpp")
        # Order follows ids.txt, not the file; a missing text is empty (shown in English).
        self.assertLess(de.index('"Ja"'), de.index('"Nein"'))
        self.assertIn('"", // TXT_LINES', de)

    def test_bad_data_fails_naming_file_and_line(self):
        cases = [
            ("unknown name", {"de.txt": "TXT_YES\tJa\nTXT_MAYBE\tVielleicht\n"},
             "de.txt:2: unknown text name 'TXT_MAYBE'"),
            ("name twice in a language", {"de.txt": "TXT_YES\tJa\nTXT_YES\tJawohl\n"},
             "de.txt:2: TXT_YES repeats line 1"),
            ("name twice in the id list", {"ids.txt": IDS + "TXT_NO\n"},
             "ids.txt:4: TXT_NO repeats line 2"),
            ("malformed id name", {"ids.txt": "TXT_YES\nno\n"}, "ids.txt:2: not a text name"),
            ("blank line in the id list", {"ids.txt": "TXT_YES\n\nTXT_NO\n"},
             "ids.txt:2: not a text name"),
            ("line without a tab", {"de.txt": "TXT_YES Ja\n"}, "de.txt:1: no tab after the name"),
            ("unknown escape", {"de.txt": "TXT_YES\tJa\\x\n"}, "de.txt:1: bad escape"),
            ("backslash at the end", {"de.txt": "TXT_YES\tJa\\\n"}, "de.txt:1: bad escape"),
            ("English text missing", {"en.txt": "TXT_YES\tYes\nTXT_LINES\tx\n"},
             "no English text for TXT_NO"),
            ("English text empty", {"en.txt": "TXT_YES\tYes\nTXT_NO\t\nTXT_LINES\tx\n"},
             "no English text for TXT_NO"),
            ("language file missing", {"de.txt": None}, "de.txt"),
            ("not UTF-8", {"de.txt": b"TXT_YES\tJa\xff\n"}, "de.txt"),
        ]
        for what, change, message in cases:
            with self.subTest(what):
                files = {"ids.txt": IDS, "en.txt": EN, "de.txt": "TXT_YES\tJa\n"}
                files.update(change)
                files = {k: v for k, v in files.items() if v is not None}
                result = self.run_with(files)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(message, result.stderr)
                self.assertFalse(os.path.exists(os.path.join(self.out, "ui_ids.h")))

    def test_languages_must_start_with_english(self):
        result = self.run_with({"ids.txt": IDS, "en.txt": EN, "de.txt": ""}, langs=("de", "en"))
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("must start with en", result.stderr)


if __name__ == "__main__":
    generator = load_generator(sys.argv.pop(1))
    unittest.main()
