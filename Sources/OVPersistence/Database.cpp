#include "OVPersistence/Database.hpp"

#include "OVFoundation/Text.hpp"

#include <sqlite3.h>

#include <charconv>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ov {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Column text is read as UTF-8; ill-formed sequences (a blob, bytes written by another tool) become
// U+FFFD, one per maximal ill-formed subpart, so every text we hand on can be written as JSON.
std::string repairedUtf8(const char* data, std::size_t size) {
    std::string_view in(data, size);
    if (text::isValidUtf8(in)) return std::string(in);
    std::string out;
    out.reserve(size + 16);
    std::size_t i = 0;
    while (i < size) {
        auto c = static_cast<unsigned char>(in[i]);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        int need = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            need = 1;
        } else if (c == 0xE0) {
            need = 2, lo = 0xA0;
        } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
            need = 2;
        } else if (c == 0xED) {
            need = 2, hi = 0x9F;
        } else if (c == 0xF0) {
            need = 3, lo = 0x90;
        } else if (c >= 0xF1 && c <= 0xF3) {
            need = 3;
        } else if (c == 0xF4) {
            need = 3, hi = 0x8F;
        } else {
            out += kReplacement;
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        int got = 0;
        for (; got < need && j < size; ++got, ++j) {
            auto d = static_cast<unsigned char>(in[j]);
            if (d < (got == 0 ? lo : 0x80) || d > (got == 0 ? hi : 0xBF)) break;
        }
        if (got == need)
            out.append(in.substr(i, static_cast<std::size_t>(need) + 1));
        else
            out += kReplacement;
        i = j;
    }
    return out;
}

// Takes the group and other bits off a file of ours; a missing file or one we do not own is left alone.
void makePrivate(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return;
    if ((st.st_mode & 077) != 0) ::chmod(path.c_str(), st.st_mode & 0700);
}

// SQLite creates a new database file 0644 less the umask, and gives its -wal and -shm files the mode
// of the database file. Creating the file 0600 first makes all three private from the first byte.
void createPrivateFile(const std::filesystem::path& path) {
    const std::string& name = path.native();
    if (name.empty() || name == ":memory:" || name.rfind("file:", 0) == 0) return;
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        // The umask may have taken the owner's bits; SQLite needs both.
        ::fchmod(fd, 0600);
        ::close(fd);
        return;
    }
    // An existing file (from an older build, say) loses its group and other bits; anything else
    // (no such folder, no access) is for SQLite to report.
    if (errno == EEXIST) makePrivate(path);
}

std::string connectionMessage(sqlite3* db) {
    const char* msg = db ? sqlite3_errmsg(db) : nullptr;
    return msg ? msg : "unknown";
}

} // namespace

DatabaseError::DatabaseError(Kind kind, std::string message)
    : std::runtime_error(message), kind_(kind), message_(std::move(message)) {}

// ---- Statement -----------------------------------------------------------------------------------

Database::Statement::Statement(Statement&& other) noexcept : db_(other.db_), stmt_(other.stmt_) {
    other.stmt_ = nullptr;
}

Database::Statement::~Statement() {
    sqlite3_finalize(stmt_);
}

Database::Rows Database::Statement::run(const Params& params) {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    // Text is bound with its length so that embedded NULs are kept; parameters past the statement's
    // placeholders are ignored, placeholders without a parameter stay NULL.
    const int placeholders = sqlite3_bind_parameter_count(stmt_);
    for (std::size_t i = 0; i < params.size() && i < static_cast<std::size_t>(placeholders); ++i) {
        const int index = static_cast<int>(i) + 1;
        if (params[i])
            sqlite3_bind_text64(stmt_, index, params[i]->data(), params[i]->size(), SQLITE_TRANSIENT,
                                SQLITE_UTF8);
        else
            sqlite3_bind_null(stmt_, index);
    }

    const int columns = sqlite3_column_count(stmt_);
    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(columns));
    for (int c = 0; c < columns; ++c) {
        const char* name = sqlite3_column_name(stmt_, c);
        names.emplace_back(name ? name : "");
    }

    Rows rows;
    for (;;) {
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) {
            // A failing step must never look like the end of the rows.
            std::string message = connectionMessage(db_);
            sqlite3_reset(stmt_);
            throw DatabaseError(DatabaseError::Kind::stepFailed, std::move(message));
        }
        Row row;
        for (int c = 0; c < columns; ++c) {
            Value value;
            if (sqlite3_column_type(stmt_, c) != SQLITE_NULL) {
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, c));
                if (!text && sqlite3_errcode(db_) == SQLITE_NOMEM) {
                    sqlite3_reset(stmt_);
                    throw DatabaseError(DatabaseError::Kind::stepFailed, "out of memory");
                }
                const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, c));
                value = text ? repairedUtf8(text, size) : std::string();
            }
            row.insert_or_assign(names[static_cast<std::size_t>(c)], std::move(value));
        }
        rows.push_back(std::move(row));
    }
    sqlite3_reset(stmt_);
    return rows;
}

