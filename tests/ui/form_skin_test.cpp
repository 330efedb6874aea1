// The skin on real frameless windows: header sizes, buttons, dragging and
// the edge zones with their cursors.
#include "ui/frame/blueform.hpp"
#include "ui/frame/dialog_placement.hpp"
#include "ui/frame/form_skin.hpp"
#include "ui/frame/place.hpp"
#include "widget_helpers.hpp"

#include <QDir>

#include <gtest/gtest.h>

using namespace tunvex;
using namespace tunvex::test;

namespace {

// A bare main-style window, as the main window, the portal and the service
// manager use the skin.
class main_style_window : public QWidget {
public:
    main_style_window() : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint), skin(*this, form_skin::style::main, "Tunvex映射"), layout(*this)
    {
        setGeometry(300, 200, 240, 600);
        skin.apply_layout(layout, "<>");
        layout.collocate();
    }
    form_skin skin;
    place layout;
};

QRect geometry_of(QWidget& w)
{
    return w.geometry();
}

}  // namespace

TEST(FormSkin, DialogStyleHeaderButtonsAndDragging)
{
    blueform form(nullptr, QRect(100, 100, 280, 210), "用户登录");
    form.layout("<>");
    form.show();
    form_skin& skin = form.skin();

    EXPECT_EQ(geometry_of(skin.header()), QRect(2, 2, 276, 36));
    EXPECT_EQ(skin.header().palette().color(QPalette::Window), QColor(0, 159, 255));
    EXPECT_EQ(skin.edge(0).palette().color(QPalette::Window), QColor(0, 89, 188));
    EXPECT_TRUE(skin.close_button().isVisible());
    EXPECT_TRUE(skin.close_button().has_picture());
    EXPECT_EQ(geometry_of(skin.close_button()), QRect(246, 10, 14, 16));
    EXPECT_FALSE(skin.menu_button().isVisible());
    EXPECT_TRUE(skin.title_label().text().contains("font-size:12pt"));
    EXPECT_TRUE(skin.title_label().text().contains(QString::fromUtf8("用户登录")));

    // Dragging the title moves the form and keeps its size.
    drag(&skin.title_label(), QPoint(20, 10), QPoint(30, 40));
    EXPECT_EQ(form.geometry(), QRect(130, 140, 280, 210));
    drag(&skin.header(), QPoint(250, 3), QPoint(-10, -20));
    EXPECT_EQ(form.geometry(), QRect(120, 120, 280, 210));

    // Edges show straight cursors but do not resize a dialog.
    EXPECT_EQ(skin.edge(0).cursor().shape(), Qt::SizeHorCursor);
    EXPECT_EQ(skin.edge(3).cursor().shape(), Qt::SizeVerCursor);
    hover(&skin.edge(0), QPoint(1, 3));
    EXPECT_EQ(skin.edge(0).cursor().shape(), Qt::SizeHorCursor);
    drag(&skin.edge(0), QPoint(1, 100), QPoint(20, 0));
    EXPECT_EQ(form.geometry(), QRect(120, 120, 280, 210));

    // The button shows the state picture of its state: hovered differs from normal.
    const QImage normal = skin.close_button().grab().toImage();
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(skin.close_button().mapToGlobal(QPoint(5, 5))));
    QApplication::sendEvent(&skin.close_button(), &enter);
    EXPECT_EQ(skin.close_button().current_state(), image_button::state::hovered);
    EXPECT_NE(skin.close_button().grab().toImage(), normal);

    // The close button closes the form.
    skin.close_button().click();
    EXPECT_FALSE(form.isVisible());
}

TEST(FormSkin, MainStyleCornerZonesAndResizing)
{
    main_style_window w;
    w.show();
    form_skin& skin = w.skin;
    EXPECT_EQ(geometry_of(skin.header()), QRect(2, 2, 236, 56));
    EXPECT_EQ(geometry_of(skin.menu_button()), QRect(176, 16, 18, 22));
    EXPECT_EQ(geometry_of(skin.close_button()), QRect(206, 20, 14, 14));
    EXPECT_TRUE(skin.menu_button().isVisible());
    EXPECT_TRUE(skin.title_label().text().contains("logo.png"));

    QWidget* left = &skin.edge(0);
    struct row {
        int y;
        Qt::CursorShape cursor;
    };
    for (const row& r : {row{5, Qt::SizeFDiagCursor}, row{595, Qt::SizeBDiagCursor}, row{300, Qt::SizeHorCursor}}) {
        hover(left, QPoint(1, r.y));
        EXPECT_EQ(left->cursor().shape(), r.cursor) << r.y;
    }
    // Leaving a corner zone gives the straight cursor back.
    hover(left, QPoint(1, 5));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(left, &leave);
    EXPECT_EQ(left->cursor().shape(), Qt::SizeHorCursor);

    // Top-left corner: shrinks from the top-left, the bottom-right stays.
    drag(left, QPoint(1, 5), QPoint(20, 30));
    EXPECT_EQ(w.geometry(), QRect(320, 230, 220, 570));
    // The header follows the new width.
    EXPECT_EQ(geometry_of(skin.close_button()).x(), 186);

    // Edge zone: only the left side moves.
    drag(left, QPoint(1, 300), QPoint(-20, 50));
    EXPECT_EQ(w.geometry(), QRect(300, 230, 240, 570));

    // Bottom edge's right corner zone moves the right side too.
    QWidget* bottom = &skin.edge(3);
    hover(bottom, QPoint(235, 1));
    EXPECT_EQ(bottom->cursor().shape(), Qt::SizeFDiagCursor);
    drag(bottom, QPoint(235, 1), QPoint(10, -70));
    EXPECT_EQ(w.geometry(), QRect(300, 230, 250, 500));

    // A side never passes the opposite one.
    drag(&skin.edge(1), QPoint(1, 300), QPoint(-1000, 0));
    EXPECT_EQ(w.geometry().width(), 120);
    EXPECT_EQ(w.geometry().x(), 300);
}

TEST(FormSkin, MissingPicturesLeaveWorkingButtons)
{
    const QString cwd = QDir::currentPath();
    QDir::setCurrent(QDir::tempPath());
    {
        blueform form(nullptr, QRect(0, 0, 200, 100), "x");
        form.layout("<>");
        form.show();
        EXPECT_FALSE(form.skin().close_button().has_picture());
        form.skin().close_button().click();
        EXPECT_FALSE(form.isVisible());
    }
    QDir::setCurrent(cwd);
}

TEST(DialogPlacement, BlueformOpensCentredOnThePrimaryScreen)
{
    blueform form(nullptr, QSize(360, 130), "添加设备");
    const QSize screen = primary_screen_size();
    EXPECT_EQ(form.geometry(), QRect(dialog_position(screen, QSize(360, 130)), QSize(360, 130)));
}
