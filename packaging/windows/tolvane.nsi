; The installer: Tolvane for the user who installs it (no administrator
; rights needed), by default into %LOCALAPPDATA%\Programs\Tolvane, with a
; Start-menu entry that starts it in a working folder of its own
; (Documents\Tolvane, where it writes receive.txt), and an uninstaller.
; - Its own folder: a folder that already holds anything and is not an
;   earlier install is refused (the installer would overwrite what is there,
;   and the folder would no longer be Tolvane's alone).
; - One install per user, found through its uninstall key: a later version
;   updates it in place (the earlier version's uninstaller removes its files
;   first), and installing elsewhere beside it is refused.
; - The uninstaller removes exactly the files the installer put there (the
;   lists scripts/windows.sh writes from the zip), then each folder only if
;   it is empty; a file of the user's beside the program stays, and so does
;   its folder then. Documents\Tolvane and its files always stay.
; English and Japanese pages, chosen by the user's language.
; makensis -DVERSION=2.0.0 -DFILES=<installer-files.nsh> -DUNFILES=<uninstaller-files.nsh>
;          -DICON=<tolvane.ico> -DOUTFILE=<setup.exe> tolvane.nsi
; Silent runs (/S) that are refused end with status 2.
; A 64-bit installer for the 64-bit program (and Wine without its 32-bit part runs it).
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!include "MUI2.nsh"
!include "LogicLib.nsh"

!define APPKEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tolvane"

Name "Tolvane ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Tolvane"
InstallDirRegKey HKCU "${APPKEY}" "InstallLocation"
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "Tolvane"
VIAddVersionKey /LANG=0 "FileDescription" "Tolvane ${VERSION} installer"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "The Tolvane developers"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING

!define MUI_PAGE_CUSTOMFUNCTION_PRE DirectoryPre
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE DirectoryLeave
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

; The first is the one used where the user's language is neither.
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "Japanese"

; The folder of the earlier install (its uninstall key names it and its
; uninstaller is there), or empty.
Var Earlier

LangString FolderNotEmpty ${LANG_ENGLISH} "The folder $INSTDIR already holds other files.$\r$\n$\r$\nTolvane is installed into a folder of its own, so that its uninstaller can remove its files and nothing else. Choose an empty folder or a new one."
LangString FolderNotEmpty ${LANG_JAPANESE} "フォルダー $INSTDIR にはすでに他のファイルがあります。$\r$\n$\r$\nTolvane は専用のフォルダーにインストールします（アンインストール時に Tolvane のファイルだけを削除するためです）。空のフォルダーか新しいフォルダーを選んでください。"
LangString InstalledElsewhere ${LANG_ENGLISH} "Tolvane is already installed in $Earlier.$\r$\n$\r$\nRun this installer without choosing a folder to update that install, or uninstall it first to install Tolvane elsewhere."
LangString InstalledElsewhere ${LANG_JAPANESE} "Tolvane はすでに $Earlier にインストールされています。$\r$\n$\r$\nそのまま更新するにはフォルダーを指定せずにこのインストーラーを実行してください。別の場所にインストールするには、先にアンインストールしてください。"

Function FindEarlier
  ReadRegStr $Earlier HKCU "${APPKEY}" "InstallLocation"
  ${If} $Earlier != ""
  ${AndIfNot} ${FileExists} "$Earlier\uninstall.exe"
    StrCpy $Earlier ""
  ${EndIf}
FunctionEnd

; $0: 1 when $INSTDIR holds any file or folder, else 0.
Function FolderHoldsAnything
  StrCpy $0 0
  ClearErrors
  FindFirst $1 $2 "$INSTDIR\*.*"
  ${DoWhile} $2 != ""
    ${If} $2 != "."
    ${AndIf} $2 != ".."
      StrCpy $0 1
      ${Break}
    ${EndIf}
    FindNext $1 $2
  ${Loop}
  FindClose $1
FunctionEnd

; Refuses, with status 2 when silent.
!macro Refuse TEXT
  MessageBox MB_OK|MB_ICONSTOP "${TEXT}" /SD IDOK
  SetErrorLevel 2
  Quit
!macroend

Function .onInit
  Call FindEarlier
  ${If} $Earlier != ""
    ; StrCmp, and so ${If} ==, ignores case, as Windows' paths do.
    ${If} $INSTDIR != $Earlier
      !insertmacro Refuse "$(InstalledElsewhere)"
    ${EndIf}
  ${ElseIf} ${Silent}
    ; Silent runs have no directory page: the same check here.
    Call FolderHoldsAnything
    ${If} $0 == 1
      !insertmacro Refuse "$(FolderNotEmpty)"
    ${EndIf}
  ${EndIf}
FunctionEnd

; An update goes where the earlier install is: no folder to choose.
Function DirectoryPre
  ${If} $Earlier != ""
    Abort
  ${EndIf}
FunctionEnd

Function DirectoryLeave
  Call FolderHoldsAnything
  ${If} $0 == 1
    MessageBox MB_OK|MB_ICONEXCLAMATION "$(FolderNotEmpty)"
    Abort
  ${EndIf}
FunctionEnd

Section "Tolvane"
  ${If} $Earlier != ""
    ; The earlier version's uninstaller knows its files: it removes them in
    ; place (_?=), and the user's files beside them stay.
    ExecWait '"$Earlier\uninstall.exe" /S _?=$Earlier'
  ${EndIf}
  !include "${FILES}"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateDirectory "$DOCUMENTS\Tolvane"
  ; The shortcut's working folder is where receive.txt goes.
  SetOutPath "$DOCUMENTS\Tolvane"
  CreateShortcut "$SMPROGRAMS\Tolvane.lnk" "$INSTDIR\tolvane.exe" "" "$INSTDIR\tolvane.exe" 0
  WriteRegStr HKCU "${APPKEY}" "DisplayName" "Tolvane"
  WriteRegStr HKCU "${APPKEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${APPKEY}" "Publisher" "The Tolvane developers"
  WriteRegStr HKCU "${APPKEY}" "DisplayIcon" "$INSTDIR\tolvane.exe"
  WriteRegStr HKCU "${APPKEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${APPKEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${APPKEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${APPKEY}" "NoModify" 1
  WriteRegDWORD HKCU "${APPKEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  !include "${UNFILES}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  ; The entry and the key are this install's only when the key names it.
  ReadRegStr $0 HKCU "${APPKEY}" "InstallLocation"
  ${If} $0 == $INSTDIR
    Delete "$SMPROGRAMS\Tolvane.lnk"
    DeleteRegKey HKCU "${APPKEY}"
  ${EndIf}
SectionEnd
