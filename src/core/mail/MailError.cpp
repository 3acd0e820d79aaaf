/*
 * Turns an errno value into a MailError with a technical message and a Czech cause, keeping the
 * number so that At can word the cause again for another path.
 */
#include "mail/MailError.h"

#include <cerrno>
#include <cstring>

namespace ketra::mail {

MailError MailError::OfSystem(const std::string& what, int err, const std::string& path)
{
    MailError e(what + ": " + std::strerror(err), DiskCause(err, path), !EndsTheReceive(err));
    e.systemError_ = err;
    return e;
}

MailError MailError::At(const std::string& path) const
{
    MailError e(*this);
    // Without a system error the copy keeps its cause; the message text stays as it was either
    // way.
    if (systemError_ != 0)
        e.cause_ = DiskCause(systemError_, path);
    return e;
}

std::string DiskCause(int err, const std::string& where)
{
    // With "/in" the cause ends in ": /in"; an empty path leaves no stray colon.
    const std::string path = where.empty() ? where : ": " + where;
    switch (err) {
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
        return "Na disku není místo" + path;
    case EROFS:
        return "Adresář je jen pro čtení" + path;
    case ENOENT:
    case ENOTDIR:
        return "Adresář neexistuje" + path;
    case EACCES:
    case EPERM:
        return "Přístup odepřen" + path;
    case EMFILE:
    case ENFILE:
        return "Program má otevřeno příliš mnoho souborů" + path;
    default:
        return "Zápis na disk selhal (" + std::string(std::strerror(err)) + ")" + path;
    }
}

bool EndsTheReceive(int err)
{
    switch (err) {
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
    case EROFS:
    case ENOENT:
    case ENOTDIR:
    case EACCES:
    case EPERM:
    case EIO:
    case EMFILE:
    case ENFILE:
    case ENOMEM:
        return true;
    // ENAMETOOLONG lands here, so RenameNoReplace reports Refused and CommitPortion tries a
    // generated name for a named file.
    default:
        return false;
    }
}

} // namespace ketra::mail
