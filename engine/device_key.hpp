// This device's Ed25519 key pair, kept in a file of its working folder
// (made on first use, readable by its owner only). With it the device
// answers the relay's key challenge, so that knowing its ID is not enough to
// log in as it.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

namespace tunvex {

class DeviceKey {
public:
    // Reads the key file, or makes a new key and writes it there when the
    // file does not exist. Throws std::runtime_error when the file cannot be
    // read, is malformed or cannot be written.
    static DeviceKey load_or_create(const std::filesystem::path& file);

    std::string public_key_hex() const;
    // The detached signature of `text`, in hex.
    std::string sign_hex(std::string_view text) const;

private:
    DeviceKey() = default;
    void derive_from_seed();

    std::array<unsigned char, 32> seed_{};
    std::array<unsigned char, 32> public_key_{};
    std::array<unsigned char, 64> secret_key_{};
};

}  // namespace tunvex
