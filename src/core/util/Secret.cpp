#include "util/Secret.h"

#include <openssl/crypto.h>

#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif
#ifndef Q_OS_WIN
#include <sys/resource.h>
#endif

namespace ketra::util {

void OverwriteShared(const QString& text)
{
    // Characters the string does not own (a literal, raw data) may lie in read-only
    // memory and are no copy of a secret: left alone.
    if (!text.isEmpty() && text.data_ptr().isMutable())
        OPENSSL_cleanse(
            const_cast<QChar*>(text.constData()), static_cast<size_t>(text.size()) * sizeof(QChar));
}

void WipeSecret(QString& secret)
{
    // data() would copy shared characters first and wipe only the copy.
    if (secret.isDetached())
        OverwriteShared(secret);
    secret.resize(0); // the overwritten buffer goes with the string
}

void WipeSecret(QByteArray& secret)
{
    if (secret.isDetached() && !secret.isEmpty())
        OPENSSL_cleanse(secret.data(), static_cast<size_t>(secret.size()));
    secret.resize(0);
}

void WipeSecret(std::string& secret)
{
    OPENSSL_cleanse(secret.data(), secret.size());
    secret.clear();
}

void ReplaceSecret(QString& held, QString with)
{
    WipeSecret(held);
    held = std::move(with);
}

bool DisableCoreDumps()
{
#ifdef Q_OS_WIN
    return true; // Windows writes no core file of its own accord
#else
    const rlimit none { 0, 0 };
    bool done = ::setrlimit(RLIMIT_CORE, &none) == 0;
#ifdef Q_OS_LINUX
    // Also keeps a crash handler (systemd-coredump, apport) from taking the memory.
    done = ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0 && done;
#endif
    return done;
#endif
}

} // namespace ketra::util
