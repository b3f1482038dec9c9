#!/usr/bin/env python3
"""Keeps every include of Sources/ going down (docs/building.md, "Layout").

Each `#include` of a file under Sources/ (a C or C++ file, or a file of any other name that one includes) is
read as the preprocessor reads it (comments are blanks, a backslash-newline joins lines, '%:' is '#',
`#include_next` and `#import` include too; nothing in a comment or a literal counts) and resolved to the file
it names, as the compiler finds it: a quoted name in the including file's own folder first, then in the
include folders of the file's target and of the targets it links; an angle-bracket name in those folders
only. Whatever the spelling ("OVDomain/X.hpp", "../Live/X.hpp", "X.hpp"), the include is judged by the file
it reaches:

- between targets: a file may include files of its own target and of the targets that its CMake target
  links, directly or through them. The graph is read from the CMakeLists of Sources/ (ov_module's DEPS and
  PRIVATE_DEPS, add_executable, target_link_libraries, target_include_directories), so it cannot drift from
  the build; the test IncludeDirection compares what is read here with what CMake itself configured.
- between the folders of one library (FOLDER_RULES below): the desktop's sections, widgets, model, setlist
  logic and shell, and the server kit's layers.

An include that reaches outside Sources/, names no file there, or names its file through a macro is refused
too, and so is a symbolic link under Sources/: the check cannot follow them. An angle-bracket name that the
include folders do not reach is a system header, unless it names a file of Sources/ (its path ends so): that
one is refused, since only a folder the check does not know (an -I among the compile options) can reach it.
Prints every refused include as "file:line: include: reason" and exits 1 when there is one.

Usage: check-includes.py [--root <checkout>] [--print-graph] [--compare-cmake <dump>]
"""

import argparse
import bisect
import fnmatch
import os
import re
import sys

# The folders of a library and what each may include inside that library. A folder not named here is
# refused until it is given its place. "" is the library's top folder.
DESKTOP_SECTIONS = ("Live", "Setlist", "Editor", "History", "Settings", "Devices")
DESKTOP_BELOW_SECTIONS = ("Widgets", "Model", "SetlistCore")


def _layers(*bottom_up):
    """Folders in one order: each includes itself and the folders below it."""
    return {folder: set(bottom_up[: i + 1]) for i, folder in enumerate(bottom_up)}


FOLDER_RULES = {
    "OrvantaMac": {
        # The model (Qt Core) and the setlist logic (no Qt) include only themselves.
        "Model": {"Model"},
        "SetlistCore": {"SetlistCore"},
        "Widgets": {"Widgets", "Model", "SetlistCore"},
        **{section: {section, *DESKTOP_BELOW_SECTIONS} for section in DESKTOP_SECTIONS},
        # The shell puts the sections together; main.cpp starts the whole.
        "Shell": {"Shell", *DESKTOP_SECTIONS, *DESKTOP_BELOW_SECTIONS},
        "": {"", "Shell", *DESKTOP_SECTIONS, *DESKTOP_BELOW_SECTIONS},
    },
    # The media engine knows nothing of shows; the show engine drives it and sees a connection only through
    # DeviceConnection, which the network implements.
    "OVServerKit": _layers("Media", "Engine", "Network"),
}

SOURCE_SUFFIXES = (".c", ".cc", ".cpp", ".cxx")
HEADER_SUFFIXES = (".h", ".hh", ".hpp", ".hxx", ".inl", ".ipp")
# Files the build generates beside the sources (Qt's moc output); they are not in the source tree.
GENERATED_INCLUDE = re.compile(r"(^|/)(moc_[^/]+\.cpp|[^/]+\.moc|ui_[^/]+\.h)$")


# ---- Reading the includes of a file ----------------------------------------------------------------------


