// Many devices on one relay from one process, for the relay's scale figures.
//
//   tunvex_bench_scale devices PORT COUNT VISIBLE SESSIONS SECONDS [PREFIX]
//       COUNT devices log in (the first VISIBLE without a group, so they see
//       each other when the relay's "devices visible" is on; the others in
//       groups of their own), keep alive with WebSocket pings and reconnect
//       whenever the relay drops them. On SIGUSR1 the visible ones open
//       SESSIONS sessions among themselves, each answered by its sharer.
//       Runs SECONDS, then exits. Device IDs start with PREFIX (default
//       "sd"), so that fleets on several relays of a cluster stay apart.
//       The devices are spread over two threads,
//       each with its own event loop, so that the tool keeps up with what the
//       relay sends in a login storm.
//   tunvex_bench_scale probe PORT SECONDS
//       Two devices of their own, one session, 64-byte round trips back to
//       back; reconnects and reopens the session when dropped. Prints
//       "T rtt-us X" for every round trip.
//   tunvex_bench_scale stream PORT SECONDS
//       Two devices of their own, one session, 64 KiB frames one way as fast
//       as the relay takes them.
//
// Every line on standard output is an event with seconds since start first:
// "T online N map-bytes B", "T all-online N after S map-bytes B",
// "T offline-start map-bytes B", "T sessions N", "T stream MBPS".
// Connection attempts in flight are bounded, and so is everything queued.
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using clock_type = std::chrono::steady_clock;

namespace {

constexpr std::uint8_t to_mapping = 1;
constexpr std::uint8_t to_sharing = 2;
constexpr int max_connecting = 200;  // over all threads
constexpr int device_threads = 2;

const clock_type::time_point started = clock_type::now();

double since_start() { return std::chrono::duration<double>(clock_type::now() - started).count(); }

std::mutex output_mutex;

void event(const std::string& text)
{
    std::lock_guard lock(output_mutex);
    std::cout << since_start() << ' ' << text << std::endl;
}

std::string frame(std::uint8_t tag, std::uint64_t session, std::size_t size)
{
    std::string f(9 + size, 'x');
    f[0] = static_cast<char>(tag);
    for (int i = 0; i < 8; ++i)
        f[1 + i] = static_cast<char>(session >> (8 * i));
    return f;
}

// The map index of (device, port 22) in a map list; 0 when absent.
int index_in(std::string_view map, const std::string& device)
{
    const std::string key = "," + device + ",22,";
    const auto at = map.find(key);
    if (at == std::string::npos)
        return 0;
    const auto line = map.rfind('\n', at);
    return line == std::string::npos ? 0 : std::atoi(std::string(map.substr(line + 1, 12)).c_str());
}

bool starts_with(std::string_view m, std::string_view prefix) { return m.substr(0, prefix.size()) == prefix; }

// What the devices of all threads count together.
struct Counters {
    std::atomic<int> online{0};
    std::atomic<std::uint64_t> map_bytes{0};
};

struct Device;

// What the devices of one thread share: its event loop, the connection
// queue and the callbacks (run on that thread).
struct Fleet {
    asio::io_context& io;
    Counters& counters;
    tcp::endpoint relay;
    int max_connecting;
    std::mt19937 random{42};
    int connecting = 0;
    std::deque<std::weak_ptr<Device>> waiting;
    std::function<void(Device&)> on_online;
    std::function<void(Device&)> on_offline;
    // A message as received; the view is valid during the call only.
    std::function<void(Device&, std::string_view, bool)> on_message;
    std::function<void(Device&)> on_drained;  // its queue is empty again

    Fleet(asio::io_context& io, Counters& counters, unsigned short port, int max_connecting = ::max_connecting)
        : io(io), counters(counters), relay(asio::ip::make_address("127.0.0.1"), port), max_connecting(max_connecting)
    {
    }
    void want_connection(const std::shared_ptr<Device>& d);
    void connection_done();
};

struct Device : std::enable_shared_from_this<Device> {
    Device(Fleet& fleet, std::string id, std::string group, bool share, int ping_seconds)
        : fleet(fleet), id(std::move(id)), group(std::move(group)), share(share), ping_seconds(ping_seconds),
          timer(fleet.io)
    {
    }

