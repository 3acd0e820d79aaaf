#include "exchange/Switches.h"

namespace ketra::exchange {

Switches ParseSwitches(const QStringList& arguments)
{
    Switches s;
    for (const QString& argument : arguments) {
        const QString word = argument.toLower();
        if (word == QLatin1String("debug"))
            s.DebugMode = true;
        else if (word == QLatin1String("nodelete"))
            s.DeleteOnServer = false;
        else if (word == QLatin1String("noupdate"))
            s.NoUpdate = true;
    }
    return s;
}

} // namespace ketra::exchange