LINE_SPLICE = re.compile(r"\\\r?\n")
# What may stand between two directives, as far as finding them needs: what may hide a '#' (comments,
# literals, raw strings, numbers with digit separators) is read whole, other code a stretch at a time.
TOKEN = re.compile(
    r"""(?P<newline>\n)
    | (?P<comment>/\*.*?(?:\*/|\Z)|//[^\n]*)
    | (?P<hash>\#|%:)
    | (?:u8|u|U|L)?R"(?P<delimiter>[^()\\\s]{0,16})\(.*?(?:\)(?P=delimiter)"|\Z)
    | (?:u8|u|U|L)?"(?:[^"\\\n]|\\.)*"?
    | (?:u8|u|U|L)?'(?:[^'\\\n]|\\.)*'?
    | [0-9](?:[eEpP][+-]|'(?=[A-Za-z0-9_])|[A-Za-z0-9_.])*
    | (?P<stretch>[^\n"'\#%/R0-9]+)
    | .""",
    re.S | re.X,
)
# After the '#': the directive's name and its argument, comments counting as blanks.
INCLUDE_DIRECTIVE = re.compile(
    r"""(?:[ \t\r\f\v]|/\*.*?\*/)*
    (?:include_next|include|import)\b
    (?:[ \t\r\f\v]|/\*.*?\*/)*
    (?:<(?P<angle>[^>\n]*)>|"(?P<quoted>[^"\n]*)"|(?P<other>))""",
    re.S | re.X,
)


def include_directives(text):
    """(line, quote, name) of each include of a C or C++ file, as the preprocessor finds them: lines joined
    at a backslash-newline, a comment counting as a blank (before the '#', around the directive's name),
    the '#' also spelled '%:', `#include_next` and `#import` too, and nothing inside a comment, a string, a
    character literal or a raw string. A directive whose argument is neither <...> nor "..." (a macro)
    comes back with quote None and the rest of its line as name."""
    # Lines joined; `splices` holds where (in the joined text) each removed backslash-newline was, for the
    # line numbers of the original.
    parts = LINE_SPLICE.split(text)
    splices, at = [], 0
    for part in parts[:-1]:
        at += len(part)
        splices.append(at)
    s = "".join(parts)
    found = []
    i, line_start = 0, True
    while i < len(s):
        m = TOKEN.match(s, i)
        i = m.end()
        kind = m.lastgroup
        if kind == "newline":
            line_start = True
        elif kind == "comment":
            pass
        elif kind == "stretch":
            line_start = line_start and m.group(0).isspace()
        elif kind == "hash" and line_start:
            line_start = False
            d = INCLUDE_DIRECTIVE.match(s, i)
            if not d:
                continue
            line = s.count("\n", 0, m.start()) + 1 + bisect.bisect_right(splices, m.start())
            if d.group("angle") is not None:
                found.append((line, "<", d.group("angle")))
                i = d.end()
            elif d.group("quoted") is not None:
                found.append((line, '"', d.group("quoted")))
                i = d.end()
            else:
                end = s.find("\n", i)
                found.append((line, None, s[d.start("other") : len(s) if end < 0 else end].strip()))
                i = d.start("other")
        else:
            line_start = False
    return found


class CheckError(Exception):
    """The CMakeLists say something this check cannot read; it refuses to guess."""


# ---- Reading the CMakeLists ------------------------------------------------------------------------------


VARIABLE = re.compile(r"\$\{([A-Za-z0-9_.+-]+)\}")
BRACKET_OPEN = re.compile(r"\[(=*)\[")
IDENTIFIER = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")


