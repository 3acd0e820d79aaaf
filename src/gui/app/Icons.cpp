/*
 * Hands out icons from the program's resources, made on the first request and kept for later ones.
 */
#include "app/Icons.h"

#include <QString>

#include <array>

namespace ketra::gui {

QIcon ImageListIcon(int index)
{
    static const std::array<QIcon, ImageListCount> icons = [] {
        // The position in this list is the index callers pass, so the order is fixed.
        const char* const names[ImageListCount]
            = { "exchange", "settings", "login", "view", "delete", "spare5", "spare6", "newdata" };
        std::array<QIcon, ImageListCount> made;
        for (int i = 0; i < ImageListCount; ++i)
            made[static_cast<size_t>(i)]
                = QIcon(QStringLiteral(":/icons/%1.svg").arg(QLatin1String(names[i])));
        return made;
    }();
    // Outside 0 to 7 the caller gets a null icon.
    if (index < 0 || index >= ImageListCount)
        return {};
    return icons[static_cast<size_t>(index)];
}

QIcon ApplicationIcon()
{
    static const QIcon icon(QStringLiteral(":/icons/ketramail.svg"));
    return icon;
}

} // namespace ketra::gui
