#include "mail/AllowedSenders.h"

#include <QRegularExpression>

namespace ketra::mail {

AllowedSenders::AllowedSenders(const QString& setting)
{
    // Commas separate the entries; a semicolon or a blank typed instead does too,
    // since neither can stand in an address or a domain.
    static const QRegularExpression separators(QStringLiteral("[,;\\s]+"));
    for (const QString& part : setting.split(separators, Qt::SkipEmptyParts)) {
        QString entry = part.trimmed().toLower();
        if (entry.startsWith(QLatin1Char('@')))
            entry.remove(0, 1);
        if (entry.isEmpty())
            continue;
        (entry.contains(QLatin1Char('@')) ? addresses_ : domains_).append(entry);
    }
}

bool AllowedSenders::AllowsOne(const QString& address) const
{
    const QString lower = address.toLower();
    if (addresses_.contains(lower))
        return true;
    // The domain is what follows the last "@": a quoted local part may hold one too.
    const qsizetype at = lower.lastIndexOf(QLatin1Char('@'));
    return at > 0 && domains_.contains(lower.mid(at + 1));
}

bool AllowedSenders::Allows(const std::vector<std::string>& addresses) const
{
    if (!Restricts())
        return true;
    if (addresses.empty())
        return false;
    for (const std::string& address : addresses) {
        if (!AllowsOne(QString::fromStdString(address)))
            return false;
    }
    return true;
}

} // namespace ketra::mail
