// The logged-in connections by device ID: one hash probe per lookup (every
// pushed map list and routed session asks).
#pragma once

#include <functional>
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
    // Told of every device that comes online (true) or goes offline (false):
    // a cluster node reports them to the other nodes.
    void set_observer(std::function<void(const std::string&, bool)> observer) { observer_ = std::move(observer); }

private:
    std::function<void(const std::string&, bool)> observer_;
    std::unordered_map<std::string, std::shared_ptr<DeviceConnection>> by_id_;
};

}  // namespace tunvex::relay
