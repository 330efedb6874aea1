// The settings dialog's typed values, checked against the ranges the relay
// accepts. No Qt.
#pragma once

#include "ui/servicemanager/server_status.hpp"

#include <optional>
#include <string>

namespace tunvex::servicemanager {

// The texts of the dialog's inputs as typed.
struct SettingsTexts {
    std::string port;
    std::string device_limit;
    std::string device_upload;
    std::string device_download;
    std::string server_upload;
    std::string server_download;
    std::string ping_interval;
    bool devices_visible = false;
};

// Either the settings or a sentence that says which value is wrong.
struct SettingsCheck {
    std::optional<ServerSettings> settings;
    std::string problem;
};

// Blanks around a value are ignored and an empty text counts as 0. Whole
// numbers for port (1–65535), device limit (-1 or more) and ping interval
// (1–86400 s); rates with a decimal point, 0 to 1000000 Mbit/s. The relay
// refuses anything else, and a port of 0 would cut off every device.
SettingsCheck check_settings(const SettingsTexts& texts);

// A rate limit as the dialog shows it: one decimal, with a point.
std::string limit_text(double mbits);

}  // namespace tunvex::servicemanager
