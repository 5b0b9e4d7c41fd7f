; The Windows installer of TARN, built by scripts/package-windows.sh with
; makensis: tarn.exe, its copy that runs as the service (the program is a
; service when its path contains "service"), the docs and the example pool in
; Program Files; the service registered with automatic start and restart
; after a crash; optionally the store (an etcd cluster with its credentials), a
; pool, the port and address, and a firewall rule; an uninstaller in
; Add/Remove Programs.
;
; Silent use, for scripted roll-outs:
;   tarn-setup-X.Y.Z.exe /S [/STORE=etcd://HOST:PORT[,...]/POOL [/ETCD_CA=FILE]
;       [/ETCD_CERT=FILE /ETCD_KEY=FILE] [/ETCD_USER=NAME /ETCD_PASSWORD_FILE=FILE]]
;       [/POOL=FILE] [/PORT=PORT [/ADDRESS=ADDRESS]] [/FIREWALL] [/D=DIR]
;   "%ProgramFiles%\TARN\uninstall.exe" /S [/PURGE]
; /STORE= is stored only when the cluster answers and takes the credentials;
; /POOL= then goes to the cluster. A step that fails sets the exit code to 2
; and is written, with what tarn.exe said, to install.log in the install
; folder. /PURGE also deletes the stored state (pool, leases, port and
; address, store choice and credentials), which the uninstaller otherwise
; keeps for a later install; a pool in etcd belongs to its cluster and is
; never touched.
;
; Defines given by the build: VERSION, BUILD_DIR (holds tarn.exe), SOURCE_DIR,
; OUTFILE.

Unicode true
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!include MUI2.nsh
!include nsDialogs.nsh
!include LogicLib.nsh
!include FileFunc.nsh

!define SERVICE tarn
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\TARN"
; TARN's stored state and the event source that the service registers.
!define STATE_KEY "Software\Classes\CLSID\{tarn_token_pool}"
!define STORE_CHOICE_KEY "Software\Classes\CLSID\{tarn_token_pool_store}"
!define STORE_SECRETS_KEY "Software\Classes\CLSID\{tarn_token_pool_store_secrets}"
!define EVENT_SOURCE_KEY "SYSTEM\CurrentControlSet\Services\EventLog\Application\tarnd"
!define FIREWALL_RULE "TARN token server"

Name "TARN ${VERSION}"
OutFile "${OUTFILE}"
!ifdef X64
; The 64-bit build of the same sources, made only for the Wine tests on
; machines that cannot run 32-bit code.
Target amd64-unicode
InstallDir "$PROGRAMFILES64\TARN"
!else
; A 32-bit program: Program Files (x86) on 64-bit Windows.
InstallDir "$PROGRAMFILES\TARN"
!endif
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "TARN ${VERSION}"

Var Pool
Var Store
Var EtcdCa
Var EtcdCert
Var EtcdKey
Var EtcdUser
Var EtcdPasswordFile
Var StoreFailed
Var Port
Var Address
Var Firewall
Var PoolField
Var PortField
Var AddressField
Var FirewallBox
Var Purge

!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_DIRECTORY
Page custom SettingsPage SettingsLeave
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "Start the TARN service now"
!define MUI_FINISHPAGE_RUN_FUNCTION StartService
!define MUI_FINISHPAGE_RUN_NOTCHECKED
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

; --- install ---------------------------------------------------------------------

Function .onInit
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/POOL=" $Pool
  Call ReadStoreOption
  ${GetOptions} $R0 "/ETCD_CA=" $EtcdCa
  ${GetOptions} $R0 "/ETCD_CERT=" $EtcdCert
  ${GetOptions} $R0 "/ETCD_KEY=" $EtcdKey
  ${GetOptions} $R0 "/ETCD_USER=" $EtcdUser
  ${GetOptions} $R0 "/ETCD_PASSWORD_FILE=" $EtcdPasswordFile
  ${GetOptions} $R0 "/PORT=" $Port
  ${GetOptions} $R0 "/ADDRESS=" $Address
  StrCpy $Firewall 0
  ClearErrors
  ${GetOptions} $R0 "/FIREWALL" $R1
  ${IfNot} ${Errors}
    StrCpy $Firewall 1
  ${EndIf}
