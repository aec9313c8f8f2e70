using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;
using System.Linq;
using System.Text;
using System.Threading;
using NUnit.Framework;
using QuorXmlLogger;

namespace QuorXmlLogger.Tests
{
    public abstract class Scratch
    {
        protected string Dir;

        [SetUp]
        public void MakeDir()
        {
            Dir = Path.Combine(Path.GetTempPath(), "qxl-dotnet-" + Guid.NewGuid().ToString("N"));
            Directory.CreateDirectory(Dir);
        }

        [TearDown]
        public void RemoveDir()
        {
            Directory.Delete(Dir, true);
        }

        protected string In(string name)
        {
            return Path.Combine(Dir, name);
        }

        protected static string Run(string program, string arguments, IDictionary<string, string> environment = null)
        {
            var start = new ProcessStartInfo(program, arguments)
            {
                UseShellExecute = false,
                RedirectStandardOutput = true,
                RedirectStandardError = true,
            };
            if (environment != null)
                foreach (var pair in environment)
                    start.EnvironmentVariables[pair.Key] = pair.Value;
            using (Process process = Process.Start(start))
            {
                var stderr = process.StandardError.ReadToEndAsync();
                string stdout = process.StandardOutput.ReadToEnd();
                process.WaitForExit();
                Assert.AreEqual(0, process.ExitCode, program + " " + arguments + ": " + stderr.Result);
                return stdout;
            }
        }

        protected static void Validate(string file)
        {
            string schema = Environment.GetEnvironmentVariable("QXL_SCHEMA");
            if (!string.IsNullOrEmpty(schema))
                Run("xmllint", "--noout --schema \"" + schema + "\" \"" + file + "\"");
        }
    }

    [TestFixture]
    public class ExportTests : Scratch
    {
        [Test]
        public void EveryExportThroughTheWrapper()
        {
            string temp = In("temp");
            Directory.CreateDirectory(temp);
            using (var log = new DataLog("Run 1", "Diagnostic", 10, temp))                       // InitializeLog, SetTempDirectory
            {
                Assert.IsTrue(log.IsOpen);
                log.UpdateDuration(42);                                                            // UpdateDuration
                int speed = log.AddChannel("N", "Engine speed", "Float", "rpm");                  // AddChannel
                int gear = log.AddChannel("Gear", "Selected gear", "String");
                Assert.AreEqual(new[] { 0, 1 }, new[] { speed, gear });
                log.AddInterval(speed, "idle", 900.5f, 600f);                                      // AddAxisDiscreteInterval
                log.AddInterval(speed, "high", "9000", "7000.25");                                 // AddAxisDiscreteIntervalStr
                log.AddZone(speed, "Z1", "Red zone", 8000f, 6500f);                                // AddSpecialZone
                log.AddZone(speed, "Z2", "Text zone", "1e4", "8000");                              // AddSpecialZoneStr
                log.AddFloat(speed, 0, 850.25f);                                                   // AddFloat
                log.AddFloat(speed, 10, "1.5");                                                    // AddFloatStr
                log.AddString(gear, 5, "N");                                                       // AddString
                Assert.AreEqual(0, log.Start());                                                   // StartLog
                Assert.AreEqual(0, log.Stop());                                                    // StopLog
                log.Finalize(In("plain.xml"));                                                     // FinalizeLog
                log.Finalize(In("extra.xml"), "<!-- bench 7 -->");                                 // FinalizeLogEx
                Assert.IsNotEmpty(Directory.GetFiles(temp));
            }                                                                                      // ResetLog
            // The ended journal stays a minute, for a live view to read how the run ended.
            Assert.IsEmpty(Directory.GetFiles(temp).Where(f => !Path.GetFileName(f).StartsWith("TempXmlLogEnded")),
                           "ResetLog purges the temporary directory");
            Assert.AreEqual("[-50] Invalid channel ID", DataLog.ErrorMessage(-50));                // GetErrorMessage
            Assert.AreEqual("[7] Unknown error code", DataLog.ErrorMessage(7));

            string[] lines = File.ReadAllText(In("extra.xml")).Split(new[] { "\r\n" }, StringSplitOptions.None);
            StringAssert.StartsWith("<!-- bench 7 -->\t<Header>", lines[2]);
            Validate(In("plain.xml"));
            Validate(In("extra.xml"));

            DataLogFile file = DataLogFile.Read(In("plain.xml"));
            Assert.AreEqual(new object[] { "Run 1", "Diagnostic", 42, 2 },
                            new object[] { file.Name, file.Type, file.Duration, file.Channels.Count });
            DataLogChannel n = file.Channels[0], g = file.Channels[1];
            Assert.AreEqual(new object[] { 0, "N", "Engine speed", "Float", "rpm" }, new object[] { n.Id, n.Mnemo, n.Label, n.Type, n.Unit });
            Assert.AreEqual(new object[] { 1, "Gear", "Selected gear", "String", "" }, new object[] { g.Id, g.Mnemo, g.Label, g.Type, g.Unit });
            Assert.AreEqual(new[] { "idle 600.000000 900.500000", "high 7000.25 9000" },
                            n.Legend.Select(e => e.Label + " " + e.Min + " " + e.Max).ToArray());
            Assert.AreEqual(new[] { "Z1 Red zone 6500.000000 8000.000000", "Z2 Text zone 8000 1e4" },
                            n.Zones.Select(z => z.Id + " " + z.Label + " " + z.Min + " " + z.Max).ToArray());
            Assert.AreEqual(new uint[] { 0, 10 }, n.Times);
            Assert.AreEqual(new[] { 850.25, 1.5 }, n.Values);
            Assert.AreEqual(new[] { "850.250000", "1.5" }, new[] { n.Text(0), n.Text(1) });
            Assert.AreEqual(new Dictionary<int, string> { { 1, "1.5" } }, n.Texts.ToDictionary(p => p.Key, p => p.Value));
            Assert.AreEqual(new uint[] { 5 }, g.Times);
            Assert.AreEqual(new[] { "N" }, g.Strings);
        }

