// The cluster's own libpq connections (presence, change notifications):
// opened with a bounded connect and keep-alives, so that a database host
// that went away is noticed instead of waited for.
#pragma once

#include <libpq-fe.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace tunvex::relay::cluster {

class PresenceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ConnFree {
    void operator()(PGconn* c) const { PQfinish(c); }
};
using Connection = std::unique_ptr<PGconn, ConnFree>;

struct ResultFree {
    void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultFree>;

// Throws PresenceError naming what went wrong (never the password).
Connection connect_cluster_database(const std::string& conninfo);

// Runs fixed SQL (no parameters); throws PresenceError when it fails.
Result exec_sql(PGconn* conn, const char* sql);

// libpq's message without its trailing line break.
std::string trimmed(const char* message);

}  // namespace tunvex::relay::cluster
