/*
 * Wraps libpq: URIs are checked and described without their password, a connection opens with
 * bounded time-outs, and statements run with text parameters. exec_texts opens the connection
 * again when it is found closed and resends a statement once when that is allowed. Every error
 * text that could quote the URI passes through without_uri. PostgresTransaction brackets
 * statements with BEGIN and COMMIT or ROLLBACK, and text_array and number_array build array
 * literals for single parameters.
 */
#include "relay/postgres_connection.hpp"

#include <libpq-fe.h>

#include <algorithm>
#include <cstdlib>

namespace tunvex::relay {

namespace {

// libpq messages end in a newline; trailing spaces and newlines are cut so the text fits inside a
// longer message.
std::string trimmed(std::string message)
{
    while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
        message.pop_back();
    return message;
}

bool is_postgres_uri(const std::string& uri)
{
    return uri.starts_with("postgresql://") || uri.starts_with("postgres://");
}

// The URI with any password replaced by "***", for libpq's messages that
// quote it.
std::string redacted(const std::string& uri)
{
    std::string out = uri;
    // Callers pass only URIs that passed is_postgres_uri, so "://" is found.
    const auto authority = out.find("://") + 3;
    const auto authority_end = std::min(out.find_first_of("/?", authority), out.size());
    if (const auto at = out.rfind('@', authority_end); at != std::string::npos && at > authority) {
        if (const auto colon = out.find(':', authority); colon < at)
            out.replace(colon + 1, at - colon - 1, "***");
    }
    if (const auto query = out.find('?'); query != std::string::npos) {
        // Every "password=" after '?' is blanked up to the next '&', so
        // "?password=x&sslmode=require" becomes "?password=***&sslmode=require".
        for (auto key = out.find("password=", query); key != std::string::npos; key = out.find("password=", key + 1)) {
            const auto value = key + std::string_view("password=").size();
            out.replace(value, std::min(out.find('&', value), out.size()) - value, "***");
        }
    }
    return out;
}

std::string without_uri(std::string message, const std::string& uri)
{
    // Searching from at + 1 steps past the text just put in.
    for (auto at = message.find(uri); at != std::string::npos; at = message.find(uri, at + 1))
        message.replace(at, uri.size(), redacted(uri));
    return message;
}

}  // namespace

std::string describe_postgres_uri(const std::string& uri)
{
    if (!is_postgres_uri(uri))
        throw StoreError("not a PostgreSQL URI (postgresql://...): \"" + uri.substr(0, uri.find(':')) + ":...\"");
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(uri.c_str(), &error);
    if (!options) {
        // libpq may quote the URI, password and all.
        std::string message = error ? without_uri(trimmed(error), uri) : "out of memory";
        PQfreemem(error);
        throw StoreError("bad PostgreSQL URI: " + message);
    }
    std::string host, port, dbname, user;
    for (auto* o = options; o->keyword; ++o) {
        if (!o->val)
            continue;
        const std::string_view key = o->keyword;
        // hostaddr is used only while no host has been seen, so a host setting wins over it.
        if (key == "host" || (key == "hostaddr" && host.empty()))
            host = o->val;
        else if (key == "port")
            port = o->val;
        else if (key == "dbname")
            dbname = o->val;
        else if (key == "user")
            user = o->val;
    }
    PQconninfoFree(options);
    std::string text = "postgresql://";
    if (!user.empty())
        text += user + "@";
    const bool socket = host.starts_with('/');
    if (!socket) {
        // A URI that names no host is shown as localhost.
        text += host.empty() ? "localhost" : host;
        if (!port.empty())
            text += ":" + port;
    }
    text += "/" + dbname;
    if (socket)
        text += "?host=" + host + (port.empty() ? "" : "&port=" + port);
    return text;
}

PostgresResult::PostgresResult(pg_result* result) : result_(result) {}
PostgresResult::~PostgresResult() { PQclear(result_); }
// The moved-from object holds null, so its destructor clears nothing.
PostgresResult::PostgresResult(PostgresResult&& other) noexcept : result_(other.result_) { other.result_ = nullptr; }

int PostgresResult::rows() const { return PQntuples(result_); }

std::string PostgresResult::text(int row, int column) const
{
    // The length from libpq is used, so the whole value is kept.
    return std::string(PQgetvalue(result_, row, column), static_cast<std::size_t>(PQgetlength(result_, row, column)));
}

std::int64_t PostgresResult::int64(int row, int column) const
{
    // A NULL value reads as an empty string in libpq, so it becomes 0 here; real() does the same.
    return std::strtoll(PQgetvalue(result_, row, column), nullptr, 10);
}

double PostgresResult::real(int row, int column) const { return std::strtod(PQgetvalue(result_, row, column), nullptr); }

void PostgresConnection::Closer::operator()(pg_conn* c) const { PQfinish(c); }

PostgresConnection::PostgresConnection(std::string uri) : uri_(std::move(uri)), description_(describe_postgres_uri(uri_))
{
    connect();
}

PostgresConnection::~PostgresConnection() = default;

void PostgresConnection::connect()
{
    conn_.reset();
    // A server that does not answer must not hold the relay for long:
    // bounded connecting, and TCP keep-alives and a send time-out so that a
    // dead peer ends a waiting statement. Settings in the URI win over these.
    const char* const keywords[] = {"connect_timeout",    "keepalives_idle", "keepalives_interval", "keepalives_count",
                                    "tcp_user_timeout",   "fallback_application_name", "dbname", nullptr};
    const char* const values[] = {"10", "10", "5", "3", "30000", "tunvexserver", uri_.c_str(), nullptr};
    // dbname comes last and expand_dbname is 1, so libpq reads the URI it carries as a full
    // connection string whose settings replace the keywords listed before it.
    conn_.reset(PQconnectdbParams(keywords, values, 1));
    if (!conn_)
        throw StoreError("cannot connect to PostgreSQL at " + description_ + ": out of memory");
    if (PQstatus(conn_.get()) != CONNECTION_OK) {
        const std::string message = without_uri(trimmed(PQerrorMessage(conn_.get())), uri_);
        // The failed handle is freed at once, so connected() reports false and the next statement
        // tries again.
        conn_.reset();
        throw StoreError("cannot connect to PostgreSQL at " + description_ + ": " + message);
    }
    // Notices (for example "relation already exists, skipping") are not errors.
    PQsetNoticeProcessor(conn_.get(), [](void*, const char*) {}, nullptr);
}

bool PostgresConnection::connected() const { return conn_ && PQstatus(conn_.get()) == CONNECTION_OK; }

PostgresResult PostgresConnection::exec_texts(const char* sql, int count, const char* const* values, bool may_retry)
{
    // Runs at most twice: the second pass happens only through the retry below.
    for (int attempt = 0;; ++attempt) {
        if (!connected())
            connect();
        // Read before sending: a statement sent inside an open transaction must not be resent on a
        // new connection, where that transaction no longer exists.
        const bool idle = PQtransactionStatus(conn_.get()) == PQTRANS_IDLE;
        // No parameter types and text results: the server infers each type from the statement, and
        // every value is read back as text.
        PostgresResult result(PQexecParams(conn_.get(), sql, count, nullptr, values, nullptr, nullptr, 0));
        const auto status = PQresultStatus(result.result_);
        if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)
            return result;
        const std::string message = trimmed(result.result_ ? PQresultErrorMessage(result.result_)
                                                           : PQerrorMessage(conn_.get()));
        // Still connected means the server answered with an error, which a resend would not
        // change.
        if (connected())
            throw StoreError("PostgreSQL at " + description_ + ": " + message);
        // A connection that died while idle (a restarted server, a cut
        // network) is noticed only now. A statement that changes nothing
        // on its own, sent outside a transaction, is safe to send again once.
        if (may_retry && idle && attempt == 0)
            continue;
        throw StoreError("lost the connection to PostgreSQL at " + description_ + ": " + message);
    }
}

