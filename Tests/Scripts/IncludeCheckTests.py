#!/usr/bin/env python3
"""The include check (scripts/check-includes.py) on a copy of Sources/ with crossings planted in it: each kind
of crossing, in each spelling an include can take, is refused and named by file and line; the includes a
folder may make pass; the graph follows the CMakeLists and its links follow the libraries' order; a file is
read as the compiler reads it; what the CMakeLists give a target besides its #include lines is read or
refused. The real tree passes, and the targets the check reads are those CMake configured. `make format` and
`make format-check` take every file by the suffixes the check reads.

Usage: IncludeCheckTests.py --check <check-includes.py> --root <checkout> --cmake-targets <dump> [unittest args]
(or `python3 -m unittest Tests/Scripts/IncludeCheckTests.py` from the checkout, which leaves out the comparison
with a configured build)
"""

import argparse
import contextlib
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

CHECKOUT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
ARGS = argparse.Namespace(
    check=os.path.join(CHECKOUT, "scripts", "check-includes.py"), root=CHECKOUT, cmake_targets=None
)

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
        first line. Lines given as bytes are a new file's whole content."""
        kept, created, where = {}, [], []
        try:
            for rel, line in plants:
                path = os.path.normpath(self.path(rel))
                if isinstance(line, bytes):
                    if os.path.exists(path):
                        raise AssertionError(f"{rel} is there already")
                    os.makedirs(os.path.dirname(path), exist_ok=True)
                    created.append(path)
                    with open(path, "wb") as f:
                        f.write(line)
                    where.append(f"{os.path.relpath(path, self.root)}:1:")
                    continue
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

    def line_of(self, rel, text):
        """'Sources/file:line:' of the first line that holds the text."""
        with open(self.path(rel), encoding="utf-8") as f:
            lines = f.read().split("\n")
        return f"Sources/{rel}:{next(i for i, line in enumerate(lines, 1) if text in line)}:"


def run_check(root, *extra):
    result = subprocess.run(
        [sys.executable, ARGS.check, "--root", root, *extra], capture_output=True, text=True, check=False
    )
    return result.returncode, result.stdout + result.stderr


class TreeTest(unittest.TestCase):
    """Plants into one copy of Sources/ per class."""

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

    def assertEachRefused(self, cases):
        """All (plant, reasons, lines_down) planted at once: the check names each plant's line (or the one
        `lines_down` below its first), giving its reasons."""
        with self.tree.planted(*(plant for plant, _, _ in cases)) as where:
            status, out = run_check(self.tree.root)
        self.assertEqual(status, 1, out)
        for (plant, reasons, lines_down), at in zip(cases, where):
            with self.subTest(plant=plant):
                path, first = at.split(":")[:2]
                named = f"{path}:{int(first) + lines_down}:"
                refusal = "\n".join(line for line in out.splitlines() if line.startswith(named))
                self.assertTrue(refusal, f"{plant}: the refusal does not name {named}:\n{out}")
                for reason in reasons:
                    self.assertIn(reason, refusal)

    def assertPasses(self, *plants):
        with self.tree.planted(*plants):
            status, out = run_check(self.tree.root)
        self.assertEqual(status, 0, f"{plants} is refused:\n{out}")

    def assertStopped(self, reason, *plants):
        """The check stops (it cannot read the CMakeLists) and says why."""
        with self.tree.planted(*plants):
            status, out = run_check(self.tree.root)
        self.assertEqual(status, 2, f"{plants} does not stop the check:\n{out}")
        self.assertIn(reason, out)

    def source_file(self, folder):
        return f"{folder}/{first_file(self.tree.path(folder), '.cpp')}"

    def engine_header(self):
        return "OVServerKit/Engine/" + self.tree.header("OVServerKit/Engine")


