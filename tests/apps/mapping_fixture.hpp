// A services page wired as in the client: a real engine on its own thread
// connected to a scripted relay on loopback, the mapping starter, and a
// launcher whose programs are fake ones that record their arguments.
#pragma once

#include "engine/engine.hpp"
#include "tests/platform/fake_program.hpp"
#include "tests/platform/test_platform.hpp"
#include "tests/ui/scripted_relay.hpp"
#include "ui/apps/application_launcher.hpp"
#include "ui/frame/client_context.hpp"
#include "ui/frame/qt_notification_sink.hpp"
#include "ui/mapping/start_mapping.hpp"
#include "ui/mapping/tab_page_service.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <thread>

namespace tunvex::test {

class MappingFixture : public ::testing::Test {
protected:
    MappingFixture();
    ~MappingFixture() override;

    // Connects the engine with this map list and waits for the page's rows.
    void connect(const std::string& map_list);
    // Selects the service item of a row by its map index.
    QTreeWidgetItem* select(int map_index);
    // A service type for port with one fake program; returns the program's path.
    std::string add_type(int port, const std::string& name, const std::string& program, const std::string& para,
                         bool needs_login);
    // Connects to local_port and waits until the relay got the "prc:" for it;
    // returns that message. The connection stays open until the next call.
    std::string connect_and_wait_for_access(int local_port);
    bool listener_runs(int local_port, int map_index) const { return !engine_.is_port_free(local_port, map_index); }

    scripted_relay relay_;
    FakeBin bin_;
    TestPlatform platform_;
    Tunvex::ClientData data_;
    std::ostringstream diagnostics_;
    qt_notification_sink sink_;
    Engine engine_;
    client_context context_;
    std::unique_ptr<QWidget> window_;
    tab_page_service* page_ = nullptr;
    std::unique_ptr<application_launcher> launcher_;
    mapping_starter* starter_ = nullptr;
    std::thread engine_thread_;
    boost::asio::io_context client_io_;
    std::unique_ptr<boost::asio::ip::tcp::socket> client_;
    int range_start_ = 0;
};

}  // namespace tunvex::test
