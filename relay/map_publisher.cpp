#include "relay/map_publisher.hpp"

#include "relay/announcement_limits.hpp"
#include "relay/device_connection.hpp"

namespace tunvex::relay {

MapPublisher::MapPublisher(boost::asio::io_context::executor_type executor, std::chrono::milliseconds interval,
                           const Directory& directory, const Visibility& visibility, const OnlineDevices& online,
                           RelayLog& log)
    : timer_(executor), interval_(interval), directory_(directory), visibility_(visibility), online_(online), log_(log)
{
}

void MapPublisher::send_to(const std::string& device_id)
{
    // What it gets now is the newest view: nothing left to push.
    pending_.erase(device_id);
    DeviceConnection* connection = online_.find(device_id);
    const DeviceEntry* entry = directory_.find(device_id);
    if (!connection || !entry)
        return;
    auto list = visibility_.map_list(*entry);
    bytes_sent_ += list.text.size();
    connection->send_text(list.text);
    if (list.cut && cut_reported_.insert(device_id).second)
        log_.line("map list of " + device_id + " cut at " + std::to_string(AnnouncementLimits{}.max_map_list_bytes) +
                  " bytes: it sees more services than fit");
}

std::vector<std::string> MapPublisher::watchers(const std::string& device_id) const
{
    const DeviceEntry* seen = directory_.find(device_id);
    return seen ? visibility_.online_watchers(*seen) : std::vector<std::string>{};
}

void MapPublisher::push_to_watchers(const std::string& device_id)
{
    // At shutdown every device leaves; nobody is left to tell.
    if (!cancelled_)
        push_to_each(watchers(device_id));
}

void MapPublisher::push_to_each(const std::vector<std::string>& device_ids)
{
    if (device_ids.empty())
        return;
    pending_.insert(device_ids.begin(), device_ids.end());
    arm();
}

void MapPublisher::push_to_all()
{
    for (const auto& [id, connection] : online_.all())
        pending_.insert(id);
    arm();
}

void MapPublisher::arm()
{
    if (armed_ || cancelled_ || (pending_.empty() && due_.empty()))
        return;
    armed_ = true;
    // What is already due goes on in the next pass; new changes gather for an interval.
    timer_.expires_after(due_.empty() ? interval_ : std::chrono::milliseconds(0));
    // The timer is a member: once it is gone the wait ends with an error and
    // `this` is never touched.
    timer_.async_wait([this](boost::system::error_code ec) {
        if (ec)
            return;
        armed_ = false;
        flush();
    });
}

void MapPublisher::flush()
{
    if (due_.empty()) {
        due_.assign(std::make_move_iterator(pending_.begin()), std::make_move_iterator(pending_.end()));
        pending_.clear();
    }
    for (std::size_t sent = 0; sent < lists_per_pass && !due_.empty(); due_.pop_front()) {
        auto& id = due_.front();
        // A device that has not yet taken in what it was sent would only get
        // another list queued behind the last one: it gets the newest later.
        const DeviceConnection* connection = online_.find(id);
        if (connection && connection->unsent() > backlog_limit) {
            pending_.insert(std::move(id));
        } else if (connection) {
            send_to(id);
            ++sent;
        }
    }
    arm();
}

void MapPublisher::cancel()
{
    pending_.clear();
    due_.clear();
    armed_ = false;
    cancelled_ = true;
    timer_.cancel();
}

}  // namespace tunvex::relay
