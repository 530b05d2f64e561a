"""The deb-src entries derived from APT configurations of both layouts (copies in temporary folders)."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(
    os.path.dirname(__file__), "..", "..", "scripts", "deb-src-entries.py")


def derive(files, codename="bookworm"):
    """Writes files (relative path -> text) into a fresh APT folder; returns (classic, deb822) output."""
    with tempfile.TemporaryDirectory() as etc:
        os.makedirs(os.path.join(etc, "sources.list.d"))
        for name, text in files.items():
            with open(os.path.join(etc, name), "w") as f:
                f.write(text)
        out_list, out_sources = os.path.join(etc, "out.list"), os.path.join(etc, "out.sources")
        subprocess.run([sys.executable, SCRIPT, etc, codename, out_list, out_sources], check=True)
        with open(out_list) as a, open(out_sources) as b:
            return body(a.read()), body(b.read())


def body(text):
    """The output without its comment lines."""
    return "".join(line for line in text.splitlines(True) if not line.startswith("#"))


class DebSrcEntries(unittest.TestCase):
    def test_classic_layout_keeps_the_configured_mirror_and_options(self):
        classic, deb822 = derive({
            "sources.list":
                "# deb http://commented.example/debian bookworm main\n"
                "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://mirror.example.org/debian/ bookworm main contrib\n"
                "deb http://mirror.example.org/debian bookworm-updates main\n"
                "deb http://security.example.org/debian-security bookworm-security main\n"
                "deb-src http://mirror.example.org/debian bookworm-updates main\n",
            "sources.list.d/other.list": "deb https://vendor.example.com/apt stable main\n",
        })
        self.assertEqual(classic,
                         "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] "
                         "http://mirror.example.org/debian bookworm main contrib\n"
                         "deb-src http://security.example.org/debian-security bookworm-security main\n")
        self.assertEqual(deb822, "")

    def test_deb822_layout_copies_each_stanza_as_sources(self):
        classic, deb822 = derive({
            "sources.list.d/debian.sources":
                "Types: deb\n"
                "# a comment inside the stanza\n"
                "URIs: http://mirror.example.org/debian\n"
                "Suites: bookworm bookworm-updates bookworm-backports\n"
                "Components: main\n"
                "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg\n"
                "\n"
                "Types: deb\n"
                "URIs: http://mirror.example.org/debian-security\n"
                "Suites: bookworm-security\n"
                "Components: main\n"
                "Enabled: no\n"
                "\n"
                "Types: deb deb-src\n"
                "URIs: http://mirror.example.org/extra\n"
                "Suites: bookworm\n"
                "Components: main\n",
            "sources.list.d/vendor.sources":
                "Types: deb\nURIs: https://vendor.example.com/apt\nSuites: nodistro\nComponents: main\n",
        })
        self.assertEqual(classic, "")
        self.assertEqual(deb822,
                         "Types: deb-src\n"
                         "URIs: http://mirror.example.org/debian\n"
                         "Suites: bookworm bookworm-updates\n"
                         "Components: main\n"
                         "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg\n")

    def test_both_layouts_together_and_no_entry_twice(self):
        classic, deb822 = derive({
            "sources.list": "deb http://mirror.example.org/debian bookworm main\n",
            "sources.list.d/debian.sources":
                "Types: deb\nURIs: http://mirror.example.org/debian\nSuites: bookworm bookworm-security\n"
                "Components: main\n",
        })
        self.assertEqual(classic, "deb-src http://mirror.example.org/debian bookworm main\n")
        self.assertEqual(deb822,
                         "Types: deb-src\nURIs: http://mirror.example.org/debian\nSuites: bookworm-security\n"
                         "Components: main\n")

    def test_earlier_output_is_not_taken_for_configuration(self):
        # A machine whose mirror changed after an earlier run: the entries follow the new mirror.
        classic, deb822 = derive({
            "sources.list": "deb http://new-mirror.example.org/debian bookworm main\n",
            "sources.list.d/hostsync-deb-src.sources":
                "Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: bookworm\nComponents: main\n",
            "sources.list.d/hostsync-deb-src.list": "deb-src http://new-mirror.example.org/debian bookworm main\n",
        })
        self.assertEqual(classic, "deb-src http://new-mirror.example.org/debian bookworm main\n")
        self.assertEqual(deb822, "")

    def test_nothing_to_derive_gives_empty_outputs(self):
        self.assertEqual(derive({}), ("", ""))
        self.assertEqual(derive({"sources.list": "deb-src http://m.example/debian bookworm main\n"
                                                 "deb http://m.example/debian bookworm main\n"}), ("", ""))


if __name__ == "__main__":
    unittest.main()
