using System;
using System.Collections.Generic;
using System.Globalization;
using System.IO;
using System.Json;
using System.Linq;
using System.Text;
using System.Text.RegularExpressions;
using NUnit.Framework;
using QuorXmlLogger;

namespace QuorXmlLogger.Tests
{
    // The log corpus (tests/corpus/logs: expected.json, named by QXL_CORPUS) through
    // DataLogFile.Read: every case gives the summary or the refusal at the place that
    // expected.json names, or the difference it names for "dotnet".
    [TestFixture]
    public class CorpusTests
    {
        private static string Folder
        {
            get { return Environment.GetEnvironmentVariable("QXL_CORPUS"); }
        }

        private static JsonValue Expectation(JsonValue cases, string name)
        {
            JsonValue c = cases[name];
            if (!c.ContainsKey("differs") || !c["differs"].ContainsKey("dotnet"))
                return c;
            JsonValue own = c["differs"]["dotnet"];
            if (own.ContainsKey("log") || own.ContainsKey("refused"))
                return own;
            var merged = new JsonObject();
            foreach (var pair in (JsonObject)c)
                merged[pair.Key] = pair.Value;
            foreach (var pair in (JsonObject)own)
                merged[pair.Key] = pair.Value;
            return merged;
        }

        private static string Text(JsonValue v)
        {
            return v == null ? "null" : v.ToString();
        }

        private static JsonValue Number(double d)
        {
            return double.IsNaN(d) || double.IsInfinity(d) ? null : new JsonPrimitive(d);
        }

        private static JsonArray ByTime(IEnumerable<Tuple<uint, JsonValue>> points)
        {
            // OrderBy is stable: points of one time keep the file's order.
            return new JsonArray(points.OrderBy(p => p.Item1).Select(p => (JsonValue)new JsonArray(new JsonPrimitive(p.Item1), p.Item2)));
        }

        private static JsonObject Summary(DataLogChannel c)
        {
            var o = new JsonObject();
            o["id"] = c.Id;
            o["mnemo"] = c.Mnemo;
            o["label"] = c.Label;
            o["type"] = c.Type;
            o["unit"] = c.Unit;
            o["legend"] = new JsonArray(c.Legend.Select(e => (JsonValue)new JsonArray(new JsonPrimitive(e.Label), new JsonPrimitive(e.Min), new JsonPrimitive(e.Max))));
            o["zones"] = new JsonArray(c.Zones.Select(z => (JsonValue)new JsonArray(new JsonPrimitive(z.Id), new JsonPrimitive(z.Label), new JsonPrimitive(z.Min), new JsonPrimitive(z.Max))));
            o["points"] = c.Count;
            o["min_time"] = c.Count > 0 ? new JsonPrimitive(c.Times.Min()) : null;
            o["max_time"] = c.Count > 0 ? new JsonPrimitive(c.Times.Max()) : null;
            if (c.IsFloat)
            {
                var numbers = c.Values.Where(v => !double.IsNaN(v)).ToList();
                o["min"] = numbers.Count > 0 ? Number(numbers.Min()) : null;
                o["max"] = numbers.Count > 0 ? Number(numbers.Max()) : null;
                o["not_numbers"] = c.Values.Count(double.IsNaN);
                o["values"] = ByTime(Enumerable.Range(0, c.Count).Where(i => !double.IsNaN(c.Values[i]))
                    .Select(i => Tuple.Create(c.Times[i], (JsonValue)new JsonPrimitive(c.Values[i]))));
            }
            else
            {
                o["min"] = null;
                o["max"] = null;
                o["texts"] = ByTime(Enumerable.Range(0, c.Count).Select(i => Tuple.Create(c.Times[i], (JsonValue)new JsonPrimitive(c.Strings[i]))));
            }
            return o;
        }

        private static bool Near(JsonValue e, JsonValue g)
        {
            if (e == null || g == null)
                return e == null && g == null;
            double a = (double)e, b = (double)g;
            return Math.Abs(a - b) <= 1e-6 * Math.Max(1.0, Math.Abs(a));
        }