class PlantedCrossings(TreeTest):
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
            # A path in angle brackets is no system header's name.
            ("#include </nowhere/PlantedPart.hpp>", "a path, not the name of a system header"),
            ("#include <../PlantedPart.hpp>", "a path, not the name of a system header"),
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
        crossing = (self.source_file("OVPersistence"), self.tree.spelled("OVPersistence", "OVAudioCore", "module"))
        # A dependency the target declares (down the libraries' order) lets the include through, whichever way
        # it is declared.
        linked = ("OVPersistence/CMakeLists.txt", "target_link_libraries(OVPersistence PRIVATE OVAudioCore)")
        self.assertPasses(linked, crossing)
        with self.tree.edited("OVPersistence/CMakeLists.txt", "DEPS OVDomain", "DEPS OVAudioCore OVDomain"):
            self.assertPasses(crossing)
        # A dependency taken away refuses the includes that needed it.
        with self.tree.edited("OVDomain/CMakeLists.txt", "DEPS OVProtocol", "DEPS OVFoundation"):
            status, out = run_check(self.tree.root)
        self.assertEqual(status, 1, out)
        self.assertIn("OVDomain includes OVProtocol", out)

    def test_cmakelists_it_cannot_read_stop_the_check(self):
        cmake = "OVTranscribe/CMakeLists.txt"
        cases = [
            ("target_link_libraries(OVTranscribe PRIVATE ${SOMETHING_UNSET})", "cannot work out"),
            # A variable that a command the check does not evaluate changed is no longer known.
            (
                "set(PLANTED_LIBRARIES OVFoundation)\n"
                'string(REPLACE OVFoundation OVServerKit PLANTED_LIBRARIES "${PLANTED_LIBRARIES}")\n'
                "target_link_libraries(OVTranscribe PRIVATE ${PLANTED_LIBRARIES})",
                "cannot work out",
            ),
            ("target_compile_options(OVTranscribe PRIVATE ${SOMETHING_UNSET})", "cannot work out the compile option"),
            ('string(APPEND CMAKE_CXX_FLAGS " -I${CMAKE_SOURCE_DIR}/Sources")', "may change CMAKE_CXX_FLAGS"),
            # A list the check never saw set may hold what a command it does not evaluate put there.
            (
                "list(APPEND PLANTED_NEVER_SET OVFoundation)\n"
                "target_link_libraries(OVTranscribe PRIVATE ${PLANTED_NEVER_SET})",
                "cannot work out",
            ),
            # A function may not take the name of a command the check reads.
            ("function(target_link_libraries)\nendfunction()", "takes the name of a command the check reads"),
        ]
        for plant, reason in cases:
            with self.subTest(plant=plant):
                self.assertStopped(reason, (cmake, plant))


class ReadAsTheCompilerReadsIt(TreeTest):
    """A file is read as GCC reads it, or refused."""

    def test_each_form_of_a_file_is_read(self):
        crossing = f'#include "{self.engine_header()}"'.encode()
        # (the new file's bytes, the line of the include below the first)
        cases = [
            (b"\xef\xbb\xbf" + crossing + b"\n", 0),  # a UTF-8 byte-order mark before it
            (b"#pragma once\r" + crossing + b"\r", 1),  # lines ended by CR alone
            (b"#pragma once\r\n" + crossing + b"\r\n", 1),
            (b"/* a comment *\\  \n/ " + crossing + b"\n", 1),  # blanks between a backslash and the line end
            (b"#pragma once\n#inc\\\t\nlude " + crossing[len(b"#include") :] + b"\n", 1),
            (b"#pragma once\n\f\n\v" + crossing + b"\n", 2),  # a form feed or vertical tab is a blank
        ]
        self.assertEachRefused(
            [
                ((f"OVFoundation/PlantedRead{i}.hpp", data), ["OVFoundation includes OVServerKit"], lines_down)
                for i, (data, lines_down) in enumerate(cases)
            ]
        )
        # The refusal shows the include's own line, however the lines are ended.
        plant = ("OVFoundation/PlantedRead.hpp", b"#pragma once\n\f\n" + crossing + b"\n")
        self.assertRefused([self.engine_header()], plant, lines_down=2)

    def test_a_file_the_compiler_reads_otherwise_is_refused(self):
        crossing = f'#include "{self.engine_header()}"'.encode()
        cases = [
            (b"#pragma once\n// \xff\n" + crossing + b"\n", 1, "not UTF-8"),
            ("#pragma once\n".encode("utf-16"), 0, "not UTF-8"),
            (b"#pragma once\n\0" + crossing + b"\n", 1, "a NUL byte"),
            (b"??=include " + crossing[len(b"#include ") :] + b"\n", 0, "the trigraph '??='"),
        ]
        self.assertEachRefused(
            [
                ((f"OVFoundation/PlantedRead{i}.hpp", data), [reason], lines_down)
                for i, (data, lines_down, reason) in enumerate(cases)
            ]
        )


