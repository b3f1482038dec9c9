// Turns the six catalog data files (en, he, es, fr, de, ru .tsv) into the C++ tables of the OVLocale
// module, and refuses data that breaks the catalogs' rules, naming file, line and key, so that the build
// stops at the fault instead of shipping it.
//
// Usage: CatalogGen <catalog directory> <output .cpp>
//
// Data file format: UTF-8 without byte order mark, LF line ends. Empty lines and lines starting with "#"
// are comments. Every other line is a key, one TAB and the text. Escapes in the text, and only these:
// \n (the line break), \\ (a backslash), \uXXXX (the code point with those four hex digits).
// Placeholders are "{name}" with a lower-camel-case name. English is the reference: every other file has
// the same keys in the same order and the same placeholders for each key.

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

constexpr std::array<std::string_view, 6> kLanguages{"en", "he", "es", "fr", "de", "ru"};
constexpr std::size_t kMaxPlaceholders = 3;
constexpr std::size_t kMaxReportedErrors = 200;

struct Entry {
    std::string key;
    std::string text; // decoded, UTF-8
    std::size_t line = 0;
    std::set<std::string> placeholders;
};

struct Catalog {
    std::string fileName; // "he.tsv"
    std::vector<Entry> entries;
    std::map<std::string, std::size_t, std::less<>> indexByKey; // first occurrence
};

class Errors {
public:
    void add(std::string message) { messages_.push_back(std::move(message)); }
    bool empty() const { return messages_.empty(); }

    void print() const {
        const std::size_t shown = std::min(messages_.size(), kMaxReportedErrors);
        for (std::size_t i = 0; i < shown; ++i)
            std::cerr << "CatalogGen: error: " << messages_[i] << '\n';
        if (messages_.size() > shown)
            std::cerr << "CatalogGen: ... and " << messages_.size() - shown << " more errors\n";
        std::cerr << "CatalogGen: " << messages_.size() << (messages_.size() == 1 ? " error" : " errors")
                  << "; no catalog written\n";
    }

private:
    std::vector<std::string> messages_;
};

std::string where(const std::string& fileName, std::size_t line) {
    return fileName + ":" + std::to_string(line);
}

// Built by appending: g++ 12 warns falsely (-Wrestrict) on "literal" + std::string temporaries.
std::string enclosed(std::string_view open, std::string_view text, std::string_view close) {
    std::string out;
    out.reserve(open.size() + text.size() + close.size());
    out.append(open).append(text).append(close);
    return out;
}

std::string inQuotes(std::string_view text) {
    return enclosed("\"", text, "\"");
}

std::string describe(const std::set<std::string>& placeholders) {
    std::string out = "{";
    for (const auto& name : placeholders) {
        if (out.size() > 1) out += ", ";
        out += name;
    }
    return out + "}";
}

bool isLower(char c) {
    return c >= 'a' && c <= 'z';
}
bool isAlnum(char c) {
    return isLower(c) || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
bool isHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A lower-camel-case identifier: a lower-case letter, then letters and digits.
bool isLowerCamel(std::string_view s) {
    return !s.empty() && isLower(s.front()) && std::all_of(s.begin(), s.end(), isAlnum);
}

// Two or more lower-camel-case components joined by dots.
bool isValidKey(std::string_view key) {
    std::size_t components = 0;
    while (true) {
        const std::size_t dot = key.find('.');
        if (!isLowerCamel(key.substr(0, dot))) return false;
        ++components;
        if (dot == std::string_view::npos) break;
        key.remove_prefix(dot + 1);
    }
    return components >= 2;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        std::size_t length = 0;
        char32_t cp = 0;
        if (b < 0x80) {
            ++i;
            continue;
        } else if ((b & 0xE0) == 0xC0) {
            length = 2;
            cp = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            length = 3;
            cp = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            length = 4;
            cp = b & 0x07;
        } else {
            return false;
        }
        if (i + length > s.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto c = static_cast<unsigned char>(s[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (c & 0x3F);
        }
        static constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kMinimum[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

// Code points up to U+FFFF, all that \uXXXX can name.
void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool isControl(unsigned char c) {
    return c < 0x20 || c == 0x7F;
}

// Decodes the escapes of a raw text; on failure returns false with the reason in `problem`.
bool decodeText(std::string_view raw, std::string& out, std::string& problem) {
    out.clear();
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '\t') {
            problem = "TAB in text (only one TAB, between key and text)";
            return false;
        }
        if (isControl(static_cast<unsigned char>(c))) {
            problem = "control character in text";
            return false;
        }
        if (c != '\\') {
            out += c;
            continue;
        }
        if (i + 1 >= raw.size()) {
            problem = "bad escape: a lone backslash at the end (write \\\\ for a backslash)";
            return false;
        }
        const char kind = raw[++i];
        if (kind == 'n') {
            out += '\n';
        } else if (kind == '\\') {
            out += '\\';
        } else if (kind == 'u') {
            const std::string_view digits = raw.substr(i + 1, 4);
            if (digits.size() != 4 || !std::all_of(digits.begin(), digits.end(), isHex)) {
                problem = "bad escape: \\u needs exactly four hex digits";
                return false;
            }
            const auto cp = static_cast<char32_t>(std::stoul(std::string(digits), nullptr, 16));
            if (cp >= 0xD800 && cp <= 0xDFFF) {
                problem = enclosed("bad escape: \\u", digits, " is a surrogate");
                return false;
            }
            if (cp == '\t') {
                problem = "TAB in text (written as \\u0009)";
                return false;
            }
            if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
                problem = enclosed("bad escape: \\u", digits,
                                   " is a control character (use \\n for the line break)");
                return false;
            }
            appendUtf8(out, cp);
            i += 4;
        } else {
            problem = std::string("bad escape: \\") + kind + " (only \\n, \\\\ and \\uXXXX)";
            return false;
        }
    }
    return true;
}

// Collects the "{name}" placeholders; any other use of a brace is malformed.
bool parsePlaceholders(std::string_view text, std::set<std::string>& names, std::string& problem) {
    names.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '}') {
            problem = "malformed placeholder: \"}\" without \"{\"";
            return false;
        }
        if (text[i] != '{') continue;
        const std::size_t close = text.find('}', i + 1);
        if (close == std::string_view::npos) {
            problem = "malformed placeholder: \"{\" without \"}\"";
            return false;
        }
        const std::string_view name = text.substr(i + 1, close - i - 1);
        if (!isLowerCamel(name)) {
            problem = "malformed placeholder " + inQuotes(enclosed("{", name, "}")) +
                      " (a lower-camel-case name between braces)";
            return false;
        }
        names.emplace(name);
        i = close;
    }
    return true;
}

