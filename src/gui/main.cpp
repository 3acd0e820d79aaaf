// ketramail: the desktop program. Everything but the start is in ketra_gui.
#include "BuildConfig.h"
#include "app/Program.h"

int main(int argc, char** argv)
{
    using namespace ketra;
    return gui::RunProgram(argc, argv,
        { build::DataAddress, build::DefaultMailHost, build::UpdateBaseUrl, build::UpdatePublicKey,
            build::UpdateInstaller, build::UpdateInstallerArgument });
}
