/*
 * Converts the shared folder between the record's form, with forward slashes and a final slash,
 * and the box's native form.
 */
#include "ui/fileshare/folder_text.hpp"

#include "ui/frame/qt_text.hpp"

#include <QDir>

#include <algorithm>

namespace tunvex {

std::string stored_folder_text(std::string_view typed)
{
    std::string folder(typed);
    std::replace(folder.begin(), folder.end(), '\\', '/');
    // An empty text stays empty, so callers can detect that no folder is given.
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder;
}

QString shown_folder_text(std::string_view stored)
{
    return QDir::toNativeSeparators(to_qstring(stored));
}

}  // namespace tunvex
