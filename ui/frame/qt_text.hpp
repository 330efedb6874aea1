// UTF-8 text between our std::string values and Qt.
#pragma once

#include <QString>

#include <string>
#include <string_view>

namespace tunvex {

inline QString to_qstring(std::string_view s)
{
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

inline std::string to_utf8(const QString& s)
{
    return s.toStdString();
}

}  // namespace tunvex
