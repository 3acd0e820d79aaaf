// The signature check on its own, with keys and signatures made here through
// OpenSSL's library (the server tests sign with tools/sign-update instead).

#include "update/Signature.h"

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <memory>

using namespace ketra::update;

namespace {

// A null key marks a pair that could not be made. The shared pointer lets pairs be copied while
// the OpenSSL key is freed once, with the last copy.
struct KeyPair {
    QString publicKey; // base64 of the raw 32 bytes
    std::shared_ptr<EVP_PKEY> key;
};

KeyPair MakeKey()
{
    std::shared_ptr<EVP_PKEY> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free);
    unsigned char raw[32];
    size_t size = sizeof raw;
    // The size goes in as the room in the buffer and comes back as the bytes written. Anything but
    // 32 gives an empty pair, which the caller has to check for.
    if (!key || EVP_PKEY_get_raw_public_key(key.get(), raw, &size) != 1 || size != sizeof raw)
        return {};
    return { QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(raw), 32).toBase64()), key };
}

// The signature file of `data`: base64 of the 64 bytes and a line end.
QByteArray SignatureFile(const KeyPair& k, const QByteArray& data)
{
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    unsigned char sig[64];
    size_t size = sizeof sig;
    // No digest is named, because Ed25519 does its own hashing and takes the message in a single
    // call; there is no update step to feed it in pieces. A failure returns an empty array, which
    // the size check in the test catches.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, k.key.get()) != 1
        || EVP_DigestSign(ctx.get(), sig, &size, reinterpret_cast<const unsigned char*>(data.constData()),
               static_cast<size_t>(data.size()))
            != 1)
        return {};
    return QByteArray(reinterpret_cast<const char*>(sig), static_cast<qsizetype>(size)).toBase64() + '\n';
}

const QByteArray Data = QByteArrayLiteral("#!/bin/sh\necho installing\n");

} // namespace

// The key and the signature are functions, not values, because the rows are built when the tests
// are registered, while the key pair is made anew inside each test. Lambdas used here must not
// capture anything, or they would not convert to these plain function pointers.
struct SignatureRow {
    const char* name;
    // From the maker's key pair and the good signature file, the key and the
    // signature file and the data that are checked.
    QString (*key)(const KeyPair& maker);
    QByteArray (*signature)(const KeyPair& maker, const QByteArray& good);
    QByteArray data;
    Verification expected;
};

void PrintTo(const SignatureRow& row, std::ostream* out)
{
    *out << row.name;
}

class Signature : public ::testing::TestWithParam<SignatureRow> { };

TEST_P(Signature, IsCheckedAgainstTheMakersKey)
{
    const SignatureRow& row = GetParam();
    const KeyPair maker = MakeKey();
    ASSERT_TRUE(maker.key);
    const QByteArray good = SignatureFile(maker, Data);
    // 64 bytes make 88 base64 characters, and the line end makes 89. This also catches a signing
    // that failed, before a row cuts or alters the text and blames the result on the check.
    ASSERT_EQ(good.size(), 89);
    const QString key = row.key(maker);
    const QByteArray signature = row.signature(maker, good);

    EXPECT_EQ(VerifySignature(key, signature, row.data), row.expected);
}

namespace {

QString MakersKey(const KeyPair& maker)
{
    return maker.publicKey;
}
QByteArray GoodSignature(const KeyPair&, const QByteArray& good)
{
    return good;
}

} // namespace