bool readFile(const std::filesystem::path& path, std::string& contents) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    contents.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

Catalog parseCatalog(const std::filesystem::path& directory, std::string_view language, Errors& errors) {
    Catalog catalog;
    catalog.fileName = std::string(language) + ".tsv";
    std::string contents;
    if (!readFile(directory / catalog.fileName, contents)) {
        errors.add((directory / catalog.fileName).string() + ": cannot read the file");
        return catalog;
    }
    if (contents.starts_with("\xEF\xBB\xBF")) {
        errors.add(where(catalog.fileName, 1) + ": byte order mark (the file must be UTF-8 without one)");
        return catalog;
    }

    std::size_t lineNumber = 0;
    std::string_view rest(contents);
    while (!rest.empty()) {
        ++lineNumber;
        const std::size_t newline = rest.find('\n');
        const std::string_view line = rest.substr(0, newline);
        rest.remove_prefix(newline == std::string_view::npos ? rest.size() : newline + 1);
        const std::string at = where(catalog.fileName, lineNumber);

        if (!isValidUtf8(line)) {
            errors.add(at + ": not valid UTF-8");
            continue;
        }
        if (line.find('\r') != std::string_view::npos) {
            errors.add(at + ": carriage return (line ends must be LF only)");
            continue;
        }
        if (line.empty() || line.front() == '#') continue;

        const std::size_t tab = line.find('\t');
        if (tab == std::string_view::npos) {
            errors.add(at + ": no TAB between key and text");
            continue;
        }
        Entry entry;
        entry.key = std::string(line.substr(0, tab));
        entry.line = lineNumber;
        const std::string keyAt = at + ": key " + inQuotes(entry.key);
        if (!isValidKey(entry.key)) {
            errors.add(keyAt + ": malformed key (dot-separated lower-camel-case names)");
            continue;
        }

        std::string problem;
        bool ok = decodeText(line.substr(tab + 1), entry.text, problem);
        if (ok && entry.text.empty()) {
            problem = "empty text";
            ok = false;
        }
        if (ok && (entry.text.front() == ' ' || entry.text.back() == ' ' || entry.text.front() == '\n' ||
                   entry.text.back() == '\n')) {
            problem = "text starts or ends with a blank or a line break";
            ok = false;
        }
        if (ok) ok = parsePlaceholders(entry.text, entry.placeholders, problem);
        if (ok && entry.placeholders.size() > kMaxPlaceholders) {
            problem = "more than " + std::to_string(kMaxPlaceholders) + " placeholders " +
                      describe(entry.placeholders);
            ok = false;
        }
        if (!ok) errors.add(keyAt + ": " + problem);

        if (auto [it, inserted] = catalog.indexByKey.try_emplace(entry.key, catalog.entries.size());
            !inserted) {
            errors.add(keyAt + ": duplicate key (first at line " +
                       std::to_string(catalog.entries[it->second].line) + ")");
            continue;
        }
        catalog.entries.push_back(std::move(entry));
    }
    if (catalog.entries.empty()) errors.add(catalog.fileName + ": no entries");
    return catalog;
}

