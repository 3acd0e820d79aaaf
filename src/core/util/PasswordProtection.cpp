/*
 * Keeps a password as one string value in the settings store and reads it back. The value's start
 * tells its form: a marker that sends the reader to the keyring, a DPAPI blob, AES-256-GCM data
 * whose key lies in a file beside the store, or readable text. Storing picks the place anew at
 * each call, the keyring if one is set and answers, else the platform's own protection; reading
 * goes by the value it finds. The keyring pointer is the only state shared between calls and has
 * to be set before a call that should use it.
 */
#include "util/PasswordProtection.h"

#include "util/PasswordKeyring.h"
#include "util/RegistryStore.h"
#include "util/Secret.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <atomic>
#include <stdexcept>

#ifdef Q_OS_WIN
#include "util/Dpapi.h"
#else
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace ketra::util {

// The base class gets the text as UTF-8 for what(); text_ keeps the QString, so a message shown to
// the user need not be decoded again.
PasswordError::PasswordError(const QString& text)
    : std::runtime_error(text.toStdString())
    , text_(text)
{
}

namespace {

// The file form (AES-256-GCM with the key file).
const QString Prefix = QStringLiteral("KPROT1:");
// DPAPI in the Windows user's scope.
const QString DpapiPrefix = QStringLiteral("DPAPI1:");
// The whole value when the password is kept in the keyring: nothing of it, nor a key.
const QString KeyringMarker = QStringLiteral("KRING1:");
const QString ValueName = QStringLiteral("ID");

// Not owned: nothing here deletes it, so the object must outlive every call that may use it. Null
// means that no keyring is used. The atomic covers the pointer, not the object behind it.
std::atomic<PasswordKeyring*> keyring { nullptr };
// Binds a protected value to its purpose, so it cannot be passed off as another
// value: the file form's additional data, DPAPI's entropy.
constexpr unsigned char Aad[] = "Ketra password";

QString Problem(const QString& path, const QString& reason)
{
    return QDir::toNativeSeparators(path) + QStringLiteral(": ") + reason;
}

void SetError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

#ifdef Q_OS_WIN
QByteArray DpapiEntropy()
{
    // The terminating zero is left off, which makes 14 bytes. Values already stored can be read
    // only while these bytes stay the same.
    return QByteArray(reinterpret_cast<const char*>(Aad), sizeof Aad - 1);
}

QString ProtectWithDpapi(const QString& secret)
{
    QByteArray plain = secret.toUtf8();
    // A guard, so that the UTF-8 copy is wiped on the throwing path as well.
    const auto wipe = qScopeGuard([&plain] { WipeSecret(plain); });
    QString error;
    const std::optional<QByteArray> blob
        = DpapiProtect(plain, DpapiEntropy(), QStringLiteral("Ketra password"), &error);
    if (!blob)
        throw PasswordError(
            QStringLiteral("the password could not be protected for this Windows user: %1").arg(error));
    return DpapiPrefix + QString::fromLatin1(blob->toBase64());
}

std::optional<QString> UnprotectWithDpapi(const QString& stored, QString* error)
{
    // Strict decoding: by default Qt skips characters that are not base64, and damage would show
    // only later, as a less clear failure. Characters outside Latin-1 become '?', which is refused
    // too.
    const auto decoded = QByteArray::fromBase64Encoding(
        stored.mid(DpapiPrefix.size()).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // Preset for the case where decoding fails and DpapiUnprotect is not reached to give its own
    // reason.
    QString reason = QStringLiteral("not base64");
    std::optional<QByteArray> plain;
    if (decoded)
        plain = DpapiUnprotect(decoded.decoded, DpapiEntropy(), &reason);
    if (!plain) {
        SetError(error,
            QStringLiteral(
                "the stored password cannot be unprotected for this Windows user (it is damaged, or "
                "another user protected it): %1")
                .arg(reason));
        return std::nullopt;
    }
    // The returned QString is built before the guard runs, so wiping these bytes does not touch
    // the result.
    const auto wipe = qScopeGuard([&plain] { WipeSecret(*plain); });
    return QString::fromUtf8(*plain);
}
#else
constexpr int KeySize = 32;
// The file form is nonce, ciphertext and tag in one run, then base64. A password of 8 bytes makes
// 12 + 8 + 16 = 36 bytes, 48 base64 characters and, with the prefix, a value of 55. Changing any
// of these sizes makes stored values unreadable.
constexpr int NonceSize = 12;
constexpr int TagSize = 16;

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

QString Problem(const QString& path, int errorNumber)
{
    return Problem(path, QString::fromLocal8Bit(std::strerror(errorNumber)));
}

// Closes the descriptor when the scope ends, which ReadKey needs as it can throw at many points. A
// negative value from a failed open is accepted and left alone.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd)
        : fd_(fd)
    {
    }
    ~FileDescriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int Get() const { return fd_; }

private:
    int fd_;
};

// Why a key file that is there is not used: `what` and the rule.
QString NotOwnKeyText(const QString& what)
{
    return what
        + QStringLiteral(
            ", not the user's own key file (owned by the user, a regular file, mode 0600); it is neither "
            "used nor replaced");
}

// The machine key; nothing when there is no key file yet. Throws PasswordError
// when the key file is there but cannot be read, is damaged, or is not the
// user's own (a link, another owner, readable or writable by others).
std::optional<QByteArray> ReadKey()
{
    const QString path = PasswordKeyPath();
    // Non-blocking, so that a pipe put there cannot hang the program; a link is
    // not followed.
    const FileDescriptor fd(
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
    if (fd.Get() < 0) {
        if (errno == ENOENT)
            return std::nullopt;
        // With O_NOFOLLOW, open reports a link in the file's place as ELOOP.
        if (errno == ELOOP)
            throw PasswordError(Problem(path, NotOwnKeyText(QStringLiteral("a symbolic link"))));
        throw PasswordError(Problem(path, errno));
    }
    struct stat st { };
    // Asked of the open descriptor, not of the path, so the checks below concern the very file
    // that is then read, even if the name is given to another one meanwhile.
    if (::fstat(fd.Get(), &st) != 0)
        throw PasswordError(Problem(path, errno));
    if (S_ISDIR(st.st_mode))
        throw PasswordError(Problem(path, EISDIR));
    if (!S_ISREG(st.st_mode))
        throw PasswordError(Problem(path, QStringLiteral("not a regular file")));
    // A key that someone else planted or may read would let them read the password
    // encrypted with it (a store in a shared directory): only the user's own,
    // readable by nobody else, is used.
    if (st.st_uid != ::geteuid())
        throw PasswordError(Problem(path, NotOwnKeyText(QStringLiteral("owned by user %1").arg(st.st_uid))));
    // Any bit for group or others refuses the key: 0640 & 077 is 040, and the message shows 0640.
    // Modes 0600 and 0400 both leave 0 and pass.
    if ((st.st_mode & 077) != 0) {
        throw PasswordError(Problem(path,
            NotOwnKeyText(QStringLiteral("mode %1, others may use it")
                              .arg(st.st_mode & 07777, 4, 8, QLatin1Char('0')))));
    }
    // One byte more than a key has, so that a file that is too long is noticed: it fills all 33
    // bytes and fails the size test below, where a buffer of 32 would take its beginning for a
    // good key.
    QByteArray key(KeySize + 1, Qt::Uninitialized);
    auto wipe = qScopeGuard([&key] { WipeSecret(key); });
    qsizetype got = 0;
    // A read may return fewer bytes than asked for or be interrupted by a signal, so it goes on
    // until the buffer is full or the file ends.
    while (got < key.size()) {
        const ssize_t n = ::read(fd.Get(), key.data() + got, static_cast<size_t>(key.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw PasswordError(Problem(path, errno));
        if (n == 0)
            break;
        got += n;
    }
    if (got != KeySize) {
        throw PasswordError(Problem(
            path, QStringLiteral("damaged key file (%1 bytes, a key has %2)").arg(st.st_size).arg(KeySize)));
    }
    key.truncate(KeySize);
    // The guard holds `key` by reference; left armed, it would run on return and could wipe the
    // bytes being handed out. From here on the caller has to wipe them.
    wipe.dismiss();
    return key;
}

// Makes `dir` and its missing parents; throws naming the level that cannot be made.
void MakeDirectories(const QString& dir)
{
    const QFileInfo info(dir);
    if (info.isDir())
        return;
    const QString parent = info.absolutePath();
    // The root is its own parent, which ends the recursion. For /a/b/c with only /a there, the
    // call for /a/b runs first and makes it, then c is made.
    if (parent != info.absoluteFilePath())
        MakeDirectories(parent);
    // EEXIST is no failure, since another process may have made the directory since the check
    // above. It is also what a plain file of that name gives, so the check below decides.
    if (::mkdir(QFile::encodeName(dir).constData(), 0777) != 0 && errno != EEXIST)
        throw PasswordError(Problem(dir, errno));
    if (!QFileInfo(dir).isDir())
        throw PasswordError(Problem(dir, ENOTDIR));
}

// Creates the key file once: written under a temporary name, flushed, then linked
// to its final name, so a crash never leaves a short key behind and two processes
// that race agree on one key. A key file that is there but damaged or unreadable
// is reported, never replaced: the stored password depends on it.
QByteArray ReadOrCreateKey()
{
    // ReadKey returns nothing only when the file does not exist and throws for one it will not
    // use, so the code below never runs over an existing key.
    if (auto key = ReadKey())
        return *key;
    const QString path = PasswordKeyPath();
    MakeDirectories(QFileInfo(path).absolutePath());
    unsigned char bytes[KeySize];
    const auto wipe = qScopeGuard([&bytes] { OPENSSL_cleanse(bytes, sizeof bytes); });
    if (RAND_bytes(bytes, KeySize) != 1)
        throw PasswordError(QStringLiteral("no random key could be made"));
    const QByteArray finalName = QFile::encodeName(path);
    // The process number keeps racing processes from writing into one temporary file. It lies in
    // the same directory because a hard link cannot cross file systems.
    const QByteArray tempName = finalName + ".tmp" + QByteArray::number(getpid());
    const int fd = ::open(tempName.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        throw PasswordError(Problem(path, errno));
    // Keeps the first error until the descriptor is closed and the temporary name removed; both
    // calls may change errno. A short write sets no errno and is reported as EIO.
    int failure = 0;
    const ssize_t written = ::write(fd, bytes, KeySize);
    if (written != KeySize)
        failure = written < 0 ? errno : EIO;
    else if (::fsync(fd) != 0)
        failure = errno;
    ::close(fd);
    // link refuses a name that exists, where rename would replace it. Replacing the other
    // process's key would make a password already encrypted with it unreadable.
    if (failure == 0 && ::link(tempName.constData(), finalName.constData()) != 0 && errno != EEXIST)
        failure = errno; // EEXIST: another process made the key first; that one counts
    ::unlink(tempName.constData());
    if (failure != 0)
        throw PasswordError(Problem(path, failure));
    // Read back instead of returning `bytes`: when another process won the race, its key is the
    // one in the file. The key also passes the same owner, mode and size checks as at any later
    // reading.
    if (auto key = ReadKey())
        return *key;
    throw PasswordError(Problem(path, ENOENT));
}

QString ProtectWithKeyFile(const QString& secret)
{
    QByteArray key = ReadOrCreateKey();
    QByteArray plain = secret.toUtf8();
    const auto wipe = qScopeGuard([&] {
        WipeSecret(key);
        WipeSecret(plain);
    });
    // GCM does not pad, so the ciphertext is as long as the plain text and the size is known
    // beforehand.
    QByteArray out(NonceSize + plain.size() + TagSize, Qt::Uninitialized);
    auto* nonce = reinterpret_cast<unsigned char*>(out.data());
    auto* cipher = nonce + NonceSize;
    // A new nonce for each value: using one twice with the same key breaks GCM. It also makes the
    // same password give a different value each time it is stored.
    if (RAND_bytes(nonce, NonceSize) != 1)
        throw PasswordError(QStringLiteral("no random nonce could be made"));
    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int len = 0;
    int total = 0;
    // The order matters: key and nonce, then the additional data (null output), then the text, and
    // the tag only after Final has computed it. Each call overwrites `len`, so the text's length
    // goes to `total` before Final. The first failure skips the rest.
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
        throw PasswordError(QStringLiteral("the password could not be encrypted"));
    return Prefix + QString::fromLatin1(out.toBase64());
}

// Reports failures through `error` where ReadKey throws. It calls ReadKey and not ReadOrCreateKey
// because a newly made key could not decrypt what is already stored.
std::optional<QString> UnprotectWithKeyFile(const QString& stored, QString* error)
{
    std::optional<QByteArray> key;
    QByteArray plain;
    // Set up before anything is filled in, so each early return wipes as well. After a failed
    // decryption `plain` may already hold decrypted bytes.
    const auto wipe = qScopeGuard([&] {
        if (key)
            WipeSecret(*key);
        WipeSecret(plain);
    });
    try {
        key = ReadKey();
    } catch (const PasswordError& e) {
        SetError(error, e.Text());
        return std::nullopt;
    }
    if (!key) {
        SetError(error, Problem(PasswordKeyPath(), ENOENT));
        return std::nullopt;
    }
    const auto decoded = QByteArray::fromBase64Encoding(
        stored.mid(Prefix.size()).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    const QString undecryptable = QStringLiteral(
        "the stored password does not decrypt with the key in %1 (it is damaged, or was protected "
        "with another key)")
                                      .arg(QDir::toNativeSeparators(PasswordKeyPath()));
    // Nonce and tag alone take 28 bytes; anything shorter would make cipherSize negative. Exactly
    // 28 is valid and stands for an empty password.
    if (!decoded || decoded.decoded.size() < NonceSize + TagSize) {
        SetError(error, undecryptable);
        return std::nullopt;
    }
    const QByteArray& data = decoded.decoded;
    const auto* nonce = reinterpret_cast<const unsigned char*>(data.constData());
    const auto* cipher = nonce + NonceSize;
    const int cipherSize = static_cast<int>(data.size()) - NonceSize - TagSize;
    // A copy, because the call that sets the tag takes a pointer that is not const.
    QByteArray tag = data.right(TagSize);
    plain.resize(cipherSize);
    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int len = 0;
    // What Update writes to `plain` is unverified until Final has compared the tag, so it is used
    // only when the whole chain succeeds. A wrong key, changed data and other additional data all
    // fail there alike, hence the single message for them.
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
    if (!ok) {
        SetError(error, undecryptable);
        return std::nullopt;
    }
    return QString::fromUtf8(plain);
}
#endif

void SetPlace(PasswordPlace* place, PasswordPlace value)
{
    if (place)
        *place = value;
}

// The keyring entry of the password stored under `key`: one per settings store,
// so that a second store (tests, a demo) never takes another's password.
QString KeyringEntry(const QString& key)
{
    // Writing and reading both take the name from here. A store at /s/a and the key K give "/s/a
    // K\ID". If the store is moved or renamed, the entry written before is no longer found.
    return QDir::toNativeSeparators(RegistryStorePath()) + QLatin1Char(' ') + key + QLatin1Char('\\')
        + ValueName;
}

// Where a password goes that no keyring keeps: the system's own protection.
PasswordPlace ProtectedPlace()
{
#ifdef Q_OS_WIN
    return PasswordPlace::Dpapi;
#else
    return PasswordPlace::File;
#endif
}

} // namespace

void SetPasswordKeyring(PasswordKeyring* chosen)
{
    keyring = chosen;
}

bool KeyringWanted(const QString& storeFile, const QString& keyringSetting)
{
    // The default store, with no file named, wants the keyring whatever the setting says. A store
    // file named explicitly needs exactly "1"; an empty setting or "true" does not count.
    return storeFile.isEmpty() || keyringSetting == QLatin1String("1");
}

PasswordPlace PasswordStorePlace()
{
    // Loaded once, so that the null test and the call see the same pointer even if it is set anew
    // in between.
    PasswordKeyring* k = keyring;
    return k && k->Available() ? PasswordPlace::Keyring : ProtectedPlace();
}

QString PasswordPlaceText()
{
    // Empty when no keyring was set, as the texts below speak of one that answers or does not.
    if (!keyring)
        return {};
    if (PasswordStorePlace() == PasswordPlace::Keyring)
        return QStringLiteral("Heslo se ukládá do klíčenky prostředí (Secret Service).");
#ifdef Q_OS_WIN
    return QStringLiteral("Klíčenka prostředí (Secret Service) neodpovídá; heslo se ukládá chráněné pro "
                          "uživatele Windows (DPAPI).");
#else
    return QStringLiteral("Klíčenka prostředí (Secret Service) neodpovídá; heslo se ukládá šifrované do %1 "
                          "s klíčem v %2.")
        .arg(QDir::toNativeSeparators(RegistryStorePath()), QDir::toNativeSeparators(PasswordKeyPath()));
#endif
}

bool IsKeyringMarker(const QString& stored)
{
    // The whole value is compared, not just its start as with the other forms, because nothing
    // follows the marker.
    return stored == KeyringMarker;
}

QString PasswordKeyPath()
{
#ifdef Q_OS_WIN
    return {};
#else
    const QFileInfo store(RegistryStorePath());
    // Only the last suffix is replaced: settings.user.reg gives settings.user.key in the same
    // directory.
    return store.absolutePath() + QLatin1Char('/') + store.completeBaseName() + QStringLiteral(".key");
#endif
}

bool IsProtectedSecret(const QString& stored)
{
    // Both forms count on either platform, even the one that cannot be unprotected there. The
    // keyring marker does not, as it holds no secret.
    return stored.startsWith(Prefix) || stored.startsWith(DpapiPrefix);
}

// Throws PasswordError on failure, while UnprotectSecret returns nothing and sets `error`.
QString ProtectSecret(const QString& secret)
{
#ifdef Q_OS_WIN
    return ProtectWithDpapi(secret);
#else
    return ProtectWithKeyFile(secret);
#endif
}

std::optional<QString> UnprotectSecret(const QString& stored, QString* error)
{
    // Tested first, or the marker would match no prefix below and be returned as if it were the
    // password.
    if (IsKeyringMarker(stored)) {
        SetError(error, QStringLiteral("the password is kept in the keyring"));
        return std::nullopt;
    }
#ifdef Q_OS_WIN
    if (stored.startsWith(DpapiPrefix))
        return UnprotectWithDpapi(stored, error);
    if (stored.startsWith(Prefix)) {
        SetError(error,
            QStringLiteral("the stored password is in the key file's form, and Windows keeps no key file"));
        return std::nullopt;
    }
#else
    if (stored.startsWith(Prefix))
        return UnprotectWithKeyFile(stored, error);
    if (stored.startsWith(DpapiPrefix)) {
        SetError(error, QStringLiteral("the stored password is protected for a Windows user (DPAPI)"));
        return std::nullopt;
    }
#endif
    // A value with no known prefix is a readable password and is returned as it stands.
    return stored;
}

bool StorePassword(
    const QString& key, const QString& password, QString* error, PasswordPlace* place, QString* detail)
{
    QString value;
    if (PasswordStorePlace() == PasswordPlace::Keyring) {
        // Set before the attempt, so the caller learns the place on failure too.
        SetPlace(place, PasswordPlace::Keyring);
        const PasswordKeyring::Result kept = keyring.load()->Write(KeyringEntry(key), password);
        // A keyring that answers but does not take the password ends the call; there is no falling
        // back to the file or DPAPI, and the settings value stays as it was.
        if (kept.outcome != PasswordKeyring::Outcome::Done) {
            SetError(error, QStringLiteral("Heslo nelze uložit do klíčenky prostředí: %1.").arg(kept.reason));
            SetError(detail, kept.detail);
            return false;
        }
        // Reached only after the keyring has taken the password, so the marker is not saved for a
        // write that failed.
        value = KeyringMarker;
    } else {
        SetPlace(place, ProtectedPlace());
        // PasswordError derives from std::runtime_error, so its handler has to come first, or its
        // QString text would be lost to what().
        try {
            value = ProtectSecret(password);
        } catch (const PasswordError& e) {
            SetError(error, e.Text());
            return false;
        } catch (const std::runtime_error& e) {
            SetError(error, QString::fromLocal8Bit(e.what()));
            return false;
        }
    }
    StoreReport report;
    if (SaveRegKey(key, ValueName, value, &report))
        return true;
    SetError(error, report.error);
    return false;
}

StoredPassword ReadStoredPassword(const QString& key)
{
    StoredPassword found;
    StoreReport report;
    QString stored;
    try {
        // The user's own store only: a password is never taken from machine-wide defaults.
        stored = ReadOwnRegKey(key, ValueName, &report);
    } catch (const RegistryTypeError&) {
        found.place = ProtectedPlace();
        found.error = Problem(
            RegistryStoreWriteLocation(key), QStringLiteral("the value ID is not stored as a string"));
        return found;
    }
    if (stored.isEmpty()) {
        found.error = report.error; // empty when simply nothing is stored
        return found;
    }
    if (!IsKeyringMarker(stored)) {
        // The file form's value (which Windows cannot read) and a readable one of an
        // earlier installation both count as the file form.
        found.place = stored.startsWith(DpapiPrefix) ? PasswordPlace::Dpapi : PasswordPlace::File;
        // On failure the password is empty and found.error says why, so callers must look at the
        // error to tell this from an empty password.
        found.password = UnprotectSecret(stored, &found.error).value_or(QString());
        return found;
    }
    found.place = PasswordPlace::Keyring;
    PasswordKeyring* k = keyring;
    // The store was written with a keyring, but none is set now. The place is still reported as
    // Keyring, since that is where the password lies.
    if (!k) {
        found.error = QStringLiteral("Heslo je uloženo v klíčence prostředí, kterou program s tímto souborem "
                                     "nastavení nepoužívá.");
        return found;
    }
    PasswordKeyring::Result kept = k->Read(KeyringEntry(key));
    // An empty secret counts as none: it falls to the next branch and gets the same message as
    // NotFound.
    if (kept.outcome == PasswordKeyring::Outcome::Done && !kept.secret.isEmpty()) {
        ReplaceSecret(found.password, std::move(kept.secret));
    } else if (kept.outcome == PasswordKeyring::Outcome::Done
        || kept.outcome == PasswordKeyring::Outcome::NotFound) {
        found.error = QStringLiteral("Klíčenka prostředí heslo neobsahuje.");
    } else {
        found.error = QStringLiteral("Heslo nelze přečíst z klíčenky prostředí: %1.").arg(kept.reason);
        found.detail = kept.detail;
    }
    // Runs after each branch, so that whatever is left in `kept` is wiped before it goes out of
    // scope.
    WipeSecret(kept.secret);
    return found;
}

QString LoadPassword(const QString& key, QString* error)
{
    StoredPassword found = ReadStoredPassword(key);
    // Written on success too, which clears a text the caller's string held before.
    SetError(error, found.error);
    // Moves the password out and leaves an empty string behind; returning the member directly
    // would copy it.
    return std::exchange(found.password, QString());
}

} // namespace ketra::util
