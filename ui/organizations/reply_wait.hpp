// A dialog's wait for the relay's answer. Sending makes the dialog the reply
// receiver; when no answer comes within the context's deadline, give_up runs
// (the dialog re-enables its button) and the user is told. The dialog stays
// the receiver, so an answer that comes late still updates the records.
#pragma once

#include "ui/frame/client_context.hpp"

#include <QTimer>
#include <QWidget>

#include <functional>
#include <string>
#include <string_view>

namespace tunvex {

class reply_wait {
public:
    reply_wait(QWidget& dialog, client_context& context, std::function<void()> give_up);
    // Gives the reply receiver slot up when the dialog still holds it.
    ~reply_wait();
    reply_wait(const reply_wait&) = delete;
    reply_wait& operator=(const reply_wait&) = delete;

    // Makes the dialog the reply receiver with the last code 0, sends the
    // command and starts the deadline.
    void send(std::string command);
    // An answer came: the deadline stops.
    void answered() { timer_.stop(); }
    bool waiting() const { return timer_.isActive(); }

private:
    QWidget& dialog_;
    client_context& context_;
    std::function<void()> give_up_;
    QTimer timer_;
};

// What the user reads when the relay did not answer in time.
inline constexpr std::string_view no_answer_text = "服务器没有响应，请稍后再试！";

}  // namespace tunvex
