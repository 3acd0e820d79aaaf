/* A stand-in for setup.exe in the update's tests on Windows: it writes its
   arguments, one to a line, to "installer-ran" beside itself (under a temporary
   name first, so that a test never reads half of it), as the tests' shell-script
   installer does elsewhere. */
#include <windows.h>
/* after windows.h, which it builds on */
#include <shellapi.h>

#include <stdio.h>
#include <wchar.h>

int main(void)
{
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    wchar_t dir[MAX_PATH];
    const DWORD n = GetModuleFileNameW(NULL, dir, MAX_PATH);
    if (!argv || n == 0 || n >= MAX_PATH)
        return 1;
    wchar_t* slash = wcsrchr(dir, L'\\');
    if (slash)
        *slash = 0;
    wchar_t part[MAX_PATH + 32];
    wchar_t done[MAX_PATH + 32];
    swprintf(part, MAX_PATH + 32, L"%ls\\installer-ran.tmp", dir);
    swprintf(done, MAX_PATH + 32, L"%ls\\installer-ran", dir);
    FILE* out = _wfopen(part, L"wb");
    if (!out)
        return 1;
    for (int i = 1; i < argc; ++i) {
        char utf8[4096];
        const int len = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, utf8, sizeof utf8, NULL, NULL);
        if (len > 0)
            fprintf(out, "%s\n", utf8);
    }
    fclose(out);
    return MoveFileExW(part, done, MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
}
