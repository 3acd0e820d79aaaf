#include "util/Secret.h"

#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif
#ifndef Q_OS_WIN
#include <sys/resource.h>
#endif

namespace ketra::util {

void WipeSecret(QString& secret)
{
    // data() would copy shared characters first and wipe only the copy.
    if (secret.isDetached() && !secret.isEmpty()) {
        // Through a volatile pointer, so that the stores are not dropped as dead.
        volatile char16_t* chars = reinterpret_cast<char16_t*>(secret.data());
        for (qsizetype i = 0; i < secret.size(); ++i)
            chars[i] = 0;
    }
    secret.resize(0); // the overwritten buffer goes with the string
}

void WipeSecret(QByteArray& secret)
{
    if (secret.isDetached() && !secret.isEmpty()) {
        volatile char* bytes = secret.data();
        for (qsizetype i = 0; i < secret.size(); ++i)
            bytes[i] = '\0';
    }
    secret.resize(0);
}

void WipeSecret(std::string& secret)
{
    volatile char* chars = secret.data();
    for (std::size_t i = 0; i < secret.size(); ++i)
        chars[i] = '\0';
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
