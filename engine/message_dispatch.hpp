// The relay's text messages, dispatched on their kind.
#pragma once

#include "protocol/text_message.hpp"

#include <string_view>

namespace tunvex {

struct EngineState;
class RelayRun;

// Holds references only, so EngineState and RelayRun must outlive it.
class MessageDispatch {
public:
    MessageDispatch(EngineState& state, RelayRun& run);

    // Takes the whole text of one relay message; unknown kinds are ignored.
    void handle(std::string_view message);

private:
    void on_map_list(std::string_view message);
    void on_limits(std::string_view payload);
    void on_error(std::string_view payload);
    void on_group_record(protocol::MessageKind kind, std::string_view message);
    void on_operation(std::string_view payload);
    void on_notice(std::string_view payload);
    // Takes both the whole message and its payload, since the hook receives the whole message.
    void on_query(std::string_view message, std::string_view payload);

    EngineState& state_;
    RelayRun& run_;
};

}  // namespace tunvex
