using System;
using System.IO;
using System.Reflection;
using System.Runtime.InteropServices;
using System.Text;

namespace QuorXmlLogger
{
    /// <summary>Texts as the library takes them: NUL-terminated bytes in the ANSI code page
    /// on Windows, in UTF-8 elsewhere. What the encoding cannot carry is refused, never
    /// replaced by '?'.</summary>
    internal static class NarrowText
    {
        internal static readonly bool IsWindows = Path.DirectorySeparatorChar == '\\';
        private static Encoding encoding;

        internal static Encoding Encoding
        {
            get { return encoding ?? (encoding = IsWindows ? ForCodePage(Windows.GetACP()) : Strict(65001)); }
            set { encoding = value; }  // the tests' way to take a Windows code page on Linux
        }

        internal static Encoding ForCodePage(int codePage)
        {
            try
            {
                return Strict(codePage);
            }
            catch (Exception error) when (error is NotSupportedException || error is ArgumentException)
            {
                // .NET Core and later carry the Windows code pages in a provider of their own.
                if (!RegisterCodePages())
                    throw new NotSupportedException("the ANSI code page " + codePage + " that QuorXmlLogger takes texts in "
                        + "is not available to this runtime; register System.Text.CodePagesEncodingProvider.Instance "
                        + "with Encoding.RegisterProvider before the first call", error);
                return Strict(codePage);
            }
        }

        private static Encoding Strict(int codePage)
        {
            if (codePage == 65001)
                return new UTF8Encoding(false, true);
            return Encoding.GetEncoding(codePage, EncoderFallback.ExceptionFallback, DecoderFallback.ExceptionFallback);
        }

        private static bool RegisterCodePages()
        {
            Type provider = Type.GetType("System.Text.CodePagesEncodingProvider, System.Text.Encoding.CodePages");
            PropertyInfo instance = provider == null ? null : provider.GetProperty("Instance");
            var value = instance == null ? null : instance.GetValue(null) as EncodingProvider;
            if (value == null)
                return false;
            Encoding.RegisterProvider(value);
            return true;
        }

        /// <summary>The text's bytes and a NUL; null for a null text (the library takes it as
        /// empty). what names the argument in the exception.</summary>
        internal static byte[] Encode(string text, string what)
        {
            if (text == null)
                return null;
            int nul = text.IndexOf('\0');
            if (nul >= 0)
                throw new ArgumentException(what + ": the text holds a NUL character (at index " + nul
                    + "), which would end it early in the library", what);
            Encoding narrow = Encoding;
            try
            {
                int count = narrow.GetByteCount(text);
                var bytes = new byte[count + 1];
                narrow.GetBytes(text, 0, text.Length, bytes, 0);
                return bytes;
            }
            catch (EncoderFallbackException error)
            {
                int index = error.Index;
                string character = error.CharUnknownHigh != '\0'
                    ? string.Format("U+{0:X4} U+{1:X4}", (int)error.CharUnknownHigh, (int)error.CharUnknownLow)
                    : string.Format("U+{0:X4}", (int)error.CharUnknown);
                throw new ArgumentException(what + ": the text cannot be handed to QuorXmlLogger, whose texts are "
                    + Describe(narrow) + ": the character " + character + " at index " + index
                    + " has no place there", what, error);
            }
        }

        private static string Describe(Encoding narrow)
        {
            return narrow.CodePage == 65001 ? "UTF-8 (a lone surrogate is not text)"
                : "in the ANSI code page " + narrow.CodePage + " (" + narrow.WebName + ")";
        }

        private static class Windows
        {
            [DllImport("kernel32.dll", ExactSpelling = true)]
            internal static extern int GetACP();
        }
    }
}
