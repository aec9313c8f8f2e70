/*
 * QuorXmlLogger: records measurement points of ECU channels into one XML data-log file.
 *
 * Rules of this interface:
 *  - Every function uses the cdecl calling convention and an undecorated name.
 *  - Texts are NUL-terminated narrow strings: the ANSI code page on Windows, UTF-8 elsewhere.
 *    A null text is taken as the empty text.
 *  - Every function but ResetLog and GetErrorMessage returns a ResultCode: XL_OK (1) on
 *    success, XL_NOK (0) only from StartLog and StopLog, a negative code on failure.
 *    GetErrorMessage turns any code into its message.
 *  - Threads: every export takes one process-wide lock, so calls from several threads run
 *    one at a time and each gets a correct result. The order of a log's calls is the host's
 *    to keep: call from one thread at a time.
 *  - Order of a log: InitializeLog, SetTempDirectory, AddChannel (and legends, zones),
 *    points, FinalizeLog or FinalizeLogEx (as often as wanted), ResetLog.
 *  - SetTempDirectory hands the directory to the library: the library's own files in it
 *    (TempXmlLogFile.xml, PointChannel_<n>.xml, TempXmlLogJournal.xml) are deleted when it
 *    is set and when the log is reset; every other file stays.
 */
#ifndef QUORXMLLOGGER_H
#define QUORXMLLOGGER_H

#if defined(_WIN32)
#define QXL_CALL __cdecl
#define QXL_API
#elif defined(__GNUC__)
#define QXL_CALL
#define QXL_API __attribute__((visibility("default")))
#else
#define QXL_CALL
#define QXL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Signed 32-bit result of the exports. */
typedef int ResultCode;

#define XL_OK 1                    /* success */
#define XL_NOK 0                   /* StartLog and StopLog, always */
#define XL_ERR_NO_INSTANCE (-1)    /* no log: call InitializeLog first */
#define XL_ERR_CREATE_INSTANCE (-2) /* the log could not be created */
#define XL_ERR_NOT_INITIALIZED (-3) /* the log has no document (its type was rejected) */
#define XL_ERR_LOG_NAME (-10)      /* empty log name */
#define XL_ERR_LOG_TYPE (-11)      /* empty or unknown log type */
#define XL_ERR_LOG_DURATION (-12)  /* duration not above 0 */
#define XL_ERR_FILE_NAME (-20)     /* empty final file name */
#define XL_ERR_WRITE (-21)         /* a file could not be written or read: by finalisation, or by
                                      SetTempDirectory keeping a dead host's log (then nothing in
                                      that directory is purged or written) */
#define XL_ERR_CHANNEL_TYPE (-30)  /* unknown channel type */
#define XL_ERR_TIME (-40)          /* negative time */
#define XL_ERR_VALUE (-41)         /* empty text value */
#define XL_ERR_TYPE_FOR_CHANNEL (-42) /* value kind does not match the channel's type */
#define XL_ERR_STORE_POINT (-43)   /* the point could not be stored; its file is unchanged */
#define XL_ERR_CHANNEL_ID (-50)    /* no such channel */
#define XL_ERR_INTERNAL (-90)      /* unexpected failure, such as memory exhaustion */

/* Log header. logType: "Measurement", "Calibration" or "Diagnostic". */
QXL_API ResultCode QXL_CALL InitializeLog(const char* logName, const char* logType, int duration);
QXL_API ResultCode QXL_CALL UpdateDuration(int duration);
QXL_API ResultCode QXL_CALL SetTempDirectory(const char* directory);

/* Channels. type: "Float" (numeric points) or "String" (text points). */
QXL_API ResultCode QXL_CALL AddChannel(const char* mnemo, const char* label, const char* type,
                                       const char* unit, int* channelId);
QXL_API ResultCode QXL_CALL AddAxisDiscreteInterval(int channelId, const char* label,
                                                    float maxValue, float minValue);
QXL_API ResultCode QXL_CALL AddAxisDiscreteIntervalStr(int channelId, const char* label,
                                                       const char* maxValue,
                                                       const char* minValue);
QXL_API ResultCode QXL_CALL AddSpecialZone(int channelId, const char* zoneId, const char* label,
                                           float maxValue, float minValue);
QXL_API ResultCode QXL_CALL AddSpecialZoneStr(int channelId, const char* zoneId,
                                              const char* label, const char* maxValue,
                                              const char* minValue);

/* Points: stored in the channel's file before the call returns. */
QXL_API ResultCode QXL_CALL AddFloatStr(int channelId, int time, const char* value);
QXL_API ResultCode QXL_CALL AddFloat(int channelId, int time, float value);
QXL_API ResultCode QXL_CALL AddString(int channelId, int time, const char* value);

/* Final file; extraText is written right after the document's second line. */
QXL_API ResultCode QXL_CALL FinalizeLog(const char* fileName);
QXL_API ResultCode QXL_CALL FinalizeLogEx(const char* fileName, const char* extraText);

/* Do nothing and return XL_NOK: a log starts with InitializeLog and ends with ResetLog.
   Kept in the export table for hosts that call them. */
QXL_API ResultCode QXL_CALL StartLog(void);
QXL_API ResultCode QXL_CALL StopLog(void);
/* Drops the log unwritten and purges its temporary directory. */
QXL_API void QXL_CALL ResetLog(void);
/* Writes at most size characters of the message plus a NUL: buffer holds size + 1 bytes. */
QXL_API void QXL_CALL GetErrorMessage(int code, char* buffer, unsigned int size);

#ifdef __cplusplus
}
#endif

#endif /* QUORXMLLOGGER_H */
