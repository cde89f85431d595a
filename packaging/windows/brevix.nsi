; The Windows installer: brevix.exe, WebView2Loader.dll and the backend folder into the
; user's own programs folder, a Start-menu shortcut and an uninstaller. No administrator
; rights are needed, and none are asked for.
;
;   makensis -DSTAGE_DIR=<stage> -DOUT_FILE=<installer.exe> packaging/windows/brevix.nsi
;
; The stage is the Windows build's installation layout: brevix.exe, WebView2Loader.dll and
; backend\ (velmar-backend.exe, or a velmar-backend folder holding it).

; The program runs on 64-bit Windows only, and a 64-bit installer reads the registry and
; the program folders without the 32-bit redirection.
Target amd64-unicode
ManifestDPIAware true
SetCompressor /SOLID lzma

!ifndef STAGE_DIR
  !error "STAGE_DIR: the folder with brevix.exe, WebView2Loader.dll and backend\"
!endif
!ifndef OUT_FILE
  !define OUT_FILE "brevix-1.0.0-setup.exe"
!endif

!define PRODUCT_NAME "Brevix"
!define PRODUCT_VERSION "1.0.0"
!define PRODUCT_VERSION_FULL "1.0.0.0"
!define COMPANY_NAME "halvern"
!define IDENTIFIER "com.halvern.brevix"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${IDENTIFIER}"
!define ICON_FILE "${__FILEDIR__}\..\..\icons\icon.ico"
; The WebView2 runtime's client key, which its installers register per machine (in the
; registry's 32-bit view) or per user.
!define WEBVIEW2_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define WEBVIEW2_DOWNLOAD_PAGE "https://developer.microsoft.com/microsoft-edge/webview2/"

Name "${PRODUCT_NAME}"
OutFile "${OUT_FILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT_NAME}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
RequestExecutionLevel user
BrandingText "${PRODUCT_NAME} ${PRODUCT_VERSION}"

VIProductVersion "${PRODUCT_VERSION_FULL}"
VIFileVersion "${PRODUCT_VERSION_FULL}"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT_NAME}"
VIAddVersionKey /LANG=1033 "CompanyName" "${COMPANY_NAME}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT_NAME} Setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${PRODUCT_VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${PRODUCT_VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright 2026 ${COMPANY_NAME}"

!include "MUI2.nsh"
!include "LogicLib.nsh"

!define MUI_ICON "${ICON_FILE}"
!define MUI_UNICON "${ICON_FILE}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\brevix.exe"

!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "TradChinese"

; Sets $0 to the runtime's version, or to "" when no usable runtime is registered. An
; installed and later removed runtime can leave its key behind with version 0.0.0.0.
Function FindWebView2Runtime
  ReadRegStr $0 HKLM "SOFTWARE\WOW6432Node\${WEBVIEW2_CLIENT}" "pv"
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    ReadRegStr $0 HKCU "Software\${WEBVIEW2_CLIENT}" "pv"
  ${EndIf}
  ${If} $0 == "0.0.0.0"
    StrCpy $0 ""
  ${EndIf}
FunctionEnd

Function .onInit
  SetRegView 64
  Call FindWebView2Runtime
  ${If} $0 == ""
    ; Installing still goes on: the runtime may be installed afterwards. Silent installs
    ; take the default answer without showing the message.
    MessageBox MB_OK|MB_ICONINFORMATION "${PRODUCT_NAME} needs the Microsoft Edge WebView2 Runtime, which is not installed on this computer.$\r$\n$\r$\nGet it from ${WEBVIEW2_DOWNLOAD_PAGE} and install it before starting ${PRODUCT_NAME}." /SD IDOK
  ${EndIf}
FunctionEnd

Section "${PRODUCT_NAME}" main_section
  SectionIn RO
  SetOutPath "$INSTDIR"
  File "${STAGE_DIR}\brevix.exe"
  File "${STAGE_DIR}\WebView2Loader.dll"
  ; An update replaces the backend as a whole, so nothing of an older one stays behind.
  RMDir /r "$INSTDIR\backend"
  SetOutPath "$INSTDIR\backend"
  File /r "${STAGE_DIR}\backend\*.*"
  SetOutPath "$INSTDIR"

  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\${PRODUCT_NAME}.lnk" "$INSTDIR\brevix.exe" "" "$INSTDIR\brevix.exe" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT_NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${PRODUCT_VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${COMPANY_NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\brevix.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Function un.onInit
  SetRegView 64
FunctionEnd

Section "Uninstall"
  ; Only what the installer put there: the folder may be one the user chose and filled.
  Delete "$SMPROGRAMS\${PRODUCT_NAME}.lnk"
  Delete "$INSTDIR\brevix.exe"
  Delete "$INSTDIR\WebView2Loader.dll"
  RMDir /r "$INSTDIR\backend"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
