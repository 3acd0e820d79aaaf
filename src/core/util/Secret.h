#pragma once

#include <QByteArray>
#include <QString>

#include <string>

namespace ketra::util {

// Overwrites the characters of `secret` where they lie in memory, then empties
// it. When another QString still shares them (implicit sharing) they are left to
// that copy, and only this one is emptied: the holder of the last copy wipes.
void WipeSecret(QString& secret);
void WipeSecret(QByteArray& secret);
void WipeSecret(std::string& secret);

// Overwrites the characters `text` refers to, also while other QStrings share
// them: for text handed out by an object that keeps its own copy and offers no
// other way to overwrite it (a password edit). Every sharer then reads zeros.
// Characters the string does not own (a literal) are left as they are.
void OverwriteShared(const QString& text);

// `held` := `with`; the characters `held` had are overwritten first. Take `with`
// by moving it in, so that no other copy of the new secret is left behind.
void ReplaceSecret(QString& held, QString with);

// No core dump for this process, also when it crashes, and no other process of
// the same user may read its memory: a dump would hold the mailbox password.
// Returns false when the system refused.
bool DisableCoreDumps();

} // namespace ketra::util
