/*
 * Sets up a mapping engine that runs on its own thread against a fake relay on localhost, with the
 * service page, application launcher and mapping starter wired to it inside a small window. The
 * constructor picks a local port range for the mappings, fills the connection record and builds
 * the widgets. Each test then calls connect, which gives the relay its map list and starts the
 * engine thread; the destructor stops and joins that thread before the widgets go. Helpers select
 * a row by its map index, add a service type backed by a fake program, and open a client
 * connection that makes the relay receive an access request.
 */
#include "tests/apps/mapping_fixture.hpp"

#include "tests/ui/widget_helpers.hpp"

#include <boost/asio.hpp>

#include <unistd.h>

namespace tunvex::test {
namespace {

// Short engine periods, so that restarts and failures play out in a fraction of a second.
EngineTimings quick_timings()
{
    EngineTimings t;
    t.run_timer_period = std::chrono::milliseconds(200);
    t.restart_wait_steps = 2;
    t.restart_wait_step = std::chrono::milliseconds(100);
    t.fail_wait = std::chrono::milliseconds(100);
    return t;
}

// The first block of 100 ports from a per-process start whose first 60 can
// all be bound now, so that tests are not disturbed by ports other programs
// (or lingering connections of earlier runs) hold. The blocks lie below the
// kernel's ephemeral ports (32768 and up), which every outgoing connection
// and port-0 listener of the tests running beside takes from.
int free_port_block()
{
    boost::asio::io_context io;
    constexpr int lowest = 20000;
    // (32768 - 20000) / 100 = 127 blocks, so the bases run from 20000 to 32600, and no block
    // reaches 32768.
    constexpr int blocks = (32768 - lowest) / 100;
    // The process id picks the starting block, so tests running in parallel usually probe
    // different blocks.
    const int first_block = static_cast<int>(::getpid() % blocks);
    for (int i = 0; i < blocks; ++i) {
        // The modulo wraps around: starting block 126 with i = 1 gives block 0, which is base
        // 20000.
        const int base = lowest + (first_block + i) % blocks * 100;
        bool all_free = true;
        for (int port = base; port < base + 60 && all_free; ++port) {
            // Each probe is a fresh acceptor that closes when the iteration ends, so a port found
            // free is released again.
            boost::asio::ip::tcp::acceptor probe(io);
            boost::system::error_code ec;
            probe.open(boost::asio::ip::tcp::v4(), ec);
            probe.bind({boost::asio::ip::tcp::v4(), static_cast<unsigned short>(port)}, ec);
            all_free = !ec;
        }
        if (all_free)
            return base;
    }
    // If no block is fully free, the block of the process id is returned anyway.
    return lowest + first_block * 100;
}

}  // namespace

MappingFixture::MappingFixture()
    : sink_(diagnostics_), engine_(sink_, quick_timings()), context_{data_, engine_, sink_}
{
    range_start_ = free_port_block();
    data_.fwdata.hostip = "127.0.0.1";
    data_.fwdata.hostport = relay_.port();
    data_.fwdata.mapstartport = range_start_;
    // The mapping range is 21 ports, well inside the 60 that were probed.
    data_.fwdata.mapendport = range_start_ + 20;
    data_.fwdata.deviceid = "thisdevice000001";

    window_ = std::make_unique<QWidget>();
    window_->resize(240, 510);
    // The window is the page's Qt parent, so the page is deleted when window_ is reset.
    page_ = new tab_page_service(context_, window_.get());
    page_->resize(240, 510);
    sink_.set_fixed_target(page_);
    launcher_ = std::make_unique<application_launcher>(platform_, data_, diagnostics_);
    starter_ = new mapping_starter(context_, *page_, *launcher_, diagnostics_);
    // Hooks are set before the starter attaches to the engine, so the page is fully wired before
    // engine events arrive.
    page_->set_hooks(starter_->page_hooks());
    starter_->attach_to_engine();
    window_->show();
}

MappingFixture::~MappingFixture()
{
    // The thread is joinable only if connect was called; the engine is stopped before the join so
    // that run_engine returns.
    if (engine_thread_.joinable()) {
        engine_.stop();
        engine_thread_.join();
    }
    // The widgets go only after the engine thread has ended.
    window_.reset();
}

void MappingFixture::connect(const std::string& map_list)
{
    relay_.set_map_list(map_list);
    // The record is prepared before the engine thread reads it.
    Engine::prepare_record(data_.fwdata);
    engine_thread_ = std::thread([this] { engine_.run_engine(&data_.fwdata); });
    // A failed ASSERT here returns from connect only, and gtest marks the test failed, so the
    // calling test goes on.
    ASSERT_TRUE(wait_until([&] { return page_->connected() && !page_->rows().empty(); }));
}

QTreeWidgetItem* MappingFixture::select(int map_index)
{
    page_->list().clearSelection();
    for (const auto& row : page_->rows()) {
        if (row.map_index != map_index)
            continue;
        // Row categories count from 1, while top-level items count from 0; row.item is the child
        // index inside that category.
        QTreeWidgetItem* item = page_->list().topLevelItem(row.category - 1)->child(row.item);
        item->setSelected(true);
        return item;
    }
    return nullptr;
}

std::string MappingFixture::add_type(int port, const std::string& name, const std::string& program,
                                     const std::string& para, bool needs_login)
{
    auto path = bin_.add(program).string();
    Tunvex::ServiceType type;
    type.defport = port;
    type.name = name;
    type.execinfo.push_back({program, path, para, 0, needs_login, true});
    data_.servicetypelist.push_back(type);
    return path;
}

std::string MappingFixture::connect_and_wait_for_access(int local_port)
{
    // Access requests are the messages starting with "prc:"; counting them before connecting lets
    // only a new one count.
    auto access_requests = [this] {
        std::vector<std::string> out;
        for (const auto& m : relay_.received())
            if (m.rfind("prc:", 0) == 0)
                out.push_back(m);
        return out;
    };
    const auto before = access_requests().size();
    // The connection stays open, as a program's would, until the next one.
    client_ = std::make_unique<boost::asio::ip::tcp::socket>(client_io_);
    boost::system::error_code ec;
    client_->connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(local_port)}, ec);
    if (ec)
        return "connect failed: " + ec.message();
    // 500 tries of 10ms each wait about 5 seconds for the request.
    for (int i = 0; i < 500; ++i) {
        auto now = access_requests();
        if (now.size() > before)
            return now.back();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "no access request";
}

}  // namespace tunvex::test
