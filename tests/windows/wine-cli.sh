#!/bin/sh
# ketra-cli.exe under Wine in the place of the Linux ketra-cli, for the test
# programs that run the command-line tool (KETRA_CLI): the same arguments, standard
# input, output and exit status. KETRA_WINDOWS_CLI names the .exe; the Wine
# settings (WINEPREFIX, WINEPATH, ...) come from the caller's environment.
# Wine reads the arguments in the locale's encoding: UTF-8, as QProcess writes them.
LC_ALL=C.UTF-8 exec wine "$KETRA_WINDOWS_CLI" "$@"
