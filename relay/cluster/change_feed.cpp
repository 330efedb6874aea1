/*
 * Keeps this node's view of the shared PostgreSQL store current by following the changes other
 * nodes make. A background thread installs triggers that notify on the tunvex_changes channel and
 * listens on it. It hands one full read of every table to the changed_ callback, then waits for
 * notifications and hands over only the rows they name. A failure is logged once per distinct
 * message, and the loop reconnects after a second. stop sets stopping_, which the waits check
 * every 200 ms, and joins the thread.
 */
#include "relay/cluster/change_feed.hpp"

#include "relay/cluster/pg_connect.hpp"
#include "relay/directory.hpp"

#include <poll.h>

#include <cerrno>

#include <thread>

namespace tunvex::relay::cluster {

namespace {

using namespace std::chrono_literals;

constexpr auto reconnect_interval = 1s;
// How long a wait for notifications lasts before the feed looks whether it should stop.
constexpr auto stop_check_interval = 200ms;

// The triggers fire per row, but PostgreSQL delivers equal notifications
// of one transaction once: saving a device with ten shares is one "d ID".
// The last-seen time alone changes nothing a map list shows, so writing it
// says nothing. Nodes starting together must not replace them at once.
constexpr const char* triggers =
    "BEGIN;"
    "SELECT pg_advisory_xact_lock(7271022002);"
    "CREATE OR REPLACE FUNCTION tunvex_note_change() RETURNS trigger LANGUAGE plpgsql AS $$"
    " DECLARE row_json jsonb;"
    " BEGIN"
    "  IF TG_OP = 'DELETE' THEN row_json := to_jsonb(OLD); ELSE row_json := to_jsonb(NEW); END IF;"
    "  PERFORM pg_notify('tunvex_changes', TG_ARGV[0] || coalesce(' ' || (row_json ->> TG_ARGV[1]), ''));"
    "  RETURN NULL;"
    " END $$;"
    "CREATE OR REPLACE TRIGGER tunvex_devices_changed"
    " AFTER INSERT OR UPDATE OF name, group_id, access_mode, ping_interval ON devices"
    " FOR EACH ROW EXECUTE FUNCTION tunvex_note_change('d', 'id');"
    "CREATE OR REPLACE TRIGGER tunvex_shares_changed AFTER INSERT OR UPDATE OR DELETE ON shares"
    " FOR EACH ROW EXECUTE FUNCTION tunvex_note_change('d', 'device_id');"
    "CREATE OR REPLACE TRIGGER tunvex_links_changed AFTER INSERT OR UPDATE OR DELETE ON device_links"
    " FOR EACH ROW EXECUTE FUNCTION tunvex_note_change('l', 'device_id');"
    "CREATE OR REPLACE TRIGGER tunvex_organizations_changed AFTER INSERT OR UPDATE OR DELETE ON organizations"
    " FOR EACH ROW EXECUTE FUNCTION tunvex_note_change('o', 'id');"
    "CREATE OR REPLACE TRIGGER tunvex_members_changed AFTER INSERT OR UPDATE OR DELETE ON members"
    " FOR EACH ROW EXECUTE FUNCTION tunvex_note_change('o', 'org_id');"
    "CREATE OR REPLACE TRIGGER tunvex_managers_changed AFTER INSERT OR UPDATE OR DELETE ON managers"
    " FOR EACH ROW EXECUTE FUNCTION tunvex_note_change('o', 'org_id');"
    "CREATE OR REPLACE TRIGGER tunvex_settings_changed AFTER INSERT OR UPDATE ON settings"
    " FOR EACH ROW EXECUTE FUNCTION tunvex_note_change('s');"
    "COMMIT;"
    "LISTEN tunvex_changes";

// What the notifications named, each once.
struct Named {
    // Sets drop repeats within one batch, so an ID named several times is read once.
    std::set<std::string> devices;
    std::set<std::string> link_owners;
    std::set<std::string> organizations;
    bool settings = false;