FunctionEnd

; /STORE= from the parameters in $R0 into $Store: the text up to the next
; blank. (GetOptions would end it at its first "/".) Quotes around it go.
Function ReadStoreOption
  StrCpy $Store ""
  StrLen $1 $R0
  StrCpy $2 0
  ${Do}
    ${If} $2 >= $1
      Return
    ${EndIf}
    StrCpy $3 $R0 7 $2
    ${If} $3 == "/STORE="
      ${Break}
    ${EndIf}
    IntOp $2 $2 + 1
  ${Loop}
  IntOp $2 $2 + 7
  StrCpy $4 $2
  ${Do}
    StrCpy $3 $R0 1 $4
    ${If} $3 == ""
    ${OrIf} $3 == " "
      ${Break}
    ${EndIf}
    IntOp $4 $4 + 1
  ${Loop}
  IntOp $4 $4 - $2
  StrCpy $Store $R0 $4 $2
  StrCpy $3 $Store 1
  ${If} $3 == '"'
    StrCpy $Store $Store "" 1
  ${EndIf}
  StrCpy $3 $Store 1 -1
  ${If} $3 == '"'
    StrCpy $Store $Store -1
  ${EndIf}
FunctionEnd

; The settings page: all fields may stay empty (an upgrade keeps what is
; stored; a pool and a port can be stored later with tarn.exe).
Function SettingsPage
  !insertmacro MUI_HEADER_TEXT "Settings" "What the service serves and where (each may be left empty)"
  nsDialogs::Create 1018
  Pop $0
  ${NSD_CreateLabel} 0 0 100% 12u "Pool definition file to install (token count, maintenance date):"
  Pop $0
  ${NSD_CreateFileRequest} 0 13u 80% 12u $Pool
  Pop $PoolField
  ${NSD_CreateBrowseButton} 82% 13u 18% 12u "Browse..."
  Pop $0
  ${NSD_OnClick} $0 BrowsePool
  ${NSD_CreateLabel} 0 34u 100% 12u "TCP port to listen on (1-65535):"
  Pop $0
  ${NSD_CreateNumber} 0 47u 30% 12u $Port
  Pop $PortField
  ${NSD_CreateLabel} 0 66u 100% 12u "IPv4 address to listen on (empty: every address of this computer):"
  Pop $0
  ${NSD_CreateText} 0 79u 50% 12u $Address
  Pop $AddressField
  ${NSD_CreateCheckbox} 0 100u 100% 12u "Let clients reach this port through Windows Firewall"
  Pop $FirewallBox
  ${NSD_SetState} $FirewallBox $Firewall
  nsDialogs::Show
FunctionEnd

Function BrowsePool
  nsDialogs::SelectFileDialog open "" "Pool definitions (*.pool)|*.pool|All files|*.*"
  Pop $0
  ${If} $0 != ""
    ${NSD_SetText} $PoolField $0
  ${EndIf}
FunctionEnd

Function SettingsLeave
  ${NSD_GetText} $PoolField $Pool
  ${NSD_GetText} $PortField $Port
  ${NSD_GetText} $AddressField $Address
  ${NSD_GetState} $FirewallBox $Firewall
  ${If} $Firewall == ${BST_CHECKED}
  ${AndIf} $Port == ""
    MessageBox MB_OK|MB_ICONEXCLAMATION "The firewall rule needs the port."
    Abort
  ${EndIf}
FunctionEnd

Function StartService
  nsExec::ExecToLog 'net start ${SERVICE}'
  Pop $0
FunctionEnd

