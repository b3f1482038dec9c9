#!/usr/bin/env python3
"""Keeps every include of Sources/ going down (docs/building.md, "Layout").

Each `#include` of a file under Sources/ (a C or C++ file, or a file of any other name that one includes) is
read as the preprocessor reads it (a UTF-8 byte-order mark skipped, CR, CR LF and LF ending lines, comments as
blanks, a backslash before blanks and a line end joining lines, '%:' as '#', `#include_next` and `#import`
including too; nothing in a comment or a literal counts) and resolved to the file it names, as the compiler
finds it: a quoted name in the including file's own folder first, then in the include folders of the file's
target and of the targets it links; an angle-bracket name in those folders only. Whatever the spelling
("OVDomain/X.hpp", "../Live/X.hpp", "X.hpp"), the include is judged by the file it reaches:

- between targets: a file may include files of its own target and of the targets that its CMake target
  links, directly or through them. The links are read from the CMakeLists of Sources/ (ov_module's DEPS and
  PRIVATE_DEPS, add_executable, target_link_libraries, target_include_directories), so they cannot drift from
  the build; the test IncludeDirection compares what is read here with what CMake itself configured. Each
  link must go down LIBRARY_ORDER below: a link up or sideways is refused, and so is a target without a
  place in it.
- between the folders of one library (FOLDER_RULES below): the desktop's sections, widgets, model, setlist
  logic and shell, and the server kit's layers.

An include that reaches outside Sources/, names no file there, or names its file through a macro is refused
too, and so is a symbolic link under Sources/ and a file the compiler would read otherwise than the check (not
UTF-8, a NUL byte, a trigraph for '#' or '\\'): the check cannot follow them. An angle-bracket name that the
include folders do not reach is a system header, unless it names a file of Sources/ (its path ends so) or is
a path ('..', or from '/'): that one is refused. A moc or uic output (moc_X.cpp, X.moc, ui_X.h) counts only
where the target runs moc or uic on a file beside the including one, and a form's headers are read from its
.ui file.

What the CMakeLists of Sources/ give a target besides its #include lines is read or refused: a precompiled
header is read as an include of each file of its target; an include folder outside Sources/ (in the checkout
or the build tree), a compile option that gives an include folder or a header (-I, -isystem, -iquote,
-include, ...), whether given to a target, a folder, a file or in CMAKE_<LANG>_FLAGS, include folders, sources,
libraries or precompiled headers given as properties, a source outside Sources/ that no command of Sources/
generates, a header the build generates (configure_file, add_custom_command, file(GENERATE)), a file written
under Sources/, and code the check cannot see (cmake_language(), code around a unity batch's files) are
refused (the REFUSED_* tables below). The functions and macros that the CMakeLists of Sources/ define are run
where they are called, and the files they include() are read; the helpers of cmake/ are not read here (the
test IncludeDirection checks what CMake made of them, with --compare-cmake). Whatever the check cannot work
out stops it, naming the line (exit status 2).

Prints every refusal as "file:line: what: reason" and exits 1 when there is one.

Usage: check-includes.py [--root <checkout>] [--print-graph] [--compare-cmake <dump>]
       check-includes.py --print-files <folder>...
"""

import argparse
import bisect
import fnmatch
import os
import re
import sys
import xml.etree.ElementTree as ElementTree

# The libraries and programs of Sources/ (their CMake targets) bottom up, one level a line. A target links
# only targets of the levels below its own: a link up or sideways is refused, and so is a target that has no
# place here until it is given one. This is the one statement of the order; the CMakeLists say which of the
# targets below it a target links.
LIBRARY_ORDER = (
    # CatalogGen writes OVLocale's tables at build time: a program of the bottom level, it links nothing.
    ("OVFoundation", "AudioDSP", "OVLocale", "OVDesign", "CatalogGen"),
    ("OVProtocol", "OVTranscribe", "OVAudioCore"),
    ("OVDomain",),
    ("OVPersistence", "OrvantaSetlistCore"),
    # The client kit and the server kit know nothing of each other.
    ("OVServerKit", "OVClientKit"),
    ("OrvantaApp",),
    ("OrvantaShell",),
    ("orvanta",),
)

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

# The C and C++ files by their names: the files the check reads, and those `make format` and `make
# format-check` keep (--print-files lists them).
SOURCE_SUFFIXES = (".c", ".cc", ".cpp", ".cxx")
HEADER_SUFFIXES = (".h", ".hh", ".hpp", ".hxx", ".inl", ".ipp")
CODE_SUFFIXES = SOURCE_SUFFIXES + HEADER_SUFFIXES
# What else a target may list among its sources: files that no compiler reads (Qt's forms and resource lists).
NOT_COMPILED_SUFFIXES = (".ui", ".qrc", ".ts", ".json", ".txt", ".md", ".in")
# Files Qt's moc and uic write beside the build; they count only where the target runs moc or uic on a file
# beside the including one (see generated_include).
GENERATED_INCLUDE = re.compile(r"(^|/)(moc_[^/]+\.cpp|[^/]+\.moc|ui_[^/]+\.h)$")


# ---- Reading a file as the compiler reads it -------------------------------------------------------------


class Unreadable(Exception):
    """A file the compiler would read otherwise than this check."""

    def __init__(self, line, reason):
        super().__init__(reason)
        self.line = line
        self.reason = reason


# '??=' is '#' and '??/' a backslash to a compiler that reads trigraphs (-trigraphs, or C in an ISO mode).
TRIGRAPH = re.compile(r"\?\?[=/]")


def read_code(path):
    """The text of a C or C++ file as the compiler reads it: a UTF-8 byte-order mark at its start skipped, CR
    LF and a lone CR ending lines as LF does. Raises Unreadable for what the compiler would read otherwise
    than this check: bytes that are not UTF-8, a NUL byte (a blank to GCC), a trigraph for '#' or '\\'."""
    with open(path, "rb") as f:
        data = f.read()
    if data.startswith(b"\xef\xbb\xbf"):
        data = data[3:]
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as e:
        line = data[: e.start].replace(b"\r\n", b"\n").replace(b"\r", b"\n").count(b"\n") + 1
        raise Unreadable(line, f"not UTF-8 (byte 0x{data[e.start]:02x}): the check reads every file as UTF-8") from None
    text = text.replace("\r\n", "\n").replace("\r", "\n")
    at = text.find("\0")
    if at >= 0:
        raise Unreadable(text.count("\n", 0, at) + 1, "a NUL byte, which the compiler reads as a blank")
    m = TRIGRAPH.search(text)
    if m:
        raise Unreadable(
            text.count("\n", 0, m.start()) + 1,
            f"the trigraph '{m.group(0)}', which a compiler reading trigraphs takes for "
            + ("'#'" if m.group(0) == "??=" else "a backslash"),
        )
    return text


# A backslash, blanks and a line end join two lines (GCC and Clang let blanks stand between them).
LINE_SPLICE = re.compile(r"\\[ \t\f\v]*\n")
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
# The blanks of a line to the preprocessor (Python's own idea of a blank is wider).
BLANKS = " \t\f\v"


def include_directives(text):
    """(line, quote, name) of each include of a C or C++ file (as read_code gives it), as the preprocessor
    finds them: lines joined at a backslash-newline, a comment counting as a blank (before the '#', around
    the directive's name), the '#' also spelled '%:', `#include_next` and `#import` too, and nothing inside a
    comment, a string, a character literal or a raw string. A directive whose argument is neither <...> nor
    "..." (a macro) comes back with quote None and the rest of its line as name."""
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
            line_start = line_start and not m.group(0).strip(BLANKS)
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


def read_cmake(path):
    """The commands of a CMake file; like CMake, a UTF-8 byte-order mark at its start is skipped, and only LF
    ends a line (a lone CR is a blank, so a comment does not end there)."""
    try:
        with open(path, encoding="utf-8-sig", newline="") as f:
            text = f.read()
    except UnicodeDecodeError:
        raise CheckError(f"{path}: not UTF-8") from None
    return cmake_commands(text, path)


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


