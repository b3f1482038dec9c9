#!/usr/bin/env python3
"""The include check (scripts/check-includes.py) on a copy of Sources/ with crossings planted in it: each kind
of crossing, in each spelling an include can take, is refused and named by file and line; the includes a
folder may make pass; the graph follows the CMakeLists. The real tree passes, and the targets the check reads
are those CMake configured.

Usage: IncludeCheckTests.py --check <check-includes.py> --root <checkout> --cmake-targets <dump> [unittest args]
"""

import argparse
import contextlib
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ARGS = None

# The target that compiles each folder's files and the CMakeLists that declares it, for giving the target an
# include folder.
TARGET_OF = {
    "OrvantaMac/Setlist": ("OrvantaShell", "OrvantaMac/CMakeLists.txt"),
    "OrvantaMac/Live": ("OrvantaShell", "OrvantaMac/CMakeLists.txt"),
    "OrvantaMac/Widgets": ("OrvantaShell", "OrvantaMac/CMakeLists.txt"),
    "OrvantaMac/Model": ("OrvantaApp", "OrvantaMac/CMakeLists.txt"),
    "OrvantaMac/SetlistCore": ("OrvantaSetlistCore", "OrvantaMac/SetlistCore/CMakeLists.txt"),
    "OVFoundation": ("OVFoundation", "OVFoundation/CMakeLists.txt"),
    "OVProtocol": ("OVProtocol", "OVProtocol/CMakeLists.txt"),
    "OVTranscribe": ("OVTranscribe", "OVTranscribe/CMakeLists.txt"),
    "OVClientKit": ("OVClientKit", "OVClientKit/CMakeLists.txt"),
    "OVDesign": ("OVDesign", "OVDesign/CMakeLists.txt"),
    "OVServerKit/Engine": ("OVServerKit", "OVServerKit/CMakeLists.txt"),
    "OVServerKit/Media": ("OVServerKit", "OVServerKit/CMakeLists.txt"),
}

FOLDER_RULE = "may include only"
NOT_LINKED = "does not link"

# (from folder, to folder, what the refusal says), all under Sources/.
CROSSINGS = [
    # Desktop: a section sideways and up, the widgets up, the model and the setlist logic up or sideways.
    ("OrvantaMac/Setlist", "OrvantaMac/Live", [FOLDER_RULE]),
    ("OrvantaMac/Live", "OrvantaMac/Shell", [FOLDER_RULE]),
    ("OrvantaMac/Widgets", "OrvantaMac/Editor", [FOLDER_RULE]),
    ("OrvantaMac/Widgets", "OrvantaMac/Shell", [FOLDER_RULE]),
    ("OrvantaMac/Model", "OrvantaMac/Widgets", [FOLDER_RULE, "OrvantaApp includes OrvantaShell"]),
    ("OrvantaMac/Model", "OrvantaMac/Settings", [FOLDER_RULE, NOT_LINKED]),
    ("OrvantaMac/Model", "OrvantaMac/SetlistCore", [FOLDER_RULE, NOT_LINKED]),
    ("OrvantaMac/SetlistCore", "OrvantaMac/Model", [FOLDER_RULE, NOT_LINKED]),
    ("OrvantaMac/SetlistCore", "OrvantaMac/Widgets", [FOLDER_RULE, NOT_LINKED]),
    # Libraries: up from the bottom, one step up, sideways, and up into the application.
    ("OVFoundation", "OVServerKit/Engine", ["OVFoundation includes OVServerKit"]),
    ("OVFoundation", "OVClientKit", ["OVFoundation includes OVClientKit"]),
    ("OVProtocol", "OVDomain", ["OVProtocol includes OVDomain"]),
    ("OVClientKit", "OVServerKit/Network", ["OVClientKit includes OVServerKit"]),
    ("OVTranscribe", "OVPersistence", ["OVTranscribe includes OVPersistence"]),
    ("OVDesign", "OVLocale", ["OVDesign includes OVLocale"]),
    ("OrvantaMac/Model", "OVDesign", ["OrvantaApp includes OVDesign"]),
    ("OVServerKit/Engine", "OrvantaMac/Model", ["OVServerKit includes OrvantaApp"]),
    # Inside the server kit: the engine does not include the network, the media engine neither.
    ("OVServerKit/Engine", "OVServerKit/Network", [FOLDER_RULE]),
    ("OVServerKit/Media", "OVServerKit/Engine", [FOLDER_RULE]),
]

