; The Windows installer of KAVRO: kavro.exe (the window) and kavro-cli.exe,
; Start-menu shortcuts (KAVRO and "Nastavení KAVRO"), and on the components
; page two verbs in the context menu of .hex and .bin files (on by default)
; and kavro-cli's folder in the user's PATH (off by default). The
; uninstaller takes away exactly what the installer added and leaves the
; user's settings (HKEY_CURRENT_USER\KAVRO) alone.
;
;   makensis -DVERSION=x.y.z -DKAVRO_EXE=... -DKAVRO_CLI_EXE=... -DKAVRO_ICON=...
;            -DOUTFILE=kavro-setup-x.y.z.exe installer/kavro.nsi
;
; Silent: kavro-setup-x.y.z.exe /S [/NOCONTEXTMENU | /CONTEXTMENU]
; [/ADDTOPATH | /NOADDTOPATH] [/D=folder], Uninstall.exe /S. An update keeps
; the components the earlier installation chose (silent or not) unless the
; command line says otherwise. While KAVRO runs, both end with exit code 2
; and change nothing.

; A 64-bit installer for the 64-bit programs (it also runs under a wine
; that has no 32-bit side).
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "Sections.nsh"
!include "FileFunc.nsh"
!include "WinMessages.nsh"

!define PRODUCT "KAVRO"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\KAVRO"
; What the installer added, for the uninstaller (and what an earlier
; installer found before it took the file types over).
!define SETUP_KEY "Software\KAVRO Setup"
; The file type an earlier installer made the double-click action.
!define OLD_PROGID "KAVRO.ProgramFile"
; The verbs' keys: the harmless one sorts first.
!define VERB_OPEN "KAVRO.Open"
!define VERB_PROGRAM "KAVRO.Program"
!define USER_ENVIRONMENT "Environment"
; Exit code of an installer or uninstaller that changed nothing.
!define EXIT_NOT_DONE 2

!define RUNNING_MESSAGE_INSTALL "KAVRO je spuštěn (okno KAVRO nebo kavro-cli). Instalace nemůže přepsat jeho soubory.$\r$\n$\r$\nZavřete prosím KAVRO a zkuste to znovu."
!define RUNNING_MESSAGE_UNINSTALL "KAVRO je spuštěn (okno KAVRO nebo kavro-cli). Odinstalace nemůže odstranit jeho soubory.$\r$\n$\r$\nZavřete prosím KAVRO a zkuste to znovu."
!define LEFT_MESSAGE_UNINSTALL "Některé soubory KAVRO nebylo možné odstranit. Zavřete prosím KAVRO a spusťte odinstalaci znovu."
!define LONG_PATH_MESSAGE "Proměnná PATH je příliš dlouhá na bezpečnou úpravu; kavro-cli do ní přidán nebyl."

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
!define MUI_COMPONENTSPAGE_NODESC
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Czech"

; ---------------------------------------------------------------------------
; Macros used by the installer and the uninstaller alike (un is "" or "un.").

; Waits until no program of $INSTDIR runs: a running program's file cannot
; be opened for writing. Asks the user to close KAVRO; a cancel (and a
; silent run) ends the setup with EXIT_NOT_DONE before anything changed.
!macro DefineWaitForClosedPrograms un message
Function ${un}WaitForClosedPrograms
    Push $0
    Push $1
    Push $2
    retry:
        StrCpy $1 ""
        ${ForEach} $2 0 1 + 1
            ${If} $2 == 0
                StrCpy $0 "$INSTDIR\kavro.exe"
            ${Else}
                StrCpy $0 "$INSTDIR\kavro-cli.exe"
            ${EndIf}
            ${If} ${FileExists} $0
                ClearErrors
                FileOpen $0 $0 a
                ${If} ${Errors}
                    StrCpy $1 "running"
                ${Else}
                    FileClose $0
                ${EndIf}
            ${EndIf}
        ${Next}
        ${If} $1 != ""
            MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${message}" /SD IDCANCEL IDRETRY retry
            SetErrorLevel ${EXIT_NOT_DONE}
            Quit
        ${EndIf}
    Pop $2
    Pop $1
    Pop $0