    Fleet& fleet;
    const std::string id;
    const std::string group;
    const bool share;
    const int ping_seconds;
    std::unique_ptr<websocket::stream<beast::tcp_stream>> ws;
    beast::flat_buffer in;
    struct Out {
        enum Kind { text, binary, ping } kind;
        std::string data;
    };
    std::deque<Out> outbox;
    bool writing = false;
    bool logged_in = false;
    bool connected = false;
    asio::steady_timer timer;
    std::uint64_t generation = 0;  // connections so far; stale handlers check it

    void start() { fleet.want_connection(shared_from_this()); }

    void connect()
    {
        ++generation;
        ws = std::make_unique<websocket::stream<beast::tcp_stream>>(fleet.io);
        outbox.clear();
        writing = false;
        logged_in = false;
        in.consume(in.size());
        beast::get_lowest_layer(*ws).expires_after(std::chrono::seconds(30));
        beast::get_lowest_layer(*ws).async_connect(
            fleet.relay, [self = shared_from_this(), g = generation](beast::error_code ec) {
                if (g != self->generation)
                    return;
                if (ec) {
                    self->fleet.connection_done();
                    return self->retry_later();
                }
                self->ws->async_handshake("127.0.0.1", "/", [self, g](beast::error_code ec2) {
                    if (g != self->generation)
                        return;
                    self->fleet.connection_done();
                    if (ec2)
                        return self->retry_later();
                    self->opened();
                });
            });
    }

    void opened()
    {
        connected = true;
        beast::get_lowest_layer(*ws).expires_never();
        ws->set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
        const std::string shares = share ? "22&1&0&0&&" : "_";
        send(Out::text, "log:" + id + " " + shares + " " + group + " _ " + std::to_string(ping_seconds) + " 0");
        do_read();
        arm_ping();
    }

    void arm_ping()
    {
        timer.expires_after(std::chrono::seconds(ping_seconds));
        timer.async_wait([self = shared_from_this(), g = generation](beast::error_code ec) {
            if (ec || g != self->generation || !self->connected)
                return;
            self->send(Out::ping, {});
            self->arm_ping();
        });
    }

    void send(Out::Kind kind, std::string data)
    {
        // Bounded: a device whose relay stopped reading drops its surplus.
        if (outbox.size() >= 4096)
            return;
        outbox.push_back({kind, std::move(data)});
        if (!writing && connected)
            do_write();
    }

    void do_write()
    {
        if (outbox.empty() && connected && fleet.on_drained)
            fleet.on_drained(*this);
        if (outbox.empty() || !connected) {
            writing = false;
            return;
        }
        writing = true;
        auto done = [self = shared_from_this(), g = generation](beast::error_code ec, std::size_t = 0) {
            if (g != self->generation)
                return;
            if (ec)
                return self->dropped();
            self->outbox.pop_front();
            self->do_write();
        };
        auto& next = outbox.front();
        if (next.kind == Out::ping) {
            ws->async_ping({}, [done](beast::error_code ec) { done(ec); });
            return;
        }
        ws->text(next.kind == Out::text);
        ws->async_write(asio::buffer(next.data), done);
    }

    void do_read()
    {
        ws->async_read(in, [self = shared_from_this(), g = generation](beast::error_code ec, std::size_t) {
            if (g != self->generation)
                return;
            if (ec)
                return self->dropped();
            const bool text = self->ws->got_text();
            // Looked at in place: a map list of thousands of lines is not copied.
            const std::string_view message(static_cast<const char*>(self->in.data().data()), self->in.size());
            if (text && starts_with(message, "map:")) {
                self->fleet.counters.map_bytes += message.size();
                if (!self->logged_in) {
                    self->logged_in = true;
                    ++self->fleet.counters.online;
                    if (self->fleet.on_online)
                        self->fleet.on_online(*self);
                }
            }
            if (self->fleet.on_message)
                self->fleet.on_message(*self, message, text);
            self->in.consume(self->in.size());
            self->do_read();
        });
    }

