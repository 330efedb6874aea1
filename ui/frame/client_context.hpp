// What the client's windows work with: the client data set, the engine and
// the notification sink. Owned by the process entry; windows keep references.
#pragma once

#include "engine/engine.hpp"
#include "model/client_data.hpp"
#include "ui/frame/qt_notification_sink.hpp"

#include <filesystem>

namespace tunvex {

struct client_context {
    Tunvex::ClientData& data;
    Engine& engine;
    qt_notification_sink& sink;
    // Where archive.xml is written at exit.
    std::filesystem::path archive_folder = ".";
};

}  // namespace tunvex
