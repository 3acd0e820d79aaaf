#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

class QFile;

// The installer's detached signature: Ed25519 over the installer's bytes, published
// beside it as one line of base64 (64 bytes), checked against the maker's public
// key that the build carries (base64 of its 32 bytes).
namespace ketra::update {

enum class Verification {
    Valid,
    NoKey, // the build carries no key: nothing downloaded is ever trusted
    DamagedKey, // the build's key is not base64 of 32 bytes
    DamagedSignature, // the signature file is not one line of base64 of 64 bytes
    WrongSignature, // well-formed, but not the key's signature of these bytes
    Unreadable // the installer's bytes could not be read
};

// The raw 32 bytes of a key given as base64; nothing when it is not exactly that.
std::optional<QByteArray> PublicKeyFromBase64(const QString& base64);

// The raw 64 bytes of a signature file: one line of base64, a line end after it
// allowed; nothing when it is anything else.
std::optional<QByteArray> SignatureFromFile(const QByteArray& file);

// Checks `signatureFile` (as downloaded) against `data` under the key `publicKey`
// (base64, as the build gives it).
Verification VerifySignature(
    const QString& publicKey, const QByteArray& signatureFile, const QByteArray& data);

// The same over the whole of an open file, read from its start.
Verification VerifySignature(const QString& publicKey, const QByteArray& signatureFile, QFile& file);

} // namespace ketra::update
