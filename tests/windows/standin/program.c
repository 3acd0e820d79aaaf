/* A stand-in for the Windows programs while they cannot be built: it answers
   --help as ketra-cli does (its first line), and "login" reads standard input
   to its end as ketra-cli does, so a test can keep it running. It needs a DLL
   of the stand-in prefix, which needs the compiler's thread DLL, so that what
   it loads is found only when deploy.sh followed the import tables. */
#include <stdio.h>
#include <string.h>

__declspec(dllimport) const char* standin_version(void);

int main(int argc, char** argv)
{
    char buffer[4096];
    if (argc > 1 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "help") == 0)) {
        printf("Usage: ketra-cli COMMAND [ARGUMENTS]\n\nA stand-in, version %s.\n", standin_version());
        return 0;
    }
    if (argc > 1 && strcmp(argv[1], "login") == 0) {
        while (fgets(buffer, sizeof buffer, stdin) != NULL) {
        }
        return 1;
    }
    fprintf(stderr, "ketra-cli: no command given (see ketra-cli --help)\n");
    return 2;
}