class LibraryOrder(TreeTest):
    """Every link goes down the libraries' order; a library without a place in it is refused."""

    def test_a_link_up_or_sideways_is_refused(self):
        engine = self.engine_header()
        cases = [
            # (the library's folder, text replaced in its CMakeLists, the library it then links, where that one is)
            ("OVClientKit", "DEPS OVAudioCore", "DEPS OVServerKit OVAudioCore", "OVServerKit", "beside"),
            ("OVDomain", "DEPS OVProtocol", "DEPS OVProtocol PRIVATE_DEPS OVServerKit", "OVServerKit", "above"),
            ("OVFoundation", "DEPS nlohmann_json", "DEPS OVServerKit nlohmann_json", "OVServerKit", "above"),
            ("OrvantaMac/SetlistCore", "DEPS OVDomain", "DEPS OVClientKit OVDomain", "OVClientKit", "above"),
        ]
        for folder, old, new, linked, side in cases:
            cmake = f"{folder}/CMakeLists.txt"
            library = TARGET_OF[folder][0] if folder in TARGET_OF else folder
            with self.subTest(cmake=cmake):
                # The include the link would make legal is planted too: the link is what is refused.
                crossing = (self.source_file(folder), f'#include "{engine}"')
                with self.tree.edited(cmake, old, new), self.tree.planted(crossing):
                    status, out = run_check(self.tree.root)
                self.assertEqual(status, 1, out)
                named = self.tree.line_of(cmake, "ov_module(")
                refusal = f"{named} {library} links {linked}: {linked} is {side} {library} in the libraries' order"
                self.assertIn(refusal, out)
        # Through target_link_libraries as well.
        self.assertRefused(
            ["OVTranscribe links OVServerKit", "above OVTranscribe in the libraries' order"],
            ("OVTranscribe/CMakeLists.txt", "target_link_libraries(OVTranscribe PUBLIC OVServerKit)"),
        )

    def test_a_library_without_a_place_is_refused(self):
        engine = self.engine_header()
        self.assertRefused(
            ["OVPlanted: has no place in the libraries' order"],
            ("OVPlanted/Planted.cpp", f'#include "{engine}"'),
            ("OVPlanted/CMakeLists.txt", "ov_module(OVPlanted SOURCES Planted.cpp DEPS OVServerKit)"),
        )