        [Test]
        public void TheAssemblyReferencesNetStandardAlone()
        {
            Assert.AreEqual(new[] { "netstandard" },
                            typeof(DataLog).Assembly.GetReferencedAssemblies().Select(a => a.Name).ToArray());
        }
    }

    [TestFixture]
    public class OneLogTests : Scratch
    {
        [Test]
        public void ASecondLogThrowsAndChangesNothing()
        {
            var first = new DataLog("First", "Measurement", 5);
            int channel = first.AddChannel("A");
            var error = Assert.Throws<DataLogException>(() => new DataLog("Second", "Calibration", 9));
            Assert.AreEqual(new object[] { -2, "InitializeLog" }, new object[] { error.Code, error.Call });
            StringAssert.Contains("another DataLog is open", error.Message);
            first.AddFloat(channel, 1, 2.5f);
            first.Finalize(In("first.xml"));
            DataLogFile file = DataLogFile.Read(In("first.xml"));
            Assert.AreEqual(new object[] { "First", "Measurement", 5, 1, 1 },
                            new object[] { file.Name, file.Type, file.Duration, file.Channels.Count, file.Channels[0].Count });

            first.Dispose();
            first.Dispose();  // twice: nothing
            using (var second = new DataLog("Second", "Calibration", 9))
            {
                int other = second.AddChannel("B");
                Assert.AreEqual(0, other);
                // The disposed log's calls throw instead of reaching the open one.
                var calls = new Dictionary<string, Action>
                {
                    { "UpdateDuration", () => first.UpdateDuration(3) },
                    { "AddChannel", () => first.AddChannel("X") },
                    { "AddAxisDiscreteInterval", () => first.AddInterval(other, "l", 1f, 0f) },
                    { "AddAxisDiscreteIntervalStr", () => first.AddInterval(other, "l", "1", "0") },
                    { "AddSpecialZone", () => first.AddZone(other, "z", "l", 1f, 0f) },
                    { "AddSpecialZoneStr", () => first.AddZone(other, "z", "l", "1", "0") },
                    { "AddFloat", () => first.AddFloat(other, 1, 1f) },
                    { "AddFloatStr", () => first.AddFloat(other, 1, "1") },
                    { "AddString", () => first.AddString(other, 1, "x") },
                    { "FinalizeLog", () => first.Finalize(In("stale.xml")) },
                    { "FinalizeLogEx", () => first.Finalize(In("stale.xml"), "x") },
                    { "StartLog", () => first.Start() },
                    { "StopLog", () => first.Stop() },
                };
                foreach (var call in calls)
                {
                    var stale = Assert.Throws<DataLogException>(() => call.Value(), call.Key);
                    Assert.AreEqual(new object[] { -1, call.Key }, new object[] { stale.Code, stale.Call });
                }
                first.Dispose();  // does not reset the open log
                Assert.IsFalse(File.Exists(In("stale.xml")));
                second.Finalize(In("second.xml"));
            }
            DataLogFile again = DataLogFile.Read(In("second.xml"));
            Assert.AreEqual(new object[] { "Second", 9, 1, "B", 0 },
                            new object[] { again.Name, again.Duration, again.Channels.Count, again.Channels[0].Mnemo,
                                           again.Channels[0].Count });
        }