FunctionEnd
!macroend
!insertmacro DefineWaitForClosedPrograms "" "${RUNNING_MESSAGE_INSTALL}"
!insertmacro DefineWaitForClosedPrograms "un." "${RUNNING_MESSAGE_UNINSTALL}"

; Gives an extension back that an earlier installer made KAVRO's
; double-click action: its earlier default when it had one.
!macro GiveFileTypeBack ext
    DeleteRegValue HKCR "${ext}\OpenWithProgids" "${OLD_PROGID}"
    DeleteRegKey /ifempty HKCR "${ext}\OpenWithProgids"
    ReadRegStr $0 HKCR "${ext}" ""
    ${If} $0 == "${OLD_PROGID}"
        ReadRegStr $1 HKLM "${SETUP_KEY}" "Previous${ext}"
        ${If} $1 == ""
            DeleteRegValue HKCR "${ext}" ""
        ${Else}
            WriteRegStr HKCR "${ext}" "" $1
        ${EndIf}
        DeleteRegKey /ifempty HKCR "${ext}"
    ${EndIf}
    DeleteRegValue HKLM "${SETUP_KEY}" "Previous${ext}"
!macroend

; The context menu of an extension: verbs of the extension's own, whatever
; program its double-click opens, which stays as it was.
!macro AddVerbs ext
    ReadRegStr $0 HKLM "${SETUP_KEY}" "Verbs${ext}"
    ${If} $0 == ""
        ; What was there before, so that the uninstaller removes only ours.
        StrCpy $0 "shell"
        ClearErrors
        EnumRegKey $1 HKCR "SystemFileAssociations\${ext}\shell" 0
        ${If} ${Errors}
            StrCpy $0 "type"
            ClearErrors
            EnumRegKey $1 HKCR "SystemFileAssociations\${ext}" 0
            ${IfNot} ${Errors}
                StrCpy $0 "none"
            ${EndIf}
            ClearErrors
            EnumRegValue $1 HKCR "SystemFileAssociations\${ext}" 0
            ${IfNot} ${Errors}
                StrCpy $0 "none"
            ${EndIf}
        ${EndIf}
        WriteRegStr HKLM "${SETUP_KEY}" "Verbs${ext}" $0
    ${EndIf}
    !define VERBS "SystemFileAssociations\${ext}\shell"
    WriteRegStr HKCR "${VERBS}\${VERB_OPEN}" "" "Otevřít v KAVRO"
    WriteRegStr HKCR "${VERBS}\${VERB_OPEN}" "Icon" '"$INSTDIR\kavro.exe",0'
    WriteRegStr HKCR "${VERBS}\${VERB_OPEN}\command" "" '"$INSTDIR\kavro.exe" --open "%1"'
    ; Erases and programs the chip in the kit: only ever on the user's word.
    WriteRegStr HKCR "${VERBS}\${VERB_PROGRAM}" "" "Naprogramovat v KAVRO"
    WriteRegStr HKCR "${VERBS}\${VERB_PROGRAM}" "Icon" '"$INSTDIR\kavro.exe",0'
    WriteRegStr HKCR "${VERBS}\${VERB_PROGRAM}\command" "" '"$INSTDIR\kavro.exe" "%1"'
    !undef VERBS
!macroend

; Takes the verbs away again, and the keys they needed only when the
; installer made them.
!macro RemoveVerbs ext
    ReadRegStr $0 HKLM "${SETUP_KEY}" "Verbs${ext}"
    ${If} $0 != ""
        DeleteRegKey HKCR "SystemFileAssociations\${ext}\shell\${VERB_OPEN}"
        DeleteRegKey HKCR "SystemFileAssociations\${ext}\shell\${VERB_PROGRAM}"
        ${If} $0 != "shell"
            DeleteRegKey /ifempty HKCR "SystemFileAssociations\${ext}\shell"
        ${EndIf}
        ${If} $0 == "type"
            DeleteRegKey /ifempty HKCR "SystemFileAssociations\${ext}"
        ${EndIf}
        DeleteRegValue HKLM "${SETUP_KEY}" "Verbs${ext}"
    ${EndIf}
