/*
 * Wraps the SQLite C API so that every failure becomes a StoreError carrying SQLite's message.
 * SqliteDatabase first narrows the file's permissions, then opens one connection. SqliteStatement
 * prepares SQL on that connection, binds parameters, steps through rows and reads columns. It must
 * be reset, by reset() or run(), before it is bound and used again. SqliteTransaction runs on a
 * SqliteDatabase and rolls back unless commit() completed.
 */
#include "relay/sqlite_database.hpp"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tunvex::relay {

namespace {

[[noreturn]] void fail(sqlite3* db, const char* what)
{
    // A null handle means SQLite could not even allocate a connection, so there is no message to
    // fetch.
    throw StoreError(std::string(what) + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

// The database holds device keys and admin-password hashes: only its owner
// may read it. SQLite gives its -wal and -shm files the database file's
// mode, so creating that one 0600 covers all three; files an older relay
// made readable by others are narrowed too.
void make_owner_only(const std::string& path)
{
    // Creates a missing file as owner-only (the umask can only narrow that) and closes it at once.
    // A failed open is ignored, and the loop below still runs.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
    for (const char* suffix : {"", "-wal", "-shm"}) {
        const std::string file = path + suffix;
        struct stat st {};
        // Example: a file left at 0644 has 044 set and becomes 0644 & 0700 = 0600. Missing -wal or
        // -shm files fail stat and are skipped.
        if (::stat(file.c_str(), &st) == 0 && (st.st_mode & 077) != 0)
            ::chmod(file.c_str(), st.st_mode & 0700);
    }
}

}  // namespace

SqliteStatement::SqliteStatement(sqlite3* db, std::string_view sql) : db_(db)
{
    // The persistent flag marks a statement that is kept and reused many times.
    if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr) !=
        SQLITE_OK)
        fail(db_, "prepare");
}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(stmt_); }

void SqliteStatement::check(int rc, const char* what) const
{
    if (rc != SQLITE_OK)
        fail(db_, what);
}

SqliteStatement& SqliteStatement::bind(int index, std::int64_t value)
{
    check(sqlite3_bind_int64(stmt_, index, value), "bind");
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, double value)
{
    check(sqlite3_bind_double(stmt_, index, value), "bind");
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, std::string_view value)
{
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view may end before step() runs.
    check(sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT), "bind");
    return *this;
}

bool SqliteStatement::step()
{
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    sqlite3_reset(stmt_);
    fail(db_, "step");
}

void SqliteStatement::run()
{
    while (step()) {
    }
    reset();
}

void SqliteStatement::reset()
{
    sqlite3_reset(stmt_);
    // Clearing the bindings means a reused statement never runs with a value left over from the
    // previous call.
    sqlite3_clear_bindings(stmt_);
}

std::int64_t SqliteStatement::int64(int column) const { return sqlite3_column_int64(stmt_, column); }
double SqliteStatement::real(int column) const { return sqlite3_column_double(stmt_, column); }

std::string SqliteStatement::text(int column) const
{
    auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    // A NULL column yields an empty string. The length is read after the text, so embedded NUL
    // bytes are kept.
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))) : std::string();
}

SqliteDatabase::SqliteDatabase(const std::string& path)
{
    make_owner_only(path);
    // NOMUTEX drops SQLite's per-connection locking, so each connection is used from one thread at
    // a time.
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK) {
        std::string message = "cannot open " + path + ": " + (db_ ? sqlite3_errmsg(db_) : "out of memory");
        // The destructor never runs after a throwing constructor, so a handle SQLite returned
        // despite the failure is closed here.
        sqlite3_close(db_);
        throw StoreError(message);
    }
    // A lock held by another connection is waited on for up to 5000 ms before a statement fails as
    // busy.
    sqlite3_busy_timeout(db_, 5000);
}

SqliteDatabase::~SqliteDatabase() { sqlite3_close_v2(db_); }

void SqliteDatabase::exec(const char* sql)
{
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        std::string text = message ? message : sqlite3_errmsg(db_);
        sqlite3_free(message);
        throw StoreError(text);
    }
}

std::int64_t SqliteDatabase::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

// IMMEDIATE takes the write lock at once, so waiting for another writer happens here under the
// busy timeout.
SqliteTransaction::SqliteTransaction(SqliteDatabase& db) : db_(db) { db_.exec("BEGIN IMMEDIATE"); }

SqliteTransaction::~SqliteTransaction()
{
    if (!done_) {
        try {
            db_.exec("ROLLBACK");
        } catch (const StoreError&) {
            // Nothing more to undo: SQLite already rolled back on the failure.
        }
    }
}

void SqliteTransaction::commit()
{
    db_.exec("COMMIT");
    // done_ is set only after COMMIT succeeds; if COMMIT throws, the destructor still issues
    // ROLLBACK.
    done_ = true;
}

}  // namespace tunvex::relay
