#include "util/PasswordProtection.h"

#include "util/RegistryStore.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <fcntl.h>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace ketra::util {

namespace {

const QString Prefix = QStringLiteral("KPROT1:");
constexpr int KeySize = 32;
constexpr int NonceSize = 12;
constexpr int TagSize = 16;
// Binds a ciphertext to its purpose, so it cannot be passed off as another value.
constexpr unsigned char Aad[] = "Ketra password";

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

std::optional<QByteArray> ReadKey()
{
    QFile file(PasswordKeyPath());
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray key = file.read(KeySize + 1);
    if (key.size() != KeySize)
        return std::nullopt;
    return key;
}

// Creates the key file once: written under a temporary name, flushed, then linked
// to its final name, so a crash never leaves a short key behind and two processes
// that race agree on one key.
QByteArray ReadOrCreateKey()
{
    if (auto key = ReadKey())
        return *key;
    const QString path = PasswordKeyPath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    unsigned char bytes[KeySize];
    if (RAND_bytes(bytes, KeySize) != 1)
        throw std::runtime_error("no random key");
    const QByteArray finalName = QFile::encodeName(path);
    const QByteArray tempName = finalName + ".tmp" + QByteArray::number(getpid());
    const int fd = ::open(tempName.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::runtime_error("cannot create the key file " + path.toStdString());
    const bool written = ::write(fd, bytes, KeySize) == KeySize && ::fsync(fd) == 0;
    ::close(fd);
    if (written)
        ::link(tempName.constData(), finalName.constData());
    ::unlink(tempName.constData());
    if (auto key = ReadKey())
        return *key;
    throw std::runtime_error("cannot create the key file " + path.toStdString());
}

} // namespace

QString PasswordKeyPath()
{
    const QFileInfo store(RegistryStorePath());
    return store.absolutePath() + QLatin1Char('/') + store.completeBaseName() + QStringLiteral(".key");
}

bool IsProtectedSecret(const QString& stored)
{
    return stored.startsWith(Prefix);
}

QString ProtectSecret(const QString& secret)
{
    const QByteArray key = ReadOrCreateKey();
    const QByteArray plain = secret.toUtf8();
    QByteArray out(NonceSize + plain.size() + TagSize, Qt::Uninitialized);
    auto* nonce = reinterpret_cast<unsigned char*>(out.data());
    auto* cipher = nonce + NonceSize;
    if (RAND_bytes(nonce, NonceSize) != 1)
        throw std::runtime_error("no random nonce");
    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int len = 0;
    int total = 0;
    const bool ok = ctx
        && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr,
               reinterpret_cast<const unsigned char*>(key.constData()), nonce)
            == 1
        && EVP_EncryptUpdate(ctx.get(), nullptr, &len, Aad, sizeof Aad - 1) == 1
        && EVP_EncryptUpdate(ctx.get(), cipher, &len,
               reinterpret_cast<const unsigned char*>(plain.constData()), static_cast<int>(plain.size()))
            == 1
        && (total = len, EVP_EncryptFinal_ex(ctx.get(), cipher + total, &len) == 1)
        && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, TagSize, cipher + plain.size()) == 1;
    if (!ok)
        throw std::runtime_error("encryption failed");
    return Prefix + QString::fromLatin1(out.toBase64());
}

std::optional<QString> UnprotectSecret(const QString& stored)
{
    if (!IsProtectedSecret(stored))
        return stored;
    const auto key = ReadKey();
    if (!key)
        return std::nullopt;
    const auto decoded = QByteArray::fromBase64Encoding(
        stored.mid(Prefix.size()).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() < NonceSize + TagSize)
        return std::nullopt;
    const QByteArray& data = decoded.decoded;
    const auto* nonce = reinterpret_cast<const unsigned char*>(data.constData());
    const auto* cipher = nonce + NonceSize;
    const int cipherSize = static_cast<int>(data.size()) - NonceSize - TagSize;
    QByteArray tag = data.right(TagSize);
    QByteArray plain(cipherSize, Qt::Uninitialized);
    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int len = 0;
    const bool ok = ctx
        && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr,
               reinterpret_cast<const unsigned char*>(key->constData()), nonce)
            == 1
        && EVP_DecryptUpdate(ctx.get(), nullptr, &len, Aad, sizeof Aad - 1) == 1
        && EVP_DecryptUpdate(
               ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len, cipher, cipherSize)
            == 1
        && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, TagSize, tag.data()) == 1
        && EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len, &len) == 1;
    if (!ok)
        return std::nullopt;
    return QString::fromUtf8(plain);
}

bool StorePassword(const QString& key, const QString& password)
{
    try {
        return SaveRegKey(key, QStringLiteral("ID"), ProtectSecret(password));
    } catch (const std::runtime_error&) {
        return false;
    }
}

QString LoadPassword(const QString& key)
{
    try {
        return UnprotectSecret(ReadRegKey(key, QStringLiteral("ID"))).value_or(QString());
    } catch (const RegistryTypeError&) {
        return {};
    }
}

} // namespace ketra::util
