// The logged-in connections by device ID: one hash probe per lookup (every
// pushed map list and routed session asks).
#pragma once

#include <memory>
#include <string>
#include <unordered_map>

namespace tunvex::relay {

class DeviceConnection;

class OnlineDevices {
public:
    DeviceConnection* find(const std::string& device_id) const;
    void add(const std::string& device_id, std::shared_ptr<DeviceConnection> connection);
    // Removes the entry only while it still belongs to this connection.
    bool remove(const std::string& device_id, const DeviceConnection& connection);
    std::size_t count() const { return by_id_.size(); }
    // In no particular order.
    const std::unordered_map<std::string, std::shared_ptr<DeviceConnection>>& all() const { return by_id_; }

private:
    std::unordered_map<std::string, std::shared_ptr<DeviceConnection>> by_id_;
};

}  // namespace tunvex::relay
