#include "OVServerKit/Engine/ShowArchive.hpp"

#include "OVFoundation/Json.hpp"
#include "OVFoundation/Text.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <utility>

namespace ov {

using json::Json;
using json::put;
using json::required;

// ---- Show archive -----------------------------------------------------------------------------------------

ShowArchive ShowArchive::init(ShowConfig show, SystemTime exportedAt) {
    return {std::string(formatName), currentVersion, iso8601::format(exportedAt), std::move(show)};
}

Json ShowArchive::toJson() const {
    Json j = Json::object();
    put(j, "format", format);
    put(j, "version", version);
    put(j, "exportedAt", exportedAt);
    put(j, "show", show);
    return j;
}

ShowArchive ShowArchive::fromJson(const Json& j) {
    json::expectObject(j, "ShowArchive");
    return {required<std::string>(j, "format"), required<std::int64_t>(j, "version"),
            required<std::string>(j, "exportedAt"), required<ShowConfig>(j, "show")};
}

std::string ShowArchive::encode() const {
    // Our JSON objects keep their keys in a sorted map, so the indented text lists them in order.
    return json::dumpPretty(toJson());
}

// ---- System archive header --------------------------------------------------------------------------------

Json SystemArchiveHeader::toJson() const {
    Json j = Json::object();
    put(j, "format", format);
    put(j, "version", version);
    put(j, "exportedAt", exportedAt);
    put(j, "appVersion", appVersion);
    return j;
}

SystemArchiveHeader SystemArchiveHeader::fromJson(const Json& j) {
    json::expectObject(j, "SystemArchiveHeader");
    return {required<std::string>(j, "format"), required<std::int64_t>(j, "version"),
            required<std::string>(j, "exportedAt"), required<std::string>(j, "appVersion")};
}

// ---- System archive body: writing -------------------------------------------------------------------------

namespace {

// A JSON string as nlohmann writes it (quote, backslash and control characters escaped, everything else
// as is), after the same UTF-8 check.
void appendString(std::string& out, std::string_view text) {
    if (!text::isValidUtf8(text)) throw json::EncodeError("text that is not UTF-8");
    out.push_back('"');
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text, run, i - run);
        run = i + 1;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default: {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
            out += escaped;
        }
        }
    }
    out.append(text, run, text.size() - run);
    out.push_back('"');
}

} // namespace

SystemArchiveBody SystemArchiveBody::init(std::string appVersion, SystemTime exportedAt,
                                          ShowStore::Dump tables) {
    return {std::string(formatName), currentVersion, iso8601::format(exportedAt), std::move(appVersion),
            std::move(tables)};
}

std::string SystemArchiveBody::encode(SystemArchiveBody body) {
    std::string out;
    out += "{\"appVersion\":";
    appendString(out, body.appVersion);
    out += ",\"exportedAt\":";
    appendString(out, body.exportedAt);
    out += ",\"format\":";
    appendString(out, body.format);
    out += ",\"tables\":{";
    bool firstTable = true;
    for (auto& [table, rows] : body.tables) {
        if (!firstTable) out.push_back(',');
        firstTable = false;
        appendString(out, table);
        out += ":[";
        for (std::size_t r = 0; r < rows.size(); ++r) {
            if (r) out.push_back(',');
            out.push_back('{');
            bool firstCell = true;
            for (const auto& [column, value] : rows[r]) {
                if (!firstCell) out.push_back(',');
                firstCell = false;
                appendString(out, column);
                out.push_back(':');
                if (value)
                    appendString(out, *value);
                else
                    out += "null";
            }
            out.push_back('}');
            Database::Row().swap(rows[r]);
        }
        out.push_back(']');
        Database::Rows().swap(rows);
    }
    out += "},\"version\":";
    out += std::to_string(body.version);
    out.push_back('}');
    return out;
}

// ---- System archive body: reading -------------------------------------------------------------------------

std::size_t SystemArchiveBody::defaultMemoryBudget(std::size_t textSize) {
    // Rows of short cells cost up to about twelve times their text; sixteen times leaves room, and 1.5 GiB
    // bounds what any file can ask for.
    constexpr std::size_t floor = std::size_t(64) << 20, ceiling = std::size_t(3) << 29;
    return textSize > (ceiling - floor) / 16 ? ceiling : floor + 16 * textSize;
}

namespace {

// Builds the body from the parser's events. Where it is in the document: the top object, the tables
// object, one table's list of rows, or one row; a value under a key we do not know is skipped whole.
class BodyReader {
public:
    using Number = Json::number_integer_t;
    using Unsigned = Json::number_unsigned_t;

    BodyReader(SystemArchiveBody& body, std::size_t budget) : body_(body), budget_(budget) {}

    bool finished() const { return level_ == Level::done && seen_ == kAllFields; }

