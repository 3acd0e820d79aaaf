#pragma once

#include <QString>

// The user's own folders, where a program installed for the whole machine keeps
// what belongs to one user. Off Windows they follow the XDG base directory rules,
// as Qt's own folder lookups do, and so read XDG_DATA_HOME and XDG_RUNTIME_DIR;
// on Windows they are the user's local application data.
namespace ketra::util {

// The program's own files folder ("memo.txt", the protocol log, the record of
// stored messages, the downloaded installer): "<XDG_DATA_HOME>/Belvan/Ketra",
// where XDG_DATA_HOME defaults to "~/.local/share". No trailing separator.
// Created when missing, with its missing parents, each new level readable only
// by its owner. When it cannot be made the path is still given: writing there
// then fails, and whoever writes reports it.
QString UserDataDirectory();

// The user's runtime folder, for locks and sockets that only this user may
// reach: XDG_RUNTIME_DIR when it names an absolute directory that the user owns
// and nobody else may enter; otherwise UserDataDirectory(). Never a shared
// temporary directory, where another user could plant a file first. No trailing
// separator.
QString UserRuntimeDirectory();

// Makes `dir` with its missing parents, each new level readable only by its owner
// (an existing level is left as it is). Returns false when it is not a directory
// afterwards; `error` (when given) then says which level failed and why.
bool MakeUserDirectory(const QString& dir, QString* error = nullptr);

} // namespace ketra::util
