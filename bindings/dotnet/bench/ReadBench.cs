// DataLogFile.Read of a final file of N Float points (written through DataLog first), timed
// over interleaved rounds against the Python reader's read_log of the same file when
// --python PYTHON names an interpreter that imports quorxmllogger (PYTHONPATH).
// Usage: mono ReadBench.exe [--points N] [--rounds R] [--python PYTHON]
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;
using QuorXmlLogger;

static class ReadBench
{
    static double Ours(string file)
    {
        var watch = Stopwatch.StartNew();
        DataLogFile.Read(file);
        return watch.Elapsed.TotalSeconds;
    }

    static double Python(string python, string file)
    {
        // The interpreter's own clock, so that its start-up does not count.
        var start = new ProcessStartInfo(python, "-c \"import sys, time; from quorxmllogger import read_log; "
            + "t = time.perf_counter(); read_log(sys.argv[1]); print(time.perf_counter() - t)\" \"" + file + "\"")
        {
            UseShellExecute = false,
            RedirectStandardOutput = true,
        };
        using (Process process = Process.Start(start))
        {
            string output = process.StandardOutput.ReadToEnd();
            process.WaitForExit();
            if (process.ExitCode != 0)
                throw new InvalidOperationException(python + " could not read " + file);
            return double.Parse(output.Trim(), System.Globalization.CultureInfo.InvariantCulture);
        }
    }

    static int Main(string[] args)
    {
        int points = 1000000, rounds = 5;
        string python = null;
        for (int i = 0; i + 1 < args.Length; i += 2)
        {
            if (args[i] == "--points")
                points = int.Parse(args[i + 1]);
            else if (args[i] == "--rounds")
                rounds = int.Parse(args[i + 1]);
            else if (args[i] == "--python")
                python = args[i + 1];
            else
            {
                Console.Error.WriteLine("usage: ReadBench.exe [--points N] [--rounds R] [--python PYTHON]");
                return 2;
            }
        }
        string folder = Path.Combine(Path.GetTempPath(), "qxl-readbench-" + Guid.NewGuid().ToString("N"));
        Directory.CreateDirectory(folder);
        try
        {
            string file = Path.Combine(folder, "bench.xml");
            using (var log = new DataLog("Bench", "Measurement", 1))
            {
                int channel = log.AddChannel("N", "Engine speed", "Float", "rpm");
                for (int i = 0; i < points; i++)
                    log.AddFloat(channel, i, 800 + (i % 7000) * 0.25f);
                log.Finalize(file);
            }
            Ours(file);  // warm-up: JIT and the page cache
            var ours = new List<double>();
            var ratios = new List<double>();
            for (int round = 0; round < rounds; round++)
            {
                double o = Ours(file);
                ours.Add(o);
                if (python != null)
                    ratios.Add(o / Python(python, file));
            }
            ours.Sort();
            ratios.Sort();
            Console.Write("DataLogFile.Read of {0} points ({1:F1} MB): median {2:F2} s of {3} rounds, peak working set {4} MiB",
                points, new FileInfo(file).Length / 1e6, ours[ours.Count / 2], rounds,
                Process.GetCurrentProcess().PeakWorkingSet64 >> 20);
            if (ratios.Count > 0)
                Console.Write("; against the Python reader: median ratio {0:F2} (quartiles {1:F2} .. {2:F2})",
                    ratios[ratios.Count / 2], ratios[ratios.Count / 4], ratios[(3 * ratios.Count) / 4]);
            Console.WriteLine();
        }
        finally
        {
            Directory.Delete(folder, true);
        }
        return 0;
    }
}
