/*
 * Turns role numbers and resource names into icons; the two parameter-bound sets are built once,
 * on first use, through ResourceIcon, which picks the file type by platform.
 */
#include "app/Icons.h"

#include <QString>

#include <array>

namespace ketra::gui {

QIcon ImageListIcon(int index)
{
    static const std::array<QIcon, ImageListCount> icons = [] {
        // The position is the index that callers pass: 7 gives ":/icons/newdata", so reordering
        // changes every caller's picture.
        const char* const names[ImageListCount]
            = { "exchange", "settings", "login", "view", "delete", "spare5", "spare6", "newdata" };
        std::array<QIcon, ImageListCount> made;
        for (int i = 0; i < ImageListCount; ++i)
            made[static_cast<size_t>(i)] = ResourceIcon(QStringLiteral(":/icons/") + QLatin1String(names[i]));
        return made;
    }();
    // An index such as -1 or 8 gives a null icon instead of a read outside the array.
    if (index < 0 || index >= ImageListCount)
        return {};
    return icons[static_cast<size_t>(index)];
}

QIcon ApplicationIcon()
{
    static const QIcon icon = ResourceIcon(QStringLiteral(":/icons/ketramail"));
    return icon;
}

QIcon ResourceIcon(const QString& name)
{
#ifdef Q_OS_WIN
    return QIcon(name + QStringLiteral(".png"));
#else
    return QIcon(name + QStringLiteral(".svg"));
#endif
}

} // namespace ketra::gui
