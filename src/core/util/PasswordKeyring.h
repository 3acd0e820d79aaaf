#pragma once

#include <QString>

#include <memory>

namespace ketra::util {

// The desktop's keyring as the stored password needs it: one secret under a
// name. Every call waits for its answer, a few seconds at most, and none throws;
// the password protection decides from the outcome where a password is kept.
class PasswordKeyring {
public:
    enum class Outcome {
        Done, // written, or read: `secret` holds it
        NotFound, // the keyring answers but keeps nothing under that name
        Unavailable, // no keyring answers (no desktop session, no Secret Service)
        Refused, // the keyring answers but is locked, refuses or does not finish
    };
    struct Result {
        Outcome outcome = Outcome::Unavailable;
        QString secret; // what Read found; the caller wipes it
        QString reason; // Refused and Unavailable: why, in Czech
        QString detail; // the keyring library's own words of it, when it gave any
    };

    PasswordKeyring() = default;
    PasswordKeyring(const PasswordKeyring&) = delete;
    PasswordKeyring& operator=(const PasswordKeyring&) = delete;
    virtual ~PasswordKeyring() = default;

    // Whether a keyring answers in this session; found out at the first call and kept.
    virtual bool Available() = 0;
    virtual Result Read(const QString& name) = 0;
    // Replaces what is kept under `name`.
    virtual Result Write(const QString& name, const QString& secret) = 0;
};

// The desktop's Secret Service (GNOME Keyring, KWallet) through QtKeychain. Its
// jobs run on a thread of its own with an event loop, so any thread may call it,
// one with no event loop too; it needs the program's QCoreApplication. A keyring
// that does not answer within `timeoutMs` counts as Unavailable when it is first
// asked, and a job that does not finish in that time as Refused.
std::unique_ptr<PasswordKeyring> MakeSecretServiceKeyring(int timeoutMs = 5000);

} // namespace ketra::util
