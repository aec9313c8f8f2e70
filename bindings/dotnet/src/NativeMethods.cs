using System;
using System.Runtime.InteropServices;
using System.Security;

namespace QuorXmlLogger
{
    /// <summary>The 17 exports of QuorXmlLogger.h, cdecl, with the header's exact types:
    /// ResultCode and int are int32, texts NUL-terminated narrow strings that the callers
    /// marshal themselves (see NarrowText).</summary>
    [SuppressUnmanagedCodeSecurity]
    internal static unsafe class NativeMethods
    {
        internal const string Library = "QuorXmlLogger";

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int InitializeLog(byte* logName, byte* logType, int duration);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int UpdateDuration(int duration);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int SetTempDirectory(byte* directory);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int AddChannel(byte* mnemo, byte* label, byte* type, byte* unit, out int channelId);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int AddAxisDiscreteInterval(int channelId, byte* label, float maxValue, float minValue);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int AddAxisDiscreteIntervalStr(int channelId, byte* label, byte* maxValue, byte* minValue);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int AddSpecialZone(int channelId, byte* zoneId, byte* label, float maxValue, float minValue);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int AddSpecialZoneStr(int channelId, byte* zoneId, byte* label, byte* maxValue,
                                                     byte* minValue);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int AddFloatStr(int channelId, int time, byte* value);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int AddFloat(int channelId, int time, float value);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int AddString(int channelId, int time, byte* value);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int FinalizeLog(byte* fileName);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int FinalizeLogEx(byte* fileName, byte* extraText);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int StartLog();

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int StopLog();

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern void ResetLog();

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern void GetErrorMessage(int code, byte* buffer, uint size);
    }
}
