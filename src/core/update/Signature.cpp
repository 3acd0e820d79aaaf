#include "update/Signature.h"

#include <openssl/evp.h>

#include <QFile>

#include <memory>

namespace ketra::update {

namespace {

constexpr qsizetype KeySize = 32;
constexpr qsizetype SignatureSize = 64;

struct PkeyDeleter {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxDeleter {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Strict base64: any character outside the alphabet, or bad padding, is a fault.
std::optional<QByteArray> DecodeExactly(const QByteArray& text, qsizetype size)
{
    const auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != size || decoded.decoded.toBase64() != text)
        return std::nullopt;
    return decoded.decoded;
}

bool Ed25519Verify(const QByteArray& key, const QByteArray& signature, const unsigned char* data, size_t size)
{
    const std::unique_ptr<EVP_PKEY, PkeyDeleter> pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
        reinterpret_cast<const unsigned char*>(key.constData()), static_cast<size_t>(key.size())));
    const std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
    if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return false;
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
               static_cast<size_t>(signature.size()), data, size)
        == 1;
}

// The checks that come before the bytes are read; Valid when they pass.
Verification Prepare(
    const QString& publicKey, const QByteArray& signatureFile, QByteArray& key, QByteArray& signature)
{
    if (publicKey.isEmpty())
        return Verification::NoKey;
    const auto k = PublicKeyFromBase64(publicKey);
    if (!k)
        return Verification::DamagedKey;
    const auto s = SignatureFromFile(signatureFile);
    if (!s)
        return Verification::DamagedSignature;
    key = *k;
    signature = *s;
    return Verification::Valid;
}

} // namespace

std::optional<QByteArray> PublicKeyFromBase64(const QString& base64)
{
    return DecodeExactly(base64.toLatin1(), KeySize);
}

std::optional<QByteArray> SignatureFromFile(const QByteArray& file)
{
    QByteArray line = file;
    if (line.endsWith('\n'))
        line.chop(1);
    if (line.endsWith('\r'))
        line.chop(1);
    return DecodeExactly(line, SignatureSize);
}

Verification VerifySignature(
    const QString& publicKey, const QByteArray& signatureFile, const QByteArray& data)
{
    QByteArray key;
    QByteArray signature;
    const Verification prepared = Prepare(publicKey, signatureFile, key, signature);
    if (prepared != Verification::Valid)
        return prepared;
    return Ed25519Verify(key, signature, reinterpret_cast<const unsigned char*>(data.constData()),
               static_cast<size_t>(data.size()))
        ? Verification::Valid
        : Verification::WrongSignature;
}

Verification VerifySignature(const QString& publicKey, const QByteArray& signatureFile, QFile& file)
{
    QByteArray key;
    QByteArray signature;
    const Verification prepared = Prepare(publicKey, signatureFile, key, signature);
    if (prepared != Verification::Valid)
        return prepared;
    // Ed25519 signs the whole message at once; the file is mapped rather than
    // copied into memory.
    if (!file.flush())
        return Verification::Unreadable;
    const qint64 size = file.size();
    if (size == 0) {
        static const unsigned char nothing = 0;
        return Ed25519Verify(key, signature, &nothing, 0) ? Verification::Valid
                                                          : Verification::WrongSignature;
    }
    uchar* bytes = file.map(0, size);
    if (!bytes)
        return Verification::Unreadable;
    const bool valid = Ed25519Verify(key, signature, bytes, static_cast<size_t>(size));
    file.unmap(bytes);
    return valid ? Verification::Valid : Verification::WrongSignature;
}

} // namespace ketra::update
