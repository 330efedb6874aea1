/*
 * Runs libsodium password hashing and verification on a one-thread pool and posts each result back
 * to the relay's executor. Jobs run one at a time in the order they were posted, and every
 * password copy is zeroed once the worker is done with it.
 */
#include "relay/password_hasher.hpp"

#include <boost/asio/post.hpp>
#include <sodium.h>

#include <stdexcept>

namespace tunvex::relay {

namespace asio = boost::asio;

namespace {

// Overwrites the bytes in place, so no copy of the password stays in the string's buffer.
void wipe(std::string& secret) { sodium_memzero(secret.data(), secret.size()); }

}  // namespace

HashCost HashCost::interactive()
{
    return {crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE};
}

HashCost HashCost::minimal() { return {crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN}; }

PasswordHasher::PasswordHasher(asio::io_context::executor_type relay, HashCost cost) : relay_(relay), cost_(cost)
{
    // A negative result means libsodium cannot run; a repeated call returns 1, so several hashers
    // may each call it.
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium could not be initialised");
}

// Blocks until the queued jobs finish; they capture this, so the hasher must not go before them.
PasswordHasher::~PasswordHasher() { worker_.join(); }

void PasswordHasher::hash(std::string password, std::function<void(std::string)> done)
{
    asio::post(worker_, [this, password = std::move(password), done = std::move(done)]() mutable {
        char out[crypto_pwhash_STRBYTES];
        std::string result;
        // On failure, for example when the memory limit cannot be met, result stays empty.
        if (crypto_pwhash_str(out, password.data(), password.size(), cost_.ops, cost_.memory) == 0)
            result = out;
        wipe(password);
        asio::post(relay_, [done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); });
    });
}

void PasswordHasher::verify(std::string hash, std::string password, std::function<void(bool)> done)
{
    asio::post(worker_, [this, hash = std::move(hash), password = std::move(password), done = std::move(done)]() mutable {
        // An empty hash is refused without asking libsodium.
        const bool ok = !hash.empty() && crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
        wipe(password);
        asio::post(relay_, [done = std::move(done), ok] { done(ok); });
    });
}

}  // namespace tunvex::relay