# A value that stands for something the build already has: CMAKE_<LANG>_FLAGS given from outside Sources/, or
# a property read back from a target (get_target_property). Passed on as compile options it adds nothing; as
# a path, a target or a library it is not known.
OUTSIDE = "\0"


def outside(what):
    return f"{OUTSIDE}{what.replace(' ', '_')}{OUTSIDE}"


OUTSIDE_VALUE = re.compile(f"{OUTSIDE}[^{OUTSIDE}]*{OUTSIDE}")


# ---- What CMake gives a target besides its #include lines -----------------------------------------------


# A compile option that gives an include folder or a header, or changes how the compiler reads the files:
# wherever it stands in an option (after a blank, a list separator, or inside a generator expression).
COMPILE_OPTION = re.compile(
    r"""(?:^|(?<=[\s;,:<>"'=]))(?P<option>
      --?include(?![-\w])|--?imacros
    | --include-[\w-]+|-I|-i\w+|--sysroot|-nostdinc\+*
    | -Wp,|-Xpreprocessor|-Xclang|--?specs|@(?=\S)
    | -finput-charset|-trigraphs|-traditional(?:-cpp)?|-fpreprocessed|-fdirectives-only
    )""",
    re.X,
)


def option_refusal(text):
    """Why a compile option (or a string of them) is refused; None when it is not."""
    m = COMPILE_OPTION.search(text)
    if not m:
        return None
    option = m.group("option")
    if option.lstrip("-") in ("include", "imacros"):
        return f"'{option}' makes every file read a header without an #include line"
    if option.startswith(("-f", "-t")):
        return f"'{option}' makes the compiler read the files otherwise than the check"
    if option.startswith(("-I", "-i", "--include-", "--sysroot", "-nostdinc")):
        return f"'{option}' gives include folders, which only target_include_directories may give"
    return f"'{option}' passes options that the check cannot see (to the preprocessor, or from a file)"


FLAGS_VARIABLE = re.compile(r"CMAKE_[A-Z]+_FLAGS(?:_[A-Z0-9_]+)?")
# Variables that give every compile of a folder include folders or headers, or wrap the compiler.
REFUSED_VARIABLES = (
    (
        re.compile(r"CMAKE_INCLUDE_CURRENT_DIR(?:_IN_INTERFACE)?"),
        "gives the folder's targets its source and build folders as include folders; give a folder with "
        "target_include_directories",
    ),
    (
        re.compile(r"CMAKE_[A-Z]+_STANDARD_INCLUDE_DIRECTORIES"),
        "gives every compile include folders; give a folder with target_include_directories",
    ),
    (
        re.compile(r"CMAKE_[A-Z]+_(?:COMPILER|COMPILER_LAUNCHER|COMPILE_OBJECT)"),
        "wraps or replaces the compiler, which can then be given any option",
    ),
    (
        re.compile(r"CMAKE_AUTO(?:MOC_MOC_OPTIONS|UIC_OPTIONS|UIC_SEARCH_PATHS)"),
        "gives Qt's moc or uic options or forms, which can add includes to the files they write",
    ),
)
OPTION_PROPERTIES = ("COMPILE_OPTIONS", "INTERFACE_COMPILE_OPTIONS", "COMPILE_FLAGS")
# Properties the check does not read, whichever target, file or folder they are set on.
REFUSED_PROPERTIES = (
    (
        re.compile(r"(?:INTERFACE_)?(?:SYSTEM_)?INCLUDE_DIRECTORIES"),
        "include folders given as a property; give them with target_include_directories",
    ),
    (re.compile(r"(?:INTERFACE_)?SOURCES"), "sources given as a property; give them with ov_module or target_sources"),
    (
        re.compile(r"(?:INTERFACE_)?LINK_LIBRARIES(?:_DIRECT(?:_EXCLUDE)?)?"),
        "libraries given as a property; link them with ov_module or target_link_libraries",
    ),
    (
        re.compile(r"(?:INTERFACE_)?PRECOMPILE_HEADERS(?:_REUSE_FROM)?"),
        "precompiled headers given as a property; give them with target_precompile_headers",
    ),
    (
        re.compile(r"[A-Z]+_COMPILER_LAUNCHER|RULE_LAUNCH_COMPILE"),
        "wraps the compiler, which can then be given any option",
    ),
    (
        re.compile(r"AUTOMOC_MOC_OPTIONS|AUTOUIC_OPTIONS|AUTOUIC_SEARCH_PATHS"),
        "gives Qt's moc or uic options or forms, which can add includes to the files they write",
    ),
    (re.compile(r"LANGUAGE"), "compiles a file as a language other than its name says"),
    (
        re.compile(r"UNITY_BUILD_CODE_(?:BEFORE|AFTER)_INCLUDE"),
        "code that the unity build puts around each file, which the check does not read",
    ),
)
# Commands that run code the check cannot see, or give what it reads in a way it does not read.
REFUSED_COMMANDS = {
    "cmake_language": "runs CMake code given as text, which the check does not read",
    "variable_watch": "runs a command whenever a variable is read, which the check does not follow",
    "link_libraries": "links every target of the folder; link them with ov_module or target_link_libraries",
    "subdirs": "adds folders the old way; use add_subdirectory",
}
# Commands that set no variable; any other command the check does not evaluate may change those it names.
READ_ONLY_COMMANDS = set(
    """if elseif else endif while endwhile break continue return message cmake_minimum_required cmake_policy
    include_guard add_library add_custom_target add_dependencies add_test set_tests_properties install source_group
    enable_testing mark_as_advanced add_compile_definitions target_compile_definitions target_compile_features
    target_link_options add_link_options target_link_directories link_directories""".split()
)
TRUE_WORDS = ("1", "ON", "YES", "TRUE", "Y")
FALSE_WORDS = ("", "0", "OFF", "NO", "FALSE", "N", "IGNORE", "NOTFOUND")


class Target:
    def __init__(self, name, folder, where):
        self.name = name
        self.folder = folder  # the CMakeLists folder that declares it
        self.where = where
        self.raw_sources = []  # (absolute path, where) as listed
        self.sources = set()  # absolute paths under Sources/
        self.generated_sources = set()  # absolute paths in the build tree
        self.deps = []  # as written
        self.dep_where = {}  # dep -> where its link is written
        self.include_dirs = []  # absolute paths
        self.pch = []  # (kind, entry, where): kind '<' or '"' with a name, or 'file' with a path
        self.automoc = False
        self.autouic = False


class Frame:
    """Where commands run: their variables, the folder and file, and, inside a function, the caller's."""

    def __init__(self, scope, folder, path, parent=None, called_at="", depth=0):
        self.scope = scope
        self.folder = folder
        self.path = path
        self.parent = parent  # the caller's variables, for set(... PARENT_SCOPE)
        self.called_at = called_at
        self.depth = depth