        [Test]
        public void OfLogsOpenedAtOnceFromManyThreadsOneOpens()
        {
            var logs = new DataLog[8];
            var errors = new DataLogException[8];
            using (var start = new ManualResetEvent(false))
            {
                var threads = Enumerable.Range(0, 8).Select(i => new Thread(() =>
                {
                    start.WaitOne();
                    try
                    {
                        logs[i] = new DataLog("Run " + i);
                    }
                    catch (DataLogException error)
                    {
                        errors[i] = error;
                    }
                })).ToList();
                threads.ForEach(t => t.Start());
                start.Set();
                threads.ForEach(t => t.Join());
            }
            DataLog[] open = logs.Where(l => l != null).ToArray();
            Assert.AreEqual(1, open.Length);
            Assert.AreEqual(7, errors.Count(e => e != null && e.Code == -2));
            open[0].Finalize(In("run.xml"));
            open[0].Dispose();
            Assert.AreEqual("Run " + Array.IndexOf(logs, open[0]), DataLogFile.Read(In("run.xml")).Name);
        }

        [Test]
        public void WithoutATemporaryDirectoryItsOwnIsPrivateAndRemoved()
        {
            if (Path.DirectorySeparatorChar == '\\')
                Assert.Ignore("POSIX modes only");
            string made;
            using (var log = new DataLog("Run"))
            {
                made = log.OwnTemporaryDirectory;
                log.AddFloat(log.AddChannel("A"), 0, 1f);
                Assert.AreEqual("700", Run("stat", "-c %a \"" + made + "\"").Trim(), made);
                Assert.AreEqual(new[] { "PointChannel_0.xml" }, Directory.GetFiles(made, "PointChannel_*").Select(Path.GetFileName).ToArray());
            }
            Assert.IsFalse(Directory.Exists(made), made);
        }

        [Test]
        public void AFailedOpenLeavesNothingOpen()
        {
            Assert.Throws<DirectoryNotFoundException>(() => new DataLog("Run", "Measurement", 1, In("missing")));
            File.WriteAllText(In("file"), "");
            Assert.Throws<IOException>(() => new DataLog("Run", "Measurement", 1, In("file")));
            var error = Assert.Throws<DataLogException>(() => new DataLog("Run", "Weekly", 1));
            Assert.AreEqual(-11, error.Code);
            using (var log = new DataLog("Run"))
                Assert.AreEqual(0, log.AddChannel("A"));
        }
    }

    [TestFixture]
    public class ErrorTests : Scratch
    {
        public static readonly object[] Cases =
        {
            new object[] { "", "Measurement", 1, -10, "InitializeLog" },
            new object[] { "Run", "measurement", 1, -11, "InitializeLog" },
            new object[] { "Run", "Measurement", 0, -12, "InitializeLog" },
        };

        [Test, TestCaseSource("Cases")]
        public void OpeningFails(string name, string type, int duration, int code, string call)
        {
            var error = Assert.Throws<DataLogException>(() => new DataLog(name, type, duration));
            Assert.AreEqual(new object[] { code, call, DataLog.ErrorMessage(code) },
                            new object[] { error.Code, error.Call, error.Message });
        }