// Every catalog against English: the same keys, in the same order, with the same placeholders.
void compareWithReference(const Catalog& reference, const Catalog& other, Errors& errors) {
    bool setsDiffer = false;
    for (const Entry& entry : reference.entries)
        if (!other.indexByKey.contains(entry.key)) {
            errors.add(other.fileName + ": key " + inQuotes(entry.key) + " missing (" +
                       where(reference.fileName, entry.line) + ")");
            setsDiffer = true;
        }
    for (const Entry& entry : other.entries)
        if (!reference.indexByKey.contains(entry.key)) {
            errors.add(where(other.fileName, entry.line) + ": key " + inQuotes(entry.key) + " is not in " +
                       reference.fileName);
            setsDiffer = true;
        }

    // Order only means something once both hold the same keys; the first place they part is enough.
    if (!setsDiffer && reference.entries.size() == other.entries.size()) {
        for (std::size_t i = 0; i < reference.entries.size(); ++i) {
            const Entry& expected = reference.entries[i];
            const Entry& actual = other.entries[i];
            if (expected.key == actual.key) continue;
            errors.add(where(other.fileName, actual.line) + ": key " + inQuotes(actual.key) +
                       " out of order: " + reference.fileName + " has " + inQuotes(expected.key) +
                       " in this place (" + where(reference.fileName, expected.line) + ")");
            break;
        }
    }

    for (const Entry& entry : other.entries) {
        auto it = reference.indexByKey.find(entry.key);
        if (it == reference.indexByKey.end()) continue;
        const Entry& expected = reference.entries[it->second];
        if (entry.placeholders != expected.placeholders)
            errors.add(where(other.fileName, entry.line) + ": key " + inQuotes(entry.key) +
                       ": placeholders " + describe(entry.placeholders) + " differ from " +
                       describe(expected.placeholders) + " in " + where(reference.fileName, expected.line));
    }
}

// A C++ string literal of the bytes: printable ASCII as it is, everything else as three-digit octal
// escapes, which (unlike \x) never run into a following digit.
std::string literal(std::string_view bytes) {
    std::string out = "\"";
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b < 0x7F && c != '"' && c != '\\' && c != '?') {
            out += c;
        } else {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\%03o", b);
            out += escape;
        }
    }
    return out + "\"";
}

std::string generate(const std::vector<Catalog>& catalogs, const std::filesystem::path& directory) {
    std::ostringstream out;
    out << "// Generated by CatalogGen from " << directory.filename().string() << "/{";
    for (std::size_t i = 0; i < kLanguages.size(); ++i)
        out << (i ? "," : "") << kLanguages[i];
    out << "}.tsv; do not edit.\n\n"
        << "#include \"OVLocale/Catalogs.hpp\"\n\n"
        << "namespace ov::detail {\n\nnamespace {\n\n";
    for (std::size_t i = 0; i < catalogs.size(); ++i) {
        out << "constexpr CatalogEntry kTable_" << kLanguages[i] << "[] = {\n";
        for (const Entry& entry : catalogs[i].entries)
            out << "    {std::string_view(" << literal(entry.key) << ", " << entry.key.size()
                << "), std::string_view(" << literal(entry.text) << ", " << entry.text.size() << ")},\n";
        out << "};\n\n";
    }
    out << "} // namespace\n\nconstinit const std::span<const CatalogEntry> catalogTables[6] = {";
    for (std::size_t i = 0; i < kLanguages.size(); ++i)
        out << (i ? ", " : "") << "kTable_" << kLanguages[i];
    out << "};\n\n} // namespace ov::detail\n";
    return out.str();
}

// Written beside the target and renamed over it, so a failed run never leaves a half-written table that
// the next build would take as up to date.
bool writeAtomically(const std::filesystem::path& path, const std::string& contents) {
    const std::filesystem::path temporary = path.string() + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out << contents;
        out.close();
        if (!out) return false;
    }
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    if (error) std::filesystem::remove(temporary, error);
    return !error;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: CatalogGen <catalog directory> <output .cpp>\n";
        return 2;
    }
    const std::filesystem::path directory = argv[1];
    const std::filesystem::path output = argv[2];

    Errors errors;
    std::vector<Catalog> catalogs;
    for (const std::string_view language : kLanguages)
        catalogs.push_back(parseCatalog(directory, language, errors));
    // Comparing against a reference that failed to read would only repeat its fault for every key.
    if (!catalogs.front().entries.empty())
        for (std::size_t i = 1; i < catalogs.size(); ++i)
            if (!catalogs[i].entries.empty()) compareWithReference(catalogs.front(), catalogs[i], errors);

    if (!errors.empty()) {
        std::cerr << "CatalogGen: refusing the catalogs in " << directory.string() << '\n';
        errors.print();
        return 1;
    }
    if (!writeAtomically(output, generate(catalogs, directory))) {
        std::cerr << "CatalogGen: error: cannot write " << output.string() << '\n';
        return 1;
    }
    std::cout << "CatalogGen: " << catalogs.size() << " catalogs of " << catalogs.front().entries.size()
              << " keys\n";
    return 0;
}
