/* A plain C host: compiles the public header as C, loads the library at run time and
 * drives it through the undecorated exports, as a C, C# or LabVIEW host would. */
#include "QuorXmlLogger.h"

#include <stdio.h>
#include <string.h>

#ifdef _WIN32
#include <direct.h>
#include <windows.h>
#define MakeDirectory(p) _mkdir(p)
typedef HMODULE Library;
static Library OpenLibrary(const char* path) { return LoadLibraryA(path); }
static void* Find(Library lib, const char* name) { return (void*)GetProcAddress(lib, name); }
static void CloseLibrary(Library lib) { FreeLibrary(lib); }
#else
#include <dlfcn.h>
#include <sys/stat.h>
/* Only the POSIX call takes a mode; 0700 keeps other users out of the directory. */
#define MakeDirectory(p) mkdir(p, 0700)
typedef void* Library;
/* RTLD_NOW resolves the library's undefined functions at once, so a missing one fails here and not
   in the middle of a check. */
static Library OpenLibrary(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
static void* Find(Library lib, const char* name) { return dlsym(lib, name); }
static void CloseLibrary(Library lib) { dlclose(lib); }
#endif

/* These types must agree with the exports in arguments and calling convention. Find returns void*,
   so the casts below hide a mismatch from the compiler. */
typedef ResultCode(QXL_CALL* InitializeLogFn)(const char*, const char*, int);
typedef ResultCode(QXL_CALL* SetTempDirectoryFn)(const char*);
typedef ResultCode(QXL_CALL* AddChannelFn)(const char*, const char*, const char*, const char*, int*);
typedef ResultCode(QXL_CALL* AddFloatFn)(int, int, float);
typedef ResultCode(QXL_CALL* AddStringFn)(int, int, const char*);
typedef ResultCode(QXL_CALL* FinalizeLogFn)(const char*);
typedef ResultCode(QXL_CALL* NoArgFn)(void);
typedef void(QXL_CALL* ResetLogFn)(void);
typedef void(QXL_CALL* GetErrorMessageFn)(int, char*, unsigned int);

#include "c_check.h"

/* Takes one log from set-up to the written file and reads that back. The checks build on each
   other, so their order matters. Returns 2 without an argument, 1 when loading or a check fails,
   otherwise 0. */
int main(int argc, char** argv) {
    Library lib;
    InitializeLogFn initializeLog;
    SetTempDirectoryFn setTempDirectory;
    AddChannelFn addChannel;
    AddFloatFn addFloat;
    AddStringFn addString;
    FinalizeLogFn finalizeLog;
    NoArgFn startLog;
    ResetLogFn resetLog;
    GetErrorMessageFn getErrorMessage;
    char message[64];
    int speed = -1, gear = -1;
    FILE* f;
    char content[4096];
    size_t n;

    if (argc < 2) {
        fprintf(stderr, "usage: c_host_test LIBRARY\n");
        return 2;
    }
    lib = OpenLibrary(argv[1]);
    if (!lib) {
        fprintf(stderr, "cannot load %s\n", argv[1]);
        return 1;
    }
    initializeLog = (InitializeLogFn)Find(lib, "InitializeLog");
    setTempDirectory = (SetTempDirectoryFn)Find(lib, "SetTempDirectory");
    addChannel = (AddChannelFn)Find(lib, "AddChannel");
    addFloat = (AddFloatFn)Find(lib, "AddFloat");
    addString = (AddStringFn)Find(lib, "AddString");
    finalizeLog = (FinalizeLogFn)Find(lib, "FinalizeLog");
    startLog = (NoArgFn)Find(lib, "StartLog");
    resetLog = (ResetLogFn)Find(lib, "ResetLog");
    getErrorMessage = (GetErrorMessageFn)Find(lib, "GetErrorMessage");
    CHECK(initializeLog && setTempDirectory && addChannel && addFloat && addString &&
          finalizeLog && startLog && resetLog && getErrorMessage);
    /* Stops before a null function pointer could be called. */
    if (failures) return 1;

    /* Expected to be refused, as no log has been initialized yet. */
    CHECK(startLog() == XL_NOK);
    /* The size passed is one less than the buffer, so a NUL after 63 characters would still fit. */
    getErrorMessage(XL_ERR_CHANNEL_ID, message, 63);
    CHECK(strcmp(message, "[-50] Invalid channel ID") == 0);

    CHECK(initializeLog("C host", "Measurement", 60) == XL_OK);
    /* The result is ignored, so a directory left by an earlier run does no harm. */
    MakeDirectory("c_host_temp");
    CHECK(setTempDirectory("c_host_temp") == XL_OK);
    /* IDs are expected to count from 0 in the order of adding; starting at -1 shows an ID that was
       never written. */
    CHECK(addChannel("N", "Engine speed", "Float", "rpm", &speed) == XL_OK && speed == 0);
    CHECK(addChannel("G", "Gear", "String", "", &gear) == XL_OK && gear == 1);
    CHECK(addFloat(speed, 0, 2.5f) == XL_OK);
    CHECK(addString(gear, 0, "N") == XL_OK);
    /* Text for the Float channel must be turned down with the type error. */
    CHECK(addString(speed, 1, "x") == XL_ERR_TYPE_FOR_CHANNEL);
    CHECK(finalizeLog("c_host_output.xml") == XL_OK);
    resetLog();

    /* Binary mode keeps the CR LF pairs, which a text-mode read on Windows would turn into LF and
       so break the first search. */
    f = fopen("c_host_output.xml", "rb");
    CHECK(f != NULL);
    if (f) {
        /* One byte is kept for the NUL that strstr needs; only the first 4095 bytes are searched. */
        n = fread(content, 1, sizeof content - 1, f);
        content[n] = '\0';
        fclose(f);
        CHECK(strstr(content, "\t\t\t<Point Timestamp=\"0\" Value=\"2.500000\"/>\r\n") != NULL);
        CHECK(strstr(content, "<Point Timestamp=\"0\" Value=\"N\"/>") != NULL);
        remove("c_host_output.xml");
    }
    /* Comes after the last call, because the function pointers are invalid once the library is
       unloaded. */
    CloseLibrary(lib);
    printf("c_host_test: %d failed\n", failures);
    return failures ? 1 : 0;
}
