/* GLib and GMime ask for libintl, which Debian has not built for MinGW. The
   program shows none of their messages, so this one translates nothing: every
   message comes back as it was given. */
#ifndef KETRA_MINGW_LIBINTL_H
#define KETRA_MINGW_LIBINTL_H
#include <locale.h>
#ifndef LC_MESSAGES
#define LC_MESSAGES 1729 /* the value GNU libintl takes where the C library has none */
#endif
#ifdef __cplusplus
extern "C" {
#endif
/* format_arg keeps GLib's -Werror=format-nonliteral quiet about translated formats. */
#define KETRA_INTL_ARG(n) __attribute__((__format_arg__(n)))
char* gettext(const char* msgid) KETRA_INTL_ARG(1);
char* dgettext(const char* domain, const char* msgid) KETRA_INTL_ARG(2);
char* dcgettext(const char* domain, const char* msgid, int category) KETRA_INTL_ARG(2);
char* ngettext(const char* msgid, const char* plural, unsigned long n) KETRA_INTL_ARG(1) KETRA_INTL_ARG(2);
char* dngettext(const char* domain, const char* msgid, const char* plural, unsigned long n) KETRA_INTL_ARG(2)
    KETRA_INTL_ARG(3);
char* dcngettext(const char* domain, const char* msgid, const char* plural, unsigned long n, int category)
    KETRA_INTL_ARG(2) KETRA_INTL_ARG(3);
char* textdomain(const char* domain);
char* bindtextdomain(const char* domain, const char* dir);
char* bind_textdomain_codeset(const char* domain, const char* codeset);
#ifdef __cplusplus
}
#endif
#endif
