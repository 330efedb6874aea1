// The relay as a service of this machine: the folder that holds tunvexserver,
// its registration as a systemd unit and starting it. Registration runs
// systemctl without waiting; its outcome arrives later on a thread of the
// platform layer. No Qt.
#pragma once

#include "platform/platform.hpp"
#include "ui/servicemanager/systemd_unit.hpp"

#include <filesystem>
#include <functional>
#include <string>

namespace tunvex::servicemanager {

// Where things are. The defaults come from default_service_places(); tests
// put every path in a folder of their own.
struct ServicePlaces {
    std::filesystem::path service_folder;  // holds tunvexserver and the unit template
    std::filesystem::path unit_folder;     // where the scope's service manager looks for units
    ServiceScope scope = ServiceScope::user;
    std::filesystem::path systemd_marker = "/run/systemd/system";  // exists while systemd runs
};

// "service/" beside the executable, or the executable's own folder when
// there is none (a build tree); the system scope for root, else the user's.
ServicePlaces default_service_places(const std::filesystem::path& executable_folder);

struct ServiceResult {
    bool ok = false;
    std::string message;  // a sentence for the user when !ok
};
using ServiceDone = std::function<void(ServiceResult)>;

class ServiceInstaller {
public:
    // platform must outlive every registration still running.
    ServiceInstaller(Platform& platform, ServicePlaces places);

    const ServicePlaces& places() const { return places_; }
    bool systemd_running() const;

    // Writes the unit (atomically) and enables and starts it. done runs
    // exactly once, on this thread when it fails early, else on a thread of
    // the platform layer.
    void install_service(ServiceDone done);
    // Disables and stops the unit, then removes it.
    void uninstall_service(ServiceDone done);
    // The registered unit is started through systemctl; without one (or
    // without systemd) tunvexserver runs from the service folder.
    void start_server(ServiceDone done);

private:
    std::filesystem::path unit_path() const;

    Platform& platform_;
    ServicePlaces places_;
};

}  // namespace tunvex::servicemanager
