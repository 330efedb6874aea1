// Draws the program's pictures into a folder (default: ./images). Run it after
// changing a picture here and commit the PNG files it writes.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>
#include <functional>

namespace {

// header_blue is used by the logo, the start picture and the download arrow; edge_blue by the
// logo, both carets and the stop picture.
const QColor header_blue(0, 159, 255);
const QColor edge_blue(0, 89, 188);
const QColor mark_blue(52, 145, 255);

using painter_fn = std::function<void(QPainter&, QRectF cell, int state)>;

// A picture of `states` cells side by side, each w × h.
QImage draw(int w, int h, int states, const painter_fn& paint)
{
    // A premultiplied ARGB image filled with transparent keeps everything outside the shapes
    // see-through in the PNG. The cells sit side by side, so a 14×14 picture with 3 states is
    // 42×14.
    QImage image(w * states, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Cell s starts at x = s × w; for btnclose that is 0, 14 and 28.
    for (int s = 0; s < states; ++s)
        paint(p, QRectF(s * w, 0, w, h), s);
    return image;
}

// Hovered and pressed button states sit on a soft round backdrop.
void backdrop(QPainter& p, QRectF cell, int state)
{
    // State 0 is the plain look and gets no backdrop.
    if (state == 0)
        return;
    p.setPen(Qt::NoPen);
    // State 1 gets translucent white; any other state gets translucent dark blue.
    p.setBrush(state == 1 ? QColor(255, 255, 255, 70) : QColor(0, 60, 140, 110));
    // The diameter is the cell's shorter side and the circle is centred, so it stays round in a
    // cell that is not square.
    const qreal d = std::min(cell.width(), cell.height());
    p.drawEllipse(QRectF(cell.center().x() - d / 2, cell.center().y() - d / 2, d, d));
}

void close_button(QPainter& p, QRectF cell, int state)
{
    backdrop(p, cell, state);
    QPen pen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    // A 4-pixel inset keeps the cross and its round caps inside the cell; in a 14×14 cell the
    // lines span a 6×6 square.
    const QRectF r = cell.adjusted(4, 4, -4, -4);
    p.drawLine(r.topLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomLeft());
}

void menu_button(QPainter& p, QRectF cell, int state)
{
    // Unlike backdrop, the menu button's hover and pressed looks are a rounded rectangle, 2 pixels
    // shorter at the top and the bottom.
    if (state != 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(state == 1 ? QColor(255, 255, 255, 70) : QColor(0, 60, 140, 110));
        p.drawRoundedRect(cell.adjusted(0, 2, 0, -2), 3, 3);
    }
    QPen pen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    const qreal left = cell.left() + 3.5, right = cell.right() - 3.5, mid = cell.center().y();
    for (qreal y : {mid - 5.0, mid, mid + 5.0})
        p.drawLine(QPointF(left, y), QPointF(right, y));
}

// White tile with two arrows passing each other: a port mapped both ways.
void logo(QPainter& p, QRectF cell, int)
{
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRoundedRect(cell.adjusted(1, 1, -1, -1), 5, 5);
    QPen pen(edge_blue, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // These coordinates are absolute rather than taken from cell. That works only because the logo
    // has one cell at the origin. The upper arrow points right and the lower one points left.
    p.drawLine(QPointF(6, 9), QPointF(17, 9));
    p.drawPolyline(QPolygonF({QPointF(14, 6), QPointF(17.5, 9), QPointF(14, 12)}));
    pen.setColor(header_blue);
    p.setPen(pen);
    p.drawLine(QPointF(18, 15), QPointF(7, 15));
    p.drawPolyline(QPolygonF({QPointF(10, 12), QPointF(6.5, 15), QPointF(10, 18)}));
}

void triangle(QPainter& p, QPolygonF points, QColor colour)
{
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawPolygon(points);
}

void caret_down(QPainter& p, QRectF, int)
{
    // Absolute points, which fit only because this picture has a single 12×12 cell at the origin.
    triangle(p, QPolygonF({QPointF(2, 4), QPointF(10, 4), QPointF(6, 9)}), edge_blue);
}

void caret_right(QPainter& p, QRectF, int)
{
    triangle(p, QPolygonF({QPointF(4, 2), QPointF(9, 6), QPointF(4, 10)}), edge_blue);
}

void start_picture(QPainter& p, QRectF, int)
{
    p.setPen(Qt::NoPen);
    p.setBrush(header_blue);
    // A 14-pixel disc with a 1-pixel margin in the 16×16 cell.
    p.drawEllipse(QRectF(1, 1, 14, 14));
    triangle(p, QPolygonF({QPointF(6, 4.5), QPointF(11.5, 8), QPointF(6, 11.5)}), Qt::white);
}

void stop_picture(QPainter& p, QRectF, int)
{
    p.setPen(Qt::NoPen);
    p.setBrush(edge_blue);
    p.drawEllipse(QRectF(1, 1, 14, 14));
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(5.5, 5.5, 5, 5), 1, 1);
}

// The traffic arrows of the service control window, 10 x 20.
void traffic_arrow(QPainter& p, bool up, QColor colour)
{
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    // The shaft is 3 wide and 8 long: y 8 to 16 going up, y 4 to 12 going down. Either way it
    // overlaps the arrow head by one pixel, so no gap shows.
    p.drawRect(QRectF(3.5, up ? 8 : 4, 3, 8));
    if (up)
        triangle(p, QPolygonF({QPointF(0.5, 9), QPointF(5, 3), QPointF(9.5, 9)}), colour);
    else
        triangle(p, QPolygonF({QPointF(0.5, 11), QPointF(5, 17), QPointF(9.5, 11)}), colour);
}

void upload_picture(QPainter& p, QRectF, int) { traffic_arrow(p, true, QColor(0, 150, 60)); }
void download_picture(QPainter& p, QRectF, int) { traffic_arrow(p, false, header_blue); }

struct picture {
    const char* file;
    int w, h, states;
    painter_fn paint;
};

}  // namespace

int main(int argc, char** argv)
{
    // Draws without a display unless the caller has already chosen a platform plugin.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("images");
    // mkpath also succeeds when the folder already exists. Its result is not checked, so a failure
    // shows up as a failed save below.
    QDir().mkpath(folder);

    // w and h are the size of one state, so each file is w × states wide.
    const picture pictures[] = {
        {"btnclose.png", 14, 14, 3, close_button},
        {"btnmenu.png", 18, 22, 3, menu_button},
        {"logo.png", 24, 24, 1, logo},
        {"caret-down.png", 12, 12, 1, caret_down},
        {"caret-right.png", 12, 12, 1, caret_right},
        {"start.png", 16, 16, 1, start_picture},
        {"stop.png", 16, 16, 1, stop_picture},
        {"upload.png", 10, 20, 1, upload_picture},
        {"download.png", 10, 20, 1, download_picture},
    };
    for (const auto& pic : pictures) {
        const QString path = folder + "/" + pic.file;
        // Stops at the first file that cannot be written and exits with 1; files written earlier
        // stay.
        if (!draw(pic.w, pic.h, pic.states, pic.paint).save(path, "PNG")) {
            std::fprintf(stderr, "draw_images: cannot write %s\n", qPrintable(path));
            return 1;
        }
        // Each written path is printed on its own line.
        std::printf("%s\n", qPrintable(path));
    }
    return 0;
}
