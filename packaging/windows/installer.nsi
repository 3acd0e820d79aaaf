; The Windows installer setup.exe (NSIS 3, Debian's makensis):
;
;   makensis -V2 -DDIST=<deployed folder> -DVERSION=1.8 -DSEQUENCE=<n> -DOUT=<setup.exe> \
;            [-DUPDATE_VERSION=01.008] [-DICON=<.ico>] packaging/windows/installer.nsi
;
; DIST is the folder scripts/windows/deploy.sh made (the programs, their DLLs and
; Qt plugins). VERSION is what Windows shows; UPDATE_VERSION (VERSION when not
; given) the release as the program's Version setting and the update server's
; version.txt name it, and SEQUENCE its update sequence, the one its signed
; manifest carries. It installs DIST into Program Files with a Start menu entry for
; every user and an uninstaller that "Aplikace a funkce" lists. `setup.exe /SILENT`
; (what the program's update passes) and NSIS's own `/S` install without pages.

; A 64-bit installer: the program is 64-bit, and wine64 alone, which tests it,
; cannot run NSIS's default 32-bit stub.
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!ifndef DIST | VERSION | SEQUENCE | OUT
  !error "makensis -DDIST=<folder> -DVERSION=<version> -DSEQUENCE=<n> -DOUT=<setup.exe> [-DUPDATE_VERSION=<version>] [-DICON=<.ico>] installer.nsi"
!endif
!ifndef UPDATE_VERSION
  !define UPDATE_VERSION "${VERSION}"
!endif
; The program's settings store reads UpdateSequence as a decimal number, and
; takes as a version text only 1 to 32 of 0-9 A-Z a-z . _ - (not . or ..).
!system 'case "${SEQUENCE}" in "" | *[!0-9]*) echo "SEQUENCE must be a decimal number: ${SEQUENCE}"; exit 1 ;; esac' = 0
!system 'echo "${UPDATE_VERSION}" | grep -Eqx "[0-9A-Za-z._-]{1,32}" && ! echo "${UPDATE_VERSION}" | grep -Eqx "[.]{1,2}" || { echo "not a version text: ${UPDATE_VERSION}"; exit 1; }' = 0
!system 'test -f "${DIST}/ketramail.exe" && test -f "${DIST}/ketra-cli.exe" || { echo "${DIST} lacks the programs: run scripts/windows/deploy.sh"; exit 1; }' = 0

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"

!define PRODUCT "Ketra Mail"
!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\KetraMail"
; The program's settings key: each user's values live under HKCU, and the
; program falls back to these machine-wide ones value by value.
!define SETTINGS_KEY "Software\Belvan\Ketra"

Name "${PRODUCT}"
OutFile "${OUT}"
; makensis warns that Windows loads compatibility shims into a program named
; setup*.exe. The name stays: it is the one the program's update downloads,
; verifies against the signed manifest and starts.
!pragma warning disable 9000
InstallDir "$PROGRAMFILES64\Belvan\${PRODUCT}"
; An upgrade goes where the installed version is.
InstallDirRegKey HKLM "${UNINST_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"
ShowInstDetails show
; A file that cannot be written is retried or the installation stops; an
; upgrade never silently keeps an old DLL beside new ones.
AllowSkipFiles off

; Version information of setup.exe. Windows wants four numbers; VERSION gives
; the first two or three.
!searchparse /noerrors "${VERSION}" "" VI_MAJOR "." VI_MINOR "." VI_PATCH
!ifndef VI_MINOR
  !define VI_MINOR 0
!endif
!ifndef VI_PATCH
  !define VI_PATCH 0
!endif
VIProductVersion "${VI_MAJOR}.${VI_MINOR}.${VI_PATCH}.0"
VIFileVersion "${VI_MAJOR}.${VI_MINOR}.${VI_PATCH}.0"

; ---- Pages, in Czech as the program is ----
!ifdef ICON
  !define MUI_ICON "${ICON}"
  !define MUI_UNICON "${ICON}"
!endif
!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_WELCOME
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE DirectoryLeave
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
; No "run the program" box on the last page: it would run as the administrator
; who installed, with that account's settings, not the user's.
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Czech"

VIAddVersionKey /LANG=${LANG_CZECH} "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=${LANG_CZECH} "CompanyName" "Belvan"
VIAddVersionKey /LANG=${LANG_CZECH} "FileDescription" "Instalace programu ${PRODUCT}"
VIAddVersionKey /LANG=${LANG_CZECH} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_CZECH} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_CZECH} "LegalCopyright" "© Belvan"