class BuildGraph:
    """The targets of Sources/ as their CMakeLists declare them.

    Every command is read whatever the `if()` around it says: the modules do not depend on the build's
    options. The functions and macros that the CMakeLists of Sources/ define are run where they are called;
    foreach() is unrolled; include() reads a file of Sources/. Values that only commands the check does not
    evaluate set are unknown, and an unknown value where a target, a source, a dependency, an include folder
    or a compile option is expected stops the check. What the CMakeLists give a target besides its #include
    lines is collected in `refusals` unless the check reads it (see the module's text)."""

    def __init__(self, root):
        self.root = os.path.abspath(root)
        self.sources_dir = os.path.join(self.root, "Sources")
        self.binary_dir = os.path.join(self.root, "<binary dir>")
        self.helpers_dir = os.path.join(self.root, "cmake")
        self.targets = {}
        self.links = []  # (target, items, where)
        self.include_folders = []  # (target or None for a whole folder, folder, dirs, where)
        self.added_sources = []  # (target, paths, where)
        self.precompiled = []  # (target, entries, where)
        self.reused_pch = []  # (target, other, where)
        self.generated = {}  # path -> (what, where): files the CMakeLists of Sources/ generate
        self.wrapped_forms = {}  # CMakeLists folder -> .ui files qt_wrap_ui reads there
        self.refusals = []
        self.functions = {}  # name -> (kind, parameters, body, path, line)
        self.guarded = set()  # files with include_guard(), read once
        self._parsed = {}
        self._by_name = None  # file name -> the files of Sources/ of that name, once asked
        self.level = {}
        for i, level in enumerate(LIBRARY_ORDER):
            for name in level:
                if name in self.level:
                    raise CheckError(f"{name} is twice in LIBRARY_ORDER")
                self.level[name] = i
        if not os.path.isdir(self.sources_dir):
            raise CheckError(f"no folder {self.sources_dir}")
        self._define_functions()
        self._read_tree()
        self._finish()

    # -- evaluation --

    @staticmethod
    def _expand(text, scope):
        """The text with its variable references replaced, innermost first; Unknown when one is not known.
        The build's flags (CMAKE_<LANG>_FLAGS...), unless Sources/ sets them, stand for what they hold."""
        while True:
            m = VARIABLE.search(text)
            if not m:
                break
            value = scope.get(m.group(1))
            if value is None and FLAGS_VARIABLE.fullmatch(m.group(1)):
                value = outside("the build's flags")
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

    def _cmake_files(self):
        for d, subdirs, files in os.walk(self.sources_dir):
            subdirs.sort()
            for f in sorted(files):
                if f == "CMakeLists.txt" or f.endswith(".cmake"):
                    yield os.path.join(d, f)

    def _commands(self, path):
        if path not in self._parsed:
            self._parsed[path] = read_cmake(path)
        return self._parsed[path]

    def _define_functions(self):
        """The functions and macros of every CMake file of Sources/, to run where they are called."""

        def define(commands, path):
            i = 0
            while i < len(commands):
                name, args, line = commands[i]
                if name in ("function", "macro"):
                    end = self._block_end(commands, i, name, "end" + name, path)
                    where = f"{os.path.relpath(path, self.root)}:{line}"
                    words = [text for text, _ in args]
                    if not words or "${" in words[0]:
                        raise CheckError(f"{where}: a {name}() whose name this check cannot read")
                    called = words[0].lower()
                    # The commands the check reads itself, and those it refuses, keep their meaning.
                    modelled = {"function", "macro", "foreach", "add_library", *REFUSED_COMMANDS}
                    if hasattr(self, "_cmd_" + called) or called in modelled:
                        raise CheckError(f"{where}: {name} {called}() takes the name of a command the check reads")
                    if called in self.functions:
                        raise CheckError(f"{where}: {called}() is defined twice (first at {self.functions[called][4]})")
                    self.functions[called] = (name, words[1:], commands[i + 1 : end], path, where)
                    define(commands[i + 1 : end], path)
                    i = end
                i += 1

        for path in self._cmake_files():
            define(self._commands(path), path)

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
            path = os.path.join(folder, "CMakeLists.txt")
            scope.update(
                {
                    "CMAKE_SOURCE_DIR": self.root,
                    "PROJECT_SOURCE_DIR": self.root,
                    "CMAKE_CURRENT_SOURCE_DIR": folder,
                    "CMAKE_CURRENT_LIST_DIR": folder,
                    "CMAKE_CURRENT_LIST_FILE": path,
                    "CMAKE_BINARY_DIR": self.binary_dir,
                    "PROJECT_BINARY_DIR": self.binary_dir,
                    "CMAKE_CURRENT_BINARY_DIR": self._binary_of(folder),
                }
            )
            self._read_file(path, Frame(scope, folder, os.path.relpath(path, self.root)))
            scopes[folder] = scope

    def _binary_of(self, folder):
        return os.path.join(self.binary_dir, os.path.relpath(folder, self.root))

    def _read_file(self, path, frame):
        self._run(self._commands(path), frame)

    def _run(self, commands, frame):
        i = 0
        while i < len(commands):
            name, args, line = commands[i]
            where = f"{frame.path}:{line}{frame.called_at}"
            if name in ("function", "macro"):
                i = self._block_end(commands, i, name, "end" + name, frame.path) + 1
                continue
            if name == "foreach":
                end = self._block_end(commands, i, "foreach", "endforeach", frame.path)
                values = self._values(args, frame.scope)
                for v in values:
                    self._need(v, where)
                var, items = (values[0], values[1:]) if values else ("", [])
                if items[:2] == ["IN", "LISTS"]:
                    items = [v for lst in items[2:] for v in self._list(lst, frame.scope, where)]
                elif items[:2] == ["IN", "ITEMS"]:
                    items = items[2:]
                elif not var or (items and items[0] in ("RANGE", "IN")):
                    raise CheckError(f"{where}: this foreach() is not read by this check")
                for item in items:
                    frame.scope[var] = item
                    self._run(commands[i + 1 : end], frame)
                frame.scope.pop(var, None)
                i = end + 1
                continue
            self._command(name, args, frame, where)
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

    def _refuse(self, where, what, reason):
        self.refusals.append(f"{where}: {what}: {reason}")

    def _command(self, name, args, frame, where):
        handler = getattr(self, "_cmd_" + name, None)
        if name in REFUSED_COMMANDS:
            self._refuse(where, f"{name}()", REFUSED_COMMANDS[name])
        elif handler is not None:
            handler(self._values(args, frame.scope), frame, where, args)
        elif name in self.functions:
            self._call(name, args, frame, where)
        elif name not in READ_ONLY_COMMANDS:
            self._may_set(name, args, frame, where)

    def _may_set(self, name, args, frame, where):
        """A command the check does not evaluate may set any variable it names: those it knows become
        unknown, and one that gives the compiler options or include folders stops the check."""
        for text, quoted in args:
            if quoted:
                continue
            if "${" in text:
                text = self._expand(text, frame.scope)  # a variable's name held in a variable
                if isinstance(text, Unknown):
                    continue
            if FLAGS_VARIABLE.fullmatch(text) or any(rule.fullmatch(text) for rule, _ in REFUSED_VARIABLES):
                raise CheckError(f"{where}: {name}() may change {text}, which this check does not read there")
            if text in frame.scope:
                frame.scope[text] = Unknown(frame.scope[text])

    def _call(self, name, args, frame, where):
        kind, parameters, body, path, defined = self.functions[name]
        if frame.depth > 40:
            raise CheckError(f"{where}: {name}() calls itself too deeply for this check")
        values = self._values(args, frame.scope)
        bound = {"ARGC": str(len(values)), "ARGV": ";".join(values), "ARGN": ";".join(values[len(parameters) :])}
        bound.update({f"ARGV{i}": v for i, v in enumerate(values)})
        bound.update({p: (values[i] if i < len(values) else "") for i, p in enumerate(parameters)})
        if any(isinstance(v, Unknown) for v in values):
            for key in ("ARGV", "ARGN"):
                bound[key] = Unknown(bound[key])
        called_at = f": in {name}(), called at {where}"
        relpath = os.path.relpath(path, self.root)
        if kind == "function":
            scope = dict(frame.scope)
            scope.update(bound)
            scope["CMAKE_CURRENT_FUNCTION"] = name
            scope["CMAKE_CURRENT_FUNCTION_LIST_DIR"] = os.path.dirname(path)
            self._run(body, Frame(scope, frame.folder, relpath, frame.scope, called_at, frame.depth + 1))
            return
        # A macro runs in its caller's variables, its arguments standing in for their names.
        kept = {key: frame.scope.get(key) for key in bound}
        frame.scope.update(bound)
        self._run(body, Frame(frame.scope, frame.folder, relpath, frame.parent, called_at, frame.depth + 1))
        for key, value in kept.items():
            if value is None:
                frame.scope.pop(key, None)
            else:
                frame.scope[key] = value

    # -- variables --

    def _set_variable(self, var, value, frame, where, parent=False):
        self._need(var, where)
        if FLAGS_VARIABLE.fullmatch(var) and value is not None:
            self._judge_options([value], where, f"set({var})", split=True)
        for rule, reason in REFUSED_VARIABLES:
            if rule.fullmatch(var) and value is not None and value.upper() not in FALSE_WORDS:
                self._refuse(where, f"set({var})", reason)
        scope = frame.parent if parent else frame.scope
        if scope is None:
            return  # PARENT_SCOPE of a folder: the folder above is read before this one
        # An unset variable is empty; one the check never saw set stays unknown.
        scope[var] = "" if value is None else value

    def _cmd_set(self, values, frame, where, args):
        if not values:
            return
        var, rest = values[0], values[1:]
        if "CACHE" in rest:
            rest = rest[: rest.index("CACHE")]
        parent = "PARENT_SCOPE" in rest
        if parent:
            rest = rest[: rest.index("PARENT_SCOPE")]
        value = None
        if rest:
            value = ";".join(rest)
            if any(isinstance(v, Unknown) for v in rest):
                value = Unknown(value)
        self._set_variable(var, value, frame, where, parent)

    def _cmd_unset(self, values, frame, where, args):
        if values:
            self._set_variable(values[0], None, frame, where, "PARENT_SCOPE" in values[1:])

    def _cmd_list(self, values, frame, where, args):
        if len(values) < 2:
            return
        op, var = values[0], values[1]
        # A variable the check never saw set may be one that a command it does not evaluate set.
        current = frame.scope.get(var, Unknown(""))
        items = [v for v in current.split(";") if v]
        new = values[2:]
        if op == "APPEND":
            items += new
        elif op == "PREPEND":
            items = new + items
        elif op == "REMOVE_ITEM":
            items = [v for v in items if v not in new]
        elif op == "REMOVE_DUPLICATES":
            items = list(dict.fromkeys(items))
        elif op in ("SORT", "REVERSE"):
            pass
        elif op == "FILTER" and len(new) == 3 and new[1] == "REGEX" and new[0] in ("INCLUDE", "EXCLUDE"):
            self._need(new[2], where)
            try:
                rule = re.compile(new[2])
            except re.error:
                raise CheckError(f"{where}: cannot read the expression '{new[2]}'") from None
            # What stands for a property read back keeps standing: a filter takes options away, adds none.
            items = [v for v in items if OUTSIDE in v or bool(rule.search(v)) == (new[0] == "INCLUDE")]
        else:
            self._may_set("list", args, frame, where)
            return
        unknown = isinstance(current, Unknown) or any(isinstance(v, Unknown) for v in new)
        value = ";".join(items)
        self._set_variable(var, Unknown(value) if unknown else value, frame, where)

    def _cmd_separate_arguments(self, values, frame, where, args):
        if not values:
            return
        var = values[0]
        if len(values) == 1:
            current = frame.scope.get(var, Unknown(""))
            value = current.replace(" ", ";")
            self._set_variable(var, Unknown(value) if isinstance(current, Unknown) else value, frame, where)
            return
        text = values[-1]
        value = ";".join(text.split())
        self._set_variable(var, Unknown(value) if isinstance(text, Unknown) else value, frame, where)

    def _cmd_get_target_property(self, values, frame, where, args):
        if len(values) == 3:
            self._set_variable(values[0], outside(f"{values[2]} of {values[1]}"), frame, where)

    def _cmd_get_property(self, values, frame, where, args):
        if not values:
            return
        if len(values) == 5 and values[1] == "TARGET" and values[3] == "PROPERTY":
            self._set_variable(values[0], outside(f"{values[4]} of {values[2]}"), frame, where)
        else:
            self._set_variable(values[0], Unknown(""), frame, where)

    def _cmd_cmake_parse_arguments(self, values, frame, where, args):
        if values[:1] == ["PARSE_ARGV"]:
            if len(values) < 6:
                raise CheckError(f"{where}: this cmake_parse_arguments() is not read by this check")
            self._need(values[1], where)
            if not values[1].isdigit():
                raise CheckError(f"{where}: this cmake_parse_arguments() is not read by this check")
            prefix, words = values[2], values[3:6]
            first = int(values[1])
            count = frame.scope.get("ARGC", "0")
            self._need(count, where)
            given = [frame.scope.get(f"ARGV{i}", Unknown("")) for i in range(first, int(count))]
        else:
            if len(args) < 4:
                raise CheckError(f"{where}: this cmake_parse_arguments() is not read by this check")
            prefix, words = values[0], [self._expand(text, frame.scope) for text, _ in args[1:4]]
            given = self._values(args[4:], frame.scope)
        for w in [prefix, *words]:
            self._need(w, where)
        options, singles, multis = ([k for k in w.split(";") if k] for w in words)
        keywords = set(options) | set(singles) | set(multis)
        unknown = any(isinstance(v, Unknown) for v in given)
        found, current, unparsed = {}, None, []
        for v in given:
            if v in keywords:
                current = v
                found.setdefault(v, [])
                if v in options:
                    current = None
            elif current is None:
                unparsed.append(v)
            elif current in singles:
                found[current] = [v]
                current = None
            else:
                found[current].append(v)
        for key in keywords:
            if key in options:
                value = "TRUE" if key in found else "FALSE"
            else:
                value = ";".join(found[key]) if key in found else None
            if unknown:
                value = Unknown(value or "")
            self._set_variable(f"{prefix}_{key}", value, frame, where)
        self._set_variable(f"{prefix}_UNPARSED_ARGUMENTS", ";".join(unparsed) or None, frame, where)

    # -- files --

    def _cmd_include(self, values, frame, where, args):
        if not values:
            return
        name = values[0]
        self._need(name, where)
        if "RESULT_VARIABLE" in values[1:]:
            self._may_set("include", args, frame, where)
        if "/" not in name and not name.endswith(".cmake"):
            module_path = frame.scope.get("CMAKE_MODULE_PATH")
            if module_path is None:
                return  # one of CMake's own modules
            self._need(module_path, where)
            found = [os.path.join(d, name + ".cmake") for d in module_path.split(";") if d]
            found = [p for p in found if os.path.isfile(p)]
            if not found:
                return
            name = found[0]
        path = self._path(name, frame.scope["CMAKE_CURRENT_SOURCE_DIR"])
        if self.inside(path, self.sources_dir):
            if not os.path.isfile(path):
                if "OPTIONAL" in values[1:]:
                    return
                raise CheckError(f"{where}: includes {self.rel(path)}, which is not there")
            if path in self.guarded:
                return
            if any(command == "include_guard" for command, _, _ in self._commands(path)):
                self.guarded.add(path)
            if frame.depth > 40:
                raise CheckError(f"{where}: include() goes too deep for this check")
            kept = {k: frame.scope.get(k) for k in ("CMAKE_CURRENT_LIST_DIR", "CMAKE_CURRENT_LIST_FILE")}
            frame.scope.update({"CMAKE_CURRENT_LIST_DIR": os.path.dirname(path), "CMAKE_CURRENT_LIST_FILE": path})
            included = Frame(frame.scope, frame.folder, self.rel(path), frame.parent, frame.called_at, frame.depth + 1)
            self._read_file(path, included)
            for key, value in kept.items():
                if value is None:
                    frame.scope.pop(key, None)
                else:
                    frame.scope[key] = value
        elif self.inside(path, self.root) and not self.inside(path, self.helpers_dir):
            what = f"include({self.rel(path)})"
            self._refuse(where, what, "a CMake file outside Sources/ and cmake/, which the check does not read")

    def _cmd_add_subdirectory(self, values, frame, where, args):
        if not values:
            return
        self._need(values[0], where)
        path = self._path(values[0], frame.scope["CMAKE_CURRENT_SOURCE_DIR"])
        if not self.inside(path, self.sources_dir):
            what = f"add_subdirectory({self.rel(path)})"
            self._refuse(where, what, "a folder outside Sources/, which the check does not read")

    def _cmd_file(self, values, frame, where, args):
        if not values:
            return
        op = values[0]
        here = frame.scope["CMAKE_CURRENT_SOURCE_DIR"]
        there = frame.scope["CMAKE_CURRENT_BINARY_DIR"]
        if op in ("GLOB", "GLOB_RECURSE"):
            self._glob(values, frame.scope, here, where)
        elif op in ("GENERATE", "CONFIGURE"):
            if "OUTPUT" in values:
                self._generated(values[values.index("OUTPUT") + 1 :][:1], there, where, f"file({op})")
        elif op in ("WRITE", "APPEND", "TOUCH", "TOUCH_NOCREATE"):
            self._generated(values[1:] if op.startswith("TOUCH") else values[1:2], here, where, f"file({op})")
        elif op in ("COPY_FILE", "RENAME", "CREATE_LINK"):
            self._generated(values[2:3], here, where, f"file({op})")
        elif op == "DOWNLOAD":
            self._generated(values[2:3], here, where, f"file({op})")
        elif op in ("COPY", "INSTALL", "ARCHIVE_EXTRACT"):
            if "DESTINATION" not in values:
                return
            destination = values[values.index("DESTINATION") + 1 :][:1]
            self._need(destination[0] if destination else Unknown(""), where)
            folder = self._path(destination[0], there)
            if self.inside(folder, self.sources_dir) or (op == "ARCHIVE_EXTRACT" and self.inside(folder, self.root)):
                why = f"writes into {self.rel(folder)}, where the check would read what the last build left"
                self._refuse(where, f"file({op})", why)
                return
            for f in values[1 : values.index("DESTINATION")] if op != "ARCHIVE_EXTRACT" else []:
                self._need(f, where)
                self._generated([os.path.join(folder, os.path.basename(f))], there, where, f"file({op})")
        else:
            self._may_set("file", args, frame, where)

    def _cmd_configure_file(self, values, frame, where, args):
        if len(values) < 2:
            return
        self._need(values[1], where)
        output = self._path(values[1], frame.scope["CMAKE_CURRENT_BINARY_DIR"])
        if os.path.isdir(output) or values[1].endswith("/"):
            output = os.path.join(output, os.path.basename(values[0]))
        self._generated([output], None, where, "configure_file")

    def _cmd_add_custom_command(self, values, frame, where, args):
        words = set(
            """OUTPUT COMMAND MAIN_DEPENDENCY DEPENDS BYPRODUCTS IMPLICIT_DEPENDS WORKING_DIRECTORY COMMENT DEPFILE
            JOB_POOL JOB_SERVER_AWARE VERBATIM APPEND USES_TERMINAL COMMAND_EXPAND_LISTS DEPENDS_EXPLICIT_ONLY CODEGEN
            TARGET PRE_BUILD PRE_LINK POST_BUILD""".split()
        )
        outputs, section = [], None
        for v in values:
            if v in words:
                section = v
            elif section in ("OUTPUT", "BYPRODUCTS"):
                outputs.append(v)
        self._generated(outputs, frame.scope["CMAKE_CURRENT_BINARY_DIR"], where, "add_custom_command")

    def _cmd_add_custom_target(self, values, frame, where, args):
        if "BYPRODUCTS" in values:
            rest = values[values.index("BYPRODUCTS") + 1 :]
            words = "ALL COMMAND COMMAND_EXPAND_LISTS COMMENT DEPENDS JOB_POOL SOURCES USES_TERMINAL VERBATIM"
            ends = [i for i, v in enumerate(rest) if v in words.split() + ["WORKING_DIRECTORY"]]
            outputs = rest[: ends[0]] if ends else rest
            self._generated(outputs, frame.scope["CMAKE_CURRENT_BINARY_DIR"], where, "add_custom_target")

    def _cmd_execute_process(self, values, frame, where, args):
        for key in ("OUTPUT_FILE", "ERROR_FILE"):
            if key in values:
                output = values[values.index(key) + 1 :][:1]
                self._generated(output, frame.scope["CMAKE_CURRENT_BINARY_DIR"], where, "execute_process")
        self._may_set("execute_process", args, frame, where)

    def _generated(self, outputs, base, where, what):
        """Files the build writes: under Sources/ or as a header, refused; else known as generated."""
        for output in outputs:
            self._need(output, where)
            if "$<" in output:
                raise CheckError(f"{where}: a generator expression in what {what} writes is not read here")
            path = self._path(output, base) if base else output
            if self.inside(path, self.sources_dir):
                why = f"writes {self.rel(path)} under Sources/, where the check would read what the last build left"
                self._refuse(where, what, why)
            elif path.endswith(HEADER_SUFFIXES):
                why = f"generates the header {self.rel(path)}, which the check cannot read before the build"
                self._refuse(where, what, why)
            else:
                self.generated[path] = (what, where)

    def _cmd_qt_wrap_ui(self, values, frame, where, args):
        if not values:
            return
        var, forms = values[0], values[1:]
        if "OPTIONS" in forms:
            self._refuse(where, "qt_wrap_ui", "options of uic, which can add includes to the headers it writes")
            forms = forms[: forms.index("OPTIONS")]
        here = frame.scope["CMAKE_CURRENT_SOURCE_DIR"]
        there = frame.scope["CMAKE_CURRENT_BINARY_DIR"]
        outputs = []
        for form in forms:
            self._need(form, where)
            path = self._path(form, here)
            self.wrapped_forms.setdefault(frame.folder, set()).add(path)
            output = os.path.join(there, "ui_" + os.path.splitext(os.path.basename(path))[0] + ".h")
            self.generated[output] = ("uic", where)
            outputs.append(output)
        self._set_variable(var, ";".join(outputs), frame, where)

    _cmd_qt6_wrap_ui = _cmd_qt_wrap_ui

    # -- targets --

    def _cmd_ov_module(self, values, frame, where, args):
        target = self._declare(values[0] if values else "", frame, where)
        section = None
        for v in values[1:]:
            if v in ("SOURCES", "DEPS", "PRIVATE_DEPS"):
                section = v
            elif v == "UNITY":
                section = None
            elif section == "SOURCES":
                self._add_source(target, v, frame.scope["CMAKE_CURRENT_SOURCE_DIR"], where)
            elif section in ("DEPS", "PRIVATE_DEPS"):
                self._need(v, where)
                target.deps.append(v)
                target.dep_where.setdefault(v, where)
        # ov_module gives every module Sources/ as its include folder (cmake/OvHelpers.cmake).
        target.include_dirs.append(self.sources_dir)

    def _cmd_add_executable(self, values, frame, where, args):
        if len(values) > 1 and values[1] in ("IMPORTED", "ALIAS"):
            return
        target = self._declare(values[0] if values else "", frame, where)
        for v in values[1:]:
            if v not in ("WIN32", "MACOSX_BUNDLE", "EXCLUDE_FROM_ALL"):
                self._add_source(target, v, frame.scope["CMAKE_CURRENT_SOURCE_DIR"], where)

    def _cmd_target_link_libraries(self, values, frame, where, args):
        words = ("PUBLIC", "PRIVATE", "INTERFACE", "LINK_PUBLIC", "LINK_PRIVATE", "LINK_INTERFACE_LIBRARIES")
        items = [v for v in values[1:] if v not in words]
        self.links.append((values[0] if values else Unknown(""), items, where))

    def _cmd_target_include_directories(self, values, frame, where, args):
        words = ("SYSTEM", "AFTER", "BEFORE", "PUBLIC", "PRIVATE", "INTERFACE")
        dirs = [self._path(v, frame.scope["CMAKE_CURRENT_SOURCE_DIR"]) for v in values[1:] if v not in words]
        self.include_folders.append((values[0] if values else Unknown(""), frame.folder, dirs, where))

    def _cmd_include_directories(self, values, frame, where, args):
        words = ("AFTER", "BEFORE", "SYSTEM")
        dirs = [self._path(v, frame.scope["CMAKE_CURRENT_SOURCE_DIR"]) for v in values if v not in words]
        self.include_folders.append((None, frame.folder, dirs, where))

    def _cmd_target_sources(self, values, frame, where, args):
        if "FILE_SET" in values:
            why = "a file set's base folders are include folders, which only target_include_directories may give"
            self._refuse(where, "target_sources(FILE_SET)", why)
            return
        words = ("PUBLIC", "PRIVATE", "INTERFACE")
        paths = [(v, frame.scope["CMAKE_CURRENT_SOURCE_DIR"]) for v in values[1:] if v not in words]
        self.added_sources.append((values[0] if values else Unknown(""), paths, where))

    def _cmd_target_precompile_headers(self, values, frame, where, args):
        name = values[0] if values else Unknown("")
        if values[1:2] == ["REUSE_FROM"]:
            self.reused_pch.append((name, values[2] if len(values) > 2 else Unknown(""), where))
            return
        entries = []
        for v in values[1:]:
            if v in ("PUBLIC", "PRIVATE", "INTERFACE"):
                continue
            self._need(v, where)
            if "$<" in v:
                raise CheckError(f"{where}: a generator expression among precompiled headers is not read here")
            if v[:1] == "<" and v.endswith(">"):
                entries.append(("<", v[1:-1], where))
            elif v[:1] == '"' and v.endswith('"') and len(v) > 1:
                entries.append(('"', v[1:-1], where))
            else:
                entries.append(("file", self._path(v, frame.scope["CMAKE_CURRENT_SOURCE_DIR"]), where))
        self.precompiled.append((name, entries, where))

    def _cmd_target_compile_options(self, values, frame, where, args):
        words = ("BEFORE", "PUBLIC", "PRIVATE", "INTERFACE")
        self._judge_options([v for v in values[1:] if v not in words], where, "target_compile_options")

    def _cmd_add_compile_options(self, values, frame, where, args):
        self._judge_options(values, where, "add_compile_options")

    def _cmd_add_definitions(self, values, frame, where, args):
        # Only what looks like a definition is one; CMake passes anything else on as an option.
        self._judge_options([v for v in values if not re.match(r"[-/]D[A-Za-z_]", v)], where, "add_definitions")

    def _cmd_set_property(self, values, frame, where, args):
        if "PROPERTY" not in values:
            return
        at = values.index("PROPERTY")
        kind = values[0] if values else ""
        names = [v for v in values[1:at] if v not in ("APPEND", "APPEND_STRING")]
        if at + 1 >= len(values):
            return
        self._property(kind, names, values[at + 1], values[at + 2 :], where)

    def _cmd_set_target_properties(self, values, frame, where, args):
        self._properties("TARGET", values, where)

    def _cmd_set_source_files_properties(self, values, frame, where, args):
        self._properties("SOURCE", values, where)

    def _cmd_set_directory_properties(self, values, frame, where, args):
        self._properties("DIRECTORY", values, where)

    def _properties(self, kind, values, where):
        if "PROPERTIES" not in values:
            return
        at = values.index("PROPERTIES")
        pairs = values[at + 1 :]
        for i in range(0, len(pairs) - 1, 2):
            self._property(kind, values[:at], pairs[i], [pairs[i + 1]], where)

    def _property(self, kind, names, prop, values, where):
        self._need(prop, where)
        if prop in ("AUTOMOC", "AUTOUIC") and kind == "TARGET":
            for name in names:
                self._need(name, where)
                if name in self.targets:
                    setattr(self.targets[name], prop.lower(), bool(values) and values[-1].upper() in TRUE_WORDS)
        elif prop in OPTION_PROPERTIES:
            self._judge_options(values, where, f"the property {prop}", split=prop == "COMPILE_FLAGS")
        else:
            for rule, reason in REFUSED_PROPERTIES:
                if rule.fullmatch(prop):
                    self._refuse(where, f"the property {prop}", reason)

    def _judge_options(self, values, where, what, split=False):
        """Refuses a compile option that gives an include folder or a header, wherever it is set."""
        for value in values:
            if isinstance(value, Unknown):
                raise CheckError(f"{where}: cannot work out the compile option '{value}' of {what}")
            for option in value.split() if split else [value]:
                reason = option_refusal(OUTSIDE_VALUE.sub("", option))
                if reason:
                    self._refuse(where, f"{what} {option.replace(OUTSIDE, '')}", reason)

    def _declare(self, name, frame, where):
        self._need(name, where)
        if not name:
            raise CheckError(f"{where}: a target without a name")
        if name in self.targets:
            raise CheckError(f"{where}: {name} is declared twice (first at {self.targets[name].where})")
        target = Target(name, frame.folder, where)
        target.automoc = frame.scope.get("CMAKE_AUTOMOC", "").upper() in TRUE_WORDS
        target.autouic = frame.scope.get("CMAKE_AUTOUIC", "").upper() in TRUE_WORDS
        self.targets[name] = target
        return target

    def _add_source(self, target, value, folder, where):
        self._need(value, where)
        if "$<" in value:
            raise CheckError(f"{where}: a generator expression among {target.name}'s sources is not read here")
        target.raw_sources.append((self._path(value, folder), where))

    @staticmethod
    def _need(value, where):
        if isinstance(value, Unknown) or OUTSIDE in value:
            shown = value.replace(OUTSIDE, "")
            raise CheckError(f"{where}: cannot work out '{shown}' (set by a command this check does not read)")

    @staticmethod
    def _path(value, folder):
        if isinstance(value, Unknown):
            return value  # refused where it is used
        return os.path.normpath(value if os.path.isabs(value) else os.path.join(folder, value))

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

    # -- the graph --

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
                self.targets[name].dep_where.setdefault(item, where)
        self._include_folders()
        for name, paths, where in self.added_sources:
            self._need(name, where)
            if name in self.targets:
                for value, folder in paths:
                    self._add_source(self.targets[name], value, folder, where)
        for target in self.targets.values():
            self._judge_sources(target)
        self._precompiled_headers()
        self._judge_order()
        # Who holds each file: a source file the target that lists it, anything else the one target whose
        # sources are in its folder (or in the nearest folder above it that has any).
        self.file_owner = {}
        folder_owners = {}
        for target in self.targets.values():
            for source in target.sources:
                other = self.file_owner.get(source, target.name)
                if other != target.name:
                    raise CheckError(f"{self.rel(source)} is a source of both {other} and {target.name}")
                self.file_owner[source] = target.name
                folder_owners.setdefault(os.path.dirname(source), set()).add(target.name)
        self.folder_owners = folder_owners
        self.closure = {name: self._closure(name) for name in self.targets}

    def _include_folders(self):
        """Include folders in Sources/ are read; one in the build tree (but where qt_wrap_ui writes) or
        elsewhere in the checkout is refused; one outside the checkout holds system headers."""
        uic_folders = {self._binary_of(folder) for folder in self.wrapped_forms}
        for name, folder, dirs, where in self.include_folders:
            if name is not None:
                self._need(name, where)
            for d in dirs:
                self._need(d, where)
                if "$<" in d:
                    raise CheckError(f"{where}: a generator expression among include folders is not read here")
                what = f"the include folder {self.rel(d)}"
                if self.inside(d, self.sources_dir):
                    pass
                elif self.inside(d, self.binary_dir):
                    if d not in uic_folders:
                        why = "in the build tree, where the check cannot read what the build writes"
                        self._refuse(where, what, why)
                        continue
                elif self.inside(d, self.root):
                    self._refuse(where, what, "outside Sources/, where the check reads no file")
                    continue
                else:
                    continue  # system headers
                for target in self.targets.values():
                    if target.name == name or (name is None and self.inside(target.folder, folder)):
                        target.include_dirs.append(d)

    def _judge_sources(self, target):
        for path, where in target.raw_sources:
            what = f"{target.name}'s source {self.rel(path)}"
            if self.inside(path, self.sources_dir):
                if path.endswith(CODE_SUFFIXES):
                    target.sources.add(path)
                elif not path.endswith(NOT_COMPILED_SUFFIXES):
                    why = "not a C or C++ file by its name, which the check reads: name it " + " ".join(CODE_SUFFIXES)
                    self._refuse(where, what, why)
            elif self.inside(path, self.binary_dir) and path in self.generated:
                # Read by the test IncludeDirection once the build has written it.
                target.generated_sources.add(path)
            elif self.inside(path, self.binary_dir):
                self._refuse(where, what, "in the build tree, but no command of Sources/ generates it")
            else:
                self._refuse(where, what, "outside Sources/, where the check reads no file")

    def _precompiled_headers(self):
        for name, entries, where in self.precompiled:
            self._need(name, where)
            if name in self.targets:
                self.targets[name].pch.extend(entries)
            else:
                why = "a target that is no library or program of Sources/, whose files the check does not judge by it"
                self._refuse(where, f"target_precompile_headers({name})", why)
        for name, other, where in self.reused_pch:
            self._need(name, where)
            self._need(other, where)
            if name in self.targets and other in self.targets:
                # Judged as the reusing target's own, at the line that shares them.
                self.targets[name].pch.extend((kind, entry, where) for kind, entry, _ in self.targets[other].pch)
            else:
                why = "only a library or program of Sources/ may share its precompiled headers with another"
                self._refuse(where, f"target_precompile_headers({name} REUSE_FROM {other})", why)

    def _judge_order(self):
        for target in self.targets.values():
            if target.name not in self.level:
                why = "has no place in the libraries' order (LIBRARY_ORDER in scripts/check-includes.py)"
                self._refuse(target.where, target.name, why)
                continue
            for dep in target.deps:
                if dep not in self.targets or dep not in self.level:
                    continue
                if self.level[dep] >= self.level[target.name]:
                    side = "beside" if self.level[dep] == self.level[target.name] else "above"
                    self._refuse(
                        target.dep_where[dep],
                        f"{target.name} links {dep}",
                        f"{dep} is {side} {target.name} in the libraries' order (LIBRARY_ORDER in "
                        "scripts/check-includes.py): a target links only targets below it",
                    )

    def _closure(self, name):
        seen, todo = set(), [name]
        while todo:
            for dep in self.targets[todo.pop()].deps:
                if dep in self.targets and dep not in seen:
                    seen.add(dep)
                    todo.append(dep)
        return seen - {name}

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
        return sorted(d for d in self.targets[name].deps if d in self.targets and d != name)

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


