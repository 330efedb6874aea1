// The settings dialog as the client has it: the client's engine on its own
// thread signed in to a real relay (in this process, over a temporary
// database), and a second real engine, the observer, that added the client
// and so receives every map list the relay pushes about it.
#pragma once

#include "engine_harness.hpp"
#include "relay_fixture.hpp"
#include "engine/engine.hpp"
#include "ui/forwarding/settings_dialog.hpp"
#include "ui/frame/client_context.hpp"
#include "ui/frame/qt_notification_sink.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>

namespace tunvex::test {

inline constexpr const char* client_id = "settingsclient1";
inline constexpr int shared_port = 8000;

class SettingsFixture : public ::testing::Test {
protected:
    SettingsFixture();
    ~SettingsFixture() override;

    std::unique_ptr<settings_dialog> open_dialog();
    // The client's ports in the observer's latest map list (0: the line of
    // a device without services).
    std::set<int> seen_ports();
    // Waits until the observer's map list shows exactly these ports.
    bool observer_sees(const std::set<int>& ports, std::chrono::milliseconds timeout = 10s);
    // Lines of the relay log that start with text and name the client.
    int relay_lines(const std::string& event) const;
    bool wait_relay_lines(const std::string& event, int n, std::chrono::milliseconds timeout = 10s) const;
    // Asks the engine to announce its share table again and waits until the
    // observer got the map list that follows; everything the UI posted to
    // the engine before has reached the relay by then.
    void flush_engine();

    relay::test::TempDir dir_;
    relay::test::TestRelay relay_;
    EngineHarness observer_;
    Tunvex::ClientData data_;
    std::ostringstream diagnostics_;
    qt_notification_sink sink_;
    Engine engine_;
    client_context context_;
    settings_hooks hooks_;
    std::thread thread_;
};

}  // namespace tunvex::test
