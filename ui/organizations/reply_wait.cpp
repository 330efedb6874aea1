/*
 * Sends a dialog's command with a single-shot deadline: send makes the dialog the sink's reply
 * receiver, and when the deadline passes first give_up runs and then no_answer_text is shown over
 * the dialog.
 */
#include "ui/organizations/reply_wait.hpp"

#include "ui/frame/message_boxes.hpp"

namespace tunvex {

reply_wait::reply_wait(QWidget& dialog, client_context& context, std::function<void()> give_up)
    : dialog_(dialog), context_(context), give_up_(std::move(give_up))
{
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, &dialog_, [this] {
        give_up_();
        show_message(&dialog_, no_answer_text);
    });
}

reply_wait::~reply_wait()
{
    // The slot is cleared only while this dialog holds it, so a dialog that has taken it since
    // keeps it.
    if (context_.sink.reply_receiver() == &dialog_)
        context_.sink.set_reply_receiver(nullptr);
}

void reply_wait::send(std::string command)
{
    context_.sink.set_reply_receiver(&dialog_);
    context_.sink.set_last_code(0);
    timer_.start(context_.reply_deadline);
    context_.engine.post_command(std::move(command));
}

}  // namespace tunvex
