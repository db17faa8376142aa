# Checks that a Windows program calls only what 64-bit Windows 7 has: every
# function it imports from the system's DLLs must be on the list below,
# which holds only functions Windows 7 SP1 exports. A new call fails the
# build until it is checked against Windows 7 and added here (or the
# program looks it up at run time, with GetProcAddress, and does without
# it where it is missing).
#
#   cmake -DOBJDUMP=... -DPROGRAM=kestravo.exe -P check-windows-imports.cmake
#
# The C run-time (msvcrt.dll) is left out: Windows 7 ships it whole.
cmake_minimum_required(VERSION 3.20)
set(windows7_kernel32
  AddVectoredExceptionHandler Beep ClearCommError CloseHandle CreateEventA CreateEventW
  CreateFileW CreateMutexW CreateSemaphoreA DeleteCriticalSection DeleteFileW DuplicateHandle
  EnterCriticalSection EscapeCommFunction FlushFileBuffers GetCommModemStatus GetCommState
  GetCommTimeouts
  GetComputerNameA GetConsoleMode GetConsoleOutputCP GetConsoleScreenBufferInfo GetConsoleWindow
  GetCurrentProcess GetCurrentProcessId GetCurrentThread GetCurrentThreadId
  GetEnvironmentVariableW GetFileAttributesW GetFileInformationByHandle GetFileType
  GetFullPathNameW GetHandleInformation GetLastError GetLocalTime GetModuleFileNameW
  GetModuleHandleW GetOEMCP GetProcAddress GetProcessAffinityMask GetStartupInfoA GetStdHandle
  GetSystemTimeAsFileTime GetThreadContext GetThreadPriority GetTickCount64
  InitializeCriticalSection IsDBCSLeadByteEx IsDebuggerPresent LeaveCriticalSection LoadLibraryW
  MoveFileExW MultiByteToWideChar OpenProcess OutputDebugStringA PurgeComm RaiseException
  ReadConsoleOutputW ReadFile ReleaseMutex ReleaseSemaphore RemoveVectoredExceptionHandler
  ResetEvent ResumeThread RtlCaptureContext RtlLookupFunctionEntry RtlUnwindEx RtlVirtualUnwind
  SetCommState SetCommTimeouts SetConsoleCtrlHandler SetConsoleCursorPosition SetConsoleMode
  SetConsoleTextAttribute SetEvent SetLastError SetProcessAffinityMask SetThreadContext
  SetThreadPriority SetUnhandledExceptionFilter Sleep SuspendThread TlsAlloc TlsGetValue
  TlsSetValue TryEnterCriticalSection VirtualProtect VirtualQuery WaitForMultipleObjects
  WaitForSingleObject WideCharToMultiByte WriteConsoleOutputW WriteConsoleW WriteFile
  __C_specific_handler)
set(windows7_user32 GetKeyState IsWindowVisible SendInput)
set(windows7_ws2_32
  WSADuplicateSocketW WSAGetLastError WSASocketW WSAStartup closesocket getpeername getsockopt
  ioctlsocket recv select send)

execute_process(COMMAND ${OBJDUMP} -p ${PROGRAM} OUTPUT_VARIABLE dump RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${PROGRAM} failed (${status})")
endif()
string(REPLACE "\n" ";" lines "${dump}")
set(dll "")
set(unknown "")
foreach(line IN LISTS lines)
  if(line MATCHES "DLL Name: (.+)$")
    string(TOLOWER "${CMAKE_MATCH_1}" dll)
    string(REPLACE ".dll" "" dll "${dll}")
  elseif(dll AND line MATCHES "^\t[0-9a-f]+[ \t]+[0-9]+[ \t]+([A-Za-z_][A-Za-z0-9_]*)$")
    set(function ${CMAKE_MATCH_1})
    if(dll STREQUAL "msvcrt")
      continue()
    endif()
    if(NOT DEFINED windows7_${dll})
      list(APPEND unknown "${dll}.dll (not on the list at all): ${function}")
    elseif(NOT function IN_LIST windows7_${dll})
      list(APPEND unknown "${dll}.dll: ${function}")
    endif()
  endif()
endforeach()
if(unknown)
  list(JOIN unknown "\n  " unknown)
  message(FATAL_ERROR "${PROGRAM} calls what is not checked against Windows 7:\n  ${unknown}")
endif()
