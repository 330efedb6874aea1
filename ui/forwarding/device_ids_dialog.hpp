// "设备添加": device IDs typed or pasted one per line, for the device list
// of a "限定ID" share.
#pragma once

#include "ui/frame/blueform.hpp"

#include <QPlainTextEdit>
#include <QPushButton>

#include <string>

namespace tunvex {

class device_ids_dialog : public blueform {
public:
    static constexpr QSize size{320, 375};

    explicit device_ids_dialog(QWidget* owner);

    // The whole text after "确定"; empty after "取消" or the close button.
    const std::string& result() const { return result_; }

    QPlainTextEdit& text_box() { return *text_; }
    QPushButton& ok_button() { return *ok_; }
    QPushButton& cancel_button() { return *cancel_; }

private:
    std::string result_;
    QPlainTextEdit* text_;
    QPushButton* ok_;
    QPushButton* cancel_;
};

// Runs "设备添加" modally and returns what it gave.
std::string ask_device_ids(QWidget* owner);

}  // namespace tunvex