class WhatCMakeGivesBesidesTheIncludes(TreeTest):
    """Include folders, headers and sources that the CMakeLists give a target outside its #include lines are
    read or refused."""

    def test_each_side_door_is_refused(self):
        engine = "${CMAKE_SOURCE_DIR}/Sources/OVServerKit/Engine"
        header = f"{engine}/{self.tree.header('OVServerKit/Engine')}"
        source = os.path.basename(self.source_file("OVFoundation"))
        folder_option, header_option = "gives include folders", "makes every file read a header"
        cases = [
            # Compile options, to a target, a folder, a file, or in the build's flags.
            (f"target_compile_options(OVFoundation PRIVATE -I{engine})", f"'-I' {folder_option}"),
            (f"target_compile_options(OVFoundation PRIVATE -isystem {engine})", f"'-isystem' {folder_option}"),
            (f'target_compile_options(OVFoundation PRIVATE "SHELL:-iquote {engine}")', f"'-iquote' {folder_option}"),
            (f"target_compile_options(OVFoundation PUBLIC -include {header})", f"'-include' {header_option}"),
            (f"target_compile_options(OVFoundation PRIVATE $<$<CONFIG:Debug>:-imacros{header}>)", header_option),
            (f"target_compile_options(OVFoundation PRIVATE -Wp,-I{engine})", "'-Wp,' passes options"),
            (f"add_compile_options(-include {header})", f"'-include' {header_option}"),
            (f"add_definitions(-DPLANTED -I{engine})", f"'-I' {folder_option}"),
            (f'set(CMAKE_CXX_FLAGS "${{CMAKE_CXX_FLAGS}} -I{engine}")', f"'-I' {folder_option}"),
            (f'set_source_files_properties({source} PROPERTIES COMPILE_OPTIONS "-include;{header}")', header_option),
            (f'set_source_files_properties({source} PROPERTIES COMPILE_FLAGS "-O2 -I{engine}")', folder_option),
            (f"set_property(TARGET OVFoundation APPEND PROPERTY COMPILE_OPTIONS -include {header})", header_option),
            ("target_compile_options(OVFoundation PRIVATE -finput-charset=latin1)", "read the files otherwise"),
            # Include folders: as properties, for the whole folder, outside Sources/ or in the build tree.
            (f"set_property(SOURCE {source} PROPERTY INCLUDE_DIRECTORIES {engine})", "include folders given as a"),
            (f"set_property(TARGET OVFoundation APPEND PROPERTY INCLUDE_DIRECTORIES {engine})", "as a property"),
            (f"set_target_properties(OVFoundation PROPERTIES INTERFACE_INCLUDE_DIRECTORIES {engine})", "as a property"),
            (f"set_directory_properties(PROPERTIES INCLUDE_DIRECTORIES {engine})", "as a property"),
            ("set(CMAKE_INCLUDE_CURRENT_DIR ON)", "its source and build folders as include folders"),
            ("target_include_directories(OVFoundation PRIVATE ${CMAKE_SOURCE_DIR}/Tests)", "outside Sources/"),
            ("include_directories(${CMAKE_BINARY_DIR}/Planted)", "in the build tree"),
            ("set_property(TARGET OVFoundation APPEND PROPERTY LINK_LIBRARIES OVServerKit)", "libraries given as a"),
            ("link_libraries(OVServerKit)", "links every target of the folder"),
            ("set_property(TARGET OVFoundation PROPERTY CXX_COMPILER_LAUNCHER planted)", "wraps the compiler"),
            (
                f'set_target_properties(OVFoundation PROPERTIES UNITY_BUILD_CODE_BEFORE_INCLUDE "#include <{header}>")',
                "code that the unity build puts around each file",
            ),
            ('cmake_language(EVAL CODE "add_compile_options(-include planted.h)")', "runs CMake code given as text"),
            # Sources outside Sources/, or that nothing of Sources/ generates, or that the check does not read.
            ("target_sources(OVFoundation PRIVATE ${CMAKE_SOURCE_DIR}/Tests/Planted.cpp)", "outside Sources/"),
            ("target_sources(OVFoundation PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/Planted.cpp)", "no command of Sources/"),
            ("target_sources(OVFoundation PRIVATE Planted.c++)", "not a C or C++ file by its name"),
            ("target_sources(OVFoundation PUBLIC FILE_SET HEADERS BASE_DIRS .. FILES Base64.hpp)", "a file set"),
            (f"set_source_files_properties({source} PROPERTIES LANGUAGE C)", "as a language other than its name"),
            # Headers the build writes.
            ("configure_file(Planted.hpp.in ${CMAKE_CURRENT_BINARY_DIR}/Planted.hpp)", "generates the header"),
            ("configure_file(Planted.hpp.in ${CMAKE_CURRENT_SOURCE_DIR}/Planted.cpp)", "under Sources/"),
            ("add_custom_command(OUTPUT Planted.h COMMAND cmake -E touch Planted.h)", "generates the header"),
            ('file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/ui_Planted.h CONTENT "")', "generates the header"),
            ('file(WRITE ${CMAKE_CURRENT_SOURCE_DIR}/Planted.inc "")', "under Sources/"),
            ("qt_wrap_ui(PLANTED_FORMS Planted.ui OPTIONS --include Planted.hpp)", "options of uic"),
            # CMake files and folders the check does not read.
            ("include(${CMAKE_SOURCE_DIR}/Tests/Planted.cmake)", "outside Sources/ and cmake/"),
            ("add_subdirectory(${CMAKE_SOURCE_DIR}/Tests/Planted Planted)", "a folder outside Sources/"),
        ]
        # All at once: each refusal names its own line.
        self.assertEachRefused([(("OVFoundation/CMakeLists.txt", line), [reason], 0) for line, reason in cases])

    def test_functions_and_included_files_are_read(self):
        header = f"${{CMAKE_SOURCE_DIR}}/Sources/{self.engine_header()}"
        for kind in ("function", "macro"):
            with self.subTest(kind=kind):
                self.assertRefused(
                    ["'-include' makes every file read a header", "in ov_planted_options(), called at"],
                    (
                        "OVFoundation/CMakeLists.txt",
                        f"{kind}(ov_planted_options target)\n"
                        f"    target_compile_options(${{target}} PRIVATE -include {header})\n"
                        f"end{kind}()\n"
                        "ov_planted_options(OVFoundation)",
                    ),
                    lines_down=1,
                )
        # A function of another folder, with its arguments parsed.
        self.assertRefused(
            ["'-include' makes every file read a header"],
            ("OVServerKit/CMakeLists.txt", "ov_planted_more(TARGET OVServerKit)"),
            (
                "AudioDSP/CMakeLists.txt",
                "function(ov_planted_more)\n"
                '    cmake_parse_arguments(ARG "" "TARGET" "" ${ARGN})\n'
                f"    target_compile_options(${{ARG_TARGET}} PRIVATE -include {header})\n"
                "endfunction()",
            ),
            lines_down=2,
        )
        # A file that a CMakeLists includes, wherever under Sources/ it is.
        self.assertRefused(
            ["'-I' gives include folders"],
            ("OVFoundation/CMakeLists.txt", "include(${CMAKE_CURRENT_SOURCE_DIR}/Planted/more.txt)"),
            ("OVFoundation/Planted/more.txt", "target_compile_options(OVFoundation PRIVATE -I/planted)"),
        )
        # One that starts with a byte-order mark, which CMake skips.
        self.assertRefused(
            ["'-I' gives include folders"],
            ("OVFoundation/CMakeLists.txt", "include(${CMAKE_CURRENT_SOURCE_DIR}/planted.cmake)"),
            ("OVFoundation/planted.cmake", b"\xef\xbb\xbftarget_compile_options(OVFoundation PRIVATE -I/planted)\n"),
        )

    def test_precompiled_headers_are_read_as_includes(self):
        engine = self.engine_header()
        shell = "OrvantaMac/Shell/" + self.tree.header("OrvantaMac/Shell")
        media = "OVServerKit/Media/" + self.tree.header("OVServerKit/Media")
        upward = ["precompiled header", "OVFoundation includes OVServerKit"]
        foundation, desktop = "OVFoundation/CMakeLists.txt", "OrvantaMac/CMakeLists.txt"
        cases = [
            (foundation, f"target_precompile_headers(OVFoundation PRIVATE ../{engine})", upward),
            (foundation, f"target_precompile_headers(OVFoundation PRIVATE <{engine}>)", upward),
            (foundation, f'target_precompile_headers(OVFoundation PRIVATE [["{engine}"]])', upward),
            # The sections' files read the shell's header too, which they may not include.
            (desktop, f"target_precompile_headers(OrvantaShell PRIVATE <{shell}>)", ["may include only"]),
            # Shared by another target: named where it is shared.
            (
                foundation,
                f"target_precompile_headers(OVServerKit PRIVATE <{engine}>)\n"
                "target_precompile_headers(OVFoundation REUSE_FROM OVServerKit)",
                upward,
            ),
            (foundation, "target_precompile_headers(AudioDSPRelease PRIVATE <vector>)", ["no library or program of"]),
        ]
        for cmake, line, reasons in cases:
            with self.subTest(line=line):
                self.assertRefused(reasons, (cmake, line), lines_down=line.count("\n"))
        self.assertPasses(
            (
                "OVServerKit/CMakeLists.txt",
                f"target_precompile_headers(OVServerKit PRIVATE <vector> <{media}> <OVFoundation/Json.hpp>)",
            )
        )

    def test_moc_and_uic_outputs_count_only_where_qt_writes_them(self):
        design = self.source_file("OVDesign")
        design_header = self.tree.header("OVDesign")
        engine = self.engine_header()
        form = (
            '<?xml version="1.0" encoding="UTF-8"?>\n<ui version="4.0"><class>Planted</class>'
            '<customwidgets><customwidget><class>PlantedWidget</class><extends>QWidget</extends>'
            "<header>{}</header></customwidget></customwidgets></ui>"
        )
        uic_on = ("OVDesign/CMakeLists.txt", "set_target_properties(OVDesign PROPERTIES AUTOUIC ON)")
        # Without uic, or without the form beside the file, a ui_*.h names nothing the check can read.
        self.assertRefused(["uic writes ui_PlantedForm.h only"], (design, '#include "ui_PlantedForm.h"'))
        self.assertRefused(["uic writes ui_PlantedForm.h only"], (design, "#include <ui_PlantedForm.h>"))
        self.assertRefused(
            ["uic writes"],
            ("OVDesign/PlantedForm.ui", form.format(f"OVDesign/{design_header}")),
            (design, '#include "ui_PlantedForm.h"'),
        )
        self.assertRefused(["uic writes"], uic_on, (design, '#include "ui_PlantedForm.h"'))
        # The form's headers are read as includes of the file that includes its ui_*.h.
        self.assertRefused(
            ["OVDesign includes OVServerKit", "PlantedForm.ui names"],
            uic_on,
            ("OVDesign/PlantedForm.ui", form.format(engine)),
            (design, '#include "ui_PlantedForm.h"'),
        )
        self.assertPasses(
            uic_on,
            ("OVDesign/PlantedForm.ui", form.format(f"OVDesign/{design_header}")),
            (design, '#include "ui_PlantedForm.h"'),
        )
        self.assertPasses(
            ("OVDesign/CMakeLists.txt", "qt_wrap_ui(PLANTED_FORMS PlantedForm.ui)"),
            ("OVDesign/PlantedForm.ui", form.format(f"OVDesign/{design_header}")),
            (design, '#include "ui_PlantedForm.h"'),
        )
        # moc's output: in a target that runs moc, for a file of that name beside the including one.
        stem = os.path.splitext(design_header)[0]
        self.assertPasses((design, f'#include "moc_{stem}.cpp"'))
        self.assertRefused(["moc writes moc_PlantedNothing.cpp only"], (design, '#include "moc_PlantedNothing.cpp"'))
        foundation = self.source_file("OVFoundation")
        header = os.path.splitext(self.tree.header("OVFoundation"))[0]
        source = os.path.splitext(os.path.basename(foundation))[0]
        for line in (f'#include "moc_{header}.cpp"', f'#include "{source}.moc"'):
            with self.subTest(line=line):
                self.assertRefused(["a target that runs moc"], (foundation, line))


