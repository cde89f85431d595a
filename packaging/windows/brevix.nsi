; The Windows installer: brevix.exe, WebView2Loader.dll and the backend folder into the
; user's own programs folder, a Start-menu shortcut and an uninstaller. No administrator
; rights are needed, and none are asked for.
;
;   makensis -NOCD -DSTAGE_DIR=<stage> -DOUT_FILE=<installer.exe> packaging/windows/brevix.nsi
;
; -NOCD keeps relative paths relative to where makensis runs. The stage is the Windows
; build's installation layout: brevix.exe, WebView2Loader.dll and backend\ (velmar-backend.exe,
; or a velmar-backend folder holding it). The version is the project version in CMakeLists.txt
; unless -DPRODUCT_VERSION=MAJOR.MINOR.PATCH names another.
;
; Installing over a newer installed version is refused unless the installer is started with
; /ALLOWDOWNGRADE.

; The program runs on 64-bit Windows only, and a 64-bit installer reads the registry and
; the program folders without the 32-bit redirection.
Target amd64-unicode
ManifestDPIAware true
SetCompressor /SOLID lzma

!ifndef STAGE_DIR
  !error "STAGE_DIR: the folder with brevix.exe, WebView2Loader.dll and backend\"
!endif
!ifndef PRODUCT_VERSION
  !searchparse /file "${__FILEDIR__}\..\..\CMakeLists.txt" "project(brevix VERSION " PRODUCT_VERSION " "
!endif
!ifndef PRODUCT_VERSION
  !error "no project version found in CMakeLists.txt; give -DPRODUCT_VERSION="
!endif
!ifndef OUT_FILE
  !define OUT_FILE "brevix-${PRODUCT_VERSION}-setup.exe"
!endif

; Signed when a certificate is given (scripts/sign-windows.sh): the uninstaller before it is
; packed, so that the one the installer writes is signed too, then the installer. A failed
; signature fails the build; the installer's step says when nothing is signed.
!uninstfinalize '"${__FILEDIR__}/../../scripts/sign-windows.sh" --quiet --name uninstall.exe "%1"' = 0
!finalize '"${__FILEDIR__}/../../scripts/sign-windows.sh" "%1"' = 0

!define PRODUCT_NAME "Brevix"
!define PRODUCT_VERSION_FULL "${PRODUCT_VERSION}.0"
!define COMPANY_NAME "halvern"
!define IDENTIFIER "com.halvern.brevix"
; The project has no web site; support is by mail, as in the Debian package's maintainer field.
!define SUPPORT_ADDRESS "brevix@halvern.com"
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
!include "FileFunc.nsh"
!include "WordFunc.nsh"
!include "nsDialogs.nsh"

!define MUI_ICON "${ICON_FILE}"
!define MUI_UNICON "${ICON_FILE}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\brevix.exe"

!insertmacro MUI_PAGE_LICENSE "${__FILEDIR__}\license.txt"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
; Without a runtime the program cannot start, so "Run" starts unticked.
!define MUI_PAGE_CUSTOMFUNCTION_SHOW ShowFinishPage
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "TradChinese"

LangString RUNTIME_MISSING ${LANG_ENGLISH} "${PRODUCT_NAME} needs the Microsoft Edge WebView2 Runtime, which is not installed on this computer. Install it before starting ${PRODUCT_NAME}.$\r$\n$\r$\nOpen its download page (${WEBVIEW2_DOWNLOAD_PAGE}) now?"
LangString RUNTIME_MISSING ${LANG_TRADCHINESE} "${PRODUCT_NAME} 需要 Microsoft Edge WebView2 Runtime，但這台電腦尚未安裝。請在啟動 ${PRODUCT_NAME} 之前先安裝它。$\r$\n$\r$\n要現在開啟它的下載頁面（${WEBVIEW2_DOWNLOAD_PAGE}）嗎？"
LangString NEWER_INSTALLED ${LANG_ENGLISH} "A newer version of ${PRODUCT_NAME} ($1) is already installed; this installer has version ${PRODUCT_VERSION}. Uninstall the newer version first, or start this installer with /ALLOWDOWNGRADE."
LangString NEWER_INSTALLED ${LANG_TRADCHINESE} "這台電腦已安裝較新版本的 ${PRODUCT_NAME}（$1），本安裝程式的版本是 ${PRODUCT_VERSION}。請先解除安裝較新的版本，或以 /ALLOWDOWNGRADE 啟動本安裝程式。"

