// The chain as users run it, for end-to-end tests: tunvexserver with
// ungrouped devices visible to each other, and `tunvex runcmd` engines
// configured by config.ini, each in its own folder; plus the small helpers
// the tests share (files, byte patterns, a round trip through a port).
#pragma once

#include "child_process.hpp"
#include "relay_fixture.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tunvex::e2e {

using namespace std::chrono_literals;

void write_file(const std::filesystem::path& path, const std::string& text);
std::string read_file(const std::filesystem::path& path);
std::uint64_t fnv1a(const std::string& bytes);
std::string random_bytes(std::size_t n, unsigned seed);
// Sends `data` through a TCP connection and reads the same amount back,
// both directions at once.
std::string echo_through(unsigned short port, const std::string& data);
// Resident memory of a process in KiB (0 when it cannot be read).
std::size_t rss_kib(int pid);

class Chain : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The [TunvexClient] section of a device.
    std::string client_ini(const std::string& id) const;
    // Starts `tunvex runcmd` as device `id` in its own folder, with more
    // lines for its config.ini.
    test::ChildProcess& start_engine(const std::string& id, const std::string& more_ini);
    // The device "sharer1" sharing these ports with every device.
    void start_sharer(const std::string& ports, const std::string& more_ini = "");
    // A device with one [map…] section per (service port, local port) of
    // "sharer1"; waits until every mapping listens.
    test::ChildProcess& start_mapper(const std::vector<std::pair<unsigned short, unsigned short>>& maps,
                                     const std::string& id = "mapper1", const std::string& more_ini = "");

    // Set before SetUp: more arguments for tunvexserver. After SetUp: the
    // engines' relay address lines of config.ini (empty: the plain port).
    std::vector<std::string> relay_extra_args;
    std::string relay_address_lines;

    relay::test::TempDir dir;
    std::unique_ptr<test::ChildProcess> relay;
    unsigned short relay_port = 0;
    std::unique_ptr<test::ChildProcess> http;
    // By device id; stopped (and expected to exit with 0) at the end.
    std::map<std::string, std::unique_ptr<test::ChildProcess>> engines;
};

}  // namespace tunvex::e2e