def cmake_commands(text, path):
    """The commands of a CMake file as (name, [(argument, quoted)], line)."""
    commands = []
    i, n = 0, len(text)

    def line_at(at):
        return text.count("\n", 0, at) + 1

    def bracket(at):
        """(content, end) of a bracket argument or comment body "[==[...]==]" at `at`; None when there is none."""
        m = BRACKET_OPEN.match(text, at)
        if not m:
            return None
        close = "]" + m.group(1) + "]"
        end = text.find(close, m.end())
        if end < 0:
            raise CheckError(f"{path}:{line_at(at)}: unterminated bracket")
        return text[m.end() : end], end + len(close)

    def skip_blanks_and_comments(at):
        while at < n:
            if text[at].isspace():
                at += 1
            elif text[at] == "#":
                body = bracket(at + 1)
                if body:
                    at = body[1]
                else:
                    end = text.find("\n", at)
                    at = n if end < 0 else end
            else:
                break
        return at

    while True:
        i = skip_blanks_and_comments(i)
        if i >= n:
            return commands
        m = IDENTIFIER.match(text, i)
        if not m:
            raise CheckError(f"{path}:{line_at(i)}: cannot read '{text[i:i + 20]}'")
        name, start = m.group(0).lower(), i
        i = m.end()
        while i < n and text[i] in " \t":
            i += 1
        if i >= n or text[i] != "(":
            raise CheckError(f"{path}:{line_at(start)}: '{name}' without arguments")
        i += 1
        args, depth = [], 0
        while True:
            i = skip_blanks_and_comments(i)
            if i >= n:
                raise CheckError(f"{path}:{line_at(start)}: '{name}(' is not closed")
            c = text[i]
            if c == "(":
                depth += 1
                i += 1
            elif c == ")":
                i += 1
                if depth == 0:
                    break
                depth -= 1
            elif c == '"':
                j, value = i + 1, []
                while j < n and text[j] != '"':
                    if text[j] == "\\" and j + 1 < n:
                        value.append(text[j + 1] if text[j + 1] in '"\\' else text[j : j + 2])
                        j += 2
                    else:
                        value.append(text[j])
                        j += 1
                args.append(("".join(value), True))
                i = j + 1
            elif bracket(i):
                body, i = bracket(i)
                args.append((body, True))
            else:
                # Unquoted: up to a blank or a parenthesis (variable references and generator expressions
                # hold neither here).
                j = i
                while j < n and not text[j].isspace() and text[j] not in '()"':
                    j += 2 if text[j] == "\\" else 1
                args.append((text[i:j], False))
                i = j
        commands.append((name, args, line_at(start)))


class Unknown(str):
    """A value the check could not work out (set by a command it does not evaluate)."""


class Target:
    def __init__(self, name, folder, where):
        self.name = name
        self.folder = folder  # the CMakeLists folder that declares it
        self.where = where
        self.sources = set()  # absolute paths
        self.deps = []  # as written
        self.include_dirs = []  # absolute paths