// ---- Transaction ---------------------------------------------------------------------------------

void Database::Transaction::exec(std::string_view sql) {
    db_.execLocked(sql);
}

Database::Rows Database::Transaction::query(std::string_view sql, const Params& params) {
    return db_.prepareLocked(sql).run(params);
}

Database::Statement Database::Transaction::prepare(std::string_view sql) {
    return db_.prepareLocked(sql);
}

// ---- Database ------------------------------------------------------------------------------------

Database::Database(const std::filesystem::path& path) {
    createPrivateFile(path);
    // Companions left by an older build keep their mode when SQLite reuses them, so they are made private
    // before SQLite opens them; new ones take the database file's mode (0600) from the start.
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        auto companion = path;
        companion += suffix;
        makePrivate(companion);
    }
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        std::string message = connectionMessage(db);
        sqlite3_close_v2(db);
        throw DatabaseError(DatabaseError::Kind::openFailed, std::move(message));
    }
    handle_ = db;
    try {
        std::lock_guard guard(lock_);
        execLocked("PRAGMA journal_mode=WAL");
        execLocked("PRAGMA busy_timeout=5000");
        execLocked("PRAGMA foreign_keys=ON");
        // In WAL mode a commit is in the log file once the call returns, so it survives a crash of the
        // process; only a power loss can take the last commits before a checkpoint, and the file stays
        // sound. Without WAL (a file system that cannot share memory) NORMAL could corrupt on power loss,
        // so the default FULL stays.
        const auto mode = prepareLocked("PRAGMA journal_mode").run({});
        if (!mode.empty() && mode.front().count("journal_mode") &&
            mode.front().at("journal_mode") == std::optional<std::string>("wal"))
            execLocked("PRAGMA synchronous=NORMAL");
    } catch (...) {
        sqlite3_close_v2(handle_);
        handle_ = nullptr;
        throw;
    }
}

Database::~Database() {
    if (handle_) sqlite3_close_v2(handle_);
}

void Database::execLocked(std::string_view sql) {
    const std::string script(sql);
    char* error = nullptr;
    if (sqlite3_exec(handle_, script.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        std::string message = error ? error : "unknown";
        sqlite3_free(error);
        // Never more of the script than its first 120 characters.
        message += " ב-SQL: ";
        message += text::prefixGraphemes(script, 120);
        throw DatabaseError(DatabaseError::Kind::execFailed, std::move(message));
    }
}

Database::Statement Database::prepareLocked(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(handle_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK ||
        !stmt) {
        std::string message = connectionMessage(handle_);
        sqlite3_finalize(stmt);
        throw DatabaseError(DatabaseError::Kind::prepareFailed, std::move(message));
    }
    return Statement(handle_, stmt);
}

void Database::exec(std::string_view sql) {
    std::lock_guard guard(lock_);
    execLocked(sql);
}

Database::Rows Database::query(std::string_view sql, const Params& params) {
    std::lock_guard guard(lock_);
    return prepareLocked(sql).run(params);
}

void Database::transaction(const std::function<void(Transaction&)>& body) {
    runTransaction("BEGIN IMMEDIATE", body);
}

void Database::readTransaction(const std::function<void(Transaction&)>& body) {
    // A deferred transaction takes its snapshot at the first read and keeps it to the end.
    runTransaction("BEGIN", body);
}

void Database::runTransaction(const char* begin, const std::function<void(Transaction&)>& body) {
    std::lock_guard guard(lock_);
    execLocked(begin);
    try {
        Transaction tx(*this);
        body(tx);
        execLocked("COMMIT");
    } catch (...) {
        // Some failures end the transaction inside SQLite already; the rollback's own error is of no use.
        try {
            execLocked("ROLLBACK");
        } catch (const DatabaseError&) {
        }
        throw;
    }
}

long long Database::userVersion() {
    auto rows = query("PRAGMA user_version");
    if (rows.empty()) return 0;
    auto it = rows.front().find("user_version");
    if (it == rows.front().end() || !it->second) return 0;
    const std::string& text = *it->second;
    long long version = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), version);
    if (ec != std::errc() || end != text.data() + text.size()) return 0;
    return version;
}

void Database::migrate(const std::vector<std::string>& migrations) {
    const long long current = userVersion();
    const auto count = static_cast<long long>(migrations.size());
    // A file from a newer build is left as it is.
    if (current >= count) return;
    for (long long i = current < 0 ? 0 : current; i < count; ++i) {
        transaction([&](Transaction& tx) {
            tx.exec(migrations[static_cast<std::size_t>(i)]);
            tx.exec("PRAGMA user_version=" + std::to_string(i + 1));
        });
    }
}

} // namespace ov
