// The portal window of `tunvex runpm`: the link tree from the portal
// service's menu, links opened in the browser with their saved logins, and
// logins the browser reports offered for saving. Calls to the service run on
// worker threads; their results come back as posted events.
#pragma once

#include "ui/frame/form_skin.hpp"
#include "ui/frame/place.hpp"
#include "ui/portal/browser_handoff.hpp"
#include "ui/portal/icon_cache.hpp"
#include "ui/portal/link_tree.hpp"
#include "ui/portal/pm_records.hpp"
#include "ui/portal/portal_client.hpp"
#include "ui/portal/ui_mailbox.hpp"

#include <QTreeWidget>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tunvex::portal {

class portal_window : public QWidget {
public:
    // pm: the records read from folder/pm.xml, written back there on close.
    // Icons are kept in folder/images/siteico/.
    portal_window(PortalSettings settings, PmUI::PmData pm, std::filesystem::path folder, QSize screen);
    ~portal_window() override;

    // Signs in on a worker thread.
    void start_sign_in();
    // Opens every link of the item's node with each of its saved logins.
    void open_links(QTreeWidgetItem* item);
    // A login a browser reported: offers to save it unless it is saved already.
    void offer_login(const std::string& report);

    QTreeWidget& tree() { return *tree_; }
    browser_handoff& handoff() { return *handoff_; }
    const std::vector<PortalLink>& links() const { return tree_data_.links; }
    const std::vector<PortalLogin>& logins() const { return logins_; }
    const std::string& token() const { return token_; }
    const PmUI::PmData& pm() const { return pm_; }
    // Sign-ins answered so far, successful or not (for tests and diagnostics).
    int sign_in_answers() const { return sign_in_answers_; }
    // The tree item of a node.
    QTreeWidgetItem* item_of(std::size_t node) const { return items_.at(node); }

    // Runs the dialog that offers a reported login; replaceable by tests.
    std::function<void(QDialog&)> run_dialog;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void on_signed_in(const std::optional<SignInAnswer>& answer);
    void build_tree(const std::string& menu);
    void set_icons();
    void launch(const PortalLink& link, const PortalLogin& login);

    PortalSettings settings_;
    PmUI::PmData pm_;
    std::filesystem::path folder_;
    portal_client client_;
    icon_cache icons_;
    place layout_;
    QTreeWidget* tree_;
    form_skin skin_;
    browser_handoff* handoff_;
    std::shared_ptr<ui_mailbox> mailbox_;

    std::string token_;
    std::vector<PortalLogin> logins_;
    LinkTree tree_data_;
    std::vector<QTreeWidgetItem*> items_;  // by node index
    std::uint64_t tree_generation_ = 0;    // icons fetched for an older tree are dropped
    int sign_in_answers_ = 0;
};

// `tunvex runpm`: the window with the settings of ./portal.ini and the
// records of ./pm.xml; returns when the window closes.
int run_portal_window();

}  // namespace tunvex::portal
