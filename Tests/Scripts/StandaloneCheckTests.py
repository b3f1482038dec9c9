#!/usr/bin/env python3
"""The check that each file of a unity build compiles on its own (scripts/check-standalone.py), on a small
project built in batches: a file that uses what only the file before it in its batch included builds, and
the check refuses it, naming it; a warning that only shows alone is refused too (one of the front end: the
check compiles no code, so the optimiser's warnings are the build's alone); once the file includes what
it uses, the check passes. A tree that is not configured stops the check.

Usage: StandaloneCheckTests.py --check <check-standalone.py> [unittest args]
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

CHECKOUT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
ARGS = argparse.Namespace(check=os.path.join(CHECKOUT, "scripts", "check-standalone.py"))

# One batch: first.cpp heads it, so the build compiles it alone already; Other/ is not the project's own.
PROJECT = """
cmake_minimum_required(VERSION 3.16)
project(standalone CXX)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
add_compile_options(-Wall -Wextra -Werror)
add_library(parts STATIC Sources/first.cpp Sources/second.cpp Sources/third.cpp Tests/fourth.cpp
            Other/fifth.cpp)
set_target_properties(parts PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE BATCH UNITY_BUILD_BATCH_SIZE 5)
target_include_directories(parts PRIVATE Sources)
"""

FILES = {
    "Sources/Shape.hpp": """
        #pragma once
        struct Shape {
            int sides = 0;
        };
        """,
    "Sources/first.cpp": """
        #include "Shape.hpp"
        int firstSides() { return Shape{}.sides; }
        """,
    "Sources/second.cpp": """
        int secondSides() { return 4; }
        """,
    "Sources/third.cpp": """
        int thirdSides() { return 3; }
        """,
    "Tests/fourth.cpp": """
        int fourthSides() { return 5; }
        """,
    "Other/fifth.cpp": """
        int fifthSides() { return Shape{}.sides; }
        """,
}


class StandaloneCheck(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="standalone-check-")
        self.addCleanup(shutil.rmtree, self.root)
        self.build = os.path.join(self.root, "build")
        with open(os.path.join(self.root, "CMakeLists.txt"), "w", encoding="utf-8") as out:
            out.write(PROJECT)
        for name, text in FILES.items():
            self.write(name, text)

    def write(self, name, text):
        path = os.path.join(self.root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as out:
            out.write(textwrap.dedent(text))

    def configure_and_build(self):
        for command in (["cmake", "-S", self.root, "-B", self.build, "-DCMAKE_CXX_COMPILER_LAUNCHER="],
                        ["cmake", "--build", self.build]):
            done = subprocess.run(command, capture_output=True, text=True)
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

    def check(self):
        done = subprocess.run([sys.executable, ARGS.check, self.build, "--source-dir", self.root, "--jobs", "2"],
                              capture_output=True, text=True)
        return done.returncode, done.stdout + done.stderr

    def test_a_file_that_leans_on_the_one_before_it_in_its_batch_is_refused_by_name(self):
        # Each fault builds in the batch and not alone: a type, a macro and a using-directive that only the
        # file before it brought.
        cases = [
            ("type", "Sources/second.cpp", "int secondSides() { return Shape{}.sides + 4; }\n"),
            ("macro", "Sources/third.cpp", "int thirdSides() { return SIDES; }\n"),
            ("using", "Sources/second.cpp", "int secondSides() { return sides(); }\n"),
        ]
        leaders = {
            "type": None,
            "macro": ("Sources/second.cpp", "#define SIDES 3\nint secondSides() { return 4; }\n"),
            "using": ("Sources/first.cpp",
                      "#include \"Shape.hpp\"\nnamespace geometry { inline int sides() { return 4; } }\n"
                      "using namespace geometry;\nint firstSides() { return Shape{}.sides; }\n"),
        }
        for name, path, text in cases:
            with self.subTest(name):
                for original, original_text in FILES.items():
                    self.write(original, original_text)
                if leaders[name]:
                    self.write(*leaders[name])
                self.write(path, text)
                self.configure_and_build()
                status, output = self.check()
                self.assertEqual(status, 1, output)
                self.assertIn(f"{os.path.join(self.root, path)} does not compile on its own", output)
                self.assertIn("1 of 3 files do not compile on their own", output)

    def test_a_warning_that_shows_only_alone_is_refused(self):
        # The diagnostic pragma of the file before it holds to the end of the batch, not of that file.
        self.write("Sources/first.cpp", '#include "Shape.hpp"\n#pragma GCC diagnostic ignored "-Wunused-parameter"\n'
                                        "int firstSides() { return Shape{}.sides; }\n")
        self.write("Sources/second.cpp", "int secondSides(int sides) { return 4; }\n")
        self.configure_and_build()
        status, output = self.check()
        self.assertEqual(status, 1, output)
        self.assertIn("second.cpp does not compile on its own", output)
        self.assertIn("-Werror=unused-parameter", output)

    def test_files_that_include_what_they_use_pass_and_the_first_of_a_batch_is_not_compiled_again(self):
        self.write("Sources/second.cpp", '#include "Shape.hpp"\nint secondSides() { return Shape{}.sides + 4; }\n')
        self.configure_and_build()
        status, output = self.check()
        self.assertEqual(status, 0, output)
        self.assertIn("each of the 3 files that follow another in a batch compiles on its own", output)
        done = subprocess.run([sys.executable, ARGS.check, self.build, "--source-dir", self.root, "--list"],
                              capture_output=True, text=True)
        listed = sorted(os.path.relpath(line, self.root) for line in done.stdout.split())
        self.assertEqual(listed, ["Sources/second.cpp", "Sources/third.cpp", "Tests/fourth.cpp"])

    def test_a_tree_not_configured_stops_the_check(self):
        status, output = self.check()
        self.assertEqual(status, 2, output)
        self.assertIn("configure and build the tree first", output)


if __name__ == "__main__":
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--check", default=ARGS.check)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)
