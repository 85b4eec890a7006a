; The player's installer: one user's, no administrator. The launcher goes to
; %LocalAppData%\Programs\ZentarvikLauncher, a folder the player owns, so it
; can replace itself when the server publishes a new build.
;
; makensis -DRELEASE_DIR=<folder> -DICON=<file.ico> -DVERSION=<x.y.z> -DOUT_FILE=<setup.exe> installer.nsi
; (scripts/package-windows runs it.)
;
; Silent with /S (the desktop shortcut too, unless /NODESKTOP is given).
; The uninstaller removes the program and its entries; the game's
; installation, the settings and the logs are the player's and stay.

; 64-bit, as the launcher is (and as Wine without its 32-bit half runs).
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!ifndef RELEASE_DIR
  !error "RELEASE_DIR must be defined"
!endif
!ifndef ICON
  !error "ICON must be defined"
!endif
!ifndef VERSION
  !error "VERSION must be defined"
!endif
!ifndef OUT_FILE
  !error "OUT_FILE must be defined"
!endif

!define APP_NAME "ZentarvikLauncher"
!define APP_TITLE "Zentarvik Launcher"
!define PUBLISHER "Zentarvik"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP_NAME}"
; The WebView2 Runtime's client entry, written by its installer: machine-wide
; in the 32-bit view (WOW6432Node, read from this 64-bit installer by its
; name), or for this user alone.
!define WEBVIEW2_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define WEBVIEW2_BOOTSTRAPPER "https://go.microsoft.com/fwlink/p/?LinkId=2124703"

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"

Name "${APP_TITLE}"
OutFile "${OUT_FILE}"
InstallDir "$LOCALAPPDATA\Programs\${APP_NAME}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${APP_TITLE} ${VERSION}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1046 "ProductName" "${APP_TITLE}"
VIAddVersionKey /LANG=1046 "FileDescription" "Instalador do ${APP_TITLE}"
VIAddVersionKey /LANG=1046 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1046 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1046 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1046 "LegalCopyright" "${PUBLISHER}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\${APP_NAME}.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Abrir o ${APP_TITLE}"

!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "PortugueseBR"

Section "${APP_TITLE}" SectionProgram
  SectionIn RO
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  File "${RELEASE_DIR}/${APP_NAME}.exe"
  File "${RELEASE_DIR}/WebView2Loader.dll"
  File "${RELEASE_DIR}/launcher-cli.exe"
  WriteUninstaller "$INSTDIR\Uninstall.exe"

  CreateShortcut "$SMPROGRAMS\${APP_TITLE}.lnk" "$INSTDIR\${APP_NAME}.exe"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${APP_TITLE}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${APP_NAME}.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "Atalho na área de trabalho" SectionDesktop
  SetShellVarContext current
  CreateShortcut "$DESKTOP\${APP_TITLE}.lnk" "$INSTDIR\${APP_NAME}.exe"
SectionEnd

Function .onInit
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/NODESKTOP" $1
  ${IfNot} ${Errors}
    !insertmacro UnselectSection ${SectionDesktop}
  ${EndIf}
FunctionEnd

; The launcher shows its face through the WebView2 Runtime: without it the
; player is offered Microsoft's small installer for it.
Function .onInstSuccess
  ReadRegStr $0 HKLM "SOFTWARE\WOW6432Node\${WEBVIEW2_CLIENT}" "pv"
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    ReadRegStr $0 HKCU "Software\${WEBVIEW2_CLIENT}" "pv"
  ${EndIf}
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    MessageBox MB_YESNO|MB_ICONINFORMATION \
      "O ${APP_TITLE} precisa do Microsoft Edge WebView2 Runtime, que não está instalado neste computador.$\n$\nDeseja baixá-lo agora da Microsoft?" \
      /SD IDNO IDNO done
    ExecShell "open" "${WEBVIEW2_BOOTSTRAPPER}"
    done:
  ${EndIf}
FunctionEnd

LangString DESC_SectionProgram ${LANG_PORTUGUESEBR} "O launcher e o que ele precisa para abrir."
LangString DESC_SectionDesktop ${LANG_PORTUGUESEBR} "Um atalho para o launcher na área de trabalho."
!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SectionProgram} $(DESC_SectionProgram)
  !insertmacro MUI_DESCRIPTION_TEXT ${SectionDesktop} $(DESC_SectionDesktop)
!insertmacro MUI_FUNCTION_DESCRIPTION_END

Function un.onInit
  MessageBox MB_YESNO|MB_ICONQUESTION \
    "Remover o ${APP_TITLE} deste computador?$\n$\nA instalação do jogo, as configurações e os registros ficam onde estão." \
    /SD IDYES IDYES proceed
  Abort
  proceed:
  Call un.refuseWhileRunning
FunctionEnd

; A launcher still running would be left behind for ever, its program in
; use: the player is asked to close it first. A running program can't be
; opened for writing, which is how it is told.
!macro ProgramInUse FILE LABEL
  ${If} ${FileExists} "${FILE}"
    ClearErrors
    FileOpen $0 "${FILE}" a
    ${If} ${Errors}
      Goto ${LABEL}
    ${EndIf}
    FileClose $0
  ${EndIf}
!macroend

Function un.refuseWhileRunning
  check:
  !insertmacro ProgramInUse "$INSTDIR\${APP_NAME}.exe" running
  !insertmacro ProgramInUse "$INSTDIR\launcher-cli.exe" running
  Return
  running:
  MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
    "O ${APP_TITLE} está aberto. Feche-o e tente novamente para removê-lo." /SD IDCANCEL IDRETRY check
  Abort
FunctionEnd

; Only what the installer and the launcher's own updates put here: the old
; and new builds a self-update leaves beside the program are its too.
Section "Uninstall"
  SetShellVarContext current
  Delete "$INSTDIR\${APP_NAME}.exe"
  Delete "$INSTDIR\.${APP_NAME}.exe.old"
  Delete "$INSTDIR\.${APP_NAME}.exe.new"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\launcher-cli.exe"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${APP_TITLE}.lnk"
  Delete "$DESKTOP\${APP_TITLE}.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