def judge(graph, place, included, target_of_file):
    """Why an include from a file standing at `place` of the file `included` is refused; empty when it is not."""
    reasons = []
    if not graph.inside(included, graph.sources_dir):
        return [f"it reaches outside Sources/ ({graph.rel(included)})"]
    owner, why = graph.owner(included)
    if owner is None:
        reasons.append(f"{graph.rel(included)} belongs to no library: {why}")
    elif owner != target_of_file and owner not in graph.closure[target_of_file]:
        links = ", ".join(graph.deps_of(target_of_file)) or "nothing of Sources/"
        reasons.append(f"{target_of_file} includes {owner}, which its CMake target does not link (it links: {links})")
    library, folder = folder_place(graph, place)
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


def generated_include(graph, path, owner, spelled):
    """(the file Qt's moc or uic generates it from, None) for an include of a moc or uic output that names no
    file; (None, why not) when neither writes it for this file."""
    here = os.path.join(os.path.dirname(path), os.path.dirname(spelled))
    base = os.path.basename(spelled)
    target = graph.targets[owner]
    m = re.fullmatch(r"ui_(.+)\.h", base)
    if m:
        form = os.path.normpath(os.path.join(here, m.group(1) + ".ui"))
        wrapped = graph.wrapped_forms.get(target.folder, set())
        if os.path.isfile(form) and (target.autouic or form in wrapped):
            return form, None
        return None, (
            f"names no file of Sources/: uic writes {base} only from {m.group(1)}.ui beside the including file, "
            "for a target that runs uic (AUTOUIC, or qt_wrap_ui in its folder)"
        )
    m = re.fullmatch(r"moc_(.+)\.cpp", base) or re.fullmatch(r"(.+)\.moc", base)
    suffixes = HEADER_SUFFIXES if base.startswith("moc_") else SOURCE_SUFFIXES
    beside = [os.path.join(here, m.group(1) + s) for s in suffixes]
    if target.automoc and any(os.path.isfile(p) for p in beside):
        return next(p for p in beside if os.path.isfile(p)), None
    return None, (
        f"names no file of Sources/: moc writes {base} only for a file of that name beside the including "
        "file, in a target that runs moc (AUTOMOC)"
    )


