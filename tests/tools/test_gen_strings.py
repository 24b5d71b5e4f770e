"""The string-id names that tools/gen_strings.py reads from the English table."""
import os
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.environ.get("BX_SOURCE_DIR") or os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
sys.path.insert(0, os.path.join(SOURCE, "tools"))
import gen_strings  # noqa: E402

EN = os.path.join(SOURCE, "resources", "strings_en.rc")


def parse(text, defines=()):
    with tempfile.NamedTemporaryFile("w", suffix=".rc", delete=False, encoding="utf-8") as f:
        f.write(text)
    try:
        names = {}
        gen_strings.parse_rc(f.name, defines, names)
        return names
    finally:
        os.unlink(f.name)


class Names(unittest.TestCase):
    def test_every_build_of_the_table_names_the_same_ids(self):
        names = {}
        gen_strings.parse_rc(EN, (), names)
        ansi = {}
        gen_strings.parse_rc(EN, ("BX_ANSI",), ansi)
        self.assertEqual(names, ansi)
        self.assertEqual((names[1021], names[2000], names[2004]), ("IDS_ABORT_UNZIP", "IDS_CAPTION", "IDS_INTERNAL_ERROR"))

    def test_names_read_from_the_id_line_only(self):
        names = parse('STRINGTABLE\nBEGIN\n  7 "a // not a name" // IDS_SEVEN\n'
                      '  8 "b "  // IDS_EIGHT\n    "c" // IDS_NOT_THIS\nEND\n')
        self.assertEqual(names, {7: "IDS_SEVEN", 8: "IDS_EIGHT"})

    def test_a_missing_or_repeated_name_stops_the_build(self):
        cases = {
            "no name": 'STRINGTABLE\nBEGIN\n  7 "a"\nEND\n',
            "name twice": 'STRINGTABLE\nBEGIN\n  7 "a" // IDS_A\n  8 "b" // IDS_A\nEND\n',
            "not an IDS_ name": 'STRINGTABLE\nBEGIN\n  7 "a" // the first\nEND\n',
        }
        for what, text in cases.items():
            with self.subTest(what), self.assertRaises(gen_strings.RcError):
                parse(text)

    def test_header_and_module(self):
        with tempfile.TemporaryDirectory() as tmp:
            header, module = os.path.join(tmp, "ids.h"), os.path.join(tmp, "bxids.py")
            subprocess.run([sys.executable, os.path.join(SOURCE, "tools", "gen_strings.py"), "--en", EN,
                            "--ids", header, "--py", module,
                            "--resource-h", os.path.join(SOURCE, "resources", "resource.h")], check=True)
            with open(header) as f:
                self.assertIn("#define IDS_ABORT_UNZIP           1021\n", f.read())
            ids = {}
            with open(module) as f:
                exec(f.read(), ids)
            self.assertEqual((ids["IDC_ABOUT"], ids["IDC_HELP"], ids["IDS_CAPTION"]), (112, 104, 2000))


if __name__ == "__main__":
    unittest.main()
