/*
 * Loads or creates this device's Ed25519 key from a file that holds only its 32-byte seed, written
 * as 64 hex digits, and derives the public and secret keys from that seed. load_or_create
 * initialises libsodium and is the only way to get a DeviceKey, so public_key_hex and sign_hex
 * always work on keys it derived. A new key file is written under a temporary name and linked into
 * place, so concurrent starts end up sharing one key.
 */
#include "engine/device_key.hpp"

#include <sodium.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace tunvex {

namespace {

template <std::size_t N>
std::string to_hex(const std::array<unsigned char, N>& bytes)
{
    // The extra byte holds the NUL that sodium_bin2hex writes; pop_back drops it, so 32 bytes give
    // exactly 64 characters.
    std::string hex(2 * N + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), bytes.data(), N);
    hex.pop_back();
    return hex;
}

[[noreturn]] void fail(const std::filesystem::path& file, const std::string& what)
{
    throw std::runtime_error("device key file " + file.string() + ": " + what);
}

}  // namespace

DeviceKey DeviceKey::load_or_create(const std::filesystem::path& file)
{
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium cannot be initialised");
    DeviceKey key;
    if (!std::filesystem::exists(file)) {
        // Written whole under a private name, owner-only from the start, then
        // linked into place: another engine starting in the same folder sees
        // no file or the whole key, and the first one to link wins.
        const std::filesystem::path temp =
            file.string() + ".new-" + std::to_string(::getpid()) + "-" + std::to_string(randombytes_random());
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            fail(temp, std::strerror(errno));
        randombytes_buf(key.seed_.data(), key.seed_.size());
        const std::string text = to_hex(key.seed_) + "\n";
        // A short write counts as failure, like an error, since a partial key in the file could
        // not be read back.
        const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        const bool synced = ::fsync(fd) == 0;
        ::close(fd);
        const bool linked = written && synced && ::link(temp.c_str(), file.c_str()) == 0;
        // errno is saved here because unlink below may overwrite it.
        const int link_errno = errno;
        ::unlink(temp.c_str());
        if (linked) {
            key.derive_from_seed();
            return key;
        }
        // EEXIST means another process linked its key first; falling through reads that file, so
        // both use the same key instead of failing.
        if (!written || !synced || link_errno != EEXIST)
            fail(file, "cannot be written");
    }
    std::ifstream in(file);
    std::string hex;
    // The stream reads one whitespace-separated word, so the trailing newline written above is
    // skipped.
    if (!(in >> hex))
        fail(file, "cannot be read");
    std::size_t length = 0;
    // Exactly 64 characters that all decode to 32 bytes are accepted; a longer string, a shorter
    // one or a non-hex digit is refused.
    if (hex.size() != 2 * key.seed_.size() ||
        sodium_hex2bin(key.seed_.data(), key.seed_.size(), hex.data(), hex.size(), nullptr, &length, nullptr) != 0 ||
        length != key.seed_.size())
        fail(file, "does not hold a key (64 hex digits)");
    // A copy that others may read is no secret any more, but narrowing it keeps it from spreading.
    struct stat st {};
    // 077 are the group and other permission bits; any of them set makes the file owner-only
    // again, while a failed stat or chmod is ignored.
    if (::stat(file.c_str(), &st) == 0 && (st.st_mode & 077) != 0)
        ::chmod(file.c_str(), 0600);
    key.derive_from_seed();
    return key;
}

// The seed alone fixes the key pair, so every load of the same file yields the same public key.
void DeviceKey::derive_from_seed() { crypto_sign_seed_keypair(public_key_.data(), secret_key_.data(), seed_.data()); }

std::string DeviceKey::public_key_hex() const { return to_hex(public_key_); }

std::string DeviceKey::sign_hex(std::string_view text) const
{
    std::array<unsigned char, 64> signature{};
    crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                         secret_key_.data());
    return to_hex(signature);
}

}  // namespace tunvex
