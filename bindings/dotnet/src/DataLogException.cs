using System;

namespace QuorXmlLogger
{
    /// <summary>A failed call: Code is the library's negative result code, Message its text
    /// for that code (as DataLog.ErrorMessage gives it), Call the export that returned it.</summary>
    public sealed class DataLogException : Exception
    {
        public DataLogException(int code, string message, string call) : base(message)
        {
            Code = code;
            Call = call;
        }

        public int Code { get; private set; }

        public string Call { get; private set; }

        public override string ToString()
        {
            return Call + ": " + base.ToString();
        }
    }
}
