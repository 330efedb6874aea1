// What the client's windows work with: the client data set, the engine and
// the notification sink. Owned by the process entry; windows keep references.
#pragma once

#include "engine/engine.hpp"
#include "model/client_data.hpp"
#include "ui/frame/qt_notification_sink.hpp"

#include <chrono>
#include <filesystem>

namespace tunvex {

struct client_context {
    Tunvex::ClientData& data;
    Engine& engine;
    qt_notification_sink& sink;
    // Where archive.xml is written at exit.
    std::filesystem::path archive_folder = ".";
    // How long a dialog waits for the relay's answer before it gives up.
    std::chrono::milliseconds reply_deadline{15000};
};

}  // namespace tunvex
