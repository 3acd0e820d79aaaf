/* A DLL that a program imports but the prefix no longer holds: deploy.sh must
   refuse to make a folder in which that program cannot start. */
__declspec(dllexport) int standin_missing(void)
{
    return 0;
}