class BuildGraph:
    """The targets of Sources/ as their CMakeLists declare them.

    Every command is read whatever the `if()` around it says: the modules do not depend on the build's
    options. Commands inside function() and macro() bodies are not run; foreach() is unrolled. Values that
    only other commands set are unknown, and an unknown value where a target, a source, a dependency or an
    include folder is expected stops the check."""

    def __init__(self, root):
        self.root = os.path.abspath(root)
        self.sources_dir = os.path.join(self.root, "Sources")
        self.binary_dir = os.path.join(self.root, "<binary dir>")
        self.targets = {}
        self.links = []  # (target, items, where)
        self.target_includes = []  # (target, dirs, where)
        self.folder_includes = {}  # folder -> dirs (include_directories)
        self._by_name = None  # file name -> the files of Sources/ of that name, once asked
        if not os.path.isdir(self.sources_dir):
            raise CheckError(f"no folder {self.sources_dir}")
        self._read_tree()
        self._finish()

    # -- evaluation --

    @staticmethod
    def _expand(text, scope):
        """The text with its variable references replaced, innermost first; Unknown when one is not known."""
        while True:
            m = VARIABLE.search(text)
            if not m:
                break
            value = scope.get(m.group(1))
            if value is None or isinstance(value, Unknown):
                return Unknown(text)
            text = text[: m.start()] + value + text[m.end() :]
        if "$ENV{" in text or "$CACHE{" in text:
            return Unknown(text)
        return text

    def _values(self, args, scope):
        """The arguments as CMake passes them: unquoted ones split at ';', empty ones dropped."""
        values = []
        for text, quoted in args:
            value = self._expand(text, scope)
            if quoted or isinstance(value, Unknown):
                values.append(value)
            else:
                values.extend(v for v in value.split(";") if v != "")
        return values

    def _list(self, name, scope, where):
        value = self._expand("${" + name + "}", scope)
        self._need(value, where)
        return [v for v in value.split(";") if v]

    def _read_tree(self):
        folders = sorted(
            (d for d, _, files in os.walk(self.sources_dir) if "CMakeLists.txt" in files),
            key=lambda d: (d.count(os.sep), d),
        )
        scopes = {}
        for folder in folders:
            parent = os.path.dirname(folder)
            while parent not in scopes and parent.startswith(self.sources_dir):
                parent = os.path.dirname(parent)
            scope = dict(scopes.get(parent, {}))
            scope.update(
                {
                    "CMAKE_SOURCE_DIR": self.root,
                    "PROJECT_SOURCE_DIR": self.root,
                    "CMAKE_CURRENT_SOURCE_DIR": folder,
                    "CMAKE_CURRENT_LIST_DIR": folder,
                    "CMAKE_BINARY_DIR": self.binary_dir,
                    "CMAKE_CURRENT_BINARY_DIR": os.path.join(self.binary_dir, os.path.relpath(folder, self.root)),
                }
            )
            # The folder's own file, then the fragments beside it that it includes.
            files = [os.path.join(folder, "CMakeLists.txt")]
            files += sorted(os.path.join(folder, f) for f in os.listdir(folder) if f.endswith(".cmake"))
            for path in files:
                with open(path, encoding="utf-8") as f:
                    commands = cmake_commands(f.read(), path)
                self._run(commands, scope, folder, os.path.relpath(path, self.root))
            scopes[folder] = scope

    def _run(self, commands, scope, folder, path):
        i = 0
        while i < len(commands):
            name, args, line = commands[i]
            where = f"{path}:{line}"
            if name in ("function", "macro"):
                i = self._block_end(commands, i, name, "end" + name, path) + 1
                continue
            if name == "foreach":
                end = self._block_end(commands, i, "foreach", "endforeach", path)
                values = self._values(args, scope)
                for v in values:
                    self._need(v, where)
                var, items = (values[0], values[1:]) if values else ("", [])
                if items[:2] == ["IN", "LISTS"]:
                    items = [v for lst in items[2:] for v in self._list(lst, scope, where)]
                elif items[:2] == ["IN", "ITEMS"]:
                    items = items[2:]
                elif not var or (items and items[0] in ("RANGE", "IN")):
                    raise CheckError(f"{where}: this foreach() is not read by this check")
                for item in items:
                    scope[var] = item
                    self._run(commands[i + 1 : end], scope, folder, path)
                scope.pop(var, None)
                i = end + 1
                continue
            self._command(name, args, scope, folder, where)
            i += 1

    @staticmethod
    def _block_end(commands, start, opening, closing, path):
        depth = 0
        for j in range(start, len(commands)):
            if commands[j][0] == opening:
                depth += 1
            elif commands[j][0] == closing:
                depth -= 1
                if depth == 0:
                    return j
        raise CheckError(f"{path}:{commands[start][2]}: {opening}() without {closing}()")

    def _command(self, name, args, scope, folder, where):
        if name == "set":
            values = self._values(args, scope)
            if not values:
                return
            var, rest = values[0], values[1:]
            if "CACHE" in rest:
                rest = rest[: rest.index("CACHE")]
            if "PARENT_SCOPE" in rest:
                rest = rest[: rest.index("PARENT_SCOPE")]
            scope[var] = Unknown(";".join(rest)) if any(isinstance(v, Unknown) for v in rest) else ";".join(rest)
        elif name == "list":
            values = self._values(args, scope)
            if len(values) < 2:
                return
            op, var = values[0], values[1]
            current = scope.get(var, "")
            items = [v for v in current.split(";") if v]
            if op == "APPEND":
                items += values[2:]
            elif op == "REMOVE_ITEM":
                items = [v for v in items if v not in values[2:]]
            else:
                scope[var] = Unknown(current)
                return
            unknown = isinstance(current, Unknown) or any(isinstance(v, Unknown) for v in values[2:])
            scope[var] = Unknown(";".join(items)) if unknown else ";".join(items)
        elif name == "file":
            values = self._values(args, scope)
            if values and values[0] in ("GLOB", "GLOB_RECURSE"):
                self._glob(values, scope, folder, where)
        elif name == "ov_module":
            values = self._values(args, scope)
            target = self._declare(values[0] if values else "", folder, where)
            section = None
            for v in values[1:]:
                if v in ("SOURCES", "DEPS", "PRIVATE_DEPS"):
                    section = v
                elif v == "UNITY":
                    section = None
                elif section == "SOURCES":
                    self._add_source(target, v, folder, where)
                elif section in ("DEPS", "PRIVATE_DEPS"):
                    self._need(v, where)
                    target.deps.append(v)
            # ov_module gives every module Sources/ as its include folder (cmake/OvHelpers.cmake).
            target.include_dirs.append(self.sources_dir)
        elif name == "add_executable":
            values = self._values(args, scope)
            if len(values) > 1 and values[1] in ("IMPORTED", "ALIAS"):
                return
            target = self._declare(values[0] if values else "", folder, where)
            for v in values[1:]:
                if v not in ("WIN32", "MACOSX_BUNDLE", "EXCLUDE_FROM_ALL"):
                    self._add_source(target, v, folder, where)
        elif name == "target_link_libraries":
            values = self._values(args, scope)
            words = ("PUBLIC", "PRIVATE", "INTERFACE", "LINK_PUBLIC", "LINK_PRIVATE")
            items = [v for v in values[1:] if v not in words]
            self.links.append((values[0] if values else Unknown(""), items, where))
        elif name == "target_include_directories":
            values = self._values(args, scope)
            words = ("SYSTEM", "AFTER", "BEFORE", "PUBLIC", "PRIVATE", "INTERFACE")
            dirs = [self._path(v, folder) for v in values[1:] if v not in words]
            self.target_includes.append((values[0] if values else Unknown(""), dirs, where))
        elif name == "include_directories":
            values = self._values(args, scope)
            for v in values:
                self._need(v, where)
            dirs = [self._path(v, folder) for v in values if v not in ("AFTER", "BEFORE", "SYSTEM")]
            self.folder_includes.setdefault(folder, []).extend(dirs)

    def _glob(self, values, scope, folder, where):
        recurse = values[0] == "GLOB_RECURSE"
        var, patterns = values[1], []
        rest = values[2:]
        for v in rest:
            if v in ("CONFIGURE_DEPENDS",):
                continue
            if v in ("RELATIVE", "LIST_DIRECTORIES", "FOLLOW_SYMLINKS"):
                raise CheckError(f"{where}: file({values[0]} {v}) is not read by this check")
            self._need(v, where)
            patterns.append(self._path(v, folder))
        found = []
        for pattern in patterns:
            base, mask = os.path.split(pattern)
            if any(ch in base for ch in "*?["):
                raise CheckError(f"{where}: a wildcard in a folder name is not read by this check")
            if not os.path.isdir(base):
                continue
            if recurse:
                for d, _, files in os.walk(base):
                    found += [os.path.join(d, f) for f in files if fnmatch.fnmatchcase(f, mask)]
            else:
                found += [os.path.join(base, f) for f in os.listdir(base) if fnmatch.fnmatchcase(f, mask)]
        scope[var] = ";".join(sorted(set(found)))

    def _declare(self, name, folder, where):
        self._need(name, where)
        if not name:
            raise CheckError(f"{where}: a target without a name")
        if name in self.targets:
            raise CheckError(f"{where}: {name} is declared twice (first at {self.targets[name].where})")
        target = Target(name, folder, where)
        self.targets[name] = target
        return target

    def _add_source(self, target, value, folder, where):
        self._need(value, where)
        target.sources.add(self._path(value, folder))

    @staticmethod
    def _need(value, where):
        if isinstance(value, Unknown):
            raise CheckError(f"{where}: cannot work out '{value}' (set by a command this check does not read)")

    @staticmethod
    def _path(value, folder):
        if isinstance(value, Unknown):
            return value  # refused where it is used
        return os.path.normpath(value if os.path.isabs(value) else os.path.join(folder, value))

    def _finish(self):
        for name, items, where in self.links:
            self._need(name, where)
            if name not in self.targets:
                continue  # a copy or a program of the tests: no file of Sources/ is judged by it
            for item in items:
                self._need(item, where)
                if item.startswith("$<"):
                    raise CheckError(f"{where}: a generator expression among {name}'s libraries is not read here")
                self.targets[name].deps.append(item)
        for name, dirs, where in self.target_includes:
            self._need(name, where)
            if name not in self.targets:
                continue
            for d in dirs:
                self._need(d, where)
            self.targets[name].include_dirs.extend(dirs)
        for target in self.targets.values():
            for folder, dirs in self.folder_includes.items():
                if target.folder == folder or target.folder.startswith(folder + os.sep):
                    target.include_dirs.extend(dirs)
        # Who holds each file: a source file the target that lists it, anything else the one target whose
        # sources are in its folder (or in the nearest folder above it that has any).
        self.file_owner = {}
        folder_owners = {}
        for target in self.targets.values():
            for source in target.sources:
                if not self.inside(source, self.sources_dir):
                    continue
                other = self.file_owner.get(source, target.name)
                if other != target.name:
                    raise CheckError(f"{self.rel(source)} is a source of both {other} and {target.name}")
                self.file_owner[source] = target.name
                folder_owners.setdefault(os.path.dirname(source), set()).add(target.name)
        self.folder_owners = folder_owners
        self.closure = {name: self._closure(name) for name in self.targets}

    def _closure(self, name):
        seen, todo = set(), [name]
        while todo:
            for dep in self.targets[todo.pop()].deps:
                if dep in self.targets and dep not in seen:
                    seen.add(dep)
                    todo.append(dep)
        if name in seen:
            raise CheckError(f"{name} depends on itself through its libraries")
        return seen

    def owner(self, path):
        """The target that holds a file of Sources/, or why there is none."""
        if path in self.file_owner:
            return self.file_owner[path], None
        folder = os.path.dirname(path)
        while self.inside(folder, self.sources_dir):
            owners = self.folder_owners.get(folder)
            if owners and len(owners) == 1:
                return next(iter(owners)), None
            if owners:
                return None, f"its folder holds sources of {', '.join(sorted(owners))}"
            folder = os.path.dirname(folder)
        return None, "no target of the CMakeLists holds its folder"

    def deps_of(self, name):
        return sorted(d for d in self.targets[name].deps if d in self.targets)

    def search_dirs(self, name):
        dirs = []
        for t in [name, *sorted(self.closure[name])]:
            for d in self.targets[t].include_dirs:
                if d not in dirs and self.inside(d, self.root):
                    dirs.append(d)
        return dirs

    def named_source_file(self, spelled):
        """A file of Sources/ whose path ends in `spelled` (its part after any '..'); None when there is none."""
        if self._by_name is None:
            self._by_name = {}
            for d, _, files in os.walk(self.sources_dir):
                for f in files:
                    self._by_name.setdefault(f, []).append(os.path.join(d, f))
        tail = os.path.normpath(spelled).split(os.sep)
        while ".." in tail:
            tail = tail[tail.index("..") + 1 :]
        if not tail or not tail[-1]:
            return None
        for path in sorted(self._by_name.get(tail[-1], [])):
            if path.endswith(os.sep + os.path.join(*tail)):
                return path
        return None

    @staticmethod
    def inside(path, folder):
        return path == folder or path.startswith(folder + os.sep)

    def rel(self, path):
        if self.inside(path, self.root):
            return path[len(self.root) + 1 :]
        return os.path.relpath(path, self.root)


