/* The DLL only the stand-in plugins need. */
__declspec(dllexport) const char* standin_gui(void)
{
    return "gui";
}