class RealTree(unittest.TestCase):
    def setUp(self):
        if self._testMethodName != "test_the_real_tree_passes" and ARGS.cmake_targets is None:
            self.skipTest("no configured build to compare with (run through CTest: ctest -R IncludeDirection)")

    def test_the_real_tree_passes(self):
        status, out = run_check(ARGS.root)
        self.assertEqual(status, 0, out)

    def test_the_targets_read_are_the_configured_ones(self):
        status, out = run_check(ARGS.root, "--compare-cmake", ARGS.cmake_targets)
        self.assertEqual(status, 0, out)

    def compare(self, lines):
        with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as f:
            f.write("\n".join(lines) + "\n")
        try:
            return run_check(ARGS.root, "--compare-cmake", f.name)
        finally:
            os.remove(f.name)

    def configured(self):
        """The lines CMake wrote, and where OVDomain's begin and end."""
        with open(ARGS.cmake_targets, encoding="utf-8") as f:
            lines = f.read().splitlines()
        at = lines.index("target OVDomain STATIC_LIBRARY")
        end = next((i for i in range(at + 1, len(lines)) if lines[i].startswith("target ")), len(lines))
        return lines, at, end

    def test_a_difference_from_the_configured_targets_is_found(self):
        lines, at, end = self.configured()
        # OVDomain without its one library of Sources/.
        status, out = self.compare(lines[:at] + [l for l in lines[at:end] if l != "link OVProtocol"] + lines[end:])
        self.assertEqual(status, 1, out)
        self.assertIn("OVDomain: CMake links []", out)

    def test_what_cmake_gives_from_outside_the_cmakelists_of_sources_is_refused(self):
        # What the top CMakeLists, cmake/ or Tests/ may give OVDomain, which the check does not read there.
        lines, at, _ = self.configured()
        cases = [
            ("option -include /planted/Planted.hpp", "the compile option '-include /planted/Planted.hpp': '-include'"),
            ("option $<$<COMPILE_LANGUAGE:CXX>:-isystem/planted>", "'-isystem' gives include folders"),
            ("source-option -I/planted", "'-I' gives include folders"),
            ("source-include /planted", "the include folder /planted"),
            ("source /planted/Tests/Planted.cpp", "its source /planted/Tests/Planted.cpp is outside Sources/"),
            ("pch <vector>", "precompiled headers in CMake ['<vector>'], read by the check []"),
            ("unity-code #include <OVServerKit/Planted.hpp>", "code around each file of its unity batches"),
        ]
        for line, reason in cases:
            with self.subTest(line=line):
                status, out = self.compare(lines[: at + 1] + [line] + lines[at + 1 :])
                self.assertEqual(status, 1, out)
                self.assertTrue(
                    any(l.startswith("OVDomain: ") and reason in l for l in out.splitlines()), f"{reason}:\n{out}"
                )
        status, out = self.compare(lines[:1] + ["flags -O2 -include planted.h"] + lines[1:])
        self.assertEqual(status, 1, out)
        self.assertIn("the build's flags '-O2 -include planted.h': '-include'", out)

    def test_the_sources_the_build_generates_are_read(self):
        lines, at, _ = self.configured()
        binary = lines[0].partition(" ")[2]
        work = tempfile.mkdtemp()
        try:
            # The build tree as far as the dump names it, in a folder of the test's own.
            copy = [line.replace(binary, work) for line in lines]
            for line in lines:
                if line.startswith("generated "):
                    path = line.partition(" ")[2]
                    os.makedirs(os.path.dirname(path.replace(binary, work)), exist_ok=True)
                    shutil.copy(path, path.replace(binary, work))
            planted = os.path.join(work, "Sources", "OVDomain", "PlantedGenerated.cpp")
            os.makedirs(os.path.dirname(planted), exist_ok=True)
            with open(planted, "w", encoding="utf-8") as f:
                f.write('#include "OVDomain/ShowConfig.hpp"\n#include "OVServerKit/Engine/DeviceConnection.hpp"\n')
            status, out = self.compare(copy[: at + 1] + [f"source {planted}", f"generated {planted}"] + copy[at + 1 :])
            self.assertEqual(status, 1, out)
            refusal = f'{planted}:2: #include "OVServerKit/Engine/DeviceConnection.hpp": OVDomain includes OVServerKit'
            self.assertIn(refusal, out)
            missing = os.path.join(work, "Sources", "OVDomain", "PlantedMissing.cpp")
            status, out = self.compare(copy[: at + 1] + [f"source {missing}", f"generated {missing}"] + copy[at + 1 :])
            self.assertEqual(status, 1, out)
            self.assertIn(f"{missing} is not generated yet", out)
        finally:
            shutil.rmtree(work)


