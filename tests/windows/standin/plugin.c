/* A stand-in for a Qt plugin: it needs a DLL that no program imports, as the
   real style plugin needs Qt Widgets, which ketra-cli does not load. */
__declspec(dllimport) const char* standin_gui(void);

__declspec(dllexport) const char* standin_plugin(void)
{
    return standin_gui();
}