def form_includes(form):
    """(quote, name) of the headers a .ui file makes uic include: its custom widgets' and its own includes."""
    try:
        tree = ElementTree.parse(form)
    except (ElementTree.ParseError, OSError) as e:
        raise Unreadable(1, f"uic's form cannot be read: {e}") from None
    found = []
    for element in tree.iter():
        if element.tag in ("header", "include") and (element.text or "").strip():
            found.append(("<" if element.get("location") == "global" else '"', element.text.strip()))
    return found


def judge_includes(graph, path, owner, text, place=None):
    """Refusals of the includes of one file of `owner` (standing at `place`, its own path unless the build
    generates it), and the files of Sources/ they reach."""
    place = place or path
    d = os.path.dirname(path)
    search = graph.search_dirs(owner)
    lines = text.split("\n")
    refusals, reached = [], []

    def one(number, quote, spelled, shown, own_folder=True):
        found = None
        if quote is None:
            reasons = ["an include through a macro: the check cannot follow it, name the file"]
        else:
            found = resolve(spelled, ([d] if quote == '"' and own_folder else []) + search)
            if found is not None:
                reasons = judge(graph, place, found, owner)
                reached.append(found)
            elif GENERATED_INCLUDE.search(spelled):
                form, why = generated_include(graph, path, owner, spelled)
                reasons = [why] if why else []
                if form and form.endswith(".ui"):
                    try:
                        for q, name in form_includes(form):
                            # uic writes them into a header of the build tree: a quoted name is looked for
                            # in the include folders only.
                            one(number, q, name, f"{shown} ({os.path.basename(form)} names {name})", False)
                    except Unreadable as e:
                        reasons = [e.reason]
            elif quote == '"':
                reasons = ["names no file of Sources/ (nor one its target can reach)"]
            elif graph.named_source_file(spelled):
                # The compiler finds it only through a folder the check does not know (an -I option, say).
                named = graph.rel(graph.named_source_file(spelled))
                reasons = [f"names {named}, which the include folders of its target do not reach"]
            elif os.path.isabs(spelled) or ".." in spelled.split("/"):
                reasons = ["a path, not the name of a system header: the check cannot tell what it reaches"]
            else:
                # Not ours: a system header.
                reasons = []
        refusals.extend(f"{graph.rel(path)}:{number}: {shown}: {reason}" for reason in reasons)

    for number, quote, spelled in include_directives(text):
        one(number, quote, spelled, lines[number - 1].strip() if number <= len(lines) else "")
    return refusals, reached


