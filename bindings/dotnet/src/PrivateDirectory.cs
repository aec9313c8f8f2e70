using System;
using System.IO;
using System.Runtime.InteropServices;

namespace QuorXmlLogger
{
    /// <summary>A new directory that only its user can enter: the points recorded in it are
    /// nobody else's to read.</summary>
    internal static unsafe class PrivateDirectory
    {
        internal static void Create(string path)
        {
            if (NarrowText.IsWindows)
            {
                // Under the user's own temporary folder, whose inherited access is the user's.
                Directory.CreateDirectory(path);
                return;
            }
            // Made 0700 at once, never widened then narrowed: netstandard's CreateDirectory
            // has no mode, and another user could open it in between.
            byte[] bytes = NarrowText.Encode(path, "tempDirectory");
            fixed (byte* p = bytes)
            {
                if (Posix.mkdir(p, 0x1C0) != 0)
                    throw new IOException("cannot make the private temporary directory " + path + " (errno "
                        + Marshal.GetLastWin32Error() + ")");
            }
        }

        private static class Posix
        {
            [DllImport("libc", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true, SetLastError = true)]
            internal static extern int mkdir(byte* path, uint mode);
        }
    }
}