void PostgresConnection::exec_script(const char* sql)
{
    if (!connected())
        connect();
    // PQexec runs several statements in one string, which PQexecParams cannot; inside an open
    // transaction they belong to it.
    PostgresResult result(PQexec(conn_.get(), sql));
    if (PQresultStatus(result.result_) != PGRES_COMMAND_OK)
        throw StoreError("PostgreSQL at " + description_ + ": " +
                         trimmed(result.result_ ? PQresultErrorMessage(result.result_) : PQerrorMessage(conn_.get())));
}

// BEGIN goes through query, so a connection lost while idle is opened again before the transaction
// starts.
PostgresTransaction::PostgresTransaction(PostgresConnection& db) : db_(db) { db_.query("BEGIN"); }

PostgresTransaction::~PostgresTransaction()
{
    // A lost connection already ended the transaction on the server; a new
    // one is not opened just to say so.
    if (!done_ && db_.connected()) {
        try {
            db_.exec("ROLLBACK");
        } catch (const StoreError&) {
            // Lost just now: the server ends the transaction itself.
        }
    }
}

void PostgresTransaction::commit()
{
    // If COMMIT throws, done_ stays false and the destructor tries a ROLLBACK while the connection
    // is still open.
    db_.exec("COMMIT");
    done_ = true;
}

std::string text_array(const std::vector<std::string>& items)
{
    std::string out = "{";
    for (const auto& item : items) {
        // out starts as "{", so a size above 1 means an element is already in and needs a comma
        // before the next.
        if (out.size() > 1)
            out += ',';
        out += '"';
        for (char c : item) {
            // Quotes and backslashes are escaped, so a name like a"b gives {"a\"b"}, and an empty
            // string stays an element instead of vanishing.
            if (c == '"' || c == '\\')
                out += '\\';
            out += c;
        }
        out += '"';
    }
    return out + '}';
}

std::string number_array(const std::vector<std::int64_t>& items)
{
    std::string out = "{";
    for (auto n : items) {
        if (out.size() > 1)
            out += ',';
        // Numbers need no quoting: {1,-2} for 1 and -2.
        out += std::to_string(n);
    }
    return out + '}';
}

}  // namespace tunvex::relay