    void dropped()
    {
        if (!connected)
            return;
        connected = false;
        if (logged_in) {
            logged_in = false;
            --fleet.counters.online;
            if (fleet.on_offline)
                fleet.on_offline(*this);
        }
        beast::error_code ignored;
        beast::get_lowest_layer(*ws).socket().close(ignored);
        retry_later();
    }

    void retry_later()
    {
        ++generation;
        // Engines come back within a second or so of losing their relay.
        std::uniform_int_distribution<int> delay(100, 1000);
        timer.expires_after(std::chrono::milliseconds(delay(fleet.random)));
        timer.async_wait([self = shared_from_this()](beast::error_code ec) {
            if (!ec)
                self->start();
        });
    }
};

void Fleet::want_connection(const std::shared_ptr<Device>& d)
{
    if (connecting < max_connecting) {
        ++connecting;
        d->connect();
    } else {
        waiting.push_back(d);
    }
}

void Fleet::connection_done()
{
    --connecting;
    while (!waiting.empty() && connecting < max_connecting) {
        auto d = waiting.front().lock();
        waiting.pop_front();
        if (d) {
            ++connecting;
            d->connect();
        }
    }
}

int run_devices(unsigned short port, int count, int visible, int sessions, int seconds, const std::string& prefix)
{
    Counters counters;
    std::vector<std::unique_ptr<asio::io_context>> loops;
    std::vector<std::unique_ptr<Fleet>> fleets;
    for (int t = 0; t < device_threads; ++t) {
        loops.push_back(std::make_unique<asio::io_context>(1));
        fleets.push_back(std::make_unique<Fleet>(*loops.back(), counters, port, max_connecting / device_threads));
    }
    // Device i lives on thread i % device_threads; only that thread touches it.
    std::vector<std::shared_ptr<Device>> devices;
    devices.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const std::string id = prefix + std::to_string(i);
        devices.push_back(std::make_shared<Device>(*fleets[static_cast<std::size_t>(i % device_threads)], id,
                                                   i < visible ? "_" : "grp" + std::to_string(i), true, 5));
    }
    // Sessions: visible device i maps the service of visible device i+1.
    const int per_mapper = visible > 1 ? (sessions + visible - 1) / visible : 0;
    std::vector<int> peer_index(static_cast<std::size_t>(count), 0);  // each written by its device's thread
    std::atomic<int> sessions_open{0};
    std::atomic<int> sessions_asked{0};
    std::atomic<int> asked_final{-1};     // known once every thread has asked
    std::atomic<int> threads_asking{0};
    std::mutex report_mutex;              // the reports below, from either thread
    double offline_since = -1;
    int next_report = 1000;

    auto report_sessions = [&](int open) {
        const int asked = asked_final.load();
        if ((asked >= 0 && open == asked) || open % 5000 == 0)
            event("sessions " + std::to_string(open));
    };
    // On each thread, for its own devices.
    auto open_sessions = [&](int thread) {
        for (int i = thread; i < visible; i += device_threads) {
            const int index = peer_index[static_cast<std::size_t>(i)];
            if (!index)
                continue;
            for (int k = 1; k <= per_mapper; ++k) {
                if (sessions_asked.fetch_add(1) >= sessions) {
                    --sessions_asked;
                    break;
                }
                devices[static_cast<std::size_t>(i)]->send(
                    Device::Out::text, "prc:" + std::to_string(k) + " " + std::to_string(index) + " _");
            }
        }
        if (++threads_asking == device_threads) {
            asked_final = sessions_asked.load();
            event("sessions-asked " + std::to_string(asked_final.load()));
            if (sessions_open.load() == asked_final.load())
                event("sessions " + std::to_string(sessions_open.load()));
        }
    };