    bool empty() const { return devices.empty() && link_owners.empty() && organizations.empty() && !settings; }
};

// Payloads are "KIND" or "KIND ID"; IDs that are no device or organization ID are dropped.
void note(std::string_view payload, Named& named)
{
    // The settings trigger passes no column, so its payload is the bare kind "s".
    if (payload == "s") {
        named.settings = true;
        return;
    }
    // Any other payload needs a kind letter, a blank and an ID that passes is_valid_id. "d ID"
    // adds the ID to devices, while "d" alone, an unknown kind letter or an invalid ID is ignored.
    if (payload.size() < 3 || payload[1] != ' ' || !is_valid_id(payload.substr(2)))
        return;
    const std::string id(payload.substr(2));
    switch (payload[0]) {
    case 'd': named.devices.insert(id); break;
    case 'l': named.link_owners.insert(id); break;
    case 'o': named.organizations.insert(id); break;
    default: break;
    }
}

Organizations::Tables organization_tables(RelayStore& store)
{
    return {store.organizations(), store.members(), store.managers()};
}

ChangedRows read_everything(RelayStore& store)
{
    ChangedRows rows;
    rows.everything = true;
    rows.devices = store.devices();
    rows.links = store.device_links();
    rows.organizations = organization_tables(store);
    rows.settings = store.settings();
    return rows;
}

ChangedRows read_named(RelayStore& store, Named named)
{
    ChangedRows rows;
    // Devices and links are queried only for the IDs named; an empty set skips its query.
    if (!named.devices.empty())
        rows.devices = store.devices_by_id({named.devices.begin(), named.devices.end()});
    if (!named.link_owners.empty())
        rows.links = store.device_links_of({named.link_owners.begin(), named.link_owners.end()});
    rows.link_owners = std::move(named.link_owners);
    // Any organization change rereads all three organization tables; the named IDs travel along in
    // organizations_named.
    if (!named.organizations.empty())
        rows.organizations = organization_tables(store);
    rows.organizations_named = std::move(named.organizations);
    if (named.settings)
        rows.settings = store.settings();
    return rows;
}

}  // namespace

ChangeFeed::ChangeFeed(std::string conninfo, OpenStore open, RelayLog& log, Changed changed)
    : conninfo_(std::move(conninfo)),
      open_(std::move(open)),
      log_(log),
      changed_(std::move(changed)),
      thread_([this] { run(); })
{
}

ChangeFeed::~ChangeFeed() { stop(); }

void ChangeFeed::stop()
{
    stopping_ = true;
    if (thread_.joinable())
        thread_.join();
}

bool ChangeFeed::pause(std::chrono::milliseconds timeout) const
{
    // Sleeps in 200 ms steps so that a stop is seen within one step; returns true when the whole
    // timeout passed without a stop.
    for (auto waited = 0ms; waited < timeout && !stopping_; waited += stop_check_interval)
        std::this_thread::sleep_for(stop_check_interval);
    return !stopping_;
}

void ChangeFeed::run()
{
    std::string last_problem;
    std::unique_ptr<RelayStore> store;
    while (!stopping_) {
        try {
            // The store is opened once and kept across reconnects; if opening throws, it is tried
            // again on the next round.
            if (!store)
                store = open_();  // creates the tables the triggers go on
            Connection conn = connect_cluster_database(conninfo_);
            // The triggers and LISTEN are set up on every new connection, since LISTEN lasts only
            // as long as its session.
            exec_sql(conn.get(), triggers);
            // Listening before reading: a change committed meanwhile is read now and announced again.
            changed_(read_everything(*store));
            log_.line("cluster: following the changes other nodes make to the shared store");
            last_problem.clear();
            // follow returns only once stopping_ is set. Any exception from the connection, the
            // store or changed_ lands in the catch and starts a new round.
            follow(conn.get(), *store);
        } catch (const std::exception& e) {
            // A repeated failure is logged only once, until a successful round clears
            // last_problem.
            if (e.what() != last_problem)
                log_.line(std::string("cluster: change feed: ") + e.what() + "; trying again");
            last_problem = e.what();
            pause(reconnect_interval);
        }
    }
}

void ChangeFeed::follow(pg_conn* conn, RelayStore& store)
{
    while (!stopping_) {
        pollfd socket{PQsocket(conn), POLLIN, 0};
        // The 200 ms timeout lets the loop recheck stopping_; an interrupted poll is not an error
        // and the loop simply goes round again.
        if (::poll(&socket, 1, static_cast<int>(stop_check_interval.count())) < 0 && errno != EINTR)
            throw PresenceError("waiting for the shared store's notifications failed");
        // Reads whatever input has arrived, which fills libpq's notification queue.
        if (!PQconsumeInput(conn))
            throw PresenceError("shared store: " + trimmed(PQerrorMessage(conn)));
        Named named;
        // Every notification already queued joins one batch, so a burst becomes a single read.
        while (PGnotify* n = PQnotifies(conn)) {
            // A missing payload becomes an empty string, which note ignores.
            note(n->extra ? n->extra : "", named);
            PQfreemem(n);
        }
        if (!named.empty())
            changed_(read_named(store, std::move(named)));
    }
}

}  // namespace tunvex::relay::cluster
