; The per-user Windows installer of Quorvan Desktop.
;
;   makensis -DVERSION=0.2.65 -DPAYLOAD=<folder with the programs> -DOUTFILE=<setup.exe> quorvan-desktop.nsi
;
; Installs into %LOCALAPPDATA%\Programs\Quorvan Desktop without administrator rights, adds a
; Start-menu shortcut and an uninstaller. Modes:
;   (none)          the progress page; the user closes it
;   /S              silent: nothing shown
;   /P              passive: the progress page only, no questions, it closes itself and starts
;                   the shell again when done (the self-update uses this)
;   /R              also start the shell when done (with /S)
; With /P or /R, the file "restart-arguments" beside this program, when there is one, holds the
; restarted shell's arguments: UTF-16LE text put after the shell's quoted name as it stands. They
; never come on this program's command line, where NSIS itself takes /S, /NCRC and /D= from
; anywhere, whatever comes before them.
;
; The uninstaller refuses, and removes nothing, while the shell or the agent runs: a running
; program cannot be removed, and the user could not uninstall again without the entry.
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user

!ifndef VERSION
  !error "define VERSION"
!endif
!ifndef PAYLOAD
  !error "define PAYLOAD: the folder holding quorvan_desktop.exe and quorvan-agent.exe"
!endif
; The file's version resource takes four numbers only: a pre-release or build suffix is left out.
!ifndef NUMERIC_VERSION
  !define NUMERIC_VERSION "${VERSION}"
!endif
!ifndef OUTFILE
  !define OUTFILE "quorvan-desktop-${VERSION}-setup.exe"
!endif

!define PRODUCT "Quorvan Desktop"
!define SHELL_EXE "quorvan_desktop.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\QuorvanDesktop"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define RESTART_ARGS_FILE "restart-arguments"
!define RUNNING_TEXT "${PRODUCT} is running. Quit it from its tray icon, then uninstall it again."

!include "FileFunc.nsh"
!include "LogicLib.nsh"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
ShowInstDetails show
ShowUninstDetails show
VIProductVersion "${NUMERIC_VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${NUMERIC_VERSION}"
VIAddVersionKey "FileDescription" "${PRODUCT} setup"
VIAddVersionKey "LegalCopyright" "Quorvan"

Page instfiles
UninstPage instfiles

Var Passive
Var Restart
Var ShellArgs

Function .onInit
  StrCpy $Passive 0
  StrCpy $Restart 0
  StrCpy $ShellArgs ""
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/P" $2
  ${IfNot} ${Errors}
    StrCpy $Passive 1
    StrCpy $Restart 1
    SetAutoClose true
  ${EndIf}
  ClearErrors
  ${GetOptions} $0 "/R" $2
  ${IfNot} ${Errors}
    StrCpy $Restart 1
  ${EndIf}
  ${If} $Restart == 1
    Call ReadShellArgs
  ${EndIf}
FunctionEnd

; $ShellArgs from the file beside this program: read whole, a line at a time (an argument may hold
; a line break).
Function ReadShellArgs
  ClearErrors
  FileOpen $R0 "$EXEDIR\${RESTART_ARGS_FILE}" r
  ${If} ${Errors}
    Return
  ${EndIf}
  ${Do}
    ClearErrors
    FileReadUTF16LE $R0 $R1
    ${If} ${Errors}
      ${Break}
    ${EndIf}
    StrCpy $ShellArgs "$ShellArgs$R1"
  ${Loop}
  FileClose $R0
FunctionEnd

; Sets $R9 to 1 when the program file exists and cannot be opened for writing: it runs.
!macro ProgramRuns FILE
  StrCpy $R9 0
  ${If} ${FileExists} "${FILE}"
    ClearErrors
    FileOpen $R8 "${FILE}" a
    ${If} ${Errors}
      StrCpy $R9 1
    ${Else}
      FileClose $R8
    ${EndIf}
  ${EndIf}
!macroend

; The shell that started an update ends right after starting this installer: wait (up to 20 s)
; until its program can be replaced.
Function WaitForShellToEnd
  StrCpy $R0 0
  ${Do}
    !insertmacro ProgramRuns "$INSTDIR\${SHELL_EXE}"
    ${If} $R9 == 0
      ${Break}
    ${EndIf}
    IntOp $R0 $R0 + 1
    ${If} $R0 > 100
      ${Break}
    ${EndIf}
    Sleep 200
  ${Loop}
FunctionEnd

Section "Install"
  SetOutPath "$INSTDIR"
  Call WaitForShellToEnd
  File /r "${PAYLOAD}\*.*"
  ; The self-update picks its platform entry by the kind of installer the shell came from.
  FileOpen $0 "$INSTDIR\install-kind" w
  FileWrite $0 "nsis"
  FileClose $0
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${SHELL_EXE}" "" "$INSTDIR\${SHELL_EXE}" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Quorvan"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${SHELL_EXE}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0

  ${If} $Restart == 1
    Exec '"$INSTDIR\${SHELL_EXE}" $ShellArgs'
  ${EndIf}
SectionEnd

; Tells the user why and ends the uninstaller with error level 2, leaving the rest in place.
!macro RefuseWhileRunning
  MessageBox MB_OK|MB_ICONSTOP "${RUNNING_TEXT}" /SD IDOK
  SetErrorLevel 2
  Abort
!macroend

; Before anything is removed.
Function un.onInit
  !insertmacro ProgramRuns "$INSTDIR\${SHELL_EXE}"
  ${If} $R9 == 0
    !insertmacro ProgramRuns "$INSTDIR\quorvan-agent.exe"
  ${EndIf}
  ${If} $R9 == 1
    !insertmacro RefuseWhileRunning
  ${EndIf}
FunctionEnd

Section "Uninstall"
  ; The programs first: one started since the check cannot be removed, and then nothing else is.
  Delete "$INSTDIR\${SHELL_EXE}"
  Delete "$INSTDIR\quorvan-agent.exe"
  ${If} ${FileExists} "$INSTDIR\${SHELL_EXE}"
  ${OrIf} ${FileExists} "$INSTDIR\quorvan-agent.exe"
    !insertmacro RefuseWhileRunning
  ${EndIf}
  ; The shell's own start at login goes with it; the user's data below %LOCALAPPDATA%\Quorvan stays.
  DeleteRegValue HKCU "${RUN_KEY}" "${PRODUCT}"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$INSTDIR\qv-ffmpeg.exe"
  Delete "$INSTDIR\qv-heif.exe"
  Delete "$INSTDIR\install-kind"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
