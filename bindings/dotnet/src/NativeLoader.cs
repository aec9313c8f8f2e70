using System;
using System.IO;
using System.Runtime.InteropServices;

namespace QuorXmlLogger
{
    /// <summary>Makes the package's native library the one the DllImports bind to on the
    /// runtimes that do not read runtimes/RID/native/ themselves. .NET Core and later do,
    /// through the host's deps.json; mono on Linux does through the dllmap of
    /// QuorXmlLogger.Net.dll.config; .NET Framework and mono on Windows bind to a DLL of the
    /// same name that is already loaded, so it is loaded here by its full path.</summary>
    internal static class NativeLoader
    {
        private static readonly object Gate = new object();
        private static bool done;

        internal static string FileName
        {
            get { return NarrowText.IsWindows ? "QuorXmlLogger.dll" : "libQuorXmlLogger.so"; }
        }

        internal static string RuntimeId
        {
            get { return (NarrowText.IsWindows ? "win-" : "linux-") + (IntPtr.Size == 8 ? "x64" : "x86"); }
        }

        /// <summary>Where the library is looked for, in order: beside this assembly, then in
        /// runtimes/RID/native/ under the assembly's folder.</summary>
        internal static string[] Candidates()
        {
            string location = typeof(NativeLoader).Assembly.Location;
            if (string.IsNullOrEmpty(location))
                return new string[0];
            string folder = Path.GetDirectoryName(location);
            return new[] {
                Path.Combine(folder, FileName),
                Path.Combine(Path.Combine(Path.Combine(Path.Combine(folder, "runtimes"), RuntimeId), "native"), FileName),
            };
        }

        internal static void EnsureLoaded()
        {
            if (done)
                return;
            lock (Gate)
            {
                if (done)
                    return;
                if (NarrowText.IsWindows)
                {
                    foreach (string path in Candidates())
                    {
                        // The first that loads; a DLL of the wrong machine type fails and the next is tried.
                        if (File.Exists(path) && Windows.LoadLibraryExW(path, IntPtr.Zero, LoadWithAlteredSearchPath) != IntPtr.Zero)
                            break;
                    }
                }
                done = true;
            }
        }

        private const uint LoadWithAlteredSearchPath = 0x00000008;

        private static class Windows
        {
            [DllImport("kernel32.dll", CharSet = CharSet.Unicode, ExactSpelling = true, SetLastError = true)]
            internal static extern IntPtr LoadLibraryExW(string fileName, IntPtr file, uint flags);
        }
    }
}
