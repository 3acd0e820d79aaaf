#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The Windows data protection API (DPAPI) in the user's scope: what is protected
// here unprotects only for the same Windows user (whose login unlocks the key,
// as the desktop's keyring is unlocked elsewhere) and only with the same entropy.
// Windows only.
namespace ketra::util {

// `plain` protected for the current user, bound to `entropy`; `description` is
// kept in the protected data in the clear. Never shows a window. Nothing, with
// `error` (when given) set to the system's reason, when it cannot be protected.
std::optional<QByteArray> DpapiProtect(
    const QByteArray& plain, const QByteArray& entropy, const QString& description, QString* error = nullptr);

// The data behind `blob`. Nothing, with `error` (when given) set to the system's
// reason, when it is damaged, was protected by another user or with other
// entropy. The caller wipes what it gets.
std::optional<QByteArray> DpapiUnprotect(
    const QByteArray& blob, const QByteArray& entropy, QString* error = nullptr);

// The system's text for a Windows error code (GetLastError, an HRESULT), with
// the code: "The data is invalid (13)".
QString WindowsErrorText(unsigned long code);

} // namespace ketra::util