; ---- The running program ----
; The program's update starts this installer and then ends; until it has ended,
; its files are open and cannot be replaced (nor removed). So the installer
; waits for the programs' files to be free, 10 seconds at most, before it
; touches anything, and then asks (silently: stops, changing nothing).

; Sets $R2 to NAME when a running program holds $INSTDIR\NAME (a program's image
; cannot be opened for writing while it runs), unless $R2 names one already.
!macro FindHeldFile NAME
  ${If} $R2 == ""
  ${AndIf} ${FileExists} "$INSTDIR\${NAME}"
    ClearErrors
    FileOpen $R0 "$INSTDIR\${NAME}" a
    ${If} ${Errors}
      StrCpy $R2 "${NAME}"
    ${Else}
      FileClose $R0
    ${EndIf}
  ${EndIf}
!macroend

!macro WaitForProgramsFunction PREFIX
  Function ${PREFIX}WaitForPrograms
    Push $R0
    Push $R2
    Push $R3
    StrCpy $R3 0
    ${Do}
      StrCpy $R2 ""
      !insertmacro FindHeldFile "ketramail.exe"
      !insertmacro FindHeldFile "ketra-cli.exe"
      ${If} $R2 == ""
        ${Break}
      ${EndIf}
      ${If} $R3 == 0
        DetailPrint "Čeká se na ukončení programu ${PRODUCT} ($R2)..."
      ${EndIf}
      ${If} $R3 >= 20
        MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
          "Program ${PRODUCT} stále běží ($R2).$\r$\nUkončete jej a zvolte Opakovat." \
          /SD IDCANCEL IDRETRY again
        DetailPrint "Program ${PRODUCT} stále běží ($R2); nic nebylo změněno."
        SetErrorLevel 3
        Abort
        again:
        StrCpy $R3 0
      ${EndIf}
      Sleep 500
      IntOp $R3 $R3 + 1
    ${Loop}
    Pop $R3
    Pop $R2
    Pop $R0
  FunctionEnd
!macroend
!insertmacro WaitForProgramsFunction ""
!insertmacro WaitForProgramsFunction "un."

; ---- Where it goes ----
; The uninstaller removes the installation folder with everything in it, so the
; folder must be the program's own: one that does not exist yet, is empty, or
; holds an installed version. Sets $R1 to 1 when $INSTDIR is such a folder.
Function CheckInstallDir
  Push $R0
  Push $R2
  StrCpy $R1 1
  IfFileExists "$INSTDIR\ketramail.exe" done
  ClearErrors
  FindFirst $R0 $R2 "$INSTDIR\*"
  entry:
    StrCmp $R2 "" close
    StrCmp $R2 "." next
    StrCmp $R2 ".." next
    StrCpy $R1 0
    Goto close
  next:
    FindNext $R0 $R2
    Goto entry
  close:
    FindClose $R0
  done:
  Pop $R2
  Pop $R0
FunctionEnd

Function DirectoryLeave
  Push $R1
  Call CheckInstallDir
  ${If} $R1 != 1
    MessageBox MB_ICONEXCLAMATION "Složka $INSTDIR není prázdná a není v ní nainstalován ${PRODUCT}.$\r$\nZvolte novou nebo prázdnou složku."
    Pop $R1
    Abort
  ${EndIf}
  Pop $R1
FunctionEnd

