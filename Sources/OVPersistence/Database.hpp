#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace ov {

// A failure of the station database, carrying SQLite's own message.
class DatabaseError : public std::runtime_error {
public:
    enum class Kind {
        openFailed,    // the file could not be opened or configured
        execFailed,    // a script failed; the message names the first 120 characters of it
        prepareFailed, // a statement did not compile
        stepFailed,    // a statement failed while running (constraint, busy, I/O, corruption)
        invalidData,   // data handed to the store breaks a rule of its own (a restored row without its key)
    };

    DatabaseError(Kind kind, std::string message);

    Kind kind() const { return kind_; }
    const std::string& message() const { return message_; }

    bool operator==(const DatabaseError& other) const {
        return kind_ == other.kind_ && message_ == other.message_;
    }

private:
    Kind kind_;
    std::string message_;
};

// The one connection to one database file. Every value crosses as text or NULL: parameters are bound as
// text, and every column comes back as its text form whatever its declared type. One lock serialises all
// use of the connection, whichever thread calls.
class Database {
public:
    using Value = std::optional<std::string>;
    using Row = std::map<std::string, Value>;
    using Rows = std::vector<Row>;
    using Params = std::vector<Value>;

    // A compiled statement that can be run many times. Only ever used while the database lock is held.
    class Statement {
    public:
        Statement(Statement&& other) noexcept;
        Statement& operator=(Statement&&) = delete;
        Statement(const Statement&) = delete;
        ~Statement();

        // Binds the parameters in order (missing ones stay NULL, extra ones are ignored), runs the statement
        // to its end and returns every row; a step that fails throws stepFailed and no rows.
        Rows run(const Params& params);

    private:
        friend class Database;
        Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
        sqlite3* db_;
        sqlite3_stmt* stmt_;
    };

    // The connection while a transaction holds the lock; only valid inside `transaction`'s body.
    class Transaction {
    public:
        void exec(std::string_view sql);
        Rows query(std::string_view sql, const Params& params = {});
        Statement prepare(std::string_view sql);

    private:
        friend class Database;
        explicit Transaction(Database& db) : db_(db) {}
        Database& db_;
    };

    // Opens or creates the file with write-ahead journal (synchronous=NORMAL), 5000 ms busy timeout and
    // foreign keys on. The file and its -wal and -shm companions are private to the owner (0600): they
    // hold password hashes.
    explicit Database(const std::filesystem::path& path);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Runs a script of statements separated by semicolons; rows are ignored.
    void exec(std::string_view sql);

    // Runs the first statement of `sql` with its parameters and returns all rows.
    Rows query(std::string_view sql, const Params& params = {});

    // Runs `body` inside one immediate transaction, holding the lock throughout so that no other caller's
    // statement can land inside it. Commits when the body returns; rolls back and rethrows when it throws.
    void transaction(const std::function<void(Transaction&)>& body);

    // Runs `body` inside one read transaction under the lock: every statement in it sees the same
    // snapshot of the file, whatever other connections commit meanwhile.
    void readTransaction(const std::function<void(Transaction&)>& body);

    // Brings the schema to version migrations.size(); migration i (from 0) makes version i + 1. Each
    // migration commits together with its version number, so a failure leaves the last committed one.
    void migrate(const std::vector<std::string>& migrations);

    // The schema version recorded in the file (PRAGMA user_version), 0 when unreadable.
    long long userVersion();

private:
    void execLocked(std::string_view sql);
    void runTransaction(const char* begin, const std::function<void(Transaction&)>& body);
    Statement prepareLocked(std::string_view sql);

    sqlite3* handle_ = nullptr;
    std::mutex lock_;
};

} // namespace ov
