/*
 * Runs the engine thread as a loop of relay runs: each pass builds a fresh io_context and
 * RelayRun, runs it until it ends, then waits for a restart request, a stop or the retry delay.
 * Other threads reach the engine through EngineState.shared under its mutex: commands become jobs
 * in a queue that one posted drain runs on the current run's loop, stop and restart set flags and
 * wake the wait, and getters return copies of shared fields. Hooks are stored without locking and
 * read by the engine thread, exit_on_signals at the start of run_engine.
 */
#include "engine/engine.hpp"

#include "engine/engine_state.hpp"
#include "engine/relay_run.hpp"
#include "engine/signal_watcher.hpp"

#include <boost/asio/post.hpp>

#include <cassert>
#include <chrono>

namespace tunvex {

namespace asio = boost::asio;

namespace {

// Takes the whole queue under the lock and runs it unlocked, so a job may queue more work without
// deadlock; clearing drain_posted lets the next queue call post a fresh drain.
void drain(EngineState& s)
{
    // Drains are posted only on a run's loop, whose thread is the engine's
    // and which has a run in progress.
    assert(s.on_engine_thread() && s.run);
    std::vector<std::function<void()>> work;
    {
        MutexLock lock(s.shared.mutex);
        work.swap(s.shared.queued);
        s.shared.drain_posted = false;
    }
    for (auto& job : work)
        job();
}

void post_drain_locked(EngineState& s) TUNVEX_REQUIRES(s.shared.mutex)
{
    // At most one drain is pending at a time, and only while a run's context exists; without one,
    // jobs stay in queued until run_engine posts a drain for the next run.
    if (s.shared.ctx && !s.shared.drain_posted && !s.shared.queued.empty()) {
        s.shared.drain_posted = true;
        asio::post(*s.shared.ctx, [&s] { drain(s); });
    }
}

// Queues work for the engine thread. Work that arrives between runs, or
// that a run did not reach before it ended, runs at the start of the next.
void queue(EngineState& s, std::function<void()> job)
{
    MutexLock lock(s.shared.mutex);
    s.shared.queued.push_back(std::move(job));
    post_drain_locked(s);
}

// For example, listenport 8080 gives listening and 0 gives connecting.
LinkRole role_of(int listen_port) { return listen_port != 0 ? LinkRole::listening : LinkRole::connecting; }

}  // namespace

Engine::Engine(NotificationSink& sink, EngineTimings timings)
    : state_(std::make_unique<EngineState>(sink, std::move(timings)))
{
}

Engine::~Engine() = default;

void Engine::set_access_password_forgetter(std::function<void(int)> forget)
{
    state_->hooks.forget_access_password = std::move(forget);
}
void Engine::set_query_handler(std::function<void(const std::string&)> handler)
{
    state_->hooks.query_handler = std::move(handler);
}
void Engine::set_access_recorder(std::function<void(const std::string&, int)> record)
{
    state_->hooks.access_recorder = std::move(record);
}
void Engine::set_file_share_status(std::function<bool()> running)
{
    state_->hooks.file_share_running = std::move(running);
}
void Engine::set_diagnostics(DiagnosticWriter writer) { state_->diagnostics.set_writer(std::move(writer)); }
void Engine::set_exit_on_signals(bool enabled) { state_->hooks.exit_on_signals = enabled; }
void Engine::set_ini_mappings_handler(std::function<void(IniMappings)> handler)
{
    state_->hooks.ini_mappings_handler = std::move(handler);
}
void Engine::set_status_polling(bool enabled) { state_->hooks.status_polling = enabled; }

void Engine::prepare_record(tunvexservice::ForwardInfo& record) { apply_range_defaults(record); }

// Blocks the calling thread, which becomes the engine thread, until stop or log_out_and_stop ends
// the loop; a null record makes each run configure itself, with the role read from config.ini.
void Engine::run_engine(tunvexservice::ForwardInfo* record)
{
    auto& s = *state_;
    s.claim_engine_thread();
    std::optional<SignalWatcher> signals;
    if (s.hooks.exit_on_signals)
        signals.emplace([this] { log_out_and_stop(); });

    s.diagnostics.out("Tunvex Sevice(V1.0.1) Started...");

    // The role holds for the whole life of the engine. A config.ini that
    // cannot be read yet selects connecting; its runs report the error.
    LinkRole role = LinkRole::connecting;
    if (record) {
        role = role_of(record->listenport);
    } else {
        try {
            role = role_of(configure_from_ini("./config.ini").listen_port);
        } catch (const std::exception&) {
        }
    }

    bool first = true;
    for (;;) {
        // The record passed in serves the first run only; later runs use s.live, which a restart
        // replaces from pending_record. With no record every run gets null.
        tunvexservice::ForwardInfo* run_record = record && !first ? &s.live : record;
        first = false;
        {
            MutexLock lock(s.shared.mutex);
            // Checked before each run, so a stop that arrived during the wait starts no new run.
            if (s.shared.stopping)
                break;
            if (s.shared.pending_record) {
                s.live = std::move(*s.shared.pending_record);
                s.shared.pending_record.reset();
                if (record)
                    run_record = &s.live;
            }
        }

        // The hint of 1 tells asio that only this thread runs the context.
        auto ctx = std::make_shared<asio::io_context>(1);
        {
            const auto run = std::make_shared<RelayRun>(s, *ctx, role);
            assert(!s.run);
            s.run = run.get();
            {
                MutexLock lock(s.shared.mutex);
                s.shared.ctx = ctx;
                s.shared.drain_posted = false;
                // Posts a drain for work queued between runs, so commands sent while no run
                // existed reach this one first.
                post_drain_locked(s);
            }
            try {
                run->start(run_record);
                ctx->run();
            } catch (const std::exception& e) {
                // An exception ends only this run; the loop still waits and starts the next.
                s.diagnostics.out(std::string("err:") + e.what());
            }
            {
                MutexLock lock(s.shared.mutex);
                // Cleared before finish so that work queued from now on waits for the next run
                // rather than being posted to a context nobody runs.
                s.shared.ctx.reset();
                s.shared.drain_posted = false;
            }
            run->finish();
            s.run = nullptr;
        }
        // Destroys the handlers still pending, and with them the connections.
        ctx.reset();

        // A lost relay with others beside it: the next one is tried at once.
        const auto wait = s.relay_rotation.take_retry_at_once()
                              ? std::chrono::milliseconds(0)
                              : s.timings.restart_wait_step * s.timings.restart_wait_steps;
        const auto deadline = std::chrono::steady_clock::now() + wait;
        MutexLock lock(s.shared.mutex);
        // Ends early on restart_engine or stop, and on timeout; clearing restart_flag afterwards
        // makes one restart request cut short one wait only.
        while (!s.shared.restart_flag && !s.shared.stopping)
            if (!lock.wait_until(s.shared.wake, deadline))
                break;
        s.shared.restart_flag = false;
    }
}

void Engine::stop()
{
    // Stops the context at once, with no logout; the loop exits at its next check of stopping.
    MutexLock lock(state_->shared.mutex);
    state_->shared.stopping = true;
    if (state_->shared.ctx)
        state_->shared.ctx->stop();
    state_->shared.wake.notify_all();
}

// Unlike stop, the run is asked to log out and end on its own loop; stopping keeps any new run
// from starting.
void Engine::log_out_and_stop()
{
    auto& s = *state_;
    MutexLock lock(s.shared.mutex);
    s.shared.stopping = true;
    if (s.shared.ctx)
        asio::post(*s.shared.ctx, [&s] {
            if (s.run)
                s.run->log_out_and_end();
        });
    s.shared.wake.notify_all();
}

void Engine::post_command(std::string text)
{
    // Jobs run only from a drain, which runs only while s.run is set, so the dereference has a run
    // to reach.
    queue(*state_, [&s = *state_, text = std::move(text)]() mutable { s.run->send_text(std::move(text)); });
}

// The record is copied into pending_record and taken at the top of the next pass; the posted
// logout step ends the run in progress so that pass comes soon.
void Engine::restart_engine(const tunvexservice::ForwardInfo& record)
{
    auto& s = *state_;
    MutexLock lock(s.shared.mutex);
    s.shared.pending_record = record;
    s.shared.restart_flag = true;
    // Only the run in progress logs out; between runs the wait is cut short.
    if (s.shared.ctx)
        asio::post(*s.shared.ctx, [&s] {
            if (s.run)
                s.run->logout_step();
        });
    s.shared.wake.notify_all();
}

void Engine::reannounce()
{
    queue(*state_, [&s = *state_] { s.run->send_registration(); });
}

void Engine::replace_share_table(std::vector<tunvexservice::PortShareInfo> shares)
{
    // A share switched off is never served, whoever built the list.
    std::erase_if(shares, [](const auto& share) { return share.disabled; });
    // The table is replaced, published and announced to the relay in one job on the engine thread,
    // so the relay sees the new table with the next registration.
    queue(*state_, [&s = *state_, shares = std::move(shares)]() mutable {
        s.settings.share_table = std::move(shares);
        // Our WebDAV entry, if any, was in the old table, so the marker starts over at 0.
        s.webdav_port_added = 0;  // the new table holds no entry of ours
        s.publish_settings();
        s.run->send_registration();
    });
}

void Engine::open_mapping(int local_port, int map_index, std::string access_password, bool network_access)
{
    // The password and network flag travel as one shared const value, so the job copies a pointer,
    // not the strings.
    auto access = std::make_shared<const AccessInfo>(AccessInfo{std::move(access_password), network_access});
    queue(*state_, [&s = *state_, local_port, map_index, access] {
        s.forwarder.open_mapping(local_port, map_index, access);
    });
}

void Engine::update_mapping(int local_port, std::string access_password, bool network_access)
{
    auto access = std::make_shared<const AccessInfo>(AccessInfo{std::move(access_password), network_access});
    queue(*state_, [&s = *state_, local_port, access] { s.forwarder.update_mapping(local_port, access); });
}

void Engine::close_mapping(int local_port)
{
    queue(*state_, [&s = *state_, local_port] { s.forwarder.close_mapping(local_port); });
}

void Engine::notify_ui(protocol::Notification code) { state_->notify(code); }

void Engine::set_pending_relay_port(int port)
{
    MutexLock lock(state_->shared.mutex);
    state_->shared.pending_relay_port = port;
}

// Asks the forwarder directly from the calling thread, without queueing.
bool Engine::is_port_free(int port, int map_index) const { return state_->forwarder.is_port_free(port, map_index); }

bool Engine::connected() const { return state_->connected; }

ConnectionProblem Engine::connection_problem() const { return state_->connection_problem; }

std::string Engine::map_list_text() const
{
    MutexLock lock(state_->shared.mutex);
    return state_->shared.map_text;
}

std::vector<protocol::MapEntry> Engine::map_entries() const
{
    MutexLock lock(state_->shared.mutex);
    return state_->shared.map_entries;
}

Tunvex::GroupInfo Engine::owned_group() const
{
    MutexLock lock(state_->shared.mutex);
    return state_->shared.owned_group;
}

Tunvex::GroupInfo Engine::joined_group() const
{
    MutexLock lock(state_->shared.mutex);
    return state_->shared.joined_group;
}

Tunvex::GroupInfo Engine::found_group() const
{
    MutexLock lock(state_->shared.mutex);
    return state_->shared.found_group;
}

void Engine::set_owned_group(const Tunvex::GroupInfo& group)
{
    MutexLock lock(state_->shared.mutex);
    state_->shared.owned_group = group;
}

void Engine::set_joined_group(const Tunvex::GroupInfo& group)
{
    MutexLock lock(state_->shared.mutex);
    state_->shared.joined_group = group;
}

std::string Engine::member_list_text() const
{
    MutexLock lock(state_->shared.mutex);
    return state_->shared.member_text;
}

void Engine::clear_member_list_text()
{
    MutexLock lock(state_->shared.mutex);
    state_->shared.member_text.clear();
}

int Engine::last_notification_code() const { return state_->last_code; }

std::pair<int, int> Engine::mapping_range() const
{
    MutexLock lock(state_->shared.mutex);
    return state_->shared.mapping_range;
}

std::string Engine::device_id() const
{
    MutexLock lock(state_->shared.mutex);
    return state_->shared.device_id;
}

std::vector<tunvexservice::PortShareInfo> Engine::share_table() const
{
    MutexLock lock(state_->shared.mutex);
    return state_->shared.share_table;
}

EngineCounters Engine::counters() const
{
    const auto& s = *state_;
    // Each field is read separately into a plain value the caller can keep.
    EngineCounters c;
    c.sent_bytes = s.traffic.sent_bytes;
    c.received_bytes = s.traffic.received_bytes;
    c.upload_pauses = s.traffic.upload_pauses;
    c.download_pauses = s.traffic.download_pauses;
    c.relay_read_stalls = s.traffic.relay_read_stalls;
    c.listeners = s.forwarder.listener_count();
    c.sessions = s.forwarder.session_count();
    c.service_connections = s.forwarder.service_connection_count();
    c.relay_upload_limit = s.traffic.relay_upload_limit;
    c.relay_download_limit = s.traffic.relay_download_limit;
    c.relay_min_ping = s.relay_min_ping;
    return c;
}

}  // namespace tunvex