def precompiled_refusals(graph, target):
    """The precompiled headers of a target, read as the first include of each of its files."""
    refusals, reached, seen = [], [], set()
    search = graph.search_dirs(target.name)
    for kind, entry, where in target.pch:
        if kind == "file":
            found = entry if os.path.isfile(entry) else None
            shown = graph.rel(entry)
        else:
            found = resolve(entry, search)
            shown = f"<{entry}>" if kind == "<" else f'"{entry}"'
        for source in sorted(s for s in target.sources if s.endswith(SOURCE_SUFFIXES)):
            if found is not None:
                reasons = judge(graph, source, found, target.name)
            elif kind == "file" or kind == '"' or graph.named_source_file(entry):
                reasons = ["names no file of Sources/ that the include folders of its target reach"]
            else:
                reasons = []  # a system header
            for reason in reasons:
                if (where, shown, reason) not in seen:
                    seen.add((where, shown, reason))
                    refusals.append(
                        f"{where}: the precompiled header {shown}, which every file of {target.name} reads "
                        f"({graph.rel(source)} first): {reason}"
                    )
        if found is not None and graph.inside(found, graph.sources_dir):
            reached.append(found)
    return refusals, reached


def check(graph):
    refusals = list(graph.refusals)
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
            elif name in files and name.endswith(CODE_SUFFIXES):
                todo.append(path)
    for target in sorted(graph.targets.values(), key=lambda t: t.name):
        found, reached = precompiled_refusals(graph, target)
        refusals += found
        todo += [p for p in reached if p not in todo]
    seen = set(todo)
    for path in todo:  # grows while it is read
        owner, why = graph.owner(path)
        if owner is None:
            refusals.append(f"{graph.rel(path)}: belongs to no library: {why}")
            continue
        try:
            text = read_code(path)
        except Unreadable as e:
            refusals.append(f"{graph.rel(path)}:{e.line}: {e.reason}")
            continue
        found, reached = judge_includes(graph, path, owner, text)
        refusals += found
        for p in reached:
            if p not in seen and graph.inside(p, graph.sources_dir):
                seen.add(p)
                todo.append(p)
    return refusals