; Where Windows does not elevate (UAC off), a standard user's installer could
; change neither Program Files nor HKLM.
!macro RequireAdmin WHAT
  UserInfo::GetAccountType
  Pop $R0
  ${If} $R0 != "Admin"
    MessageBox MB_ICONSTOP "${WHAT} programu ${PRODUCT} vyžaduje oprávnění správce." /SD IDOK
    SetErrorLevel 5
    Quit
  ${EndIf}
!macroend

Function .onInit
  !insertmacro RequireAdmin "Instalace"
  ; The programs and their settings fall back to the 64-bit registry view.
  SetRegView 64
  ; The Start menu entry is for every user.
  SetShellVarContext all
  ; /SILENT, which the program's update passes, does what NSIS's /S does.
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/SILENT" $R1
  ${IfNot} ${Errors}
    SetSilent silent
  ${EndIf}
FunctionEnd

Section "${PRODUCT}" SecMain
  SectionIn RO
  ; A silent installation into a folder given with /D= has seen no page.
  Call CheckInstallDir
  ${If} $R1 != 1
    DetailPrint "Složka $INSTDIR není prázdná a není v ní nainstalován ${PRODUCT}; nic nebylo změněno."
    SetErrorLevel 4
    Abort
  ${EndIf}
  Call WaitForPrograms

  SetOutPath "$INSTDIR"
  SetOverwrite on
  File /r "${DIST}/*"
!ifdef ICON
  File "/oname=ketramail.ico" "${ICON}"
  !define DISPLAY_ICON "$INSTDIR\ketramail.ico"
!else
  !define DISPLAY_ICON "$INSTDIR\ketramail.exe,0"
!endif
  WriteUninstaller "$INSTDIR\uninstall.exe"

  SetOutPath "$INSTDIR"
  CreateDirectory "$SMPROGRAMS\${PRODUCT}"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk" "$INSTDIR\ketramail.exe" "" \
    "${DISPLAY_ICON}" 0 SW_SHOWNORMAL "" "Odesílání a příjem laboratorních dat"

  WriteRegStr HKLM "${UNINST_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINST_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINST_KEY}" "Publisher" "Belvan"
  WriteRegStr HKLM "${UNINST_KEY}" "DisplayIcon" "${DISPLAY_ICON}"
  WriteRegStr HKLM "${UNINST_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINST_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINST_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINST_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINST_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINST_KEY}" "EstimatedSize" $0

  ; The installed release, machine-wide, for every user's program: it reads
  ; these where the user's own settings have no value (strings, as the
  ; settings store reads them). The program offers an update whenever the
  ; server's version text differs from Version, so Version is written in the
  ; server's form.
  WriteRegStr HKLM "${SETTINGS_KEY}" "Version" "${UPDATE_VERSION}"
  WriteRegStr HKLM "${SETTINGS_KEY}" "UpdateSequence" "${SEQUENCE}"
SectionEnd

Function un.onInit
  !insertmacro RequireAdmin "Odinstalace"
  SetRegView 64
  SetShellVarContext all
FunctionEnd

; The uninstaller removes the program's files, its Start menu entry and its
; Uninstall key, nothing else. The users' settings (HKCU\Software\Belvan\Ketra)
; and files (%LOCALAPPDATA%\Belvan\Ketra) are theirs and stay, so does what an
; administrator set machine-wide under HKLM\Software\Belvan\Ketra: a later
; installation finds them as they were.
Section "Uninstall"
  Call un.WaitForPrograms
  Delete "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk"
  RMDir "$SMPROGRAMS\${PRODUCT}"
  RMDir /r "$INSTDIR"
  ; The maker's folder, when nothing else of it is left.
  ${GetParent} "$INSTDIR" $R0
  ${GetFileName} "$R0" $R1
  ${If} $R1 == "Belvan"
    RMDir "$R0"
  ${EndIf}
  DeleteRegKey HKLM "${UNINST_KEY}"
SectionEnd
