// The portal's side of the browser hand-off: a Unix socket, readable and
// writable by this user only, in $XDG_RUNTIME_DIR. It keeps the launch texts
// of the last launches for the browsers to fetch and passes the logins they
// report to on_report. Runs on the GUI thread.
#pragma once

#include <QLocalServer>
#include <QObject>

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <utility>

namespace tunvex::portal {

class browser_handoff : public QObject {
public:
    static constexpr std::size_t kept_launches = 8;
    // The variable that tells a started browser where the socket is.
    static constexpr const char* socket_variable = "TUNVEX_PORTAL_SOCKET";

    explicit browser_handoff(QObject* parent);
    ~browser_handoff() override;

    // Empty when $XDG_RUNTIME_DIR is unset or the socket could not be made.
    const QString& socket_path() const { return path_; }

    // Keeps text under the next launch number and returns the number; only
    // the last kept_launches texts stay.
    std::int32_t add_launch(std::string text);
    std::size_t launch_count() const { return launches_.size(); }
    // Reports passed to on_report so far; nothing else of them is kept.
    std::size_t reports_handled() const { return reports_handled_; }

    // A reported login's text, as the browser sent it.
    std::function<void(const std::string&)> on_report;

private:
    void on_connection();

    QLocalServer server_;
    QString path_;
    std::int32_t next_number_ = 1;
    std::size_t reports_handled_ = 0;
    std::deque<std::pair<std::int32_t, std::string>> launches_;
};

}  // namespace tunvex::portal
