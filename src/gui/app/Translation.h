#pragma once

class QCoreApplication;

namespace ketra::gui {

// Qt's own texts in Czech (file dialogs, their questions, the text fields'
// context menus, standard buttons): Qt's Czech translation, whatever the
// desktop's language, as the program's own texts are Czech. Looked for in Qt's
// translations folder (Debian's qt6-translations-l10n) and in "translations"
// beside the program. False when none was found: Qt's texts then stay English.
bool LoadQtTranslation(QCoreApplication& app);

} // namespace ketra::gui