    for (auto& fleet : fleets) {
        fleet->on_online = [&](Device&) {
            std::lock_guard lock(report_mutex);
            const int online = counters.online.load();
            if (online >= next_report || online == count) {
                event("online " + std::to_string(online) + " map-bytes " + std::to_string(counters.map_bytes.load()));
                next_report = (online / 1000 + 1) * 1000;
            }
            if (online == count) {
                const double t = since_start();
                event("all-online " + std::to_string(count) + " after " +
                      std::to_string(offline_since < 0 ? t : t - offline_since) + " map-bytes " +
                      std::to_string(counters.map_bytes.load()));
                offline_since = -1;
            }
        };
        fleet->on_offline = [&](Device&) {
            std::lock_guard lock(report_mutex);
            if (offline_since < 0) {
                offline_since = since_start();
                event("offline-start map-bytes " + std::to_string(counters.map_bytes.load()));
                sessions_open = 0;
            }
            next_report = (counters.online.load() / 1000 + 1) * 1000;
        };
        fleet->on_message = [&](Device& d, std::string_view m, bool text) {
            const auto at = static_cast<std::size_t>(std::stoi(d.id.substr(prefix.size())));
            if (text) {
                if (at < static_cast<std::size_t>(visible) && starts_with(m, "map:") && visible > 1) {
                    // Indexes stay with their service: looked up until found.
                    if (!peer_index[at]) {
                        const std::string peer = prefix + std::to_string((at + 1) % static_cast<std::size_t>(visible));
                        peer_index[at] = index_in(m, peer);
                    }
                } else if (starts_with(m, "prc:")) {
                    // The sharer answers at once: the route then counts as open.
                    d.send(Device::Out::binary,
                           frame(to_mapping, std::strtoull(std::string(m.substr(4, 24)).c_str(), nullptr, 10), 1));
                }
                return;
            }
            if (!m.empty() && static_cast<std::uint8_t>(m[0]) == to_mapping && m.size() >= 9)
                report_sessions(++sessions_open);
        };
    }

    for (auto& d : devices)
        d->start();
    asio::io_context& main_loop = *loops.front();
    asio::signal_set open_signal(main_loop, SIGUSR1);
    open_signal.async_wait([&](beast::error_code ec, int) {
        if (ec)
            return;
        for (int t = 0; t < device_threads; ++t)
            asio::post(*loops[static_cast<std::size_t>(t)], [&open_sessions, t] { open_sessions(t); });
    });
    asio::steady_timer end(main_loop);
    end.expires_after(std::chrono::seconds(seconds));
    end.async_wait([&](beast::error_code) {
        event("end online " + std::to_string(counters.online.load()) + " sessions " +
              std::to_string(sessions_open.load()) + " map-bytes " + std::to_string(counters.map_bytes.load()));
        std::cout.flush();
        std::_Exit(0);
    });
    std::vector<std::thread> others;
    for (std::size_t t = 1; t < loops.size(); ++t)
        others.emplace_back([&loop = *loops[t]] { loop.run(); });
    main_loop.run();
    for (auto& t : others)
        t.join();
    return 0;
}

// Two devices of their own group that see each other through "dvs:", with
// one session from the first to the second's service.
struct Pair {
    Counters counters;
    Fleet fleet;
    std::shared_ptr<Device> mapper, sharer;
    std::uint64_t sharer_session = 0;
    bool session_open = false;
    std::function<void()> on_session;
    std::function<void(std::string_view)> on_mapper_frame;

    Pair(asio::io_context& io, unsigned short port, const std::string& tag) : fleet(io, counters, port)
    {
        mapper = std::make_shared<Device>(fleet, tag + "m", "grp" + tag, false, 5);
        sharer = std::make_shared<Device>(fleet, tag + "s", "grp" + tag, true, 5);
        fleet.on_online = [this](Device&) {
            if (mapper->logged_in && sharer->logged_in)
                mapper->send(Device::Out::text, "dvs:" + sharer->id);
        };
        fleet.on_offline = [this](Device&) { session_open = false; };
        fleet.on_message = [this](Device& d, std::string_view m, bool text) {
            if (text) {
                if (&d == mapper.get() && starts_with(m, "close:"))
                    session_open = false;  // the sharer was not there yet: asked again at its next list
                if (&d == mapper.get() && starts_with(m, "map:") && !session_open)
                    if (int index = index_in(m, sharer->id))
                        mapper->send(Device::Out::text, "prc:1 " + std::to_string(index) + " _");
                if (&d == sharer.get() && starts_with(m, "prc:")) {
                    sharer_session = std::strtoull(std::string(m.substr(4, 24)).c_str(), nullptr, 10);
                    sharer->send(Device::Out::binary, frame(to_mapping, sharer_session, 1));
                }
                return;
            }
            if (m.size() < 9)
                return;
            if (&d == sharer.get() && static_cast<std::uint8_t>(m[0]) == to_sharing) {
                // Echo: the same bytes back under the sharer's session id.
                std::string back(m);
                back[0] = static_cast<char>(to_mapping);
                sharer->send(Device::Out::binary, std::move(back));
            } else if (&d == mapper.get() && static_cast<std::uint8_t>(m[0]) == to_mapping) {
                if (!session_open) {
                    session_open = true;
                    if (on_session)
                        on_session();
                } else if (on_mapper_frame) {
                    on_mapper_frame(m);
                }
            }
        };
    }
    void start()
    {
        sharer->start();
        mapper->start();
    }
};

