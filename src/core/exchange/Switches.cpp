/*
 * Maps command-line words to settings through one table, so that parsing and the yes/no check
 * accept exactly the same words.
 */
#include "exchange/Switches.h"

namespace ketra::exchange {

namespace {

struct SwitchWord {
    const char* word; // in lower case
    void (*apply)(Switches&);
};

constexpr SwitchWord Words[] = {
    { "debug", [](Switches& s) { s.DebugMode = true; } },
    { "nodelete", [](Switches& s) { s.DeleteOnServer = false; } },
    { "noupdate", [](Switches& s) { s.NoUpdate = true; } },
    { "tray", [](Switches& s) { s.Tray = true; } },
};

const SwitchWord* Find(const QString& argument)
{
    // Only the argument is lowered, so a word in the table with a capital letter would never
    // match.
    const QString word = argument.toLower();
    for (const SwitchWord& w : Words) {
        if (word == QLatin1String(w.word))
            return &w;
    }
    return nullptr;
}

} // namespace

Switches ParseSwitches(const QStringList& arguments)
{
    Switches s;
    for (const QString& argument : arguments) {
        // A repeated switch sets the same value again, so duplicates change nothing.
        if (const SwitchWord* w = Find(argument))
            w->apply(s);
    }
    return s;
}

bool IsSwitch(const QString& argument)
{
    return Find(argument) != nullptr;
}

} // namespace ketra::exchange