        [Test]
        public void EachFailedCallThrowsItsCode()
        {
            using (var log = new DataLog("Run"))
            {
                int number = log.AddChannel("N"), text = log.AddChannel("T", "", "String");
                var cases = new[]
                {
                    Tuple.Create(-30, "AddChannel", (Action)(() => log.AddChannel("X", "", "Double"))),
                    Tuple.Create(-12, "UpdateDuration", (Action)(() => log.UpdateDuration(0))),
                    Tuple.Create(-40, "AddFloat", (Action)(() => log.AddFloat(number, -1, 1f))),
                    Tuple.Create(-41, "AddString", (Action)(() => log.AddString(text, 1, null))),
                    Tuple.Create(-42, "AddFloat", (Action)(() => log.AddFloat(text, 1, 1f))),
                    Tuple.Create(-42, "AddString", (Action)(() => log.AddString(number, 1, "x"))),
                    Tuple.Create(-50, "AddFloat", (Action)(() => log.AddFloat(99, 1, 1f))),
                    Tuple.Create(-50, "AddSpecialZone", (Action)(() => log.AddZone(99, "z", "l", 1f, 0f))),
                    Tuple.Create(-50, "AddAxisDiscreteIntervalStr", (Action)(() => log.AddInterval(-1, "l", "1", "0"))),
                    Tuple.Create(-20, "FinalizeLog", (Action)(() => log.Finalize(""))),
                    Tuple.Create(-20, "FinalizeLogEx", (Action)(() => log.Finalize("", "x"))),
                    Tuple.Create(-21, "FinalizeLog", (Action)(() => log.Finalize(In("no-such-dir/run.xml")))),
                };
                foreach (var c in cases)
                {
                    var error = Assert.Throws<DataLogException>(() => c.Item3(), c.Item2 + " " + c.Item1);
                    Assert.AreEqual(new object[] { c.Item1, c.Item2, DataLog.ErrorMessage(c.Item1) },
                                    new object[] { error.Code, error.Call, error.Message });
                }
                Assert.AreEqual("[-42] Invalid type for this channel", DataLog.ErrorMessage(-42));
                log.AddFloat(number, 3, 1f);  // the log goes on
                log.Finalize(In("run.xml"));
            }
            Assert.AreEqual(new uint[] { 3 }, DataLogFile.Read(In("run.xml")).Channels[0].Times);
        }
    }

    [TestFixture]
    public class TextTests : Scratch
    {
        [TearDown]
        public void Native()
        {
            NarrowText.Encoding = null;
        }

        [Test]
        public void DegreesMarkupAndEmojiRoundTrip()
        {
            string[] texts = { "°C", "<b>&amp;\"'</b>", "🚗 fast", "tab\tline\nreturn\r" };
            using (var log = new DataLog("Mess <&> °C 🚗"))
            {
                for (int i = 0; i < texts.Length; i++)
                {
                    int channel = log.AddChannel("M" + texts[i], texts[i], "String", texts[i]);
                    log.AddString(channel, i, texts[i]);
                }
                log.Finalize(In("texts.xml"));
            }
            Validate(In("texts.xml"));
            byte[] raw = File.ReadAllBytes(In("texts.xml"));
            Assert.IsTrue(Encoding.UTF8.GetString(raw).Contains("<Unit>°C</Unit>"), "°C as UTF-8 in the file");
            DataLogFile file = DataLogFile.Read(In("texts.xml"));
            Assert.AreEqual("Mess <&> °C 🚗", file.Name);
            for (int i = 0; i < texts.Length; i++)
            {
                DataLogChannel c = file.Channels[i];
                Assert.AreEqual(new[] { "M" + texts[i], texts[i], texts[i], texts[i] },
                                new[] { c.Mnemo, c.Label, c.Unit, c.Strings[0] });
            }
        }

        [Test]
        public void WhatTheLibraryCannotTakeIsRefusedBeforeTheCall()
        {
            using (var log = new DataLog("Run"))
            {
                var nul = Assert.Throws<ArgumentException>(() => log.AddChannel("A\0B"));
                Assert.AreEqual("mnemo", nul.ParamName);
                var surrogate = Assert.Throws<ArgumentException>(() => log.AddChannel("A", "\uD83D"));
                StringAssert.Contains("U+D83D", surrogate.Message);
                Assert.AreEqual(0, log.AddChannel("B"), "no channel was made by the refused calls");
            }
        }

        [Test]
        public void AWindowsCodePageRefusesWhatItCannotCarry()
        {
            NarrowText.Encoding = NarrowText.ForCodePage(1252);
            Assert.AreEqual(new byte[] { 0xB0, 0x43, 0 }, NarrowText.Encode("°C", "unit"));
            var error = Assert.Throws<ArgumentException>(() => NarrowText.Encode("car 🚗", "label"));
            StringAssert.Contains("1252", error.Message);
            StringAssert.Contains("index 4", error.Message);
            using (var log = new DataLog("Run"))
            {
                Assert.Throws<ArgumentException>(() => log.AddChannel("N", "Speed", "Float", "🚗/h"));
                Assert.AreEqual(0, log.AddChannel("N"), "the refused call made no channel");
            }
        }
    }
}