# Includes a folder may make.
ALLOWED = [
    ("OrvantaMac/Setlist", "OrvantaMac/Widgets"),
    ("OrvantaMac/Setlist", "OrvantaMac/SetlistCore"),
    ("OrvantaMac/Live", "OrvantaMac/Model"),
    ("OrvantaMac/Widgets", "OrvantaMac/Model"),
    ("OrvantaMac/Shell", "OrvantaMac/Live"),
    ("OrvantaMac/Model", "OVServerKit/Engine"),
    ("OrvantaMac/Settings", "OVDesign"),
    ("OVServerKit/Network", "OVServerKit/Engine"),
    ("OVServerKit/Engine", "OVServerKit/Media"),
    ("OVServerKit/Media", "OVAudioCore"),
    ("OVClientKit", "OVAudioCore"),
    ("OVClientKit", "OVProtocol"),
    ("OVDomain", "OVFoundation"),
]


def first_file(folder, suffix):
    names = sorted(f for f in os.listdir(folder) if f.endswith(suffix))
    if not names:
        raise AssertionError(f"no *{suffix} in {folder}")
    return names[0]


class Tree:
    """A copy of the checkout's Sources/ to plant into; every plant is undone on leaving its block."""

    def __init__(self, work):
        self.root = os.path.join(work, "tree")
        shutil.copytree(os.path.join(ARGS.root, "Sources"), os.path.join(self.root, "Sources"))

    def path(self, rel):
        return os.path.join(self.root, "Sources", rel)

    def header(self, folder):
        return first_file(self.path(folder), ".hpp")

    def spelled(self, source, target, spelling):
        """The include line by which a file of `source` names a header of `target`."""
        header = self.header(target)
        if spelling == "module":
            return f'#include "{target}/{header}"'
        if spelling == "angle":
            return f"#include<{target}/{header}>"
        if spelling == "relative":
            return f'  #  include "{os.path.relpath(os.path.join(target, header), source)}"'
        if spelling == "same folder":
            return f'#include "{header}"'
        raise ValueError(spelling)

    @contextlib.contextmanager
    def planted(self, *plants):
        """Appends each (file under Sources/, lines) and yields where each went, as 'Sources/file:line:' of its
        first line."""
        kept, created, where = {}, [], []
        try:
            for rel, line in plants:
                path = os.path.normpath(self.path(rel))
                text = ""
                if os.path.exists(path):
                    with open(path, encoding="utf-8") as f:
                        text = f.read()
                    kept.setdefault(path, text)
                elif path not in created:
                    os.makedirs(os.path.dirname(path), exist_ok=True)
                    created.append(path)
                if text and not text.endswith("\n"):
                    text += "\n"
                where.append(f"{os.path.relpath(path, self.root)}:{text.count(chr(10)) + 1}:")
                text += line + "\n"
                with open(path, "w", encoding="utf-8") as f:
                    f.write(text)
            yield where
        finally:
            for path, text in kept.items():
                with open(path, "w", encoding="utf-8") as f:
                    f.write(text)
            for path in created:
                os.remove(path)
                with contextlib.suppress(OSError):
                    os.removedirs(os.path.dirname(path))

    def edited(self, rel, old, new):
        """Replaces text in one file for the block."""
        path = self.path(rel)
        with open(path, encoding="utf-8") as f:
            text = f.read()
        if old not in text:
            raise AssertionError(f"'{old}' is not in {rel}")

        @contextlib.contextmanager
        def block():
            try:
                with open(path, "w", encoding="utf-8") as f:
                    f.write(text.replace(old, new))
                yield
            finally:
                with open(path, "w", encoding="utf-8") as f:
                    f.write(text)

        return block()


def run_check(root, *extra):
    result = subprocess.run(
        [sys.executable, ARGS.check, "--root", root, *extra], capture_output=True, text=True, check=False
    )
    return result.returncode, result.stdout + result.stderr


