; The Windows installer of KAVRO: kavro.exe (the window) and kavro-cli.exe,
; a Start-menu shortcut, "Open with KAVRO" as the double-click action of
; .hex and .bin files, and an uninstaller that takes all of it away again
; and leaves the user's settings (HKEY_CURRENT_USER\KAVRO) alone.
;
;   makensis -DVERSION=x.y.z -DKAVRO_EXE=... -DKAVRO_CLI_EXE=... -DKAVRO_ICON=...
;            -DOUTFILE=kavro-setup-x.y.z.exe installer/kavro.nsi
;
; Silent: kavro-setup-x.y.z.exe /S [/D=folder], Uninstall.exe /S.

; A 64-bit installer for the 64-bit programs (it also runs under a wine
; that has no 32-bit side).
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!include "MUI2.nsh"

!define PRODUCT "KAVRO"
!define PROGID "KAVRO.ProgramFile"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\KAVRO"
; Where the installer keeps what it found before it took a file type over.
!define SETUP_KEY "Software\KAVRO Setup"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1029 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1029 "FileDescription" "Instalace programu ${PRODUCT}"
VIAddVersionKey /LANG=1029 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1029 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1029 "LegalCopyright" "© KAVRO developers"

!define MUI_ICON "${KAVRO_ICON}"
!define MUI_UNICON "${KAVRO_ICON}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Czech"

; Makes ${PROGID} the double-click action of extension ext, keeping the
; type's earlier default for the uninstaller.
!macro TakeFileType ext
    ReadRegStr $0 HKCR "${ext}" ""
    StrCmp $0 "${PROGID}" +2
    WriteRegStr HKLM "${SETUP_KEY}" "Previous${ext}" $0
    WriteRegStr HKCR "${ext}" "" "${PROGID}"
    WriteRegStr HKCR "${ext}\OpenWithProgids" "${PROGID}" ""
!macroend

; Gives extension ext back: its earlier default when it had one.
!macro GiveFileTypeBack ext
    DeleteRegValue HKCR "${ext}\OpenWithProgids" "${PROGID}"
    DeleteRegKey /ifempty HKCR "${ext}\OpenWithProgids"
    ReadRegStr $0 HKCR "${ext}" ""
    StrCmp $0 "${PROGID}" 0 +6
    ReadRegStr $1 HKLM "${SETUP_KEY}" "Previous${ext}"
    StrCmp $1 "" 0 +3
    DeleteRegValue HKCR "${ext}" ""
    Goto +2
    WriteRegStr HKCR "${ext}" "" $1
    DeleteRegKey /ifempty HKCR "${ext}"
!macroend

Function .onInit
    SetRegView 64
    SetShellVarContext all
FunctionEnd

Function un.onInit
    SetRegView 64
    SetShellVarContext all
FunctionEnd

Section "KAVRO"
    SetOutPath "$INSTDIR"
    File "/oname=kavro.exe" "${KAVRO_EXE}"
    File "/oname=kavro-cli.exe" "${KAVRO_CLI_EXE}"
    WriteUninstaller "$INSTDIR\Uninstall.exe"

    CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\kavro.exe" "" "$INSTDIR\kavro.exe" 0

    ; A double-click on a program file programs it unattended: the whole
    ; command-line tail, one pair of quotes removed, is the path.
    WriteRegStr HKCR "${PROGID}" "" "Programovací soubor KAVRO"
    WriteRegStr HKCR "${PROGID}\DefaultIcon" "" '"$INSTDIR\kavro.exe",0'
    WriteRegStr HKCR "${PROGID}\shell" "" "open"
    WriteRegStr HKCR "${PROGID}\shell\open" "" "Open with KAVRO"
    WriteRegStr HKCR "${PROGID}\shell\open\command" "" '"$INSTDIR\kavro.exe" "%1"'
    !insertmacro TakeFileType ".hex"
    !insertmacro TakeFileType ".bin"

    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PRODUCT}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\kavro.exe",0'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; Everything the section above made, and nothing of the user's: the
; settings in HKEY_CURRENT_USER\KAVRO stay for a later installation.
Section "Uninstall"
    Delete "$INSTDIR\kavro.exe"
    Delete "$INSTDIR\kavro-cli.exe"
    Delete "$INSTDIR\Uninstall.exe"
    RMDir "$INSTDIR"
    Delete "$SMPROGRAMS\${PRODUCT}.lnk"

    !insertmacro GiveFileTypeBack ".hex"
    !insertmacro GiveFileTypeBack ".bin"
    DeleteRegKey HKCR "${PROGID}"
    DeleteRegKey HKLM "${SETUP_KEY}"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
