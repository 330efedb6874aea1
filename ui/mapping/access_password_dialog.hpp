// Asks for the access password of a password-protected service. A window
// with the system's own frame, unlike the program's skinned dialogs.
#pragma once

#include "model/client_data.hpp"
#include "ui/frame/place.hpp"

#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>

#include <optional>
#include <string>

namespace tunvex {

class access_password_dialog : public QDialog {
public:
    static constexpr QSize size{360, 120};

    // login_index: position of the service's ServiceLoginInfo in logins, if any.
    access_password_dialog(QWidget* owner, std::vector<Tunvex::ServiceLoginInfo>& logins,
                           std::optional<std::size_t> login_index);

    // The typed password after "确定"; empty after "取消" or closing.
    const std::string& result_text() const { return result_; }

    QLineEdit& password_box() { return *password_; }
    QCheckBox& save_box() { return *save_; }
    QPushButton& ok_button() { return *ok_; }
    QPushButton& cancel_button() { return *cancel_; }

private:
    void confirm();

    std::vector<Tunvex::ServiceLoginInfo>& logins_;
    std::optional<std::size_t> login_index_;
    place layout_;
    QLineEdit* password_;
    QCheckBox* save_;
    QPushButton* ok_;
    QPushButton* cancel_;
    std::string result_;
};

// Runs the dialog modally; the typed password, or empty when cancelled.
std::string ask_access_password(QWidget* owner, std::vector<Tunvex::ServiceLoginInfo>& logins,
                                std::optional<std::size_t> login_index);

}  // namespace tunvex
