#include "mail/AttachmentName.h"

#include <QRegularExpression>

namespace ketra::mail {

namespace {

bool Allowed(char32_t c)
{
    if ((c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9'))
        return true;
    return c < 0x80 && std::u32string_view(U"^&'@{}[],$=!-#()%.+~_").find(c) != std::u32string_view::npos;
}

// Longest name kept: with a reserved-name "_", a counter "_N" and the file
// system's limit of 255 bytes in mind. Cleaned names are ASCII, one byte a character.
constexpr qsizetype MaxName = 240;
// An extension longer than this is no extension worth keeping when a name is cut.
constexpr qsizetype MaxExtension = 32;

bool Reserved(const QString& name)
{
    static const QRegularExpression device(QStringLiteral("^(CON|NUL|AUX|PRN|COM[1-9]|LPT[1-9])(\\..*)?$"),
        QRegularExpression::CaseInsensitiveOption);
    return device.match(name).hasMatch();
}

} // namespace

QString CleanAttachmentName(const QString& declared)
{
    const qsizetype cut
        = std::max(declared.lastIndexOf(QLatin1Char('/')), declared.lastIndexOf(QLatin1Char('\\')));
    const QString last = declared.mid(cut + 1);
    QString name;
    for (char32_t c : last.toUcs4())
        name += Allowed(c) ? QString::fromUcs4(&c, 1) : QStringLiteral("_");
    // A leading dot would hide the file from listings that skip hidden files.
    for (qsizetype i = 0; i < name.size() && name[i] == QLatin1Char('.'); ++i)
        name[i] = QLatin1Char('_');
    if (name.size() > MaxName) {
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        const qsizetype extension = dot > 0 ? name.size() - dot : 0;
        if (extension > 0 && extension <= MaxExtension)
            name = name.left(MaxName - extension) + name.mid(dot);
        else
            name.truncate(MaxName);
    }
    if (Reserved(name))
        name.prepend(QLatin1Char('_'));
    return name;
}

} // namespace ketra::mail