; Runs tarn.exe with the arguments and leaves its exit code in $0. A failure
; is shown with what tarn.exe said, written to install.log in the install
; folder (where a silent install leaves it) and sets the installer's exit
; code to 2; the rest of the install goes on.
!macro RunTarn ARGUMENTS WHAT
  nsExec::ExecToStack '"$INSTDIR\tarn.exe" ${ARGUMENTS}'
  Pop $0
  Pop $1
  DetailPrint $1
  ${If} $0 != 0
    FileOpen $2 "$INSTDIR\install.log" a
    FileSeek $2 0 END
    FileWrite $2 "${WHAT} failed (tarn.exe exit code $0):$\r$\n$1$\r$\n"
    FileClose $2
    MessageBox MB_OK|MB_ICONEXCLAMATION "${WHAT} failed (tarn.exe exit code $0):$\n$\n$1" /SD IDOK
    SetErrorLevel 2
  ${EndIf}
!macroend

; The tarn.exe options of the store and its credentials, into $R1.
Function StoreArguments
  StrCpy $R1 '--store "$Store" --require-answer'
  ${If} $EtcdCa != ""
    StrCpy $R1 '$R1 --etcd-ca "$EtcdCa"'
  ${EndIf}
  ${If} $EtcdCert != ""
    StrCpy $R1 '$R1 --etcd-cert "$EtcdCert"'
  ${EndIf}
  ${If} $EtcdKey != ""
    StrCpy $R1 '$R1 --etcd-key "$EtcdKey"'
  ${EndIf}
  ${If} $EtcdUser != ""
    StrCpy $R1 '$R1 --etcd-user "$EtcdUser"'
  ${EndIf}
  ${If} $EtcdPasswordFile != ""
    StrCpy $R1 '$R1 --etcd-password-file "$EtcdPasswordFile"'
  ${EndIf}
FunctionEnd

Section "TARN" SecMain
  SectionIn RO
  ; An upgrade: the files of a running service cannot be replaced.
  nsExec::ExecToLog 'net stop ${SERVICE}'
  Pop $0

  SetOutPath "$INSTDIR"
  File "${BUILD_DIR}\tarn.exe"
  SetOutPath "$INSTDIR\service"
  File "${BUILD_DIR}\tarn.exe"
  SetOutPath "$INSTDIR\docs"
  File "${SOURCE_DIR}\README.md"
  File "${SOURCE_DIR}\docs\windows.md"
  File "${SOURCE_DIR}\docs\protocol.md"
  SetOutPath "$INSTDIR\examples"
  File "${SOURCE_DIR}\examples\demo.pool"
  SetOutPath "$INSTDIR"
  ; The failures of this install alone.
  Delete "$INSTDIR\install.log"

  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "TARN token server"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "TARN developers"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\tarn.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0

  ; The store first: a pool given with it goes to the cluster. A store that
  ; is refused keeps the pool out of this computer's own state too.
  StrCpy $StoreFailed 0
  ${If} $Store != ""
    Call StoreArguments
    !insertmacro RunTarn '$R1' "Choosing the store $Store"
    ${If} $0 != 0
      StrCpy $StoreFailed 1
    ${EndIf}
  ${EndIf}
  ${If} $Pool != ""
  ${AndIf} $StoreFailed == 1
    DetailPrint "The pool $Pool was not installed: the store was not chosen."
    FileOpen $2 "$INSTDIR\install.log" a
    FileSeek $2 0 END
    FileWrite $2 "The pool $Pool was not installed: the store was not chosen.$\r$\n"
    FileClose $2
  ${ElseIf} $Pool != ""
    !insertmacro RunTarn '--install-pool "$Pool"' "Installing the pool $Pool"
  ${EndIf}
  ${If} $Port != ""
    !insertmacro RunTarn 'configure --port "$Port" --address "$Address"' "Storing port $Port"
  ${ElseIf} $Address != ""
    !insertmacro RunTarn 'configure --address "$Address"' "Storing address $Address"
  ${EndIf}

  ; Registered anew on every install, so that an upgrade into another folder
  ; points the service at the new program.
  nsExec::ExecToLog 'sc create ${SERVICE} binPath= "\"$INSTDIR\service\tarn.exe\"" start= auto DisplayName= "TARN token server"'
  Pop $0
  ${If} $0 != 0
    nsExec::ExecToLog 'sc config ${SERVICE} binPath= "\"$INSTDIR\service\tarn.exe\"" start= auto DisplayName= "TARN token server"'
    Pop $0
  ${EndIf}
  ${If} $0 != 0
    MessageBox MB_OK|MB_ICONSTOP "The service could not be registered (sc exit code $0)." /SD IDOK
    SetErrorLevel 3
  ${EndIf}
  nsExec::ExecToLog 'sc description ${SERVICE} "Leases usage tokens to client applications over HTTP."'
  Pop $0
  ; Restarted one minute after every crash (the last action repeats). A
  ; refusal to serve reports STOPPED with its own code and is not restarted
  ; into the same refusal.
  nsExec::ExecToLog 'sc failure ${SERVICE} reset= 86400 actions= restart/60000'
  Pop $0

  ${If} $Firewall == ${BST_CHECKED}
  ${AndIf} $Port == ""
    DetailPrint "No firewall rule: no port was given."
  ${ElseIf} $Firewall == ${BST_CHECKED}
    nsExec::ExecToLog 'netsh advfirewall firewall delete rule name="${FIREWALL_RULE}"'
    Pop $0
    nsExec::ExecToLog 'netsh advfirewall firewall add rule name="${FIREWALL_RULE}" dir=in action=allow protocol=TCP localport=$Port program="$INSTDIR\service\tarn.exe"'
    Pop $0
    ${If} $0 != 0
      MessageBox MB_OK|MB_ICONEXCLAMATION "The firewall rule could not be added (netsh exit code $0)." /SD IDOK
    ${EndIf}
  ${EndIf}
