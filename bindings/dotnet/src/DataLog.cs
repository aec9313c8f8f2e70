using System;
using System.IO;

namespace QuorXmlLogger
{
    /// <summary>One log of the library, from InitializeLog (the constructor) to ResetLog
    /// (Dispose). The library holds one log per process: while a DataLog is open, making
    /// another throws and changes nothing, and every call of a disposed DataLog throws
    /// instead of reaching the open one. Every failed call throws a DataLogException.</summary>
    public sealed unsafe class DataLog : IDisposable
    {
        public const int NoInstance = -1;  // XL_ERR_NO_INSTANCE
        public const int CreateInstance = -2;  // XL_ERR_CREATE_INSTANCE

        private static readonly object Gate = new object();
        private static DataLog owner;
        private bool open;
        private string ownTemp;

        /// <summary>Starts the log (InitializeLog, SetTempDirectory). logType is
        /// "Measurement", "Calibration" or "Diagnostic". Without tempDirectory a private
        /// temporary directory is made and removed by Dispose; a given one must exist, and is
        /// the library's own while the log lives (its .xml files are deleted).</summary>
        public DataLog(string name, string logType = "Measurement", int duration = 1, string tempDirectory = null)
        {
            byte[] nameBytes = NarrowText.Encode(name, "name");
            byte[] typeBytes = NarrowText.Encode(logType, "logType");
            byte[] directoryBytes = NarrowText.Encode(tempDirectory, "tempDirectory");
            lock (Gate)
            {
                if (owner != null)
                    throw new DataLogException(CreateInstance, "[" + CreateInstance + "] another DataLog is open in this "
                        + "process; the library holds one log at a time, so dispose that one first", "InitializeLog");
                if (tempDirectory != null && !Directory.Exists(tempDirectory))
                {
                    if (File.Exists(tempDirectory))
                        throw new IOException("the temporary directory is not a directory: " + tempDirectory);
                    throw new DirectoryNotFoundException("the temporary directory does not exist: " + tempDirectory);
                }
                NativeLoader.EnsureLoaded();
                int code;
                try
                {
                    fixed (byte* n = nameBytes)
                    fixed (byte* t = typeBytes)
                        code = NativeMethods.InitializeLog(n, t, duration);
                }
                catch (DllNotFoundException error)
                {
                    throw new DllNotFoundException("cannot load the QuorXmlLogger library: looked for "
                        + string.Join(" and ", NativeLoader.Candidates()) + ", then where the system's loader looks", error);
                }
                if (code < 0)
                {
                    NativeMethods.ResetLog();
                    throw Failure(code, "InitializeLog");
                }
                owner = this;
                open = true;
            }
            try
            {
                if (directoryBytes == null)
                {
                    string made = Path.Combine(Path.GetTempPath(), "quorxmllogger-" + Guid.NewGuid().ToString("N"));
                    PrivateDirectory.Create(made);
                    ownTemp = made;
                    directoryBytes = NarrowText.Encode(ownTemp, "tempDirectory");
                }
                fixed (byte* d = directoryBytes)
                    Check(NativeMethods.SetTempDirectory(d), "SetTempDirectory");
            }
            catch
            {
                Dispose();
                throw;
            }
        }

        public bool IsOpen
        {
            get { return open; }
        }

        /// <summary>The private temporary directory this DataLog made, or null.</summary>
        internal string OwnTemporaryDirectory
        {
            get { return ownTemp; }
        }

        /// <summary>Drops the log unwritten (Finalize first) and purges its temporary directory.</summary>
        public void Dispose()
        {
            lock (Gate)
            {
                if (open)
                {
                    open = false;
                    if (owner == this)
                        owner = null;
                    NativeMethods.ResetLog();
                }
            }
            if (ownTemp != null)
            {
                // Dispose does not throw: a directory that cannot be removed is left as litter.
                try
                {
                    Directory.Delete(ownTemp, true);
                }
                catch (IOException)
                {
                }
                catch (UnauthorizedAccessException)
                {
                }
                ownTemp = null;
            }
        }

        public void UpdateDuration(int duration)
        {
            Live("UpdateDuration");
            Check(NativeMethods.UpdateDuration(duration), "UpdateDuration");
        }

        /// <summary>Declares a channel, "Float" (numeric points) or "String" (text points),
        /// and returns its id (0, 1, 2, ...).</summary>
        public int AddChannel(string mnemo, string label = "", string channelType = "Float", string unit = "")
        {
            Live("AddChannel");
            byte[] m = NarrowText.Encode(mnemo, "mnemo"), l = NarrowText.Encode(label, "label");
            byte[] t = NarrowText.Encode(channelType, "channelType"), u = NarrowText.Encode(unit, "unit");
            int channel;
            fixed (byte* pm = m)
            fixed (byte* pl = l)
            fixed (byte* pt = t)
            fixed (byte* pu = u)
                Check(NativeMethods.AddChannel(pm, pl, pt, pu, out channel), "AddChannel");
            return channel;
        }

        /// <summary>A discrete legend entry, upper bound first; numbers are stored as %f.</summary>
        public void AddInterval(int channel, string label, float upper, float lower)
        {
            Live("AddAxisDiscreteInterval");
            fixed (byte* l = NarrowText.Encode(label, "label"))
                Check(NativeMethods.AddAxisDiscreteInterval(channel, l, upper, lower), "AddAxisDiscreteInterval");
        }