class PlantedCrossings(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp()
        cls.tree = Tree(cls.work)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work)

    def assertRefused(self, reasons, *plants, lines_down=0):
        """The check fails and names the last plant's first line (or the one `lines_down` below it), giving
        each of the reasons."""
        with self.tree.planted(*plants) as where:
            status, out = run_check(self.tree.root)
        self.assertEqual(status, 1, f"{plants} is let through:\n{out}")
        path, first = where[-1].split(":")[:2]
        named = f"{path}:{int(first) + lines_down}:"
        refusal = "\n".join(line for line in out.splitlines() if line.startswith(named))
        self.assertTrue(refusal, f"{plants}: the refusal does not name {named}:\n{out}")
        for reason in reasons:
            self.assertIn(reason, refusal)

    def assertPasses(self, *plants):
        with self.tree.planted(*plants):
            status, out = run_check(self.tree.root)
        self.assertEqual(status, 0, f"{plants} is refused:\n{out}")

    def source_file(self, folder):
        return f"{folder}/{first_file(self.tree.path(folder), '.cpp')}"

    def test_the_copy_passes_untouched(self):
        status, out = run_check(self.tree.root)
        self.assertEqual(status, 0, out)

    def test_each_crossing_in_each_spelling_is_refused(self):
        for source, target, reasons in CROSSINGS:
            for spelling in ("module", "angle", "relative"):
                with self.subTest(source=source, target=target, spelling=spelling):
                    plant = (self.source_file(source), self.tree.spelled(source, target, spelling))
                    self.assertRefused(reasons, plant)
            # The bare name of another folder's file, found through an include folder given to the target.
            with self.subTest(source=source, target=target, spelling="same folder"):
                name, cmake = TARGET_OF[source]
                self.assertRefused(
                    reasons,
                    (cmake, f"target_include_directories({name} PRIVATE ${{CMAKE_SOURCE_DIR}}/Sources/{target})"),
                    (self.source_file(source), self.tree.spelled(source, target, "same folder")),
                )

    def test_each_spelling_of_the_directive_is_read(self):
        # As the preprocessor reads them: comments are blanks, a backslash-newline joins lines, '%:' is '#'.
        crossing = '"OVServerKit/Engine/' + self.tree.header("OVServerKit/Engine") + '"'
        # (the directive, the line of its '#' below the first)
        directives = [
            (f"/* a comment first */ #include {crossing}", 0),
            (f"/* a comment\n   over two lines */ #include {crossing}", 1),
            (f"# /* between */ include /* and */ {crossing}", 0),
            (f"#include \\\n    {crossing}", 0),
            (f"#inc\\\nlude {crossing}", 0),
            (f"%:include {crossing}", 0),
            (f"#include_next {crossing}", 0),
            (f"#import {crossing}", 0),
        ]
        for directive, lines_down in directives:
            with self.subTest(directive=directive):
                self.assertRefused(
                    ["OVFoundation includes OVServerKit"],
                    (self.source_file("OVFoundation"), directive),
                    lines_down=lines_down,
                )

    def test_what_only_looks_like_an_include_passes(self):
        crossing = self.tree.spelled("OVFoundation", "OVServerKit/Engine", "module")
        source = self.source_file("OVFoundation")
        self.assertPasses(
            (source, f'const char* kPlanted = R"x(\n{crossing}\n)x";'),
            (source, f"/*\n{crossing}\n*/"),
            (source, f"// a comment that goes on \\\n{crossing}"),
            (source, f"int planted; /* a comment\n*/ {crossing}"),
        )

    def test_an_include_through_a_macro_is_refused(self):
        header = self.tree.header("OVFoundation")
        plant = f'#define OV_PLANTED_HEADER "OVFoundation/{header}"\n#include OV_PLANTED_HEADER'
        self.assertRefused(["through a macro"], (self.source_file("OVFoundation"), plant), lines_down=1)

    def test_a_file_of_any_name_that_is_included_is_read(self):
        crossing = self.tree.spelled("OVFoundation", "OVServerKit/Engine", "module")
        self.assertRefused(
            ["OVFoundation includes OVServerKit"],
            (self.source_file("OVFoundation"), '#include "PlantedTable.inc"'),
            ("OVFoundation/PlantedTable.inc", crossing),
        )

    def test_a_header_found_only_through_a_folder_the_check_does_not_know_is_refused(self):
        # The compiler finds these only through an -I in the compile options, which the check does not read.
        header = self.tree.header("OVServerKit/Engine")
        for line in (f"#include <{header}>", f"#include <../../Sources/OVServerKit/Engine/{header}>"):
            with self.subTest(line=line):
                self.assertRefused(
                    [f"names Sources/OVServerKit/Engine/{header}"], (self.source_file("OVFoundation"), line)
                )

    def test_a_symbolic_link_is_refused(self):
        link = self.tree.path("OVFoundation/PlantedEngine")
        os.symlink(self.tree.path("OVServerKit/Engine"), link)
        try:
            plant = f'#include "OVFoundation/PlantedEngine/{self.tree.header("OVServerKit/Engine")}"'
            with self.tree.planted((self.source_file("OVFoundation"), plant)):
                status, out = run_check(self.tree.root)
        finally:
            os.remove(link)
        self.assertEqual(status, 1, out)
        self.assertIn("Sources/OVFoundation/PlantedEngine: a symbolic link", out)

    def test_a_new_file_is_read_too(self):
        crossing = self.tree.spelled("OrvantaMac/Live", "OrvantaMac/Setlist", "relative")
        self.assertRefused(
            [FOLDER_RULE],
            ("OrvantaMac/Live/PlantedPart.hpp", "#pragma once"),
            ("OrvantaMac/Live/PlantedPart.hpp", crossing),
        )

    def test_what_the_check_cannot_follow_is_refused(self):
        live = self.tree.header("OrvantaMac/Live")
        cases = [
            # The bare name of another folder's file, with no include folder that finds it.
            (f'#include "{live}"', "names no file"),
            ('#include "../../../Tests/Support/OutsidePart.hpp"', "outside Sources/"),
            ('#include "OrvantaMac/Live/NoSuchView.hpp"', "names no file"),
        ]
        for line, reason in cases:
            with self.subTest(line=line):
                self.assertRefused(
                    [reason],
                    ("../Tests/Support/OutsidePart.hpp", "#pragma once"),
                    (self.source_file("OrvantaMac/Setlist"), line),
                )

    def test_a_folder_without_a_place_is_refused(self):
        model = self.tree.header("OrvantaMac/Model")
        plant = ("OrvantaMac/Extras/ExtraPart.hpp", f'#include "OrvantaMac/Model/{model}"')
        self.assertRefused(["no place in the folder order"], plant)

    def test_allowed_includes_pass_in_each_spelling(self):
        # All at once: a refusal names the one it refuses.
        plants = [
            (self.source_file(source), self.tree.spelled(source, target, spelling))
            for source, target in ALLOWED
            for spelling in ("module", "angle", "relative")
        ]
        # A line that only mentions an include.
        plants.append(
            (
                self.source_file("OrvantaMac/Setlist"),
                "// " + self.tree.spelled("OrvantaMac/Setlist", "OrvantaMac/Live", "module"),
            )
        )
        self.assertPasses(*plants)

    def test_the_library_graph_is_the_cmake_one(self):
        crossing = (self.source_file("OVTranscribe"), self.tree.spelled("OVTranscribe", "OVPersistence", "module"))
        # A dependency the target declares lets the include through, whichever way it is declared.
        linked = ("OVTranscribe/CMakeLists.txt", "target_link_libraries(OVTranscribe PRIVATE OVPersistence)")
        self.assertPasses(linked, crossing)
        with self.tree.edited("OVTranscribe/CMakeLists.txt", "DEPS OVFoundation", "DEPS OVPersistence OVFoundation"):
            self.assertPasses(crossing)
        # A dependency taken away refuses the includes that needed it.
        with self.tree.edited("OVDomain/CMakeLists.txt", "DEPS OVProtocol", "DEPS OVFoundation"):
            status, out = run_check(self.tree.root)
        self.assertEqual(status, 1, out)
        self.assertIn("OVDomain includes OVProtocol", out)

    def test_cmakelists_it_cannot_read_stop_the_check(self):
        unknown = ("OVTranscribe/CMakeLists.txt", "target_link_libraries(OVTranscribe PRIVATE ${SOMETHING_UNSET})")
        with self.tree.planted(unknown):
            status, out = run_check(self.tree.root)
        self.assertEqual(status, 2, out)
        self.assertIn("cannot work out", out)


class RealTree(unittest.TestCase):
    def test_the_real_tree_passes(self):
        status, out = run_check(ARGS.root)
        self.assertEqual(status, 0, out)

    def test_the_targets_read_are_the_configured_ones(self):
        status, out = run_check(ARGS.root, "--compare-cmake", ARGS.cmake_targets)
        self.assertEqual(status, 0, out)

    def test_a_difference_from_the_configured_targets_is_found(self):
        with open(ARGS.cmake_targets, encoding="utf-8") as f:
            lines = f.read().splitlines()
        # OVDomain without its one library of Sources/.
        at = lines.index("target OVDomain STATIC_LIBRARY")
        end = next((i for i in range(at + 1, len(lines)) if lines[i].startswith("target ")), len(lines))
        changed = lines[:at] + [l for l in lines[at:end] if l != "link OVProtocol"] + lines[end:]
        with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as f:
            f.write("\n".join(changed) + "\n")
        try:
            status, out = run_check(ARGS.root, "--compare-cmake", f.name)
        finally:
            os.remove(f.name)
        self.assertEqual(status, 1, out)
        self.assertIn("OVDomain: CMake links []", out)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--check", required=True)
    parser.add_argument("--root", required=True)
    parser.add_argument("--cmake-targets", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest])
