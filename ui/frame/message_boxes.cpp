/*
 * Modal Qt message boxes with the question icon; each call blocks in exec until the box is closed.
 */
#include "ui/frame/message_boxes.hpp"

#include "ui/frame/qt_text.hpp"

#include <QMessageBox>

namespace tunvex {

void show_message(QWidget* owner, std::string_view text)
{
    QMessageBox box(QMessageBox::Question, "Tunvex", to_qstring(text), QMessageBox::Ok, owner);
    box.exec();
}

void show_notice(std::string_view text)
{
    show_message(nullptr, text);
}

bool ask_yes_no(QWidget* owner, std::string_view title, std::string_view text)
{
    QMessageBox box(QMessageBox::Question, to_qstring(title), to_qstring(text), QMessageBox::Yes | QMessageBox::No, owner);
    // Any result other than Yes, such as a closed box, gives false.
    return box.exec() == QMessageBox::Yes;
}

}  // namespace tunvex
