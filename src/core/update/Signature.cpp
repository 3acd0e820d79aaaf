/*
 * Decodes a base64 public key and a signature file to raw bytes and has OpenSSL decide whether the
 * signature fits the data. VerifySignature goes through Prepare, which judges the key before it
 * looks at the signature, so a bad key is what gets reported when both are bad. Ed25519Verify runs
 * only after both have decoded to their exact sizes. Nothing is kept between calls.
 */
#include "update/Signature.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>

namespace ketra::update {

namespace {

// Raw sizes in bytes. As base64 a key is 44 characters ending in one "=", a signature 88 ending in
// two.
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
    // Encoding the bytes again must give the same text, so each value has one accepted spelling:
    // missing padding or stray bits in the last character are refused.
    if (!decoded || decoded.decoded.size() != size || decoded.decoded.toBase64() != text)
        return std::nullopt;
    return decoded.decoded;
}

bool Ed25519Verify(const QByteArray& key, const QByteArray& signature, const unsigned char* data, size_t size)
{
    const std::unique_ptr<EVP_PKEY, PkeyDeleter> pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
        reinterpret_cast<const unsigned char*>(key.constData()), static_cast<size_t>(key.size())));
    const std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
    // The digest argument is null because Ed25519 does its own hashing; OpenSSL then takes the
    // data in one call, not piecewise.
    if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return false;
    // Compared with 1 because OpenSSL may return a negative value for an error, which would count
    // as true in a plain test.
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
               static_cast<size_t>(signature.size()), data, size)
        == 1;
}

// The y coordinates (little endian, sign bit clear) of the points of order 1, 2,
// 4 and 8, with the non-canonical spellings p and p + 1 of 0 and 1: libsodium's
// list (ge25519_has_small_order).
constexpr unsigned char SmallOrder[][32] = {
    { 0x00 },
    { 0x01 },
    { 0x26, 0xe8, 0x95, 0x8f, 0xc2, 0xb2, 0x27, 0xb0, 0x45, 0xc3, 0xf4, 0x89, 0xf2, 0xef, 0x98, 0xf0, 0xd5,
        0xdf, 0xac, 0x05, 0xd3, 0xc6, 0x33, 0x39, 0xb1, 0x38, 0x02, 0x88, 0x6d, 0x53, 0xfc, 0x05 },
    { 0xc7, 0x17, 0x6a, 0x70, 0x3d, 0x4d, 0xd8, 0x4f, 0xba, 0x3c, 0x0b, 0x76, 0x0d, 0x10, 0x67, 0x0f, 0x2a,
        0x20, 0x53, 0xfa, 0x2c, 0x39, 0xcc, 0xc6, 0x4e, 0xc7, 0xfd, 0x77, 0x92, 0xac, 0x03, 0x7a },
    { 0xec, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
        0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f },
    { 0xed, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
        0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f },
    { 0xee, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
        0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f },
};

// p = 2^255 - 19, little endian.
constexpr unsigned char Prime[KeySize]
    = { 0xed, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
          0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f };

// The checks that come before the bytes are read; Valid when they pass.
Verification Prepare(
    const QString& publicKey, const QByteArray& signatureFile, QByteArray& key, QByteArray& signature)
{
    const Verification checked = CheckPublicKey(publicKey);
    if (checked != Verification::Valid)
        return checked;
    // Needs no check of its own: CheckPublicKey gave Valid only after this same decoding
    // succeeded.
    const auto k = PublicKeyFromBase64(publicKey);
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

bool IsStrongPublicKey(const QByteArray& key)
{
    if (key.size() != KeySize)
        return false;
    unsigned char y[KeySize];
    std::memcpy(y, key.constData(), KeySize);
    // The top bit of the last byte is the sign of x, not part of y. Cleared, both signs of a point
    // meet the same comparisons below.
    y[KeySize - 1] &= 0x7f;
    // y < p: compared from the most significant byte down.
    for (int i = KeySize - 1; i >= 0; --i) {
        // The first differing byte decides. A last byte of 0x7e is below 0x7f and ends the loop at
        // once; p + 1 matches down to byte 0, where 0xee exceeds 0xed, and is refused.
        if (y[i] != Prime[i]) {
            if (y[i] > Prime[i])
                return false;
            break;
        }
        if (i == 0)
            return false; // y = p
    }
    return std::none_of(std::begin(SmallOrder), std::end(SmallOrder),
        [&y](const unsigned char(&point)[KeySize]) { return std::memcmp(point, y, KeySize) == 0; });
}

Verification CheckPublicKey(const QString& base64)
{
    // Tested first, since an empty text would otherwise decode to 0 bytes and be reported as
    // DamagedKey.
    if (base64.isEmpty())
        return Verification::NoKey;
    const auto key = PublicKeyFromBase64(base64);
    if (!key)
        return Verification::DamagedKey;
    return IsStrongPublicKey(*key) ? Verification::Valid : Verification::WeakKey;
}

std::optional<QByteArray> SignatureFromFile(const QByteArray& file)
{
    QByteArray line = file;
    // Line feed first, then carriage return, so "\r\n" goes whole. At most one of each is dropped:
    // a second line end stays and fails the strict decoding.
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
    // Also WrongSignature when OpenSSL cannot set up the key or the context, so Valid always means
    // a completed check.
    return Ed25519Verify(key, signature, reinterpret_cast<const unsigned char*>(data.constData()),
               static_cast<size_t>(data.size()))
        ? Verification::Valid
        : Verification::WrongSignature;
}

} // namespace ketra::update
