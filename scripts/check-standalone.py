#!/usr/bin/env python3
"""Compiles each C++ file of a built tree on its own (docs/building.md, "Each file on its own").

Under the sanitizers the build compiles most files in unity batches: a batch is one translation unit, so a
file there is also given every header that the files before it included, and a file that lacks an include
still compiles. This check takes the tree's compile_commands.json, opens each batch to the files it holds
and compiles every such file alone, with its batch's own command, front end only (-fsyntax-only: the
includes, the templates and the warnings it needs, no code). A file the build compiled alone already is not
compiled again: one outside the batches, and the first of each batch, which nothing precedes. Any error or
warning fails the check, naming the file; the command lines are the build's own, so -Werror holds here as it
does there.

    check-standalone.py BUILD_DIR [--jobs N] [--match REGEX] [--list] [--source-dir DIR]

Only the files of Sources/, Tests/ and Benchmarks/ of the checkout (--source-dir, by default the one this
script is in) are compiled. --match keeps the files whose path matches REGEX (a search); --list prints the files it would compile and
their number, and compiles nothing. Exit status: 0 when every file compiles alone, 1 when one does not, 2
when the tree cannot be read (not configured, or a batch that names no file).
"""

import argparse
import concurrent.futures
import json
import os
import re
import shlex
import subprocess
import sys
from pathlib import Path

# How CMake writes a batch's files: one absolute #include per file.
BATCH_INCLUDE = re.compile(r'^#include "(.+)"$')
# The folders whose files are the project's own; a generated file (moc, catalogs) is the tools' concern.
OWN_FOLDERS = ("Sources", "Tests", "Benchmarks")


class TreeError(Exception):
    pass


def batch_members(batch):
    """The files a unity batch includes, in its order."""
    try:
        lines = Path(batch).read_text(encoding="utf-8").splitlines()
    except OSError as error:
        raise TreeError(f"{batch}: cannot read the batch: {error.strerror}") from error
    members = [m.group(1) for m in map(BATCH_INCLUDE.match, lines) if m]
    if not members:
        raise TreeError(f"{batch}: a unity batch that includes no file")
    return members


def own_file(path, source_dir):
    try:
        relative = Path(path).resolve().relative_to(source_dir)
    except ValueError:
        return False
    return relative.parts[0] in OWN_FOLDERS


def alone_command(arguments, batch, member):
    """The batch's command, front end only, for one of its files: no output, the file in the batch's place."""
    command = []
    skip = False
    for argument in arguments:
        if skip:
            skip = False
            continue
        if argument == "-o":
            skip = True
            continue
        if argument == "-c":
            continue
        command.append(member if argument == batch else argument)
    if member not in command:
        raise TreeError(f"{batch}: its command does not name the batch")
    return command + ["-fsyntax-only"]


def commands(build_dir, source_dir):
    database = build_dir / "compile_commands.json"
    try:
        entries = json.loads(database.read_text(encoding="utf-8"))
    except OSError as error:
        raise TreeError(f"{database}: {error.strerror} (configure and build the tree first)") from error
    jobs = {}
    for entry in entries:
        source = entry["file"]
        if "/Unity/unity_" not in source:
            continue
        arguments = entry.get("arguments") or shlex.split(entry["command"])
        for member in batch_members(source)[1:]:
            if own_file(member, source_dir):
                jobs[member] = (entry["directory"], alone_command(arguments, source, member))
    return dict(sorted(jobs.items()))


def compile_alone(directory, command):
    done = subprocess.run(command, cwd=directory, capture_output=True, text=True)
    return done.returncode, done.stderr


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build_dir", type=Path)
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    parser.add_argument("--match", type=re.compile)
    parser.add_argument("--source-dir", type=Path, default=Path(__file__).resolve().parent.parent)
    parser.add_argument("--list", action="store_true")
    options = parser.parse_args()
    try:
        jobs = commands(options.build_dir.resolve(), options.source_dir.resolve())
        if options.match:
            jobs = {path: job for path, job in jobs.items() if options.match.search(path)}
    except TreeError as error:
        print(f"check-standalone: {error}", file=sys.stderr)
        return 2
    if options.list:
        for path in jobs:
            print(path)
        print(f"{len(jobs)} files follow another in a batch", file=sys.stderr)
        return 0
    failed = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, options.jobs)) as pool:
        futures = {pool.submit(compile_alone, *job): path for path, job in jobs.items()}
        for future in concurrent.futures.as_completed(futures):
            status, output = future.result()
            if status != 0 or output.strip():
                failed.append(futures[future])
                print(f"{futures[future]} does not compile on its own:\n{output}", file=sys.stderr)
    if failed:
        print(f"check-standalone: {len(failed)} of {len(jobs)} files do not compile on their own", file=sys.stderr)
        return 1
    print(f"check-standalone: each of the {len(jobs)} files that follow another in a batch compiles on its own")
    return 0


if __name__ == "__main__":
    sys.exit(main())
