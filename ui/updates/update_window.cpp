/*
 * Runs the update check as a modal dialog. The constructor lays out a status label and a close
 * button, then starts a detached thread that runs update_query and posts its outcome back through
 * the mailbox. show_outcome turns that outcome into one of three fixed texts, or into a rich-text
 * line whose link address is kept in link_. Closing the window, through done() or the destructor,
 * stops the check.
 */
#include "ui/updates/update_window.hpp"

#include "engine/engine_config.hpp"
#include "engine/relay_run.hpp"
#include "protocol/update_reply.hpp"
#include "ui/frame/qt_text.hpp"
#include "ui/portal/ui_mailbox.hpp"
#include "ui/updates/centred_rect.hpp"
#include "ui/updates/message_window_layout.hpp"
#include "ui/updates/product_info.hpp"

#include <ostream>
#include <thread>

namespace tunvex {

namespace {

// The version comes from the network: escaped, never read as markup.
QString newer_version_text(const std::string& version)
{
    return QString::fromUtf8("最新版本: ") + to_qstring(version).toHtmlEscaped() +
           QString::fromUtf8("&nbsp;&nbsp;<a href=\"upgrade\" style=\"color:#0000ff;\">点此升级</a>");
}

}  // namespace

update_window::update_window(QWidget* owner, Platform& platform, UpdateServer server, std::ostream& diagnostics,
                             update_timings timings)
    : blueform(owner, centred_rect(owner, QSize(360, 200)), "检查最新版本"),
      platform_(platform),
      diagnostics_(diagnostics),
      status_(new QLabel(QString::fromUtf8(checking_text), this)),
      close_(new QPushButton(QString::fromUtf8("关闭"), this)),
      mailbox_(portal::ui_mailbox::create(*this)),
      query_(std::make_shared<update_query>(std::move(server), timings))
{
    status_->setAlignment(Qt::AlignCenter);
    // The label starts as plain text, so the checking, failure and current messages are never
    // parsed as markup; only the newer-version branch switches it to rich text.
    status_->setTextFormat(Qt::PlainText);
    // The link's own target is not used: the window keeps the address.
    status_->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    // Qt does not follow the href itself; a click reaches linkActivated, and open_link uses the
    // stored link_ instead.
    status_->setOpenExternalLinks(false);
    connect(status_, &QLabel::linkActivated, this, [this] { open_link(); });
    layout_object().add("aline2", status_);
    layout_object().add("bline2", close_);
    layout(message_window_layout);
    connect(close_, &QPushButton::clicked, this, &QDialog::close);

    // The thread holds its own shared_ptr copies of the query and the mailbox, so both outlive the
    // window if it closes first. The window is captured only as a raw pointer, and it is
    // dereferenced only inside the posted task.
    std::thread([query = query_, mailbox = mailbox_, window = this] {
        UpdateOutcome outcome = query->run();
        // The mailbox runs this only while the window is open, on its thread.
        mailbox->post([window, outcome = std::move(outcome)] { window->show_outcome(outcome); });
    }).detach();
}

update_window::~update_window()
{
    stop_check();
}

void update_window::stop_check()
{
    // The mailbox is closed before cancelling, so an outcome posted while the query unwinds is
    // dropped instead of reaching the window.
    mailbox_->close();
    query_->cancel();
}

void update_window::done(int result)
{
    stop_check();
    blueform::done(result);
}

void update_window::show_outcome(const UpdateOutcome& outcome)
{
    if (!outcome.answered) {
        diagnostics_ << "could not create connection because: " << outcome.failure << std::endl;
        status_->setText(QString::fromUtf8(failed_text));
        return;
    }
    diagnostics_ << outcome.reply << std::endl;
    const protocol::UpdateAnswer answer = protocol::read_update_reply(outcome.reply, compared_version);
    switch (answer.verdict) {
    case protocol::update_verdict::current:
        status_->setText(QString::fromUtf8(current_text));
        break;
    case protocol::update_verdict::unreadable:
        status_->setText(QString::fromUtf8(unreadable_text));
        break;
    case protocol::update_verdict::newer:
        link_ = answer.link;
        status_->setTextFormat(Qt::RichText);
        status_->setText(newer_version_text(answer.version));
        break;
    }
}

void update_window::open_link()
{
    // Only a link read_update_reply accepted ever gets here.
    if (!link_.empty())
        platform_.shell_open(link_, ShowState::shown);
}

UpdateServer update_server_of(const tunvexservice::ForwardInfo& record)
{
    // Of several relays, the first one's host answers.
    std::string reason;
    // If the address does not parse, the host is left empty, and the port keeps its default of
    // 8124.
    const auto relay = parse_relay_address(relay_addresses_of(record.hostip, record.hostport).front(), reason);
    return UpdateServer{relay ? relay->host : std::string()};
}

void check_for_update(QWidget* owner, Platform& platform, UpdateServer server, std::ostream& diagnostics,
                      update_timings timings)
{
    update_window window(owner, platform, std::move(server), diagnostics, timings);
    // exec blocks until the dialog closes; the window is then destroyed at scope end.
    window.exec();
}

}  // namespace tunvex
