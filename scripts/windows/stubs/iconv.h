/* The iconv interface of GLib's win_iconv.c, which converts through Windows'
   own code pages. libxml2 and GMime link it as iconv.dll. */
#ifndef KETRA_MINGW_ICONV_H
#define KETRA_MINGW_ICONV_H
#include <stddef.h>
#ifdef __cplusplus
extern "C" {
#endif
typedef void* iconv_t;
iconv_t iconv_open(const char* tocode, const char* fromcode);
int iconv_close(iconv_t cd);
size_t iconv(iconv_t cd, char** inbuf, size_t* inbytesleft, char** outbuf, size_t* outbytesleft);
#ifdef __cplusplus
}
#endif
#endif