# ---- Judging the includes --------------------------------------------------------------------------------


def folder_place(graph, path):
    """(library folder, folder inside it) of a file under Sources/."""
    parts = path[len(graph.sources_dir) + 1 :].split(os.sep)
    return parts[0], (parts[1] if len(parts) > 2 else "")


def describe(folders):
    return ", ".join(f"{f}/" if f else "its top folder" for f in sorted(folders))


def judge(graph, path, included, target_of_file):
    """Why an include from `path` of the file `included` is refused; empty when it is not."""
    reasons = []
    if not graph.inside(included, graph.sources_dir):
        return [f"it reaches outside Sources/ ({graph.rel(included)})"]
    owner, why = graph.owner(included)
    if owner is None:
        reasons.append(f"{graph.rel(included)} belongs to no library: {why}")
    elif owner != target_of_file and owner not in graph.closure[target_of_file]:
        links = ", ".join(graph.deps_of(target_of_file)) or "nothing of Sources/"
        reasons.append(f"{target_of_file} includes {owner}, which its CMake target does not link (it links: {links})")
    library, folder = folder_place(graph, path)
    other_library, other_folder = folder_place(graph, included)
    rules = FOLDER_RULES.get(library)
    if rules is not None and library == other_library:
        if folder not in rules:
            reasons.append(f"{library}/{folder}/ has no place in the folder order (scripts/check-includes.py)")
        elif other_folder not in rules[folder]:
            reasons.append(f"{library}/{folder or '.'}/ may include only {describe(rules[folder])}")
    return reasons