        /// <summary>A discrete legend entry whose bounds are stored as the texts given.</summary>
        public void AddInterval(int channel, string label, string upper, string lower)
        {
            Live("AddAxisDiscreteIntervalStr");
            byte[] l = NarrowText.Encode(label, "label");
            byte[] hi = NarrowText.Encode(upper, "upper"), lo = NarrowText.Encode(lower, "lower");
            fixed (byte* pl = l)
            fixed (byte* ph = hi)
            fixed (byte* po = lo)
                Check(NativeMethods.AddAxisDiscreteIntervalStr(channel, pl, ph, po), "AddAxisDiscreteIntervalStr");
        }

        /// <summary>A special zone, upper bound first; numbers are stored as %f.</summary>
        public void AddZone(int channel, string zoneId, string label, float upper, float lower)
        {
            Live("AddSpecialZone");
            byte[] z = NarrowText.Encode(zoneId, "zoneId"), l = NarrowText.Encode(label, "label");
            fixed (byte* pz = z)
            fixed (byte* pl = l)
                Check(NativeMethods.AddSpecialZone(channel, pz, pl, upper, lower), "AddSpecialZone");
        }

        /// <summary>A special zone whose bounds are stored as the texts given.</summary>
        public void AddZone(int channel, string zoneId, string label, string upper, string lower)
        {
            Live("AddSpecialZoneStr");
            byte[] z = NarrowText.Encode(zoneId, "zoneId"), l = NarrowText.Encode(label, "label");
            byte[] hi = NarrowText.Encode(upper, "upper"), lo = NarrowText.Encode(lower, "lower");
            fixed (byte* pz = z)
            fixed (byte* pl = l)
            fixed (byte* ph = hi)
            fixed (byte* po = lo)
                Check(NativeMethods.AddSpecialZoneStr(channel, pz, pl, ph, po), "AddSpecialZoneStr");
        }

        /// <summary>A point of a Float channel, stored as the %f of the 32-bit float; in its
        /// file when the call returns.</summary>
        public void AddFloat(int channel, int time, float value)
        {
            if (!open)
                throw NotOpen("AddFloat");
            int code = NativeMethods.AddFloat(channel, time, value);
            if (code < 0)
                throw Failure(code, "AddFloat");
        }

        /// <summary>A point of a Float channel stored as the numeric text given ("1.5" stays "1.5").</summary>
        public void AddFloat(int channel, int time, string value)
        {
            Live("AddFloatStr");
            fixed (byte* v = NarrowText.Encode(value, "value"))
                Check(NativeMethods.AddFloatStr(channel, time, v), "AddFloatStr");
        }

        /// <summary>A point of a String channel.</summary>
        public void AddString(int channel, int time, string value)
        {
            Live("AddString");
            fixed (byte* v = NarrowText.Encode(value, "value"))
                Check(NativeMethods.AddString(channel, time, v), "AddString");
        }

        /// <summary>Writes the final file at path, atomically; the log goes on and may be
        /// finalised again.</summary>
        public void Finalize(string path)
        {
            Live("FinalizeLog");
            fixed (byte* p = NarrowText.Encode(path, "path"))
                Check(NativeMethods.FinalizeLog(p), "FinalizeLog");
        }

        /// <summary>Finalize, with extraText written right after the document's second line.</summary>
        public void Finalize(string path, string extraText)
        {
            if (extraText == null)
            {
                Finalize(path);
                return;
            }
            Live("FinalizeLogEx");
            byte[] p = NarrowText.Encode(path, "path"), x = NarrowText.Encode(extraText, "extraText");
            fixed (byte* pp = p)
            fixed (byte* px = x)
                Check(NativeMethods.FinalizeLogEx(pp, px), "FinalizeLogEx");
        }

        /// <summary>StartLog: the library does nothing and returns XL_NOK (0), given here.</summary>
        public int Start()
        {
            Live("StartLog");
            return Check(NativeMethods.StartLog(), "StartLog");
        }

        /// <summary>StopLog: the library does nothing and returns XL_NOK (0), given here.</summary>
        public int Stop()
        {
            Live("StopLog");
            return Check(NativeMethods.StopLog(), "StopLog");
        }

        /// <summary>The library's message for a result code (GetErrorMessage).</summary>
        public static string ErrorMessage(int code)
        {
            NativeLoader.EnsureLoaded();
            const int size = 255;
            byte* buffer = stackalloc byte[size + 1];
            buffer[0] = 0;
            NativeMethods.GetErrorMessage(code, buffer, size);
            int length = 0;
            while (length < size && buffer[length] != 0)
                length++;
            var text = new char[length];
            for (int i = 0; i < length; i++)
                text[i] = buffer[i] < 0x80 ? (char)buffer[i] : '\uFFFD';
            return new string(text);
        }

        private void Live(string call)
        {
            if (!open)
                throw NotOpen(call);
        }

        private static int Check(int code, string call)
        {
            if (code < 0)
                throw Failure(code, call);
            return code;
        }

        private static DataLogException Failure(int code, string call)
        {
            return new DataLogException(code, ErrorMessage(code), call);
        }

        private static DataLogException NotOpen(string call)
        {
            return new DataLogException(NoInstance, "[" + NoInstance + "] this DataLog is disposed; the library's log "
                + "is no longer its own", call);
        }
    }
}
