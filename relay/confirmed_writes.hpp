// Writes the relay confirms to a device ("dvs:", a device key bound at
// login, a registration): queued to the store's writer, and continued on the
// relay's thread once committed, so the relay thread never waits for the
// disk and serves everyone else meanwhile. While a connection has such a
// write under way, its later commands wait here, in order, and run once the
// write is done: a device's second command is answered after its first.
#pragma once

#include "relay/relay_store.hpp"

#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tunvex::relay {

class DeviceConnection;

class ConfirmedWrites {
public:
    // Runs on the relay's thread once the write committed (null) or was refused.
    using Then = std::function<void(std::exception_ptr refused)>;
    // Handles a command that waited (the relay's own text handler).
    using Replay = std::function<void(DeviceConnection& connection, std::string_view message)>;

    ConfirmedWrites(boost::asio::io_context::executor_type executor, RelayStore& store, Replay replay);
    // Results that arrive later are dropped.
    ~ConfirmedWrites();
    ConfirmedWrites(const ConfirmedWrites&) = delete;
    ConfirmedWrites& operator=(const ConfirmedWrites&) = delete;

    void write(DeviceConnection& connection, StoreWrite write, Then then);
    // For writes started elsewhere (registrations): the connection is busy
    // from began() until the matching ended().
    void began(const DeviceConnection& connection);
    void ended(DeviceConnection& connection);

    // True when the message was kept to run after the connection's writes.
    bool wait_if_busy(const DeviceConnection& connection, std::string_view message);

private:
    struct Waiting {
        int writes = 0;
        std::vector<std::string> commands;  // in arrival order
    };
    struct Alive;

    const boost::asio::io_context::executor_type executor_;
    RelayStore& store_;
    const Replay replay_;
    std::shared_ptr<Alive> alive_;
    // Only connections with a write under way, by serial.
    std::unordered_map<std::uint64_t, Waiting> waiting_;
};

}  // namespace tunvex::relay