        private static bool Same(string key, JsonValue e, JsonValue g)
        {
            if (key == "min" || key == "max")
                return Near(e, g);
            if (key == "values")
            {
                if (e.Count != g.Count)
                    return false;
                for (int i = 0; i < e.Count; i++)
                    if ((long)e[i][0] != (long)g[i][0] || !Near(e[i][1], g[i][1]))
                        return false;
                return true;
            }
            return Text(e) == Text(g);
        }

        private static IEnumerable<string> Problems(JsonValue expected, string name)
        {
            JsonValue want = Expectation(expected["cases"], name);
            string path = Path.Combine(Folder, name);
            DataLogFile log = null;
            string refused = null;
            try
            {
                log = DataLogFile.Read(path);
            }
            catch (InvalidDataException error)
            {
                refused = error.Message;
            }
            if (want.ContainsKey("reads"))
            {
                if (refused != null)
                    yield return name + ": refused (" + refused + "), expected to be read";
                yield break;
            }
            if (want.ContainsKey("log"))
            {
                if (refused != null)
                {
                    yield return name + ": refused (" + refused + "), expected to be read";
                    yield break;
                }
                JsonValue w = want["log"];
                if (log.Name != (string)w["name"] || log.Type != (string)w["type"] || log.Duration != (int)w["duration"])
                    yield return name + ": header " + log.Name + ", " + log.Type + ", " + log.Duration + ", expected " + w["name"] + ", " + w["type"] + ", " + w["duration"];
                if (log.Channels.Count != w["channels"].Count)
                {
                    yield return name + ": " + log.Channels.Count + " channels, expected " + w["channels"].Count;
                    yield break;
                }
                for (int i = 0; i < log.Channels.Count; i++)
                {
                    JsonObject g = Summary(log.Channels[i]);
                    foreach (var pair in (JsonObject)w["channels"][i])
                        if (!Same(pair.Key, pair.Value, g[pair.Key]))
                            yield return name + ", channel " + i + ": " + pair.Key + " " + Text(g[pair.Key]) + ", expected " + Text(pair.Value);
                }
                yield break;
            }
            if (refused == null)
            {
                yield return name + ": read, expected to be refused (" + (string)want["reason"] + ")";
                yield break;
            }
            string said = refused.StartsWith(path + ":", StringComparison.Ordinal) ? name + refused.Substring(path.Length) : refused;
            JsonValue place = want.ContainsKey("refused") ? want["refused"] : null;
            string where = expected["places"].ContainsKey("dotnet") ? (string)expected["places"]["dotnet"] : "exact";
            if (place != null && where != "none")
            {
                string wanted = where == "line" ? name + ":" + ((string)place).Split(':')[0] + ":" : name + ":" + (string)place + ": ";
                if (!said.StartsWith(wanted, StringComparison.Ordinal))
                    yield return name + ": refused with " + said + ", expected at " + (string)place;
            }
            JsonValue reasons = expected["reasons"];
            string reason = want.ContainsKey("reason") ? (string)want["reason"] : null;
            if (reason != null && reasons.ContainsKey(reason) && reasons[reason].ContainsKey("dotnet")
                && !Regex.IsMatch(said, (string)reasons[reason]["dotnet"]))
                yield return name + ": refused with " + said + ", expected " + reason + " (" + (string)reasons[reason]["dotnet"] + ")";
        }

        [Test]
        public void TheReaderMeetsEveryCaseOfTheCorpus()
        {
            Assert.IsNotNull(Folder, "QXL_CORPUS names tests/corpus/logs");
            JsonValue expected = JsonValue.Parse(File.ReadAllText(Path.Combine(Folder, "expected.json"), Encoding.UTF8));
            var problems = new List<string>();
            foreach (var pair in (JsonObject)expected["cases"])
                problems.AddRange(Problems(expected, pair.Key));
            Assert.IsEmpty(problems, string.Join("\n", problems));
        }
    }
}
