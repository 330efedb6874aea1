// Temporary bodies so that the public header builds; the engine replaces them.
#include "engine/engine.hpp"

namespace tunvex {

struct EngineState {
    EngineState(NotificationSink& s, EngineTimings t) : sink(s), timings(std::move(t)) {}
    NotificationSink& sink;
    EngineTimings timings;
};

Engine::Engine(NotificationSink& sink, EngineTimings timings) : state_(std::make_unique<EngineState>(sink, std::move(timings))) {}
Engine::~Engine() = default;
void Engine::set_access_password_forgetter(std::function<void(int)>) {}
void Engine::set_query_handler(std::function<void(const std::string&)>) {}
void Engine::set_access_recorder(std::function<void(const std::string&, int)>) {}
void Engine::set_file_share_status(std::function<bool()>) {}
void Engine::set_diagnostics(DiagnosticWriter) {}
void Engine::set_exit_on_signals(bool) {}
void Engine::set_status_polling(bool) {}
void Engine::prepare_record(tunvexservice::ForwardInfo&) {}
void Engine::run_engine(tunvexservice::ForwardInfo*) {}
void Engine::stop() {}
void Engine::log_out_and_stop() {}
void Engine::post_command(std::string) {}
void Engine::restart_engine(const tunvexservice::ForwardInfo&) {}
void Engine::reannounce() {}
void Engine::replace_share_table(std::vector<tunvexservice::PortShareInfo>) {}
void Engine::open_mapping(int, int, std::string, bool) {}
void Engine::update_mapping(int, std::string, bool) {}
void Engine::close_mapping(int) {}
void Engine::notify_ui(int code) { state_->sink.notify(code); }
void Engine::set_pending_relay_port(int) {}
bool Engine::is_port_free(int, int) const { return false; }
bool Engine::connected() const { return false; }
std::string Engine::map_list_text() const { return {}; }
std::vector<protocol::MapEntry> Engine::map_entries() const { return {}; }
Tunvex::GroupInfo Engine::owned_group() const { return {}; }
Tunvex::GroupInfo Engine::joined_group() const { return {}; }
Tunvex::GroupInfo Engine::found_group() const { return {}; }
void Engine::set_owned_group(const Tunvex::GroupInfo&) {}
void Engine::set_joined_group(const Tunvex::GroupInfo&) {}
std::string Engine::member_list_text() const { return {}; }
void Engine::clear_member_list_text() {}
int Engine::last_notification_code() const { return 0; }
std::pair<int, int> Engine::mapping_range() const { return {50000, 50120}; }
std::string Engine::device_id() const { return {}; }
std::vector<tunvexservice::PortShareInfo> Engine::share_table() const { return {}; }
EngineCounters Engine::counters() const { return {}; }

}  // namespace tunvex
