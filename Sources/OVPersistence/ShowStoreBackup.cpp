#include "OVPersistence/ShowStore.hpp"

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

} // namespace

ShowStore::Dump ShowStore::systemDump() {
    Dump dump;
    for (auto table : systemTables)
        dump.emplace(std::string(table), database_.query("SELECT * FROM " + std::string(table)));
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
            for (std::size_t i = 0; i < columns.size(); ++i) {
                if (i) {
                    sql += ",";
                    placeholders += ",";
                }
                sql += quotedIdentifier(columns[i]);
                placeholders += "?";
            }
            sql += ") VALUES (" + placeholders + ")";

            auto insert = tx.prepare(sql);
            Database::Params params(columns.size());
            for (const auto& row : rows) {
                for (std::size_t i = 0; i < columns.size(); ++i) {
                    auto it = row.find(columns[i]);
                    params[i] = it == row.end() ? std::nullopt : it->second;
                }
                insert.run(params);
            }
        }
    });
}

} // namespace ov
