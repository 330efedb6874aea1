// The notification codes: what the relay's "ope:" answers carry and what the
// engine and other workers raise towards the user interface. One name per
// number; the numbers are what travels and what receivers key on, so they
// never change. A relay may send a code not listed here: it is passed on as
// it came (the enum holds any int).
#pragma once

#include <cstdint>

namespace tunvex::protocol {

enum class Notification : std::int32_t {
    wrong_password = 96000,  // "err:" code: the access password was wrong

    group_saved = 96001,          // "gpc:" accepted
    group_save_refused = 96002,   // "gpc:" refused
    group_record_sent = 96003,    // "gpf:" answered
    group_claimed = 96004,        // "gpm:" accepted
    group_claim_refused = 96005,  // "gpm:" refused
    group_found = 96006,          // "gps:" found an organization
    group_not_found = 96007,      // "gps:" or "gpa:" failed
    group_members_sent = 96008,   // "gpb:" answered
    group_joined = 96009,         // "gpa:" accepted
    group_left = 96012,           // "gpx:" accepted

    map_list = 96013,        // a map list arrived
    device_added = 96014,    // "dvs:" accepted
    device_unknown = 96015,  // "dvs:" named no known device
    access_open = 96018,     // a device opened a session to an open share
    access_by_hand = 96019,  // ... to a share that admits related devices only
    access_refused = 96020,  // ... and was refused by the device's access mode
    device_refuses = 96021,  // "dvs:" named a device that refuses access
    session_dropped = 96022, // the relay dropped a mapping session

    relay_connected = 96023,
    relay_lost = 96024,  // the connection closed or an attempt failed
    server_status = 96025,
    server_settings_saved = 96026,
    server_stopped = 96027,
    window_search_done = 96028,
    download_done = 96029,
    install_done = 96030,
    portal_event = 96031,
};

constexpr std::int32_t code_of(Notification n) { return static_cast<std::int32_t>(n); }
constexpr Notification notification_of(std::int32_t code) { return static_cast<Notification>(code); }

// Codes that always go to the fixed notification target of the running
// mode; every other code goes to the dialog that waits for an answer.
constexpr bool is_fixed_target(Notification n)
{
    return n == Notification::map_list || n == Notification::relay_connected || n == Notification::relay_lost ||
           n == Notification::server_status || n == Notification::window_search_done;
}

// The three "ope:" codes that tell a sharing device who opened a session.
constexpr bool is_access_report(Notification n)
{
    return n == Notification::access_open || n == Notification::access_by_hand || n == Notification::access_refused;
}

// The 16-bit key a notification carries: the map list arrives as 111.
constexpr int notification_key(Notification n) { return ((code_of(n) - 30366) % 65536 + 65536) % 65536; }

}  // namespace tunvex::protocol
