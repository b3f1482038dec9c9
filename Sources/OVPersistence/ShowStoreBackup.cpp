#include "OVPersistence/ShowStore.hpp"

#include <charconv>
#include <cstdint>
#include <limits>

namespace ov {

namespace {

// Column names come from an archive file: they enter the statement only as quoted identifiers, so a name
// that is not a column makes the statement fail instead of changing what it does.
std::string quotedIdentifier(const std::string& name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

// The column that identifies a row of each table. SQLite lets a TEXT primary key hold NULL, and such a
// row can be neither updated nor deleted by id afterwards, so a restore refuses it.
std::string_view keyColumn(std::string_view table) {
    if (table == "system_settings") return "key";
    if (table == "ptt_sessions") return "session_id";
    return "id";
}

// SQLite matches column names without regard to ASCII case.
bool sameColumn(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// An event-log id must be decimal digits of an integer below the largest rowid: at the largest one
// AUTOINCREMENT has no next id, and every later log write would fail with "database or disk is full".
bool isUsableLogId(const std::string& text) {
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && ec == std::errc() && end == text.data() + text.size() &&
           value < std::numeric_limits<std::int64_t>::max();
}

DatabaseError refused(const std::string& table, std::size_t row, const std::string& what) {
    return DatabaseError(DatabaseError::Kind::invalidData, "system restore refused: row " +
                                                               std::to_string(row + 1) + " of " + table +
                                                               " " + what);
}

} // namespace

ShowStore::Dump ShowStore::systemDump() {
    Dump dump;
    // One snapshot: a show saved and activated during the dump is either wholly in it or not at all.
    database_.readTransaction([&](Database::Transaction& tx) {
        for (auto table : systemTables)
            dump.emplace(std::string(table), tx.query("SELECT * FROM " + std::string(table)));
    });
    return dump;
}

void ShowStore::systemRestore(const Dump& dump) {
    // One transaction for all tables: a row that fails anywhere leaves every table as it was.
    database_.transaction([&](Database::Transaction& tx) {
        for (auto tableName : systemTables) {
            const std::string table(tableName);
            auto entry = dump.find(table);
            if (entry == dump.end()) continue;
            tx.exec("DELETE FROM " + table);
            const auto& rows = entry->second;
            if (rows.empty()) continue;

            // The first row's keys name the columns, in ascending order (the map's own order).
            std::vector<std::string> columns;
            for (const auto& [column, value] : rows.front())
                columns.push_back(column);
            std::string sql = table == "system_settings" ? "INSERT OR REPLACE INTO " : "INSERT INTO ";
            sql += table + " (";
            std::string placeholders;
            std::vector<std::size_t> keyIndexes;
            for (std::size_t i = 0; i < columns.size(); ++i) {
                if (i) {
                    sql += ",";
                    placeholders += ",";
                }
                sql += quotedIdentifier(columns[i]);
                placeholders += "?";
                if (sameColumn(columns[i], keyColumn(table))) keyIndexes.push_back(i);
            }
            sql += ") VALUES (" + placeholders + ")";

            auto insert = tx.prepare(sql);
            const std::string key(keyColumn(table));
            Database::Params params(columns.size());
            for (std::size_t r = 0; r < rows.size(); ++r) {
                const auto& row = rows[r];
                for (std::size_t i = 0; i < columns.size(); ++i) {
                    auto it = row.find(columns[i]);
                    params[i] = it == row.end() ? std::nullopt : it->second;
                }
                // Without the key column every row would go in with a NULL key.
                if (keyIndexes.empty()) throw refused(table, r, "has no " + key);
                for (auto i : keyIndexes) {
                    if (!params[i]) throw refused(table, r, "has no " + key);
                    if (table == "event_logs" && !isUsableLogId(*params[i]))
                        throw refused(table, r, "has an id that is not an integer below 9223372036854775807");
                }
                insert.run(params);
            }
        }
    });
}

} // namespace ov
