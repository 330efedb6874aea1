/*
 * Holds the relay's last status and the port the engine should connect to, behind one mutex shared
 * by the engine and UI threads. on_query_reply sorts each "qry:" reply into a notification code.
 * settings_sent has to be called before the setcfg request goes out, so that the answer can
 * compare the sent port with the current one. The getters return copies, so no caller keeps the
 * lock.
 */
#include "ui/servicemanager/server_monitor.hpp"

#include "protocol/management_messages.hpp"

namespace tunvex::servicemanager {

ServerMonitor::ServerMonitor(int relay_port, std::function<std::int64_t()> clock_ms)
    : clock_ms_(std::move(clock_ms)), relay_port_(relay_port)
{
    // Until the relay answers, the settings dialog shows the relay's own
    // defaults at the port the engine uses: a port of 0 could not be confirmed.
    ServerSettings& s = tracker_.status().settings;
    s.port = relay_port != 0 ? relay_port : 8109;
    s.device_limit = -1;
    s.ping_interval = 5;
}

QueryOutcome ServerMonitor::on_query_reply(std::string_view message)
{
    if (!message.starts_with("qry:"))
        return {};
    // Parsing the word needs no shared state, so it happens before the lock is taken.
    const protocol::QueryWord word = protocol::parse_query(message.substr(4)).word;
    std::lock_guard lock(mutex_);
    QueryOutcome out;
    if (word == protocol::QueryWord::status) {
        tracker_.on_status_reply(message, clock_ms_());
        out.code = protocol::Notification::server_status;
    } else if (word == protocol::QueryWord::setcfg) {
        // Example: relay at 8109, the dialog sent 9000; the answer moves relay_port_ to 9000 and
        // reports it once. Clearing sent_port_ makes a repeated answer report nothing.
        if (sent_port_ && *sent_port_ != relay_port_) {
            relay_port_ = *sent_port_;
            out.new_relay_port = relay_port_;
        }
        sent_port_.reset();
        out.code = protocol::Notification::server_settings_saved;
    } else if (word == protocol::QueryWord::stop) {
        out.code = protocol::Notification::server_stopped;
    }
    return out;
}

StatusTracker ServerMonitor::tracker() const
{
    std::lock_guard lock(mutex_);
    return tracker_;
}

ServerSettings ServerMonitor::settings() const
{
    std::lock_guard lock(mutex_);
    return tracker_.status().settings;
}

int ServerMonitor::relay_port() const
{
    std::lock_guard lock(mutex_);
    return relay_port_;
}

void ServerMonitor::settings_sent(const ServerSettings& settings)
{
    std::lock_guard lock(mutex_);
    tracker_.status().settings = settings;
    sent_port_ = settings.port;
}

}  // namespace tunvex::servicemanager
