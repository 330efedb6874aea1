// Admin password hashes (libsodium crypto_pwhash) on a worker thread: a hash
// takes tens of milliseconds and must not stall the relay's forwarding.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <functional>
#include <string>

namespace tunvex::relay {

struct HashCost {
    unsigned long long ops;
    std::size_t memory;

    static HashCost interactive();
    static HashCost minimal();  // for tests only
};

class PasswordHasher {
public:
    PasswordHasher(boost::asio::io_context::executor_type relay, HashCost cost);
    ~PasswordHasher();
    PasswordHasher(const PasswordHasher&) = delete;
    PasswordHasher& operator=(const PasswordHasher&) = delete;

    // `done` runs on the relay's executor; an empty hash means hashing failed.
    void hash(std::string password, std::function<void(std::string)> done);
    void verify(std::string hash, std::string password, std::function<void(bool)> done);

private:
    boost::asio::io_context::executor_type relay_;
    HashCost cost_;
    boost::asio::thread_pool worker_{1};
};

}  // namespace tunvex::relay
