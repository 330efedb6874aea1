// The services page's rows and the mappings opened in this process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tunvex {

// One listed service: the fields of its map list line and where it sits in
// the list (category number from 1, item number inside it from 0).
struct ServiceRow {
    std::int32_t map_index = 0;
    std::string device_id;
    std::int32_t port = 0;
    std::int32_t access_type = 0;
    std::int32_t nettype = 0;
    std::int32_t servicetype = 0;
    std::string hostname;
    std::string hostip;
    int category = 0;
    int item = 0;

    bool operator==(const ServiceRow&) const = default;

    // The same service: device, port and host address (the map index may
    // change when the relay numbers its services anew).
    bool same_service(const std::string& device, std::int32_t service_port, const std::string& host) const
    {
        return device_id == device && port == service_port && hostip == host;
    }
};

// A mapping opened in this process: the remote service (device, port and
// host address, which tells apart two hosts shared on the same port) and its
// local port.
struct ActiveMapping {
    std::string device_id;
    std::int32_t port = 0;
    std::int32_t local_port = 0;
    std::string hostip;

    bool operator==(const ActiveMapping&) const = default;
};

// The mappings of this process and the local ports handed out to them.
// Neither list is saved.
struct mapping_book {
    std::vector<ActiveMapping> active;
    std::vector<std::int32_t> handed_out_ports;

    // Forgets the first mapping on local_port and the port's first hand-out.
    void release(std::int32_t local_port);
};

}  // namespace tunvex