def resolve(spelled, candidates):
    for c in candidates:
        path = os.path.join(c, spelled)
        if os.path.isfile(path):
            return os.path.normpath(path)
    return None


def check(graph):
    refusals = []
    # The C and C++ files of Sources/, then any other file one of them includes (a ".inc", say): what that
    # includes counts as much.
    todo = []
    for d, subdirs, files in os.walk(graph.sources_dir):
        subdirs.sort()
        for name in sorted(subdirs + files):
            path = os.path.join(d, name)
            if os.path.islink(path):
                # An include through it would be judged by the link's place, not by the file the compiler reads.
                refusals.append(f"{graph.rel(path)}: a symbolic link, which the check does not follow")
            elif name in files and name.endswith(SOURCE_SUFFIXES + HEADER_SUFFIXES):
                todo.append(path)
    seen = set(todo)
    for path in todo:  # grows while it is read
        d = os.path.dirname(path)
        owner, why = graph.owner(path)
        if owner is None:
            refusals.append(f"{graph.rel(path)}: belongs to no library: {why}")
            continue
        search = graph.search_dirs(owner)
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        lines = text.splitlines()
        for number, quote, spelled in include_directives(text):
            found = None
            if quote is None:
                reasons = ["an include through a macro: the check cannot follow it, name the file"]
            else:
                found = resolve(spelled, ([d] if quote == '"' else []) + search)
                if found is not None:
                    reasons = judge(graph, path, found, owner)
                elif quote == '"' and not GENERATED_INCLUDE.search(spelled):
                    reasons = ["names no file of Sources/ (nor one its target can reach)"]
                elif quote == "<" and graph.named_source_file(spelled):
                    # The compiler finds it only through a folder the check does not know (an -I option, say).
                    named = graph.rel(graph.named_source_file(spelled))
                    reasons = [f"names {named}, which the include folders of its target do not reach"]
                else:
                    # Not ours: a system header, or one the build generates.
                    reasons = []
            line = lines[number - 1].strip() if number <= len(lines) else ""
            refusals += [f"{graph.rel(path)}:{number}: {line}: {reason}" for reason in reasons]
            if found is not None and found not in seen and graph.inside(found, graph.sources_dir):
                seen.add(found)
                todo.append(found)
    return refusals