// Good is the base case, and the other rows depart from it to show which answer results. A
// signature that decodes to 64 bytes but does not match is WrongSignature; one that is not a
// single base64 line of 64 bytes is DamagedSignature. The line end may be LF, CR LF or absent. The
// row names become test names, so they must be unique and consist of letters and digits.
INSTANTIATE_TEST_SUITE_P(Rows, Signature,
    ::testing::Values(SignatureRow { "Good", MakersKey, GoodSignature, Data, Verification::Valid },
        SignatureRow { "GoodWithCrLf", MakersKey,
            [](const KeyPair&, const QByteArray& good) { return good.chopped(1) + "\r\n"; }, Data,
            Verification::Valid },
        SignatureRow { "GoodWithoutLineEnd", MakersKey,
            [](const KeyPair&, const QByteArray& good) { return good.chopped(1); }, Data,
            Verification::Valid },
        SignatureRow { "EmptyInstaller", MakersKey,
            [](const KeyPair& maker, const QByteArray&) { return SignatureFile(maker, {}); }, QByteArray(),
            Verification::Valid },
        SignatureRow { "DataChangedByOneByte", MakersKey, GoodSignature,
            QByteArray(Data).replace("installing", "installinG"), Verification::WrongSignature },
        SignatureRow { "DataCut", MakersKey, GoodSignature, Data.chopped(1), Verification::WrongSignature },
        SignatureRow { "AnotherKeysSignature", MakersKey,
            [](const KeyPair&, const QByteArray&) { return SignatureFile(MakeKey(), Data); }, Data,
            Verification::WrongSignature },
        SignatureRow { "SignatureOfOtherData", MakersKey,
            [](const KeyPair& maker, const QByteArray&) { return SignatureFile(maker, "other"); }, Data,
            Verification::WrongSignature },
        SignatureRow { "SignatureBitFlipped", MakersKey,
            [](const KeyPair&, const QByteArray& good) {
                // The bit is flipped in the decoded bytes and the result encoded again. Changing
                // the text directly could make it invalid base64, and the row would then test for
                // damage instead of a mismatch.
                QByteArray raw = QByteArray::fromBase64(good.trimmed());
                raw[10] = static_cast<char>(raw[10] ^ 1);
                return raw.toBase64() + '\n';
            },
            Data, Verification::WrongSignature },
        SignatureRow { "SignatureTruncated", MakersKey,
            [](const KeyPair&, const QByteArray& good) { return good.left(44); }, Data,
            Verification::DamagedSignature },
        SignatureRow { "SignatureOneByteShort", MakersKey,
            [](const KeyPair&, const QByteArray& good) {
                return QByteArray::fromBase64(good.trimmed()).chopped(1).toBase64() + '\n';
            },
            Data, Verification::DamagedSignature },
        SignatureRow { "SignatureOneByteLong", MakersKey,
            [](const KeyPair&, const QByteArray& good) {
                // 65 bytes also encode to 88 characters, just as 64 do. The length of the text
                // cannot show this fault, so the decoded bytes have to be counted.
                return (QByteArray::fromBase64(good.trimmed()) + 'x').toBase64() + '\n';
            },
            Data, Verification::DamagedSignature },
        SignatureRow { "SignatureWithASecondLine", MakersKey,
            [](const KeyPair&, const QByteArray& good) { return good + good; }, Data,
            Verification::DamagedSignature },
        SignatureRow { "SignatureNotBase64", MakersKey,
            [](const KeyPair&, const QByteArray& good) { return QByteArray(good).replace(5, 1, "*"); }, Data,
            Verification::DamagedSignature },
        SignatureRow { "SignatureFileEmpty", MakersKey,
            [](const KeyPair&, const QByteArray&) { return QByteArray(); }, Data,
            Verification::DamagedSignature },
        SignatureRow {
            "NoKey", [](const KeyPair&) { return QString(); }, GoodSignature, Data, Verification::NoKey },
        SignatureRow { "KeyTooShort",
            [](const KeyPair& maker) {
                // 31 bytes give 44 characters, the same as the full 32, so here too the text has
                // the usual length and the decoded size decides.
                return QString::fromLatin1(
                    QByteArray::fromBase64(maker.publicKey.toLatin1()).chopped(1).toBase64());
            },
            GoodSignature, Data, Verification::DamagedKey },
        SignatureRow { "KeyNotBase64",
            [](const KeyPair& maker) { return maker.publicKey.left(42) + QStringLiteral("!="); },
            GoodSignature, Data, Verification::DamagedKey },
        SignatureRow { "KeyOfAnotherMaker", [](const KeyPair&) { return MakeKey().publicKey; }, GoodSignature,
            Data, Verification::WrongSignature },
        // Under the identity point, R = identity and S = 0 is a signature of
        // anything; the key itself is refused before that matters.
        SignatureRow { "IdentityKeyWithAForgedSignature",
            [](const KeyPair&) {
                return QString::fromLatin1(
                    QByteArray::fromHex("0100000000000000000000000000000000000000000000000000000000000000")
                        .toBase64());
            },
            [](const KeyPair&, const QByteArray&) {
                // The first 32 bytes are R and the last 32 are S. The length is right and the
                // equation would hold for this key, so a check without the rule for weak keys
                // would answer Valid.
                QByteArray forged(64, '\0');
                forged[0] = 1;
                return forged.toBase64() + '\n';
            },
            Data, Verification::WeakKey }),
    [](const auto& row) { return std::string(row.param.name); });

// The keys under which a signature can be made without the private key: the
// points of small order in each spelling (sign bit set or not), and y at or above
// the field's prime. The configure step applies the same rule
// (tests/core/update/UpdateKeyCheck.cmake runs it over the same rows).
TEST(PublicKey, SmallOrderAndNonCanonicalKeysAreRefused)
{
    // Hex of the 32 raw key bytes. The sign is the top bit of the last byte, which is why several
    // rows come in pairs that differ just there, such as 05 and 85 or 7a and fa.
    const char* const weak[] = {
        "0000000000000000000000000000000000000000000000000000000000000000",
        "0000000000000000000000000000000000000000000000000000000000000080",
        "0100000000000000000000000000000000000000000000000000000000000000",
        "0100000000000000000000000000000000000000000000000000000000000080",
        "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",
        "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85",
        "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",
        "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa",
        "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
        "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
        "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
        "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
        "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
        "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
    };
    for (const char* hex : weak) {
        const QString key = QString::fromLatin1(QByteArray::fromHex(hex).toBase64());
        EXPECT_EQ(CheckPublicKey(key), Verification::WeakKey) << hex;
        // The signature has the right length and is proper base64, so the refusal can come from
        // the key alone. It also shows that VerifySignature applies the rule itself and does not
        // count on an earlier call of CheckPublicKey.
        EXPECT_EQ(VerifySignature(key, QByteArray(64, 'A').toBase64(), Data), Verification::WeakKey) << hex;
    }
    // Canonical points next to them are keys like any other.
    EXPECT_EQ(CheckPublicKey(QString::fromLatin1(
                  QByteArray::fromHex("ebffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f")
                      .toBase64())),
        Verification::Valid);
    // A freshly made key must pass, or the rule for weak keys would be too wide.
    EXPECT_EQ(CheckPublicKey(MakeKey().publicKey), Verification::Valid);
    // Base64 with bits left over after the 32nd byte is not the key's one spelling.
    EXPECT_EQ(
        CheckPublicKey(QStringLiteral("YezJplBrnIAuBR1sLQ9/JZC2C4mbMU/bLpZjYR2SIo4=")), Verification::Valid);
    // 43 characters carry 258 bits and the key needs 256, so two are left over. The final 4 stands
    // for 111000 and the 5 for 111001: both spell the same 32 bytes, but the second leaves a stray
    // bit set. Counting the decoded bytes would not notice it.
    EXPECT_EQ(CheckPublicKey(QStringLiteral("YezJplBrnIAuBR1sLQ9/JZC2C4mbMU/bLpZjYR2SIo5=")),
        Verification::DamagedKey);
}