# ---- Comparing with CMake's own view ---------------------------------------------------------------------


def compare_with_cmake(graph, dump_path):
    """Differences between the targets read here and those CMake configured, and refusals of what CMake gives
    them that the check does not read in the CMakeLists of Sources/ (from the top CMakeLists or cmake/, say):
    compile options and flags that give include folders or headers, code around the files of a unity batch,
    and the includes of the sources the build generated, which it has written by the time the test runs.

    Tests/Scripts/CMakeLists.txt writes the dump: the build folder ('binary') and the build's flags ('flags'),
    then one 'target <name> <type>' line per module and program of Sources/, followed by its 'dir', 'source',
    'generated', 'link', 'include', 'option', 'pch', 'unity-code', 'source-option' and 'source-include' lines."""
    configured, current, binary, flags = {}, None, None, []
    keys = (
        "dir", "source", "generated", "link", "include", "option", "pch", "unity-code", "source-option",
        "source-include",
    )  # fmt: skip
    with open(dump_path, encoding="utf-8") as f:
        for raw in f:
            key, _, value = raw.rstrip("\n").partition(" ")
            if key == "binary":
                binary = value
            elif key == "flags":
                flags.append(value)
            elif key == "target":
                name = value.partition(" ")[0]
                current = configured[name] = {k: [] for k in keys}
            elif current is not None and key in keys:
                current[key].append(value)
    differences = []
    for value in flags:
        reason = option_refusal(value)
        if reason:
            differences.append(f"the build's flags '{value}': {reason}")
    if set(configured) != set(graph.targets):
        differences.append(
            f"targets: CMake has {sorted(set(configured) - set(graph.targets))} that the check does not read, "
            f"the check reads {sorted(set(graph.targets) - set(configured))} that CMake does not have"
        )
    for name in sorted(set(configured) & set(graph.targets)):
        seen = configured[name]
        target = graph.targets[name]
        folder = seen["dir"][0] if seen["dir"] else ""
        generated = {os.path.normpath(p) for p in seen["generated"]}
        sources, generated_sources = set(), set()
        for s in seen["source"]:
            p = os.path.normpath(s if os.path.isabs(s) else os.path.join(folder, s))
            if graph.inside(p, graph.sources_dir):
                sources.add(p)
            elif p in generated and binary and graph.inside(p, binary):
                generated_sources.add(os.path.relpath(p, binary))
                differences += generated_source_refusals(graph, name, p, binary)
            else:
                differences.append(f"{name}: its source {p} is outside Sources/, where the check reads no file")
        read_generated = {os.path.relpath(p, graph.binary_dir) for p in target.generated_sources}
        if generated_sources != read_generated:
            differences.append(
                f"{name}: generated sources in CMake {sorted(generated_sources)}, "
                f"read by the check {sorted(read_generated)}"
            )
        if sources != target.sources:
            differences.append(
                f"{name}: sources in CMake only {sorted(map(graph.rel, sources - target.sources))}, "
                f"read by the check only {sorted(map(graph.rel, target.sources - sources))}"
            )
        links = sorted({l for l in seen["link"] if l in graph.targets})
        if links != graph.deps_of(name):
            differences.append(f"{name}: CMake links {links}, the check reads {graph.deps_of(name)}")
        includes = sorted({d for d in map(os.path.normpath, seen["include"]) if graph.inside(d, graph.root)})
        read_includes = sorted({d for d in target.include_dirs if graph.inside(d, graph.root)})
        if includes != read_includes:
            differences.append(
                f"{name}: include folders in CMake {list(map(graph.rel, includes))}, "
                f"read by the check {list(map(graph.rel, read_includes))}"
            )
        for value in seen["option"] + seen["source-option"]:
            reason = option_refusal(value)
            if reason:
                differences.append(f"{name}: CMake gives it the compile option '{value}': {reason}")
        for value in seen["unity-code"]:
            differences.append(
                f"{name}: CMake puts code around each file of its unity batches ({value}), "
                "which the check does not read"
            )
        for value in seen["source-include"]:
            differences.append(
                f"{name}: CMake gives one of its files the include folder {value}, which the check does not read"
            )
        pch = sorted(seen["pch"])
        read_pch = sorted(spelled_entry(kind, entry) for kind, entry, _ in target.pch)
        if pch != read_pch:
            differences.append(f"{name}: precompiled headers in CMake {pch}, read by the check {read_pch}")
    return differences


