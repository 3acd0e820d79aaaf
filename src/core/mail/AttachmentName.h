#pragma once

#include <QString>

namespace ketra::mail {

// The file name under which a received attachment is stored, from the name the
// message declares (already decoded): everything up to the last "/" or "\" is
// dropped, every character but ASCII letters, digits and ^&'@{}[],$=!-#()%.+~_
// becomes "_", leading dots become "_" (no hidden files, no "." or ".."), a name
// longer than 240 characters is cut before its extension (so that it, a counter
// "_N" and the file system's 255-byte limit fit together), and a name that would
// address a device on some system (CON, NUL, AUX, PRN, COM1-9, LPT1-9 with or
// without extension) gets a leading "_". An empty result means: not stored.
QString CleanAttachmentName(const QString& declared);

} // namespace ketra::mail
