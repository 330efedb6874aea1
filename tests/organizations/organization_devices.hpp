// Devices for the organization tests: each is a client as the process entry
// wires it (client data, Qt notification sink, a real engine on its own
// thread, the client context) with an owner window for its dialogs.
#pragma once

#include "engine/engine.hpp"
#include "ui/frame/client_context.hpp"
#include "ui/frame/qt_notification_sink.hpp"

#include <QDialog>

#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tunvex::test {

class org_device {
public:
    // Connects to the relay on 127.0.0.1:relay_port as device id, sharing
    // shared_port (0: nothing) open to every device that sees it.
    org_device(const std::string& id, unsigned short relay_port, int shared_port);
    ~org_device();

    // What the settings page does after a join: the new group ID, and a restart.
    void restart_in(const std::string& group_id);
    // Whether the last map list names device's service on port.
    bool sees(const std::string& device, int port) const;

    Tunvex::ClientData data;
    std::ostringstream diagnostics;
    std::vector<std::string> notices;
    qt_notification_sink sink;
    Engine engine;
    client_context context;
    QDialog window;  // owner of the dialogs; hosts the organization page

private:
    std::thread thread_;
};

}  // namespace tunvex::test
