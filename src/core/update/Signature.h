#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// A detached Ed25519 signature (of a release's manifest), published beside what it
// signs as one line of base64 (64 bytes), checked against the maker's public key
// that the build carries (base64 of its 32 bytes).
namespace ketra::update {

enum class Verification {
    Valid,
    NoKey, // the build carries no key: nothing downloaded is ever trusted
    DamagedKey, // the build's key is not base64 of 32 bytes
    WeakKey, // a non-canonical point or one of small order: anyone could sign for it
    DamagedSignature, // the signature file is not one line of base64 of 64 bytes
    WrongSignature // well-formed, but not the key's signature of these bytes
};

// The raw 32 bytes of a key given as base64; nothing when it is not exactly that.
std::optional<QByteArray> PublicKeyFromBase64(const QString& base64);

// Whether 32 raw key bytes encode a point that signatures can be trusted under:
// y below the field's prime, and not one of the points of small order in any of
// their spellings (libsodium's list, sign bit ignored). For such a point a
// signature that verifies can be made without the private key. The configure
// step checks the build's key with the same rule (cmake/UpdateKey.cmake).
bool IsStrongPublicKey(const QByteArray& key);

// DamagedKey, WeakKey or Valid for the build's key (NoKey when empty).
Verification CheckPublicKey(const QString& base64);

// The raw 64 bytes of a signature file: one line of base64, a line end after it
// allowed; nothing when it is anything else.
std::optional<QByteArray> SignatureFromFile(const QByteArray& file);

// Checks `signatureFile` (as downloaded) against `data` under the key `publicKey`
// (base64, as the build gives it).
Verification VerifySignature(
    const QString& publicKey, const QByteArray& signatureFile, const QByteArray& data);

} // namespace ketra::update