!macroend

; $R0: a ';'-separated list; drops the first entry equal to $R1 (case
; insensitive, as Windows compares paths). $R2: the list without it, every
; other entry (empty ones too) kept in its place; $R3: "1" when the entry
; was found.
!macro DefineDropListEntry un
Function ${un}DropListEntry
    Push $R4
    Push $R5
    Push $R6
    Push $R7
    StrCpy $R2 ""
    StrCpy $R3 ""
    StrCpy $R4 ""   ; the entry being read
    StrCpy $R5 0    ; the index in $R0
    StrCpy $R7 ""   ; "1" once an entry is kept
    ${Do}
        StrCpy $R6 $R0 1 $R5
        ${If} $R6 == ";"
        ${OrIf} $R6 == ""
            ${If} $R3 == ""
            ${AndIf} $R4 == $R1
                StrCpy $R3 "1"
            ${ElseIf} $R7 == ""
                StrCpy $R2 $R4
                StrCpy $R7 "1"
            ${Else}
                StrCpy $R2 "$R2;$R4"
            ${EndIf}
            StrCpy $R4 ""
            ${IfThen} $R6 == "" ${|} ${ExitDo} ${|}
        ${Else}
            StrCpy $R4 "$R4$R6"
        ${EndIf}
        IntOp $R5 $R5 + 1
    ${Loop}
    Pop $R7
    Pop $R6
    Pop $R5
    Pop $R4
FunctionEnd
!macroend
!insertmacro DefineDropListEntry ""
!insertmacro DefineDropListEntry "un."

; Takes the folder the installer put into the user's PATH out again,
; exactly that entry.
!macro RemoveFromUserPath un
    ReadRegStr $R1 HKLM "${SETUP_KEY}" "UserPath"
    ${If} $R1 != ""
        ReadRegStr $R0 HKCU "${USER_ENVIRONMENT}" "Path"
        StrLen $0 $R0
        ${If} $0 < ${NSIS_MAX_STRLEN_SAFE}
            Call ${un}DropListEntry
            ${If} $R3 == "1"
                ReadRegStr $0 HKLM "${SETUP_KEY}" "UserPathCreated"
                ${If} $R2 == ""
                ${AndIf} $0 == "1"
                    DeleteRegValue HKCU "${USER_ENVIRONMENT}" "Path"
                ${Else}
                    WriteRegExpandStr HKCU "${USER_ENVIRONMENT}" "Path" $R2
                ${EndIf}
                SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
            ${EndIf}
        ${EndIf}
        DeleteRegValue HKLM "${SETUP_KEY}" "UserPath"
        DeleteRegValue HKLM "${SETUP_KEY}" "UserPathCreated"
    ${EndIf}
!macroend

; A PATH this long may have been cut short on reading: it is never written.
!define /math NSIS_MAX_STRLEN_SAFE ${NSIS_MAX_STRLEN} - 2

; ---------------------------------------------------------------------------

; A component's choice kept under SETUP_KEY (1 chosen, 0 left out).
!macro RememberSection section name
    ${If} ${SectionIsSelected} ${section}
        WriteRegDWORD HKLM "${SETUP_KEY}" "${name}" 1
    ${Else}
        WriteRegDWORD HKLM "${SETUP_KEY}" "${name}" 0
    ${EndIf}
!macroend

; The earlier choice, where one was kept: the components page and a silent
; update start from it.
!macro RecallSection section name
    ClearErrors
    ReadRegDWORD $1 HKLM "${SETUP_KEY}" "${name}"
    ${IfNot} ${Errors}
        ${If} $1 == 1
            !insertmacro SelectSection ${section}
        ${Else}
            !insertmacro UnselectSection ${section}
        ${EndIf}
    ${EndIf}
!macroend