# ---- Comparing with CMake's own view ---------------------------------------------------------------------


def compare_with_cmake(graph, dump_path):
    """Differences between the targets read here and those CMake configured (Tests/Scripts/CMakeLists.txt
    writes them: one 'target <name> <type>' line per module and program of Sources/, followed by its
    'dir', 'source', 'link' and 'include' lines)."""
    configured, current = {}, None
    with open(dump_path, encoding="utf-8") as f:
        for raw in f:
            key, _, value = raw.rstrip("\n").partition(" ")
            if key == "target":
                name = value.partition(" ")[0]
                current = configured[name] = {"dir": "", "sources": set(), "links": [], "includes": []}
            elif current is not None and key == "dir":
                current["dir"] = value
            elif current is not None and key == "source":
                current["sources"].add(value)
            elif current is not None and key == "link":
                current["links"].append(value)
            elif current is not None and key == "include":
                current["includes"].append(value)
    differences = []
    if set(configured) != set(graph.targets):
        differences.append(
            f"targets: CMake has {sorted(set(configured) - set(graph.targets))} that the check does not read, "
            f"the check reads {sorted(set(graph.targets) - set(configured))} that CMake does not have"
        )
    for name in sorted(set(configured) & set(graph.targets)):
        seen = configured[name]
        sources = set()
        for s in seen["sources"]:
            p = os.path.normpath(s if os.path.isabs(s) else os.path.join(seen["dir"], s))
            if graph.inside(p, graph.sources_dir):
                sources.add(p)
        read = {p for p in graph.targets[name].sources if graph.inside(p, graph.sources_dir)}
        if sources != read:
            differences.append(
                f"{name}: sources in CMake only {sorted(map(graph.rel, sources - read))}, "
                f"read by the check only {sorted(map(graph.rel, read - sources))}"
            )
        links = sorted({l for l in seen["links"] if l in graph.targets})
        if links != graph.deps_of(name):
            differences.append(f"{name}: CMake links {links}, the check reads {graph.deps_of(name)}")
        includes = sorted({d for d in map(os.path.normpath, seen["includes"]) if graph.inside(d, graph.root)})
        read_includes = sorted({d for d in graph.targets[name].include_dirs if graph.inside(d, graph.root)})
        if includes != read_includes:
            differences.append(
                f"{name}: include folders in CMake {list(map(graph.rel, includes))}, "
                f"read by the check {list(map(graph.rel, read_includes))}"
            )
    return differences


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--root", default=os.path.dirname(here), help="the checkout (default: this script's)")
    parser.add_argument("--print-graph", action="store_true", help="print the targets and what each links")
    parser.add_argument("--compare-cmake", metavar="DUMP", help="compare the targets read with CMake's")
    args = parser.parse_args()
    try:
        graph = BuildGraph(args.root)
        if args.print_graph:
            for name in sorted(graph.targets, key=lambda t: (len(graph.closure[t]), t)):
                print(f"{name}: {' '.join(graph.deps_of(name)) or '-'}")
            return 0
        if args.compare_cmake:
            differences = compare_with_cmake(graph, args.compare_cmake)
            for d in differences:
                print(d)
            if differences:
                print("check-includes: the CMakeLists are read otherwise than CMake reads them", file=sys.stderr)
                return 1
            print(f"check-includes: {len(graph.targets)} targets read as CMake configured them")
            return 0
        refusals = check(graph)
    except CheckError as e:
        print(f"check-includes: {e}", file=sys.stderr)
        return 2
    for r in refusals:
        print(r)
    if refusals:
        print(
            f"check-includes: {len(refusals)} include(s) go up or sideways; move what both sides use down "
            "(docs/building.md, \"Layout\")",
            file=sys.stderr,
        )
        return 1
    print("check-includes: every include of Sources/ goes down")
    return 0


if __name__ == "__main__":
    sys.exit(main())
