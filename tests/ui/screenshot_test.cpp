// Pictures of the windows for people to look at: <build>/screenshots/*.png.
#include "ui/frame/blueform.hpp"
#include "ui/frame/main_wnd.hpp"
#include "widget_helpers.hpp"

#include <QDir>
#include <QLabel>
#include <QPainter>

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

using namespace tunvex;
using namespace tunvex::test;

// Builds the main window on a real Engine with no relay set, saves its picture and spot-checks
// three pixels.
TEST(Screenshots, MainWindowWithoutRelay)
{
    Tunvex::ClientData data;
    std::ostringstream out;
    qt_notification_sink sink(out);
    Engine engine(sink);
    client_context context{data, engine, sink};
    // The window gets a 1920x1080 size argument, yet the saved picture must be 240x600.
    MainWnd w(context, QSize(1920, 1080));
    w.show();
    // save_screenshot returns the path of the PNG it wrote; the file is read back, so the pixels
    // are checked as saved.
    QImage shot = QImage(QString::fromStdString(save_screenshot(w, "main_window")));
    ASSERT_EQ(shot.size(), QSize(240, 600));
    // Blue frame and header, white body.
    EXPECT_EQ(QColor(shot.pixel(0, 300)), QColor(0, 89, 188));
    EXPECT_EQ(QColor(shot.pixel(100, 10)), QColor(0, 159, 255));
    EXPECT_EQ(QColor(shot.pixel(120, 400)), QColor(Qt::white));
}

TEST(Screenshots, DialogForm)
{
    // The form is placed at 100,100 and sized 280x210; the saved picture must match that size
    // exactly.
    blueform form(nullptr, QRect(100, 100, 280, 210), "用户登录");
    auto* label = new QLabel(QString::fromUtf8("用户名:"), &form);
    form.layout_object().add("usrlabel", label);
    // The layout string refers to the element "usrlabel" registered above; the two names must
    // match for the label to be placed.
    form.layout("<vertical margin=[15,25,25,25] <weight=25 <weight=50 margin=[3] usrlabel><>> <>>");
    form.show();
    QImage shot = QImage(QString::fromStdString(save_screenshot(form, "blueform")));
    ASSERT_EQ(shot.size(), QSize(280, 210));
    EXPECT_EQ(QColor(shot.pixel(100, 20)), QColor(0, 159, 255));
}

TEST(Screenshots, PicturesEnlarged)
{
    // PNGs in the working directory's images folder, sorted by name, so the sheet's order is
    // stable from run to run.
    const QStringList files = QDir("images").entryList({"*.png"}, QDir::Files, QDir::Name);
    ASSERT_GE(files.size(), 7);
    // One 180-pixel column per picture: a 160x160 blue cell at x = i*180+10 holds the picture
    // scaled to fit, keeping its aspect ratio, with the file name at y = 190. For i = 2 the cell
    // starts at x = 370.
    QImage sheet(files.size() * 180, 200, QImage::Format_ARGB32);
    sheet.fill(Qt::white);
    QPainter p(&sheet);
    for (int i = 0; i < files.size(); ++i) {
        QImage pic("images/" + files[i]);
        ASSERT_FALSE(pic.isNull()) << files[i].toStdString();
        QRect cell(i * 180 + 10, 10, 160, 160);
        p.fillRect(cell, QColor(0, 159, 255));
        p.drawImage(QRect(cell.topLeft(), pic.size().scaled(cell.size(), Qt::KeepAspectRatio)), pic);
        p.setPen(Qt::black);
        p.drawText(i * 180 + 10, 190, files[i]);
    }
    p.end();
    // mkpath creates the directory when it is missing, so save does not fail for that reason.
    QDir().mkpath(TUNVEX_SCREENSHOT_DIR);
    EXPECT_TRUE(sheet.save(QStringLiteral(TUNVEX_SCREENSHOT_DIR "/pictures.png")));
}
