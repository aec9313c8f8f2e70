// The cost of a point through DataLog.AddFloat against a direct DllImport of AddFloat, in
// one mono process, on one open log: interleaved rounds (the order alternating), the ratio
// of each round, and their median with its quartiles.
// Usage: mono AddFloatBench.exe [--points N] [--rounds R]
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.Runtime.InteropServices;
using QuorXmlLogger;

static class AddFloatBench
{
    [DllImport("QuorXmlLogger", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
    static extern int AddFloat(int channelId, int time, float value);

    static int time;

    static double Direct(int channel, int points)
    {
        var watch = Stopwatch.StartNew();
        for (int i = 0; i < points; i++)
            if (AddFloat(channel, time++, i * 0.5f) != 1)
                throw new InvalidOperationException("AddFloat failed");
        return watch.Elapsed.TotalSeconds;
    }

    static double Wrapped(DataLog log, int channel, int points)
    {
        var watch = Stopwatch.StartNew();
        for (int i = 0; i < points; i++)
            log.AddFloat(channel, time++, i * 0.5f);
        return watch.Elapsed.TotalSeconds;
    }

    static int Main(string[] args)
    {
        int points = 20000, rounds = 21;
        for (int i = 0; i + 1 < args.Length; i += 2)
        {
            if (args[i] == "--points")
                points = int.Parse(args[i + 1]);
            else if (args[i] == "--rounds")
                rounds = int.Parse(args[i + 1]);
            else
            {
                Console.Error.WriteLine("usage: AddFloatBench.exe [--points N] [--rounds R]");
                return 2;
            }
        }
        using (var log = new DataLog("Bench", "Measurement", 1))
        {
            int channel = log.AddChannel("N", "Engine speed", "Float", "rpm");
            Direct(channel, points);  // warm-up: JIT, caches, the point file's first blocks
            Wrapped(log, channel, points);
            var ratios = new List<double>();
            double direct = 0, wrapped = 0;
            for (int round = 0; round < rounds; round++)
            {
                double d, w;
                if (round % 2 == 0)
                {
                    d = Direct(channel, points);
                    w = Wrapped(log, channel, points);
                }
                else
                {
                    w = Wrapped(log, channel, points);
                    d = Direct(channel, points);
                }
                direct += d;
                wrapped += w;
                ratios.Add(w / d);
            }
            ratios.Sort();
            Func<double, double> at = q => ratios[(int)Math.Round(q * (ratios.Count - 1))];
            Console.WriteLine("DataLog.AddFloat / direct DllImport AddFloat: median {0:F3} (quartiles {1:F3} .. {2:F3}), "
                + "{3} rounds of {4} points; per point {5:F2} us direct, {6:F2} us wrapped",
                at(0.5), at(0.25), at(0.75), rounds, points,
                direct / (rounds * (double)points) * 1e6, wrapped / (rounds * (double)points) * 1e6);
        }
        return 0;
    }
}
