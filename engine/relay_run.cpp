/*
 * Runs one session of the engine against the relay and ends it by stopping the io_context.
 * Settings come from a record or from config.ini. A connecting run takes its address from the
 * relay rotation and moves on to the next one on a parse, TLS setup or link failure. A listening
 * run accepts any number of links, and the one that opened last is current_. The run is the
 * handler of every link: frames, drain and idle events go to the forwarder, texts to the
 * dispatcher. Timer callbacks hold only weak references, so a destroyed run ignores them.
 */
#include "engine/relay_run.hpp"

#include "engine/engine_state.hpp"
#include "net/tls_context.hpp"
#include "protocol/data_frame.hpp"
#include "protocol/management_messages.hpp"
#include "protocol/text_message.hpp"
#include "protocol/device_key_proof.hpp"
#include "protocol/flow_control.hpp"
#include "protocol/registration.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/ip/v6_only.hpp>

#include <algorithm>
#include <filesystem>

#include <cassert>

namespace tunvex {

namespace asio = boost::asio;
using boost::system::error_code;
using tcp = asio::ip::tcp;

namespace {
// Declared ahead so that parse_relay_address, defined before it, can call it.
std::optional<RelayEndpoint> parse_host_port(const std::string& address, RelayEndpoint ep, std::string& reason);
}

std::optional<RelayEndpoint> parse_relay_address(const std::string& address, std::string& reason)
{
    RelayEndpoint ep;
    std::string_view scheme_less(address);
    if (scheme_less.starts_with("wss://")) {
        ep.tls = true;
        scheme_less.remove_prefix(6);
    } else if (scheme_less.starts_with("ws://")) {
        scheme_less.remove_prefix(5);
    }
    if (scheme_less.size() != address.size() && scheme_less.ends_with("/"))
        scheme_less.remove_suffix(1);
    const std::string address_part(scheme_less);
    return parse_host_port(address_part, ep, reason);
}

namespace {

std::optional<RelayEndpoint> parse_host_port(const std::string& address, RelayEndpoint ep, std::string& reason)
{
    std::string_view rest;
    // Bracketed form: "[::1]:8080" gives host "::1" and rest ":8080", and anything after "]" must
    // begin with ":".
    if (address.starts_with("[")) {
        const auto end = address.find(']');
        if (end == std::string::npos) {
            reason = "invalid uri";
            return std::nullopt;
        }
        ep.host = address.substr(1, end - 1);
        rest = std::string_view(address).substr(end + 1);
        if (!rest.empty() && !rest.starts_with(":")) {
            reason = "invalid uri";
            return std::nullopt;
        }
    } else {
        const auto colon = address.find(':');
        // More than one colon outside brackets is rejected, so an IPv6 host must be given in
        // brackets.
        if (colon != std::string::npos && address.find(':', colon + 1) != std::string::npos) {
            reason = "invalid uri";
            return std::nullopt;
        }
        ep.host = address.substr(0, colon);
        if (colon != std::string::npos)
            rest = std::string_view(address).substr(colon);
    }
    if (ep.host.empty() || ep.host.find_first_of("/?#@ \t") != std::string::npos) {
        reason = "invalid uri";
        return std::nullopt;
    }
    if (rest.empty()) {
        ep.port = ep.tls ? "443" : "80";
        return ep;
    }
    // "host:" leaves an empty port, which is rejected. The five-digit limit keeps stoi inside int
    // range, and the range check then rejects "0" and "65536".
    ep.port = rest.substr(1);
    const bool digits = !ep.port.empty() && ep.port.size() <= 5 &&
                        std::all_of(ep.port.begin(), ep.port.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digits || std::stoi(ep.port) < 1 || std::stoi(ep.port) > 65535) {
        reason = "invalid port in uri";
        return std::nullopt;
    }
    return ep;
}

}  // namespace

RelayRun::RelayRun(EngineState& state, asio::io_context& ctx, LinkRole role)
    : state_(state), ctx_(ctx), role_(role), dispatch_(state, *this), timer_(ctx), fail_timer_(ctx), close_timer_(ctx)
{
}

RelayRun::~RelayRun()
{
    // Links report to this run by reference: silence any still pending.
    for (auto& link : links_)
        link->abort();
}

void RelayRun::start(tunvexservice::ForwardInfo* record)
{
    state_.forwarder.begin_run(ctx_);
    // The timer is armed before configuring, so the run keeps ticking even when the settings leave
    // it waiting with no link.
    timer_.expires_after(state_.timings.run_timer_period);
    arm_timer();
    configure(record);
    if (role_ == LinkRole::connecting)
        start_connecting();
    else
        start_listening();
}

void RelayRun::configure(tunvexservice::ForwardInfo* record)
{
    if (record) {
        int pending = 0;
        {
            MutexLock lock(state_.shared.mutex);
            // Swapping under the lock both reads the pending port and resets it to 0, so each
            // value is used by one run only.
            std::swap(pending, state_.shared.pending_relay_port);
        }
        state_.settings = configure_from_record(*record, state_.live, pending);
    } else {
        auto ini = read_config_ini("./config.ini");
        state_.settings = std::move(ini.settings);
        state_.live.webdavport = ini.file_share.webdavport;
        state_.live.enableaddwebdav = ini.file_share.enableaddwebdav;
        if (state_.hooks.ini_mappings_handler)
            state_.hooks.ini_mappings_handler(std::move(ini.mappings));
    }
    state_.webdav_port_added = 0;
    // The rotation starts over only when the address list changed, so a repeated run keeps its
    // place in the list.
    state_.relay_rotation.use(state_.settings.relay_addresses);
    complete_identity(state_.settings);
    state_.diagnostics.out(settings_line(state_.settings));
    state_.publish_settings();
}

void RelayRun::start_connecting()
{
    const std::string address = state_.relay_rotation.current();
    std::string reason;
    auto endpoint = parse_relay_address(address, reason);
    if (!endpoint) {
        const std::string line = "could not create connection because: " + reason;
        // With several addresses, an unparsable one counts as a failed attempt and the next
        // address is tried.
        if (state_.relay_rotation.size() > 1)
            return next_address_after(address + ": " + line);
        if (!state_.settings.from_file) {
            // The run stays with only its timer until new settings arrive.
            state_.diagnostics.out(line);
            return;
        }
        // Nothing will hand config.ini's new content to this run.
        fail_run(line);
        return;
    }
    std::shared_ptr<asio::ssl::context> tls;
    if (endpoint->tls) {
        // A private CA: cafile= in config.ini, or ca.pem beside the client's archive.
        std::string ca_file = state_.settings.ca_file;
        // ca.pem is looked for only when the settings did not come from config.ini, which names
        // its CA with cafile=.
        if (ca_file.empty() && !state_.settings.from_file && std::filesystem::exists("ca.pem"))
            ca_file = "ca.pem";
        try {
            tls = make_client_tls(ca_file);
        } catch (const std::exception& e) {
            if (state_.relay_rotation.size() > 1)
                return next_address_after(std::string("err:") + e.what());
            fail_run(std::string("err:") + e.what());
            return;
        }
    }
    // Reloaded on each attempt; on failure device_key_ is empty and no key proof is sent.
    load_device_key();
    auto link = std::make_shared<RelayLink>(ctx_, *this);
    // links_ keeps the link reachable for abort in finish() and the destructor. current_ is set
    // before open, so sends target it as soon as it opens.
    current_ = link;
    links_.push_back(link);
    state_.diagnostics.out("connect ->" + address);
    link->connect(endpoint->host, endpoint->port, state_.timings.connect_timeout, std::move(tls));
}

void RelayRun::fail_run(const std::string& line)
{
    state_.diagnostics.err(line);
    state_.notify(protocol::Notification::relay_lost);
    end_after_fail_wait("");
}

void RelayRun::next_address_after(const std::string& line)
{
    state_.diagnostics.err(line);
    // Clears the previous address's TLS complaint so it does not stick to the next one.
    state_.connection_problem = ConnectionProblem::none;
    state_.notify(protocol::Notification::relay_lost);
    if (state_.relay_rotation.attempt_failed())
        return start_connecting();
    end_after_fail_wait("");
}

void RelayRun::end_after_fail_wait(std::string line)
{
    // Wait before giving up this run, without holding up the event loop.
    fail_timer_.expires_after(state_.timings.fail_wait);
    // A weak reference, so a run already destroyed ignores the expiry; finish() cancels the wait,
    // and the error return then skips the stop.
    fail_timer_.async_wait([weak = weak_from_this(), line = std::move(line)](const error_code& ec) {
        auto self = weak.lock();
        if (ec || !self)
            return;
        if (!line.empty())
            self->state_.diagnostics.out(line);
        self->ctx_.stop();
    });
}

void RelayRun::load_device_key()
{
    try {
        device_key_ = DeviceKey::load_or_create(state_.hooks.device_key_file);
    } catch (const std::exception& e) {
        // Logging in without a key still works where the ID has none.
        device_key_.reset();
        state_.diagnostics.err(std::string("err:") + e.what());
    }
}

void RelayRun::start_listening()
{
    // An IPv6 socket with v6_only off also accepts IPv4 connections on the same port.
    const tcp::endpoint endpoint(tcp::v6(), static_cast<unsigned short>(state_.settings.listen_port));
    acceptor_.emplace(ctx_.get_executor());
    acceptor_->open(endpoint.protocol());
    acceptor_->set_option(asio::socket_base::reuse_address(true));
    acceptor_->set_option(asio::ip::v6_only(false));
    acceptor_->bind(endpoint);  // throws: the run ends and is tried again
    acceptor_->listen();
    // Only now: a peer that reads this line may connect at once.
    state_.diagnostics.out("start listen:");
    do_accept();
}

void RelayRun::do_accept()
{
    acceptor_->async_accept([weak = weak_from_this()](const error_code& ec, TcpSocket socket) {
        auto self = weak.lock();
        // Other accept errors do not stop the loop. A closed or reset acceptor in finish() ends it
        // through operation_aborted or the null check.
        if (!self || ec == asio::error::operation_aborted || !self->acceptor_)
            return;
        if (!ec) {
            auto link = std::make_shared<RelayLink>(std::move(socket), *self);
            self->links_.push_back(link);
            link->accept(self->state_.timings.connect_timeout);
        }
        self->do_accept();
    });
}

void RelayRun::finish()
{
    error_code ignored;
    // Timers are cancelled and links aborted first, so none of them reports back into a run that
    // is ending.
    timer_.cancel();
    fail_timer_.cancel();
    close_timer_.cancel();
    state_.diagnostics.out(std::string("to close...") + (state_.connected ? "1" : "0"));
    state_.connected = false;
    state_.forwarder.end_run();
    for (auto& link : links_)
        link->abort();
    links_.clear();
    current_.reset();
    closing_link_.reset();
    if (acceptor_) {
        acceptor_->close(ignored);
        acceptor_.reset();
    }
}

// ---- Timer ----

void RelayRun::arm_timer()
{
    timer_.async_wait([weak = weak_from_this()](const error_code& ec) {
        if (auto self = weak.lock())
            self->on_tick(ec);
    });
}

void RelayRun::on_tick(const error_code& ec)
{
    if (ec)
        return;
    try {
        state_.ping_stamp = state_.now_ms();
        // The tick time is taken from the timer's scheduled expiry, not from the clock.
        keep_alive(std::chrono::duration_cast<std::chrono::milliseconds>(timer_.expiry().time_since_epoch()).count());
        // Only while connected: a relay that is down would get a failed send every tick.
        if (state_.hooks.status_polling && state_.connected && current_)
            send_text(protocol::encode_query(protocol::QueryWord::status));
    } catch (const std::exception&) {
        state_.diagnostics.out("error");
    }
    // A fixed schedule: one period after the previous expiry.
    timer_.expires_at(timer_.expiry() + state_.timings.run_timer_period);
    arm_timer();
}

void RelayRun::keep_alive(std::int64_t tick_ms)
{
    // Measured on the timer's schedule, not on when the tick happened to
    // run, so that a ping interval equal to the period sends on every tick.
    const std::int64_t interval =
        state_.timings.ping_unit.count() * std::max(state_.settings.ping_interval, state_.relay_min_ping.load());
    const std::int64_t now = tick_ms;
    // Each role keeps its own slot in last_keepalive.
    auto& last = state_.last_keepalive[role_ == LinkRole::connecting ? 0 : 1];
    // Backdating the first value by one interval lets the first connected tick send at once.
    if (last == 0)
        last = now - interval;
    if (state_.connected && now - last >= interval) {
        last = now;
        if (current_)
            current_->send_keepalive();
    }
}

// ---- Sending ----

void RelayRun::send_text(std::string text)
{
    assert(state_.on_engine_thread());
    if (!current_ || !current_->send_text(std::move(text)))
        state_.diagnostics.out("send failed: not connected");
}

void RelayRun::send_registration()
{
    if (current_)
        send_registration_on(*current_);
}

void RelayRun::send_registration_on(RelayLink& link)
{
    auto& settings = state_.settings;
    const auto& live = state_.live;
    const bool share_runs = state_.hooks.file_share_running && state_.hooks.file_share_running();
    auto& table = settings.share_table;
    const auto entry_of = [&](int port) {
        return std::find_if(table.begin(), table.end(), [&](const auto& s) { return s.port == port; });
    };
    // The share is added only when it is enabled and running and its port is not already listed.
    // webdav_port_added records it so that only this entry is removed later.
    if (live.enableaddwebdav && share_runs && entry_of(live.webdavport) == table.end()) {
        tunvexservice::PortShareInfo webdav;
        webdav.port = live.webdavport;
        webdav.access_type = tunvexservice::access_public;
        table.push_back(webdav);
        state_.webdav_port_added = live.webdavport;
        state_.publish_settings();
    } else if (!share_runs && state_.webdav_port_added != 0) {
        // A stopped share is withdrawn; a port the user shares stays.
        if (const auto it = entry_of(state_.webdav_port_added); it != table.end())
            table.erase(it);
        state_.webdav_port_added = 0;
        state_.publish_settings();
    }
    // Built from the share table after the change above, so the relay sees the share as it now
    // stands.
    protocol::Registration r;
    r.device_id = settings.device_id;
    for (const auto& share : settings.share_table)
        r.shares.push_back(protocol::announcement_of(share));
    r.group_id = settings.group_id;
    r.device_name = settings.device_name;
    r.ping_interval = settings.ping_interval;
    r.access_type = settings.access_type;
    if (!link.send_text(protocol::encode_registration(r)))
        state_.diagnostics.out("send failed: not connected");
}

void RelayRun::close_current()
{
    if (current_)
        current_->close();
}

void RelayRun::logout_step()
{
    state_.connected = false;
    // The logout text is queued before the close, so it goes out first; the run then ends when the
    // close completes or close_timeout expires.
    if (current_ && current_->send_text(std::string(protocol::logout_message)) && current_->close()) {
        end_after_close(current_);
        return;
    }
    // Nothing to log out of: end the run all the same, so the next one
    // starts with the new settings.
    state_.diagnostics.out("logout failed: not connected");
    // Stopping the context ends the run even when there is no link to close.
    ctx_.stop();
}

void RelayRun::log_out_and_end()
{
    // Logs out only while connected. In every other case the run ends at once.
    if (state_.connected && current_ && current_->send_text(std::string(protocol::logout_message)) && current_->close()) {
        state_.connected = false;
        end_after_close(current_);
        return;
    }
    state_.connected = false;
    ctx_.stop();
}

void RelayRun::end_after_close(std::shared_ptr<RelayLink> link)
{
    // ending_ lets on_link_close of this link stop the context as soon as the close completes.
    ending_ = true;
    closing_link_ = std::move(link);
    close_timer_.expires_after(state_.timings.close_timeout);
    close_timer_.async_wait([weak = weak_from_this()](const error_code& ec) {
        if (auto self = weak.lock(); self && !ec)
            self->ctx_.stop();
    });
}

// ---- Link events ----

void RelayRun::on_link_open(const std::shared_ptr<RelayLink>& link)
{
    // Connected, with the mapped ports listening again, before anyone hears
    // of it: a reader of the flag after the connected notification sees it set.
    current_ = link;
    // The relay hears what this device speaks before its log-in, and says
    // at once whether it carries it.
    const bool asks_for_flow = link->role() == LinkRole::connecting && state_.settings.session_window > 0;
    // The forwarder gets the link before connected is set and listeners are reopened, so anything
    // notified afterwards sees a working link.
    state_.forwarder.set_link(link, asks_for_flow);
    state_.connection_problem = ConnectionProblem::none;
    state_.connected = true;
    state_.ping_stamp = 0;
    state_.forwarder.reopen_listeners();
    state_.notify(protocol::Notification::relay_connected);
    state_.diagnostics.out("Tunvex Server connected.");
    if (link->role() == LinkRole::connecting) {
        // Resets the rotation's failure count, so the next failure starts a new round.
        state_.relay_rotation.connected();
        if (state_.relay_rotation.size() > 1)
            state_.diagnostics.out("relay address in use: " + state_.relay_rotation.current());
    }
    // Sends run in queue order: capability first, then key proof, then registration.
    if (asks_for_flow)
        link->send_text(protocol::encode_capability(state_.forwarder.flow_capability()));
    // Only to a relay that asked: older relays never see "key:".
    if (device_key_ && !link->key_challenge().empty())
        link->send_text(protocol::encode_key_proof(
            {device_key_->public_key_hex(), device_key_->sign_hex(protocol::key_signed_text(link->key_challenge()))}));
    send_registration_on(*link);
}

void RelayRun::on_link_fail(const std::shared_ptr<RelayLink>& link, const std::string& reason)
{
    std::erase(links_, link);
    if (role_ == LinkRole::listening) {
        // A peer that failed its handshake: only that connection is dropped.
        state_.diagnostics.out("err:" + reason);
        return;
    }
    state_.connection_problem = link->problem();
    state_.notify(protocol::Notification::relay_lost);
    // A link that fails while the run is already connected does not end the run.
    if (state_.connected)
        return;
    if (state_.relay_rotation.size() > 1) {
        state_.diagnostics.out("err:" + reason + " (" + state_.relay_rotation.current() + ")");
        // With every address of the round failed, the run waits fail_wait and ends; otherwise the
        // next address is tried at once.
        if (state_.relay_rotation.attempt_failed())
            return start_connecting();
        return end_after_fail_wait("");
    }
    end_after_fail_wait("err:" + reason);
}

void RelayRun::on_link_close(const std::shared_ptr<RelayLink>& link, const std::string&)
{
    std::erase(links_, link);
    // The close of a link being logged out ends the run, whatever the connected flag says.
    if (ending_ && link == closing_link_) {
        ctx_.stop();
        return;
    }
    // In the listening role an older peer going away leaves the current one be.
    if (link != current_)
        return;
    if (!state_.connected)
        return;
    state_.notify(protocol::Notification::relay_lost);
    state_.diagnostics.out("on close.");
    state_.connected = false;
    state_.forwarder.set_link(nullptr);
    // With several addresses, the next run starts at the following one; the context is stopped
    // either way.
    if (role_ == LinkRole::connecting && state_.relay_rotation.connection_lost())
        state_.diagnostics.out("next relay address: " + state_.relay_rotation.current());
    ctx_.stop();
}

void RelayRun::on_link_message(RelayLink& link, std::span<const std::uint8_t> bytes, bool text)
{
    const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // The relay answers "cap:" before anything else or not at all.
    if (!state_.forwarder.relay_flow())
        state_.forwarder.set_relay_flow(text && view == protocol::relay_capability_message);
    TrafficCounters::add(state_.traffic.received_bytes, bytes.size());
    if (!text) {
        // A binary message that does not parse as a frame is counted as received and then dropped.
        if (auto frame = protocol::parse_frame(bytes))
            state_.forwarder.on_data_frame(*frame, link);
        return;
    }
    dispatch_.handle(view);
}

void RelayRun::on_link_drained() { state_.forwarder.on_link_drained(); }

void RelayRun::on_link_idle() { state_.forwarder.flush_local_writes(); }

void RelayRun::on_link_oversized(std::uint64_t bytes, bool text)
{
    // Only logged: the link has already discarded the message and keeps reading.
    state_.diagnostics.err(std::string("skipped a ") + (text ? "text" : "binary") + " message of " +
                           std::to_string(bytes) + " bytes from the relay (over " +
                           std::to_string(RelayLink::max_message) + ")");
}

}  // namespace tunvex