int run_probe(unsigned short port, int seconds)
{
    asio::io_context io(1);
    Pair pair(io, port, "probe");
    clock_type::time_point sent_at;
    auto send_probe = [&] {
        sent_at = clock_type::now();
        pair.mapper->send(Device::Out::binary, frame(to_sharing, 1, 64));
    };
    pair.on_session = send_probe;
    pair.on_mapper_frame = [&](std::string_view) {
        const double us = std::chrono::duration<double, std::micro>(clock_type::now() - sent_at).count();
        std::cout << since_start() << " rtt-us " << us << '\n';
        if (pair.session_open)
            send_probe();
    };
    asio::steady_timer tick(io);
    std::function<void()> arm = [&] {
        tick.expires_after(std::chrono::seconds(1));
        tick.async_wait([&](beast::error_code) {
            std::cout.flush();
            arm();
        });
    };
    arm();
    pair.start();
    asio::steady_timer end(io);
    end.expires_after(std::chrono::seconds(seconds));
    end.async_wait([&](beast::error_code) {
        std::cout.flush();
        std::_Exit(0);
    });
    io.run();
    return 0;
}

int run_stream(unsigned short port, int seconds)
{
    asio::io_context io(1);
    Pair pair(io, port, "stream");
    const std::string chunk = frame(to_sharing, 1, 64 * 1024);
    std::uint64_t received = 0;
    clock_type::time_point first{};
    // One frame queued behind the one being written keeps the socket busy.
    auto feed = [&] {
        while (pair.session_open && pair.mapper->connected && pair.mapper->outbox.size() < 2)
            pair.mapper->send(Device::Out::binary, chunk);
    };
    pair.fleet.on_drained = [&](Device& d) {
        if (&d == pair.mapper.get())
            feed();
    };
    pair.on_session = [&] {
        first = clock_type::now();
        feed();
    };
    // The sharer counts; it does not echo big frames back.
    auto handler = pair.fleet.on_message;
    pair.fleet.on_message = [&](Device& d, std::string_view m, bool text) {
        if (!text && &d == pair.sharer.get() && m.size() > 64 * 1024) {
            received += m.size() - 9;
            return;
        }
        handler(d, m, text);
    };
    pair.start();
    asio::steady_timer end(io);
    end.expires_after(std::chrono::seconds(seconds));
    end.async_wait([&](beast::error_code) {
        const double s = std::chrono::duration<double>(clock_type::now() - first).count();
        event("stream " + std::to_string(first == clock_type::time_point{} ? 0.0 : received / s / 1e6));
        std::cout.flush();
        std::_Exit(0);
    });
    io.run();
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string usage = "usage: tunvex_bench_scale devices PORT COUNT VISIBLE SESSIONS SECONDS [PREFIX]\n"
                              "       tunvex_bench_scale probe|stream PORT SECONDS\n";
    if (argc < 4) {
        std::cerr << usage;
        return 2;
    }
    const std::string mode = argv[1];
    const auto port = static_cast<unsigned short>(std::atoi(argv[2]));
    if (mode == "devices" && argc >= 7)
        return run_devices(port, std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]),
                           argc >= 8 ? argv[7] : "sd");
    if (mode == "probe")
        return run_probe(port, std::atoi(argv[3]));
    if (mode == "stream")
        return run_stream(port, std::atoi(argv[3]));
    std::cerr << usage;
    return 2;
}