Var runtime_version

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
  ReadRegStr $1 HKCU "${UNINSTALL_KEY}" "DisplayVersion"
  ${If} $1 != ""
    ; 1: the installed version is the newer one.
    ${VersionCompare} $1 "${PRODUCT_VERSION}" $2
    ${GetParameters} $3
    ClearErrors
    ${GetOptions} $3 "/ALLOWDOWNGRADE" $4
    ${If} $2 == 1
    ${AndIf} ${Errors}
      MessageBox MB_OK|MB_ICONSTOP "$(NEWER_INSTALLED)" /SD IDOK
      SetErrorLevel 2
      Quit
    ${EndIf}
  ${EndIf}

  Call FindWebView2Runtime
  StrCpy $runtime_version $0
  ${If} $runtime_version == ""
    ; Installing still goes on: the runtime may be installed afterwards. Silent installs
    ; take the default answer (no page opened) without showing the message.
    MessageBox MB_YESNO|MB_ICONINFORMATION "$(RUNTIME_MISSING)" /SD IDNO IDNO runtime_notice_done
    ExecShell "open" "${WEBVIEW2_DOWNLOAD_PAGE}"
    runtime_notice_done:
  ${EndIf}
FunctionEnd

Function ShowFinishPage
  ${If} $runtime_version == ""
    ${NSD_Uncheck} $mui.FinishPage.Run
  ${EndIf}
FunctionEnd

; Gives the shortcut in $0 the program's AppUserModelID (System.AppUserModel.ID), the one that
; brevix.exe takes for its windows, so that the taskbar shows a pinned shortcut and the running
; program as one button. Through the shortcut's IPropertyStore; a system without one leaves the
; shortcut as it is.
Function SetShortcutAppUserModelId
  Push $0
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  Push $6
  ; CLSID_ShellLink, IID_IShellLinkW
  System::Call 'ole32::CoCreateInstance(g "{00021401-0000-0000-C000-000000000046}", p 0, i 1, \
    g "{000214F9-0000-0000-C000-000000000046}", *p .r1) i .r2'
  ${If} $2 == 0
    ; IPersistFile: Load (5) the shortcut for writing.
    System::Call '$1->0(g "{0000010b-0000-0000-C000-000000000046}", *p .r3) i .r2'
    ${If} $2 == 0
      System::Call '$3->5(w r0, i 2) i .r2'
      ${If} $2 == 0
        ; IPropertyStore: SetValue (6) of PKEY_AppUserModel_ID as a VT_LPWSTR, then Commit (7).
        System::Call '$1->0(g "{886D8EEB-8CF2-4446-8D02-CDBA1DBDCF99}", *p .r4) i .r2'
        ${If} $2 == 0
          System::Call '*(&w${NSIS_MAX_STRLEN} "${IDENTIFIER}") p .r5'
          System::Call '*(i2 31, i2 0, i2 0, i2 0, p r5, p 0) p .r6'
          System::Call '*(g "{9F4C2855-9F79-4B39-A8D0-E1D42DE1D5F3}", i 5) p .r2'
          System::Call '$4->6(p r2, p r6) i .r0'
          System::Free $2
          ${If} $0 == 0
            System::Call '$4->7() i .r0'
            ; IPersistFile: Save (6) to the file it was loaded from.
            System::Call '$3->6(p 0, i 1)'
          ${EndIf}
          System::Free $6
          System::Free $5
          System::Call '$4->2()'
        ${EndIf}
      ${EndIf}
      System::Call '$3->2()'
    ${EndIf}
    System::Call '$1->2()'
  ${EndIf}
  Pop $6
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Pop $0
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
  File "/oname=LICENSE.txt" "${__FILEDIR__}\license.txt"
!if /FileExists "${STAGE_DIR}\licenses\*.txt"
  RMDir /r "$INSTDIR\licenses"
  SetOutPath "$INSTDIR\licenses"
  File "${STAGE_DIR}\licenses\*.txt"
  SetOutPath "$INSTDIR"
!else
  !warning "STAGE_DIR has no licenses folder: the third-party licences are not installed"
!endif

  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\${PRODUCT_NAME}.lnk" "$INSTDIR\brevix.exe" "" "$INSTDIR\brevix.exe" 0
  StrCpy $0 "$SMPROGRAMS\${PRODUCT_NAME}.lnk"
  Call SetShortcutAppUserModelId

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT_NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${PRODUCT_VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${COMPANY_NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\brevix.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "HelpLink" "mailto:${SUPPORT_ADDRESS}"
  ; In KiB, as the list of installed programs shows it.
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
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
  Delete "$INSTDIR\LICENSE.txt"
  RMDir /r "$INSTDIR\licenses"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