def spelled_entry(kind, entry):
    """A precompiled header as CMake holds it: a path, or a name in angle brackets or quotes."""
    return entry if kind == "file" else (f"<{entry}>" if kind == "<" else f'"{entry}"')


def generated_source_refusals(graph, owner, path, binary):
    """The includes of a source the build generated for `owner`, read as the compiler reads them."""
    if not os.path.isfile(path):
        return [f"{owner}: {path} is not generated yet: build {owner} first (this test reads what the build writes)"]
    try:
        text = read_code(path)
    except Unreadable as e:
        return [f"{path}:{e.line}: {e.reason}"]
    place = os.path.join(graph.root, os.path.relpath(path, binary))
    refusals, _ = judge_includes(graph, path, owner, text, place)
    return refusals


def print_files(folders):
    """The C and C++ files under the folders, by the suffixes the check reads, NUL-separated (for clang-format)."""
    for folder in folders:
        for d, subdirs, files in os.walk(folder):
            subdirs.sort()
            for name in sorted(files):
                if name.endswith(CODE_SUFFIXES):
                    sys.stdout.write(os.path.join(d, name) + "\0")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--root", default=os.path.dirname(here), help="the checkout (default: this script's)")
    parser.add_argument("--print-graph", action="store_true", help="print the targets and what each links")
    parser.add_argument("--compare-cmake", metavar="DUMP", help="compare the targets read with CMake's")
    parser.add_argument(
        "--print-files", nargs="+", metavar="FOLDER", help="print the C and C++ files under the folders, NUL-separated"
    )
    args = parser.parse_args()
    if args.print_files:
        print_files(args.print_files)
        return 0
    try:
        graph = BuildGraph(args.root)
        if args.print_graph:
            for name in sorted(graph.targets, key=lambda t: (graph.level.get(t, len(LIBRARY_ORDER)), t)):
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
            f"check-includes: {len(refusals)} refusal(s): an include that goes up or sideways, or one the check "
            "cannot follow; move what both sides use down (docs/building.md, \"Layout\")",
            file=sys.stderr,
        )
        return 1
    print("check-includes: every include of Sources/ goes down")
    return 0


if __name__ == "__main__":
    sys.exit(main())