; A command-line option (exactly its name) that selects or unselects a
; component.
!macro SectionOption parameters option action section
    ClearErrors
    ${GetOptions} ${parameters} "${option}" $1
    ${IfNot} ${Errors}
        !insertmacro ${action} ${section}
    ${EndIf}
!macroend

Section "KAVRO" SecMain
    SectionIn RO
    ; The folder chosen on the directory page: its programs must not run.
    Call WaitForClosedPrograms

    ; The topmost folder on the way to $INSTDIR that does not exist yet:
    ; the uninstaller removes folders up to it and no further. Kept from an
    ; earlier installation into the same folder.
    ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
    ReadRegStr $1 HKLM "${SETUP_KEY}" "CreatedFolder"
    ${If} $0 != $INSTDIR
        StrCpy $1 ""
        StrCpy $2 $INSTDIR
        ${DoUntil} ${FileExists} "$2\*.*"
            StrCpy $1 $2
            ${GetParent} $2 $2
            ${IfThen} $2 == "" ${|} ${ExitDo} ${|}
        ${Loop}
    ${EndIf}
    WriteRegStr HKLM "${SETUP_KEY}" "CreatedFolder" $1

    SetOutPath "$INSTDIR"
    ; A file that cannot be replaced (KAVRO started meanwhile) is asked
    ; about in Czech, never with the raw Abort/Retry/Ignore box.
    SetOverwrite try
    retry:
        ClearErrors
        File "/oname=kavro.exe" "${KAVRO_EXE}"
        File "/oname=kavro-cli.exe" "${KAVRO_CLI_EXE}"
        ${If} ${Errors}
            MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${RUNNING_MESSAGE_INSTALL}" /SD IDCANCEL IDRETRY retry
            SetErrorLevel ${EXIT_NOT_DONE}
            Abort
        ${EndIf}
    SetOverwrite on
    WriteUninstaller "$INSTDIR\Uninstall.exe"

    CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\kavro.exe" "" "$INSTDIR\kavro.exe" 0
    CreateShortCut "$SMPROGRAMS\Nastavení ${PRODUCT}.lnk" "$INSTDIR\kavro.exe" "--settings" "$INSTDIR\kavro.exe" 0

    ; An earlier installer made KAVRO the double-click action of the types.
    !insertmacro GiveFileTypeBack ".hex"
    !insertmacro GiveFileTypeBack ".bin"
    DeleteRegKey HKCR "${OLD_PROGID}"

    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PRODUCT}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\kavro.exe",0'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
    ; In place (_?=) rather than as a copy of itself that returns at once:
    ; whoever runs it silently gets its real exit code.
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S _?=$INSTDIR'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Kontextová nabídka souborů .hex a .bin" SecVerbs
    !insertmacro AddVerbs ".hex"
    !insertmacro AddVerbs ".bin"
SectionEnd