class FormatFiles(unittest.TestCase):
    """`make format` and `make format-check` keep every file the include check reads as C or C++."""

    SUFFIXES = (".c", ".cc", ".cpp", ".cxx", ".h", ".hh", ".hpp", ".hxx", ".inl", ".ipp")

    def setUp(self):
        self.work = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.work)
        self.code = []
        for folder in ("Sources/Planted", "Tests/Planted", "Benchmarks/Planted"):
            os.makedirs(os.path.join(self.work, folder))
            for suffix in self.SUFFIXES + (".txt", ".cmake", ".py", ".inc"):
                path = os.path.join(folder, "planted" + suffix)
                with open(os.path.join(self.work, path), "w", encoding="utf-8") as f:
                    f.write("int  planted( ){return 0;}\n")
                if suffix in self.SUFFIXES:
                    self.code.append(path)

    def test_the_check_lists_every_file_it_reads(self):
        result = subprocess.run(
            [sys.executable, os.path.abspath(ARGS.check), "--print-files", "Sources", "Tests", "Benchmarks"],
            cwd=self.work, capture_output=True, text=True, check=True,
        )
        self.assertEqual(sorted(p for p in result.stdout.split("\0") if p), sorted(self.code))

    def test_format_check_covers_every_suffix(self):
        if shutil.which("clang-format") is None:
            self.skipTest("clang-format is not installed (make setup installs it)")
        shutil.copy(os.path.join(ARGS.root, "Makefile"), self.work)
        shutil.copy(os.path.join(ARGS.root, ".clang-format"), self.work)
        os.makedirs(os.path.join(self.work, "scripts"))
        shutil.copy(ARGS.check, os.path.join(self.work, "scripts", "check-includes.py"))

        def make(target):
            # -o setup-run: the set-up is not run in the copy.
            command = ["make", "-s", "-o", "setup-run", target]
            result = subprocess.run(command, cwd=self.work, capture_output=True, text=True, check=False)
            return result.returncode, result.stdout + result.stderr

        status, out = make("format-check")
        self.assertNotEqual(status, 0, out)
        self.assertEqual([p for p in self.code if f"{p}:1:" not in out], [], "files format-check lets through")
        status, out = make("format")
        self.assertEqual(status, 0, out)
        status, out = make("format-check")
        self.assertEqual(status, 0, out)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--check", required=True)
    parser.add_argument("--root", required=True)
    parser.add_argument("--cmake-targets", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest])
