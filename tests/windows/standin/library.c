/* The stand-in prefix's library: it asks the thread library for something, so
   that it imports libwinpthread-1.dll as the real libraries do. */
#include <pthread.h>
#include <stdio.h>

__declspec(dllexport) const char* standin_version(void)
{
    static char text[64];
    snprintf(text, sizeof text, "1.8 (thread %d)", pthread_self() != 0);
    return text;
}
