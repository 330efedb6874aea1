// Leaving the joined organization once the relay confirmed it (group_left): the
// settings record no longer names it, and the engine signs in again without
// it, so that the relay stops counting this device among its members' peers.
// When the settings dialog closes before the answer comes, a late_group_exit
// takes the reply slot and finishes the exit.
#pragma once

#include "ui/frame/client_context.hpp"

#include <QTimer>
#include <QWidget>

#include <chrono>

namespace tunvex {

void complete_group_exit(client_context& context);

class late_group_exit : public QWidget {
public:
    // Takes the sink's reply slot; deletes itself after the answer, or after
    // `patience` without one. The sink holds the slot as a QPointer, so a
    // deleted receiver leaves it empty.
    late_group_exit(client_context& context, std::chrono::milliseconds patience);

protected:
    void customEvent(QEvent* event) override;

private:
    client_context& context_;
    QTimer patience_;
};

}  // namespace tunvex
