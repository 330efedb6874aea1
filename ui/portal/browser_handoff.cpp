/*
 * Listens on a per-process local socket for browsers the portal starts. Each connection gets an
 * idle timer, and its bytes pile up in the socket's "received" property until
 * parse_handoff_request finds a whole request. A launch request is answered with the text kept
 * under its number. A report is acknowledged and passed to on_report later from the event loop.
 * add_launch fills the kept texts and drops the oldest once there are more than kept_launches.
 */
#include "ui/portal/browser_handoff.hpp"

#include "ui/portal/handoff_protocol.hpp"

#include <QCoreApplication>
#include <QFile>
#include <QLocalSocket>
#include <QTimer>
#include <QVariant>

#include <variant>

namespace tunvex::portal {
namespace {

// A browser that connects and then says nothing is cut off after this.
constexpr auto idle_limit = std::chrono::seconds(10);

}  // namespace

browser_handoff::browser_handoff(QObject* parent) : QObject(parent)
{
    const QString dir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (dir.isEmpty())
        return;
    // The pid and this object's address make the name differ per process and per instance, e.g.
    // "…/tunvex-portal-4242-55d0c8a0.sock".
    const QString path = dir + "/tunvex-portal-" + QString::number(QCoreApplication::applicationPid()) + "-"
        + QString::number(reinterpret_cast<quintptr>(this), 16) + ".sock";
    // Removes a socket file left at that path so that listen does not fail on it.
    QLocalServer::removeServer(path);
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_.listen(path))
        return;
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    path_ = path;
    connect(&server_, &QLocalServer::newConnection, this, [this] { on_connection(); });
}

browser_handoff::~browser_handoff()
{
    server_.close();
}

std::int32_t browser_handoff::add_launch(std::string text)
{
    const auto number = next_number_++;
    launches_.emplace_back(number, std::move(text));
    // With kept_launches 8, the ninth add drops number 1, and a browser that then asks for 1 gets
    // the answer "0\n".
    if (launches_.size() > kept_launches)
        launches_.pop_front();
    return number;
}

void browser_handoff::on_connection()
{
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        // The timer is the socket's child, so it is deleted along with the socket.
        auto* timer = new QTimer(socket);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, socket, [socket] { socket->abort(); });
        timer->start(idle_limit);
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // Each readyRead parses everything received so far, so a request split over several
            // reads is parsed again in full once more bytes arrive.
            auto received = socket->property("received").toByteArray() + socket->readAll();
            const auto request = parse_handoff_request(std::string_view(received.constData(), received.size()));
            if (std::holds_alternative<NeedMore>(request)) {
                socket->setProperty("received", received);
                return;
            }
            socket->setProperty("received", QByteArray());
            if (const auto* launch = std::get_if<LaunchRequest>(&request)) {
                std::string text;
                for (const auto& [number, kept] : launches_)
                    if (number == launch->number)
                        text = kept;
                const auto answer = launch_answer(text);
                socket->write(answer.data(), static_cast<qint64>(answer.size()));
                socket->disconnectFromServer();
            } else if (const auto* report = std::get_if<ReportRequest>(&request)) {
                socket->write("ok\n");
                socket->disconnectFromServer();
                // Later, so that a dialog the report opens does not run inside this handler.
                QMetaObject::invokeMethod(
                    this,
                    [this, text = report->text] {
                        if (on_report)
                            on_report(text);
                        ++reports_handled_;
                    },
                    Qt::QueuedConnection);
            } else {
                // A bad request closes the connection without an answer.
                socket->abort();
            }
        });
    }
}

}  // namespace tunvex::portal