    bool null() {
        if (skip_ || level_ == Level::top) return skip_ || !known(key_);
        if (level_ != Level::row) return false;
        (*row_)[column_] = std::nullopt;
        return charge(kCellCost);
    }
    bool boolean(bool) { return other(); }
    bool number_float(double, const std::string&) { return other(); }
    bool binary(Json::binary_t&) { return false; }
    bool number_integer(Number value) { return integer(value); }
    bool number_unsigned(Unsigned value) {
        // Past 64-bit signed: no version, but harmless under a key we skip.
        if (value > Unsigned(std::numeric_limits<Number>::max())) return other();
        return integer(Number(value));
    }
    bool string(std::string& value) {
        if (skip_) return true;
        if (level_ == Level::row) {
            const std::size_t cost = kCellCost + value.size();
            (*row_)[column_] = std::move(value);
            return charge(cost);
        }
        if (level_ != Level::top) return false;
        if (key_ == "format") return field(kFormat, body_.format, value);
        if (key_ == "exportedAt") return field(kExportedAt, body_.exportedAt, value);
        if (key_ == "appVersion") return field(kAppVersion, body_.appVersion, value);
        return !known(key_);
    }
    bool key(std::string& name) {
        if (skip_) return true;
        if (level_ == Level::top) key_ = std::move(name);
        if (level_ == Level::tables) table_ = std::move(name);
        if (level_ == Level::row) column_ = std::move(name);
        return true;
    }
    bool start_object(std::size_t) {
        if (skip_) return ++skip_, true;
        switch (level_) {
        case Level::before:
            level_ = Level::top;
            return true;
        case Level::top:
            if (key_ == "tables") {
                body_.tables.clear();
                seen_ |= kTables;
                level_ = Level::tables;
                return true;
            }
            return startSkipping();
        case Level::rows:
            row_ = &rows_->emplace_back();
            level_ = Level::row;
            return charge(kRowCost);
        default:
            return false;
        }
    }
    bool end_object() {
        if (skip_) return --skip_, true;
        if (level_ == Level::row)
            level_ = Level::rows;
        else if (level_ == Level::tables)
            level_ = Level::top;
        else if (level_ == Level::top)
            level_ = Level::done;
        else
            return false;
        return true;
    }
    bool start_array(std::size_t) {
        if (skip_) return ++skip_, true;
        if (level_ == Level::top) return startSkipping();
        if (level_ != Level::tables) return false;
        // Only the tables a restore replaces are kept; others would cost memory for nothing.
        if (std::find(ShowStore::systemTables.begin(), ShowStore::systemTables.end(), table_) ==
            ShowStore::systemTables.end())
            return skip_ = 1, true;
        rows_ = &body_.tables[table_];
        rows_->clear();
        level_ = Level::rows;
        return true;
    }
    bool end_array() {
        if (skip_) return --skip_, true;
        if (level_ != Level::rows) return false;
        level_ = Level::tables;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    enum class Level { before, top, tables, rows, row, done };
    static constexpr unsigned kFormat = 1, kVersion = 2, kExportedAt = 4, kAppVersion = 8, kTables = 16;
    static constexpr unsigned kAllFields = 31;
    // What a row and a cell cost in memory, about, beyond the cell's own text.
    static constexpr std::size_t kRowCost = sizeof(Database::Row) + 16;
    static constexpr std::size_t kCellCost = 128;

    static bool known(const std::string& key) {
        return key == "format" || key == "version" || key == "exportedAt" || key == "appVersion" ||
               key == "tables";
    }

    bool field(unsigned bit, std::string& target, std::string& value) {
        target = std::move(value);
        seen_ |= bit;
        return true;
    }
    // A value none of our fields can take: only under a key we skip.
    bool other() const { return skip_ || (level_ == Level::top && !known(key_)); }
    bool integer(Number value) {
        if (skip_) return true;
        if (level_ != Level::top) return false;
        if (key_ != "version") return !known(key_);
        body_.version = value;
        seen_ |= kVersion;
        return true;
    }
    // Rows in memory cost many times their text ("{}" is 3 bytes, an empty row about 64): an archive made
    // of empty rows must be refused, not grow the station out of memory.
    bool charge(std::size_t cost) {
        used_ += cost;
        return used_ <= budget_;
    }
    bool startSkipping() {
        if (known(key_)) return false;
        skip_ = 1;
        return true;
    }

    SystemArchiveBody& body_;
    Level level_ = Level::before;
    unsigned seen_ = 0;
    std::size_t skip_ = 0; // depth inside a skipped value
    const std::size_t budget_;
    std::size_t used_ = 0;
    std::string key_, table_, column_;
    Database::Rows* rows_ = nullptr;
    Database::Row* row_ = nullptr;
};

} // namespace

SystemArchiveBody SystemArchiveBody::decode(std::string_view text, std::size_t memoryBudget) {
    SystemArchiveBody body;
    if (memoryBudget == 0) memoryBudget = defaultMemoryBudget(text.size());
    BodyReader reader(body, memoryBudget);
    bool parsed = false;
    try {
        parsed = Json::sax_parse(text.begin(), text.end(), &reader);
    } catch (const Json::exception& e) {
        throw json::DecodeError(e.what());
    }
    if (!parsed || !reader.finished()) throw json::DecodeError("not a system archive");
    return body;
}

} // namespace ov
