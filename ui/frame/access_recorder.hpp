// Keeps the client's list of devices that accessed this device (archived
// with the client data): the engine reports each access on its own thread,
// and the list is changed on the UI thread, where it is also saved.
#pragma once

#include "ui/frame/client_context.hpp"

#include <QObject>

#include <cstdint>
#include <string>

namespace tunvex {

class access_recorder : public QObject {
public:
    // Sets the engine's access hook; create before the engine thread starts.
    access_recorder(client_context& context, QObject* parent);

    // Runs on the UI thread: finds or adds the device's entry.
    void record(const std::string& device_id, int access_type, std::int32_t now);

private:
    client_context& context_;
};

}  // namespace tunvex
