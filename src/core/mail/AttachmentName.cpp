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

bool Reserved(const QString& name)
{
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        return true;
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
    if (Reserved(name))
        name.prepend(QLatin1Char('_'));
    return name;
}

} // namespace ketra::mail
