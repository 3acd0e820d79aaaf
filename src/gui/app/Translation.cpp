/*
 * Tries two folders in turn and installs the first Czech qtbase translation that loads.
 */
#include "app/Translation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace ketra::gui {

bool LoadQtTranslation(QCoreApplication& app)
{
    // Owned by the application, since installTranslator takes no ownership and the translator must
    // outlive this call.
    auto* translator = new QTranslator(&app);
    const QString places[] = { QLibraryInfo::path(QLibraryInfo::TranslationsPath),
        QCoreApplication::applicationDirPath() + QStringLiteral("/translations") };
    for (const QString& place : places) {
        // The lookup falls back from qtbase_cs_CZ to qtbase_cs.
        if (translator->load(QLocale(QLocale::Czech, QLocale::CzechRepublic), QStringLiteral("qtbase"),
                QStringLiteral("_"), place)) {
            QCoreApplication::installTranslator(translator);
            return true;
        }
    }
    delete translator;
    return false;
}

} // namespace ketra::gui
