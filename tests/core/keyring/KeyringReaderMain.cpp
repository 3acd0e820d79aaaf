// A second process that reads the stored password as the programs do, through
// the desktop's keyring where the stored value says it is kept there, and prints
// three lines: where it is (keyring, file, none), the password, the error.
#include "util/PasswordKeyring.h"
#include "util/PasswordProtection.h"
#include "util/RegistryStore.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    const QCoreApplication app(argc, argv);
    ketra::util::SetRegistryStoreFile(qEnvironmentVariable("KETRA_REGISTRY"));
    const auto keyring = ketra::util::MakeSecretServiceKeyring();
    ketra::util::SetPasswordKeyring(keyring.get());
    const ketra::util::StoredPassword stored
        = ketra::util::ReadStoredPassword(QStringLiteral("\\Software\\Belvan\\Ketra"));
    const char* place = stored.place == ketra::util::PasswordPlace::Keyring ? "keyring"
        : stored.place == ketra::util::PasswordPlace::File                  ? "file"
                                                                            : "none";
    std::printf(
        "%s\n%s\n%s\n", place, stored.password.toUtf8().constData(), stored.error.toUtf8().constData());
    ketra::util::SetPasswordKeyring(nullptr);
    return 0;
}
