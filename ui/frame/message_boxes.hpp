// The program's message boxes: notices titled "Tunvex" and Yes/No
// confirmations titled "确认操作", all with the question icon.
#pragma once

#include <QWidget>

#include <string_view>

namespace tunvex {

// An OK box titled "Tunvex" without owner; returns when it is closed.
void show_notice(std::string_view text);

// An OK box titled "Tunvex" owned by owner.
void show_message(QWidget* owner, std::string_view text);

// A Yes/No box; true on Yes.
bool ask_yes_no(QWidget* owner, std::string_view title, std::string_view text);

inline constexpr std::string_view confirm_title = "确认操作";

}  // namespace tunvex
