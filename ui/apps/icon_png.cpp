/*
 * Finds a program's icon and writes it out as a fixed-size PNG file.
 */
#include "ui/apps/icon_png.hpp"

#include "platform/linux/desktop_entry.hpp"
#include "ui/frame/qt_text.hpp"

#include <QFileIconProvider>
#include <QFileInfo>
#include <QImage>

namespace tunvex {

bool save_icon_png(const QIcon& icon, const std::string& path)
{
    if (icon.isNull())
        return false;
    // The pixmap is icon_png_size pixels square, 32 here; ARGB32 keeps the transparency the PNG is
    // saved with.
    QImage image = icon.pixmap(icon_png_size, icon_png_size).toImage().convertToFormat(QImage::Format_ARGB32);
    if (image.isNull())
        return false;
    return image.save(to_qstring(path), "PNG");
}

QIcon program_icon(const std::string& program_path)
{
    const QFileInfo file(to_qstring(program_path));
    if (program_path.empty() || !file.exists())
        return {};
    const std::string named = linux_backend::find_desktop_icon(program_path, linux_backend::desktop_entry_dirs());
    if (!named.empty()) {
        // A value starting with '/' is loaded as a file, any other as a theme name; if that yields
        // no pixmap, the desktop's generic file icon is used instead.
        QIcon icon = named.front() == '/' ? QIcon(to_qstring(named)) : QIcon::fromTheme(to_qstring(named));
        if (!icon.pixmap(icon_png_size, icon_png_size).isNull())
            return icon;
    }
    return QFileIconProvider().icon(file);
}

}  // namespace tunvex