SectionEnd

; --- uninstall --------------------------------------------------------------------

Function un.onInit
  ${GetParameters} $R0
  StrCpy $Purge 0
  ClearErrors
  ${GetOptions} $R0 "/PURGE" $R1
  ${IfNot} ${Errors}
    StrCpy $Purge 1
  ${EndIf}
  ${IfNot} ${Silent}
    MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 \
      "Also delete TARN's stored pool, leases, port and address?$\n$\nChoose No to keep them for a later install." \
      IDNO keep
    StrCpy $Purge 1
    keep:
  ${EndIf}
FunctionEnd

Section "Uninstall"
  ; net stop waits until the service has stopped; sc delete then removes it
  ; at once instead of marking it for deletion.
  nsExec::ExecToLog 'net stop ${SERVICE}'
  Pop $0
  nsExec::ExecToLog 'sc delete ${SERVICE}'
  Pop $0
  nsExec::ExecToLog 'netsh advfirewall firewall delete rule name="${FIREWALL_RULE}"'
  Pop $0
  ; The event source names the program that is removed now.
  DeleteRegKey HKLM "${EVENT_SOURCE_KEY}"
  ; Only this computer's state: a pool kept in etcd stays in its cluster.
  ${If} $Purge == 1
    DeleteRegKey HKLM "${STATE_KEY}"
    DeleteRegKey HKLM "${STORE_CHOICE_KEY}"
    DeleteRegKey HKLM "${STORE_SECRETS_KEY}"
  ${EndIf}

  Delete "$INSTDIR\tarn.exe"
  ; The service reports itself stopped before its process has ended (it
  ; still writes its last entries), and Windows keeps a running program's
  ; file: try again for up to 20 seconds.
  StrCpy $1 0
  ${Do}
    Delete "$INSTDIR\service\tarn.exe"
    ${IfNot} ${FileExists} "$INSTDIR\service\tarn.exe"
      ${Break}
    ${EndIf}
    IntOp $1 $1 + 1
    ${If} $1 > 40
      ${Break}
    ${EndIf}
    Sleep 500
  ${Loop}
  RMDir "$INSTDIR\service"
  Delete "$INSTDIR\docs\README.md"
  Delete "$INSTDIR\docs\windows.md"
  Delete "$INSTDIR\docs\protocol.md"
  RMDir "$INSTDIR\docs"
  Delete "$INSTDIR\examples\demo.pool"
  RMDir "$INSTDIR\examples"
  Delete "$INSTDIR\install.log"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
