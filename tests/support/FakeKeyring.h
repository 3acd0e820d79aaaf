#pragma once

#include "util/PasswordKeyring.h"
#include "util/PasswordProtection.h"

#include <QString>

#include <map>
#include <optional>

// A keyring in memory that answers, or not, or refuses as a test sets it, and
// counts what it was asked.
class FakeKeyring : public ketra::util::PasswordKeyring {
public:
    bool answers = true; // what Available says; when not, Read and Write come to Unavailable
    // When set, every Read and Write comes to this, with `reason`.
    std::optional<Outcome> fails;
    QString reason = QStringLiteral("klíčenka je zamčená");
    QString detail; // the library's own words beside `reason`
    std::map<QString, QString> entries;
    int reads = 0;
    int writes = 0;

    bool Available() override { return answers; }
    Result Read(const QString& name) override
    {
        ++reads;
        if (!answers)
            return NoAnswer();
        if (fails)
            return { *fails, {}, reason, detail };
        const auto found = entries.find(name);
        if (found == entries.end())
            return { Outcome::NotFound, {}, {}, {} };
        return { Outcome::Done, found->second, {}, {} };
    }
    Result Write(const QString& name, const QString& secret) override
    {
        ++writes;
        if (!answers)
            return NoAnswer();
        if (fails)
            return { *fails, {}, reason, detail };
        entries[name] = secret;
        return { Outcome::Done, {}, {}, {} };
    }

private:
    static Result NoAnswer()
    {
        return { Outcome::Unavailable, {}, QStringLiteral("klíčenka prostředí (Secret Service) neodpovídá"),
            {} };
    }
};

// Sets the keyring that the password protection uses for one scope.
class KeyringInUse {
public:
    explicit KeyringInUse(ketra::util::PasswordKeyring* keyring) { ketra::util::SetPasswordKeyring(keyring); }
    ~KeyringInUse() { ketra::util::SetPasswordKeyring(nullptr); }
    KeyringInUse(const KeyringInUse&) = delete;
    KeyringInUse& operator=(const KeyringInUse&) = delete;
};
