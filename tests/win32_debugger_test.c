/* Windows only. Acts as a debugger of a child copy of itself that loads the DLL, so the
 * debugger copy of the trace (OutputDebugStringW) is observed as a debugger sees it. The
 * child also checks that starting a thread rereads the INI file (thread attach).
 * Usage: win32_debugger_test QuorXmlLogger.dll */
#include "QuorXmlLogger.h"

#include <windows.h>
#include <stdio.h>
#include <string.h>

typedef ResultCode(__cdecl* NoArgFn)(void);

#include "c_check.h"

static void WriteText(const char* path, const char* text) {
    FILE* f = fopen(path, "wb");
    if (f) {
        fputs(text, f);
        fclose(f);
    }
}

static long FileSizeOf(const char* path) {
    long size;
    FILE* f = fopen(path, "rb");
    if (!f) return -1;
    fseek(f, 0, SEEK_END);
    size = ftell(f);
    fclose(f);
    return size;
}

static DWORD WINAPI Idle(LPVOID arg) {
    (void)arg;
    return 0;
}

static void StartAndJoinThread(void) {
    HANDLE thread = CreateThread(NULL, 0, Idle, NULL, 0, NULL);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
}

/* The debuggee: FILE first, then DBWIN after a thread start. */
static int Child(const char* library) {
    HMODULE lib;
    NoArgFn startLog, stopLog;
    WriteText("QuorXmlLogger.ini", "[Debug]\r\nDEBUG_MODE=FILE\r\n");
    lib = LoadLibraryA(library);
    CHECK(lib != NULL);
    if (!lib) return 1;
    startLog = (NoArgFn)(void*)GetProcAddress(lib, "StartLog");
    stopLog = (NoArgFn)(void*)GetProcAddress(lib, "StopLog");
    startLog();
    CHECK(FileSizeOf("QuorXmlLogger.log") == 38); /* two lines, CR LF */

    WriteText("QuorXmlLogger.ini", "[Debug]\r\nDEBUG_MODE=DBWIN\r\n");
    StartAndJoinThread(); /* thread attach: the log is deleted, the mode follows the INI */
    CHECK(FileSizeOf("QuorXmlLogger.log") == -1);
    stopLog();
    CHECK(FileSizeOf("QuorXmlLogger.log") == -1);
    FreeLibrary(lib);
    return failures ? 1 : 0;
}

int main(int argc, char** argv) {
    char command[MAX_PATH * 2];
    char collected[4096] = "";
    STARTUPINFOA si;
    PROCESS_INFORMATION pi;
    DEBUG_EVENT event;
    DWORD exitCode = 1;
    int running = 1;

    if (argc >= 3 && strcmp(argv[1], "--child") == 0) return Child(argv[2]);
    if (argc < 2) return 2;
    DeleteFileA("QuorXmlLogger.log");

    ZeroMemory(&si, sizeof si);
    si.cb = sizeof si;
    snprintf(command, sizeof command, "\"%s\" --child \"%s\"", argv[0], argv[1]);
    if (!CreateProcessA(NULL, command, NULL, NULL, FALSE, DEBUG_ONLY_THIS_PROCESS, NULL, NULL, &si, &pi)) {
        fprintf(stderr, "cannot start the child under the debugger\n");
        return 1;
    }
    while (running && WaitForDebugEvent(&event, 60000)) {
        if (event.dwDebugEventCode == OUTPUT_DEBUG_STRING_EVENT) {
            OUTPUT_DEBUG_STRING_INFO* info = &event.u.DebugString;
            char text[1024];
            SIZE_T got = 0;
            if (info->fUnicode) {
                WCHAR wide[1024];
                SIZE_T chars = info->nDebugStringLength < 1023 ? info->nDebugStringLength : 1023;
                ReadProcessMemory(pi.hProcess, info->lpDebugStringData, wide, chars * 2, &got);
                wide[got / 2] = 0;
                WideCharToMultiByte(CP_ACP, 0, wide, -1, text, sizeof text, NULL, NULL);
            } else {
                SIZE_T chars = info->nDebugStringLength < 1023 ? info->nDebugStringLength : 1023;
                ReadProcessMemory(pi.hProcess, info->lpDebugStringData, text, chars, &got);
                text[got] = 0;
            }
            if (strlen(collected) + strlen(text) < sizeof collected - 1) strcat(collected, text);
        } else if (event.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT) {
            exitCode = event.u.ExitProcess.dwExitCode;
            running = 0;
        } else if (event.dwDebugEventCode == LOAD_DLL_DEBUG_EVENT && event.u.LoadDll.hFile) {
            CloseHandle(event.u.LoadDll.hFile);
        } else if (event.dwDebugEventCode == CREATE_PROCESS_DEBUG_EVENT && event.u.CreateProcessInfo.hFile) {
            CloseHandle(event.u.CreateProcessInfo.hFile);
        }
        ContinueDebugEvent(event.dwProcessId, event.dwThreadId,
                           event.dwDebugEventCode == EXCEPTION_DEBUG_EVENT ? DBG_EXCEPTION_NOT_HANDLED
                                                                           : DBG_CONTINUE);
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    CHECK(exitCode == 0);
    /* FILE mode sent nothing to the debugger; DBWIN sent the StopLog lines only. */
    CHECK(strstr(collected, "StartLog ==> Begin") == NULL);
    CHECK(strstr(collected, "StopLog ==> Begin\nSopLog ==> End\n") != NULL);
    if (failures) fprintf(stderr, "debugger saw: [%s]\n", collected);
    DeleteFileA("QuorXmlLogger.ini");
    printf("win32_debugger_test: %d failed\n", failures);
    return failures ? 1 : 0;
}
