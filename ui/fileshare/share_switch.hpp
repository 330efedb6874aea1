// Starts and stops the folder share off the UI thread: binding the port, and
// on stop closing every connection, must not freeze the windows. The outcome
// comes back to the UI thread as a posted call; the engine then announces its
// shared ports again, since the WebDAV port comes and goes with the share.
#pragma once

#include "engine/engine.hpp"
#include "fileshare/file_share.hpp"

#include <QObject>
#include <QString>
#include <QThreadPool>

#include <functional>
#include <string>

namespace tunvex {

class share_switch : public QObject {
    Q_OBJECT

public:
    // Create on the UI thread; share and engine outlive it.
    share_switch(fileshare::FileShare& share, Engine& engine, QObject* parent = nullptr);
    ~share_switch() override;  // waits for a start or stop in progress

    share_switch(const share_switch&) = delete;
    share_switch& operator=(const share_switch&) = delete;

    // Queues a start; false (nothing queued) while another start or stop is
    // in progress or the share runs.
    bool start(fileshare::ShareSettings settings);
    // Queues a stop; false while a start or stop is in progress or the share
    // is stopped.
    bool stop();

    bool busy() const { return busy_; }
    // As of the last start or stop that ended: what the windows show. (The
    // share's own flag may change on the worker before that is posted.)
    bool running() const { return running_; }
    fileshare::FileShare& share() { return share_; }

signals:
    // On the UI thread when a start or stop has ended. failure: why a start
    // did not serve, for the user to read; empty otherwise.
    void finished(const QString& failure);

private:
    void run(std::function<std::string()> operation);
    void on_finished(const std::string& failure);

    fileshare::FileShare& share_;
    Engine& engine_;
    bool busy_ = false;
    bool running_;
    QThreadPool worker_;
};

}  // namespace tunvex