Section /o "Přidat kavro-cli do proměnné PATH" SecPath
    ReadRegStr $0 HKLM "${SETUP_KEY}" "UserPath"
    ${If} $0 == ""
        ClearErrors
        ReadRegStr $R0 HKCU "${USER_ENVIRONMENT}" "Path"
        ${If} ${Errors}
            StrCpy $2 "1"
        ${Else}
            StrCpy $2 ""
        ${EndIf}
        StrLen $0 $R0
        ${If} $0 >= ${NSIS_MAX_STRLEN_SAFE}
            MessageBox MB_OK|MB_ICONEXCLAMATION "${LONG_PATH_MESSAGE}" /SD IDOK
        ${Else}
            ; Already there (the user's own entry): nothing to add or remove.
            StrCpy $R1 $INSTDIR
            Call DropListEntry
            ${If} $R3 != "1"
                ${If} $R0 == ""
                    WriteRegExpandStr HKCU "${USER_ENVIRONMENT}" "Path" $INSTDIR
                ${Else}
                    WriteRegExpandStr HKCU "${USER_ENVIRONMENT}" "Path" "$R0;$INSTDIR"
                ${EndIf}
                WriteRegStr HKLM "${SETUP_KEY}" "UserPath" $INSTDIR
                WriteRegStr HKLM "${SETUP_KEY}" "UserPathCreated" $2
                SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
            ${EndIf}
        ${EndIf}
    ${EndIf}
SectionEnd

; A component left out on a later installation is taken away. The choice
; of each is kept for the next installation, and the installed size for
; the list of programs.
Section "-Left out"
    ${IfNot} ${SectionIsSelected} ${SecVerbs}
        !insertmacro RemoveVerbs ".hex"
        !insertmacro RemoveVerbs ".bin"
    ${EndIf}
    ${IfNot} ${SectionIsSelected} ${SecPath}
        !insertmacro RemoveFromUserPath ""
    ${EndIf}
    !insertmacro RememberSection ${SecVerbs} "ContextMenu"
    !insertmacro RememberSection ${SecPath} "AddToPath"
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

; The components the earlier installation chose, then those the command
; line names.
Function .onInit
    SetRegView 64
    SetShellVarContext all
    !insertmacro RecallSection ${SecVerbs} "ContextMenu"
    !insertmacro RecallSection ${SecPath} "AddToPath"
    ${GetParameters} $0
    !insertmacro SectionOption $0 "/NOCONTEXTMENU" UnselectSection ${SecVerbs}
    !insertmacro SectionOption $0 "/CONTEXTMENU" SelectSection ${SecVerbs}
    !insertmacro SectionOption $0 "/NOADDTOPATH" UnselectSection ${SecPath}
    !insertmacro SectionOption $0 "/ADDTOPATH" SelectSection ${SecPath}
    ; An earlier installation's folder: its programs must not run.
    Call WaitForClosedPrograms
FunctionEnd

Function un.onInit
    SetRegView 64
    SetShellVarContext all
    Call un.WaitForClosedPrograms
FunctionEnd

; Everything the sections above made, and nothing of the user's: the
; settings in HKEY_CURRENT_USER\KAVRO stay for a later installation.
Section "Uninstall"
    ClearErrors
    Delete "$INSTDIR\kavro.exe"
    Delete "$INSTDIR\kavro-cli.exe"
    ${If} ${Errors}
        ; Started between the check and here: the installation stays
        ; whole enough to be uninstalled again.
        MessageBox MB_OK|MB_ICONEXCLAMATION "${LEFT_MESSAGE_UNINSTALL}" /SD IDOK
        SetErrorLevel ${EXIT_NOT_DONE}
        Abort
    ${EndIf}
    ; Run in place (_?=) it cannot delete itself while it runs: it goes, and
    ; its folder with it, when Windows next starts.
    StrCpy $5 ""
    ${If} $EXEDIR == $INSTDIR
        StrCpy $5 "/REBOOTOK"
        Delete /REBOOTOK "$INSTDIR\Uninstall.exe"
    ${Else}
        Delete "$INSTDIR\Uninstall.exe"
    ${EndIf}
    Delete "$SMPROGRAMS\${PRODUCT}.lnk"
    Delete "$SMPROGRAMS\Nastavení ${PRODUCT}.lnk"

    !insertmacro RemoveVerbs ".hex"
    !insertmacro RemoveVerbs ".bin"
    !insertmacro GiveFileTypeBack ".hex"
    !insertmacro GiveFileTypeBack ".bin"
    DeleteRegKey HKCR "${OLD_PROGID}"
    !insertmacro RemoveFromUserPath "un."

    ; The folders the installer made, and only those (each only when empty).
    ReadRegStr $0 HKLM "${SETUP_KEY}" "CreatedFolder"
    StrLen $3 $0
    StrCpy $2 $INSTDIR
    ${Do}
        StrCpy $4 $2 $3
        ${If} $0 == ""
        ${OrIf} $4 != $0
            ${ExitDo}
        ${EndIf}
        ${If} $5 == ""
            RMDir $2
        ${Else}
            RMDir /REBOOTOK $2
        ${EndIf}
        ${IfThen} $2 == $0 ${|} ${ExitDo} ${|}
        ${GetParent} $2 $2
    ${Loop}

    DeleteRegKey HKLM "${SETUP_KEY}"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
