// The About box "关于我们": rights notice, a link to the web site, the
// support group, version and update date.
#pragma once

#include "platform/platform.hpp"
#include "ui/frame/blueform.hpp"
#include "ui/updates/product_info.hpp"

#include <QLabel>

namespace tunvex {

class about_window : public blueform {
public:
    about_window(QWidget* owner, Platform& platform, product_info info);

    // The right-hand label of a row ("aline2", "cline2", "dline2", "fline2", "eline2").
    QLabel& value(const char* field);
    // What a click on the web site's link does.
    void open_site();

private:
    Platform& platform_;
    product_info info_;
};

// Runs the box modally (the menu item "关于我们").
void show_about(QWidget* owner, Platform& platform, product_info info = product_info::deployed());

}  // namespace tunvex
