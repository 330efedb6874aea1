// The update check window "检查最新版本": asks the update service beside the
// relay for the latest version and offers its download link. The answer
// comes from a worker thread as a posted event; closing the window cancels
// the check, and a link is opened only when it is an http or https address.
#pragma once

#include "model/records.hpp"
#include "platform/platform.hpp"
#include "ui/frame/blueform.hpp"
#include "ui/updates/update_query.hpp"

#include <QLabel>
#include <QPushButton>

#include <iosfwd>
#include <memory>
#include <string>

namespace tunvex {

namespace portal {
class ui_mailbox;
}

class update_window : public blueform {
public:
    static constexpr const char* checking_text = "正在检查更新...";
    static constexpr const char* current_text = "当前已是最新版本.";
    static constexpr const char* unreadable_text = "无法识别更新服务器的回答.";
    static constexpr const char* failed_text = "检查更新失败，请稍后再试.";

    // Starts the check at once; diagnostics gets the reply or why there is none.
    update_window(QWidget* owner, Platform& platform, UpdateServer server, std::ostream& diagnostics,
                  update_timings timings = {});
    ~update_window() override;

    QLabel& status() { return *status_; }
    // The address "点此升级" opens; empty unless a newer version is shown.
    const std::string& link() const { return link_; }
    // What a click on "点此升级" does.
    void open_link();

    void done(int result) override;

private:
    void show_outcome(const UpdateOutcome& outcome);
    void stop_check();

    Platform& platform_;
    std::ostream& diagnostics_;
    QLabel* status_;
    QPushButton* close_;
    std::string link_;
    std::shared_ptr<portal::ui_mailbox> mailbox_;
    std::shared_ptr<update_query> query_;
};

// The update service clients ask: port 8124 of their relay's host.
UpdateServer update_server_of(const tunvexservice::ForwardInfo& record);

// Runs the window modally (the menu item "检查更新").
void check_for_update(QWidget* owner, Platform& platform, UpdateServer server, std::ostream& diagnostics,
                      update_timings timings = {});

}  // namespace tunvex
