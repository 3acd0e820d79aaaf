#pragma once

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

namespace ketra::mail {

// The setting Odesilatele: the senders whose messages the receive takes. Entries
// are separated by commas (or semicolons, or blanks): an address ("lab@example.cz") or a domain
// ("example.cz", also written "@example.cz"), compared ignoring case. A domain
// matches exactly that domain, not its subdomains. No entry means everyone.
class AllowedSenders {
public:
    explicit AllowedSenders(const QString& setting);

    // Whether the setting names anyone; when not, every message passes.
    bool Restricts() const { return !addresses_.isEmpty() || !domains_.isEmpty(); }
    // Whether a message whose From: holds `addresses` (the addresses only, never the
    // display names) passes: all of them must be allowed, and a message without
    // any address is not.
    bool Allows(const std::vector<std::string>& addresses) const;

private:
    bool AllowsOne(const QString& address) const;

    QStringList addresses_; // lower case
    QStringList domains_; // lower case
};

} // namespace ketra::mail
