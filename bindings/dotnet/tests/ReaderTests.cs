using System;
using System.IO;
using NUnit.Framework;
using QuorXmlLogger;

namespace QuorXmlLogger.Tests
{
    [TestFixture]
    public class ReaderTests : Scratch
    {
        private string Recorded()
        {
            using (var log = new DataLog("Run"))
            {
                int channel = log.AddChannel("N", "Speed", "Float", "rpm");
                for (int i = 0; i < 3; i++)
                    log.AddFloat(channel, i, i);
                log.Finalize(In("run.xml"));
            }
            return File.ReadAllText(In("run.xml"));
        }

        // (what is done to a real final file, where the reader must stop, what it says)
        private static readonly object[][] Broken =
        {
            new object[] { "cut in its points", (Func<string, string>)(x => x.Substring(0, x.IndexOf("Timestamp=\"2\"", StringComparison.Ordinal))), 19, "not closed" },
            new object[] { "another root", (Func<string, string>)(x => x.Replace("ECUDataLogFile>", "Other>")), 2, "not <ECUDataLogFile>" },
            new object[] { "a document type", (Func<string, string>)(x => x.Replace("<ECUDataLogFile>", "<!DOCTYPE ECUDataLogFile [<!ENTITY e \"x\">]>\r\n<ECUDataLogFile>")), -1, "DTD" },  // mono gives a refused DTD no place
            new object[] { "a negative time", (Func<string, string>)(x => x.Replace("Timestamp=\"1\"", "Timestamp=\"-1\"")), 18, "is not an integer from 0 to 4294967295" },
            new object[] { "a time beyond 32 bits", (Func<string, string>)(x => x.Replace("Timestamp=\"1\"", "Timestamp=\"4294967296\"")), 18, "is not an integer" },
            new object[] { "a point without time", (Func<string, string>)(x => x.Replace("Timestamp=\"1\"", "Time=\"1\"")), 18, "a Point without Timestamp" },
            new object[] { "a duration that is no number", (Func<string, string>)(x => x.Replace("<Duration>1<", "<Duration>one<")), 6, "Duration \"one\" is not an integer" },
        };

        [Test]
        public void WhatIsNotADataLogFileIsAnErrorWithItsPlace()
        {
            string good = Recorded();
            Assert.AreEqual(new uint[] { 0, 1, 2 }, DataLogFile.Read(In("run.xml")).Channels[0].Times);
            foreach (object[] c in Broken)
            {
                string path = In("broken.xml");
                File.WriteAllText(path, ((Func<string, string>)c[1])(good));
                var error = Assert.Throws<InvalidDataException>(() => DataLogFile.Read(path), (string)c[0]);
                StringAssert.StartsWith(path + ":" + ((int)c[2] < 0 ? "" : c[2] + ":"), error.Message, (string)c[0]);
                StringAssert.Contains((string)c[3], error.Message, (string)c[0]);
            }
        }
    }
}
