/*
 * Builds, runs and tears down one test device. The constructor fills a relay record for this id,
 * prepares it and starts the engine on a worker thread. The destructor stops the engine and joins
 * that thread. restart_in and sees act on the running engine.
 */
#include "organization_devices.hpp"

#include "engine_harness.hpp"

#include <algorithm>

namespace tunvex::test {

org_device::org_device(const std::string& id, unsigned short relay_port, int shared_port)
    : sink(diagnostics, [this](const std::string& text) { notices.push_back(text); }),
      engine(sink, fast_timings()),
      context{data, engine, sink}
{
    data.fwdata = shared_port ? record_sharing(relay_port, static_cast<unsigned short>(shared_port))
                              : record_for(relay_port);
    data.fwdata.deviceid = id;
    window.resize(500, 240);
    Engine::prepare_record(data.fwdata);
    // The thread reads data.fwdata through a pointer, so the record is complete before the thread
    // starts, and the join in the destructor comes before data goes away.
    thread_ = std::thread([this] { engine.run_engine(&data.fwdata); });
}

org_device::~org_device()
{
    engine.stop();
    thread_.join();
}

void org_device::restart_in(const std::string& group_id)
{
    data.fwdata.groupid = group_id;
    engine.restart_engine(data.fwdata);
}

bool org_device::sees(const std::string& device, int port) const
{
    const auto entries = engine.map_entries();
    return std::any_of(entries.begin(), entries.end(),
                       [&](const protocol::MapEntry& e) { return e.device_id == device && e.port == port; });
}

}  // namespace tunvex::test
