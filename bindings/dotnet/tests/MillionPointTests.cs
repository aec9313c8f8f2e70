using System;
using System.Collections.Generic;
using System.IO;
using System.Text;
using NUnit.Framework;
using QuorXmlLogger;

namespace QuorXmlLogger.Tests
{
    [TestFixture]
    public class MillionPointTests : Scratch
    {
        private const int Points = 1000000;

        // The same lines as tests/dump_log.py writes from the Python reader.
        private static void Dump(DataLogFile log, string target)
        {
            using (var out_ = new StreamWriter(target, false, new UTF8Encoding(false), 1 << 16))
            {
                out_.NewLine = "\n";
                out_.WriteLine("log\t" + log.Name + "\t" + log.Type + "\t" + log.Duration + "\t" + log.Channels.Count);
                foreach (DataLogChannel c in log.Channels)
                {
                    out_.WriteLine("channel\t" + c.Id + "\t" + c.Mnemo + "\t" + c.Label + "\t" + c.Type + "\t" + c.Unit + "\t" + c.Count);
                    foreach (LegendInterval e in c.Legend)
                        out_.WriteLine("legend\t" + e.Label + "\t" + e.Min + "\t" + e.Max);
                    foreach (SpecialZone z in c.Zones)
                        out_.WriteLine("zone\t" + z.Id + "\t" + z.Label + "\t" + z.Min + "\t" + z.Max);
                    for (int i = 0; i < c.Count; i++)
                    {
                        if (c.IsFloat)
                        {
                            double value = c.Values[i];
                            string bits = double.IsNaN(value) ? "nan" : BitConverter.DoubleToInt64Bits(value).ToString("x16");
                            out_.WriteLine(c.Times[i] + "\t" + bits + "\t" + c.Text(i));
                        }
                        else
                        {
                            out_.WriteLine(c.Times[i] + "\t-\t" + c.Strings[i]);
                        }
                    }
                }
            }
        }

        [Test]
        public void AMillionPointsReadBackAsThePythonReaderReadsThem()
        {
            string python = Environment.GetEnvironmentVariable("QXL_PYTHON");
            string pythonPath = Environment.GetEnvironmentVariable("QXL_PYTHON_PATH");
            string script = Environment.GetEnvironmentVariable("QXL_DUMP_SCRIPT");
            if (string.IsNullOrEmpty(python) || string.IsNullOrEmpty(pythonPath) || string.IsNullOrEmpty(script))
                Assert.Ignore("QXL_PYTHON, QXL_PYTHON_PATH and QXL_DUMP_SCRIPT name the Python reader");
            var random = new Random(20261224);
            string[] gears = { "N", "1", "2", "3", "<R>", "4 & 5", "°", "🚗" };
            string[] texts = { "1.5", "-0", "1e3", "abc", "nan", " 7.25 ", "123456789012.000000", "0.1000000" };
            using (var log = new DataLog("Million", "Measurement", 3600))
            {
                int speed = log.AddChannel("N", "Engine speed", "Float", "rpm");
                int temperature = log.AddChannel("T", "Coolant", "Float", "°C");
                int gear = log.AddChannel("Gear", "Selected gear", "String");
                int wide = log.AddChannel("W", "Wide range", "Float", "");
                log.AddInterval(gear, "park", 0f, -1f);
                log.AddZone(speed, "Z1", "Red zone", 8000f, 6500f);
                for (int i = 0; i < Points; i++)
                {
                    switch (i % 10)
                    {
                        case 0: log.AddString(gear, i, gears[random.Next(gears.Length)]); break;
                        case 1: log.AddFloat(temperature, i, (float)(random.NextDouble() * 200 - 40)); break;
                        case 2:
                            if (i % 1000 == 2)
                                log.AddFloat(wide, i, texts[(i / 1000) % texts.Length]);
                            else
                            {
                                // Any 32-bit pattern that is a number: subnormals, huge values, -0.
                                float value = BitConverter.ToSingle(BitConverter.GetBytes(random.Next() ^ (random.Next() << 1)), 0);
                                log.AddFloat(wide, i, float.IsNaN(value) || float.IsInfinity(value) ? -0f : value);
                            }
                            break;
                        default: log.AddFloat(speed, i, (float)(800 + random.NextDouble() * 7000)); break;
                    }
                }
                log.Finalize(In("million.xml"));
            }
            DataLogFile file = DataLogFile.Read(In("million.xml"));
            int total = 0;
            foreach (DataLogChannel c in file.Channels)
                total += c.Count;
            Assert.AreEqual(Points, total);
            Dump(file, In("dotnet.txt"));
            Run(python, "\"" + script + "\" \"" + In("million.xml") + "\" \"" + In("python.txt") + "\"",
                new Dictionary<string, string> { { "PYTHONPATH", pythonPath } });
            using (var ours = new StreamReader(In("dotnet.txt")))
            using (var theirs = new StreamReader(In("python.txt")))
            {
                for (int line = 1; ; line++)
                {
                    string a = ours.ReadLine(), b = theirs.ReadLine();
                    Assert.AreEqual(b, a, "line " + line + " of the dumps");
                    if (a == null)
                        break;
                }
            }
        }
    }
}
