// Thin RAII layer over libpq: one connection to a PostgreSQL server,
// statements with bound parameters (never SQL built from input), and
// transactions that roll back unless committed. A lost connection is
// reported as a StoreError and opened again by the next statement.
#pragma once

#include "relay/store_error.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

struct pg_conn;
struct pg_result;

namespace tunvex::relay {

// A server address for messages: host, port and database, never the password.
// Throws StoreError when `uri` is not a PostgreSQL connection URI.
std::string describe_postgres_uri(const std::string& uri);

class PostgresResult {
public:
    explicit PostgresResult(pg_result* result);
    ~PostgresResult();
    PostgresResult(PostgresResult&& other) noexcept;
    PostgresResult& operator=(PostgresResult&&) = delete;
    PostgresResult(const PostgresResult&) = delete;
    PostgresResult& operator=(const PostgresResult&) = delete;

    int rows() const;
    std::string text(int row, int column) const;
    std::int64_t int64(int row, int column) const;
    double real(int row, int column) const;

private:
    friend class PostgresConnection;
    pg_result* result_;
};

class PostgresConnection {
public:
    // Connects at once; throws StoreError naming the server when it cannot.
    explicit PostgresConnection(std::string uri);
    ~PostgresConnection();
    PostgresConnection(const PostgresConnection&) = delete;
    PostgresConnection& operator=(const PostgresConnection&) = delete;

    // Runs one statement; parameters ($1, $2, ...) are strings or numbers.
    // Throws StoreError when the server refuses or cannot be reached.
    template <class... Args>
    PostgresResult exec(const char* sql, const Args&... args)
    {
        return run(false, sql, args...);
    }
    // For statements that change nothing on their own (reads, BEGIN): when
    // the connection turns out to have been lost while idle, they are sent
    // once more on a new one instead of failing.
    template <class... Args>
    PostgresResult query(const char* sql, const Args&... args)
    {
        return run(true, sql, args...);
    }

    // Runs fixed SQL of several statements (a schema); never with outside input.
    void exec_script(const char* sql);

    // True while the connection is open as far as libpq knows.
    bool connected() const;
    const std::string& description() const { return description_; }

private:
    // Parameters travel as C strings: a NUL byte would cut the text short
    // without a word, so it is refused instead.
    static std::string as_text(std::string_view s)
    {
        if (s.find('\0') != std::string_view::npos)
            throw StoreError("PostgreSQL text cannot hold a NUL byte");
        return std::string(s);
    }
    template <class N>
        requires std::is_arithmetic_v<N>
    static std::string as_text(N n)
    {
        char buf[32];
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
        return std::string(buf, end);
    }

    template <class... Args>
    PostgresResult run(bool may_retry, const char* sql, const Args&... args)
    {
        const std::array<std::string, sizeof...(Args)> texts{as_text(args)...};
        std::array<const char*, sizeof...(Args) + 1> values{};
        for (std::size_t i = 0; i < texts.size(); ++i)
            values[i] = texts[i].c_str();
        return exec_texts(sql, static_cast<int>(texts.size()), values.data(), may_retry);
    }
    PostgresResult exec_texts(const char* sql, int count, const char* const* values, bool may_retry);
    void connect();

    const std::string uri_;
    const std::string description_;
    struct Closer {
        void operator()(pg_conn* c) const;
    };
    std::unique_ptr<pg_conn, Closer> conn_;
};

// BEGIN on construction; ROLLBACK on destruction unless commit() ran.
class PostgresTransaction {
public:
    explicit PostgresTransaction(PostgresConnection& db);
    ~PostgresTransaction();
    PostgresTransaction(const PostgresTransaction&) = delete;
    PostgresTransaction& operator=(const PostgresTransaction&) = delete;

    void commit();

private:
    PostgresConnection& db_;
    bool done_ = false;
};

// Array literals for text[] and bigint[] parameters: every text element
// quoted, so any text stays one element.
std::string text_array(const std::vector<std::string>& items);
std::string number_array(const std::vector<std::int64_t>& items);

}  // namespace tunvex::relay
