using System;
using System.Collections.Generic;
using System.Collections.ObjectModel;
using System.Globalization;
using System.IO;
using System.IO.Compression;
using System.Text;
using System.Xml;

namespace QuorXmlLogger
{
    /// <summary>A discrete legend entry as the file holds it.</summary>
    public sealed class LegendInterval
    {
        public LegendInterval(string label, string min, string max)
        {
            Label = label;
            Min = min;
            Max = max;
        }

        public string Label { get; private set; }
        public string Min { get; private set; }
        public string Max { get; private set; }
    }

    /// <summary>A special zone as the file holds it.</summary>
    public sealed class SpecialZone
    {
        public SpecialZone(string id, string label, string min, string max)
        {
            Id = id;
            Label = label;
            Min = min;
            Max = max;
        }

        public string Id { get; private set; }
        public string Label { get; private set; }
        public string Min { get; private set; }
        public string Max { get; private set; }
    }

    /// <summary>A channel's header and its points in columns: Times, and Values (a Float
    /// channel's numbers; NaN for a text that is not a number) or Strings (a String channel's
    /// texts). Texts maps the index of each Float point whose text is not the %f of its value
    /// (a text given to AddFloatStr, such as "1.5") to that text.</summary>
    public sealed class DataLogChannel
    {
        private static readonly uint[] NoTimes = new uint[0];
        private static readonly double[] NoValues = new double[0];
        private static readonly string[] NoStrings = new string[0];

        internal DataLogChannel(int id)
        {
            Id = id;
            Mnemo = Label = Unit = "";
            Type = "Float";
            Times = NoTimes;
            Values = NoValues;
            Strings = NoStrings;
            Legend = new ReadOnlyCollection<LegendInterval>(LegendList);
            Zones = new ReadOnlyCollection<SpecialZone>(ZoneList);
            Texts = new ReadOnlyDictionary<int, string>(TextMap);
        }

        public int Id { get; internal set; }
        public string Mnemo { get; internal set; }
        public string Label { get; internal set; }
        public string Type { get; internal set; }
        public string Unit { get; internal set; }
        public IReadOnlyList<LegendInterval> Legend { get; private set; }
        public IReadOnlyList<SpecialZone> Zones { get; private set; }
        public uint[] Times { get; internal set; }
        public double[] Values { get; internal set; }
        public string[] Strings { get; internal set; }
        public IReadOnlyDictionary<int, string> Texts { get; private set; }

        public bool IsFloat
        {
            get { return Type == "Float"; }
        }

        public int Count
        {
            get { return Times.Length; }
        }

        /// <summary>The point's value as the file holds it.</summary>
        public string Text(int index)
        {
            if (!IsFloat)
                return Strings[index];
            string text;
            return TextMap.TryGetValue(index, out text) ? text : FixedSix.Format(Values[index]);
        }

        internal readonly List<LegendInterval> LegendList = new List<LegendInterval>();
        internal readonly List<SpecialZone> ZoneList = new List<SpecialZone>();
        internal readonly Dictionary<int, string> TextMap = new Dictionary<int, string>();
    }

    /// <summary>A final data-log file read back: its header and its channels with their
    /// points in arrays.</summary>
    public sealed class DataLogFile
    {
        private DataLogFile()
        {
            Name = Type = "";
        }

        public string Name { get; private set; }
        public string Type { get; private set; }
        public int Duration { get; private set; }
        public IReadOnlyList<DataLogChannel> Channels { get; private set; }

        /// <summary>Reads a final file (.xml, or .xml.gz told by its content) with a streaming
        /// XmlReader (no document is built). Throws InvalidDataException, with FILE:LINE:COLUMN,
        /// for a file that is not well-formed or not a data-log file: the elements it reads
        /// must hold their numbers and enumerations; others are passed over.</summary>
        public static DataLogFile Read(string path)
        {
            var settings = new XmlReaderSettings
            {
                DtdProcessing = DtdProcessing.Prohibit,
                IgnoreComments = true,
                IgnoreProcessingInstructions = true,
                CloseInput = true,
            };
            using (var file = new FileStream(path, FileMode.Open, FileAccess.Read, FileShare.Read, 1 << 16))
            using (Stream stream = IsGzip(file) ? new GZipStream(file, CompressionMode.Decompress) : (Stream)file)
            using (XmlReader reader = XmlReader.Create(stream, settings))
            {
                try
                {
                    return new Builder(path, reader).Run();
                }
                catch (XmlException error)
                {
                    throw new InvalidDataException(path + ":" + error.LineNumber + ":" + error.LinePosition + ": "
                        + error.Message, error);
                }
            }
        }

        // A .xml.gz is told by its content, as the other readers tell it; the stream is left at its start.
        private static bool IsGzip(FileStream file)
        {
            int first = file.ReadByte(), second = file.ReadByte();
            file.Position = 0;
            return first == 0x1f && second == 0x8b;
        }

        private sealed class Builder
        {
            private readonly string path;
            private readonly XmlReader reader;
            private readonly IXmlLineInfo where;
            private readonly DataLogFile log = new DataLogFile();
            private readonly List<DataLogChannel> channels = new List<DataLogChannel>();
            private readonly StringBuilder text = new StringBuilder();
            private readonly Dictionary<string, string> entry = new Dictionary<string, string>();
            private readonly string[] names = new string[16];  // the open elements, by depth
            private readonly string timestampName, valueName;
            private DataLogChannel channel;
            private List<uint> times;
            private List<double> values;
            private List<string> strings;
            private Dictionary<string, string> shared;

            internal Builder(string path, XmlReader reader)
            {
                this.path = path;
                this.reader = reader;
                where = reader as IXmlLineInfo;
                timestampName = reader.NameTable.Add("Timestamp");
                valueName = reader.NameTable.Add("Value");
            }

            internal DataLogFile Run()
            {
                bool root = false;
                while (reader.Read())
                {
                    switch (reader.NodeType)
                    {
                        case XmlNodeType.Element:
                            if (reader.Depth == 0)
                            {
                                if (reader.LocalName != "ECUDataLogFile")
                                    throw Bad("the root element is <" + reader.Name + ">, not <ECUDataLogFile>");
                                root = true;
                            }
                            if (times != null && reader.Depth == 3)
                            {
                                if (reader.LocalName == "Point")
                                    Point();
                                if (!reader.IsEmptyElement)
                                    reader.Skip();  // nothing inside a Point is read
                                break;
                            }
                            Start();
                            if (reader.IsEmptyElement)
                                End(reader.LocalName, reader.Depth);
                            break;
                        case XmlNodeType.EndElement:
                            End(reader.LocalName, reader.Depth);
                            break;
                        case XmlNodeType.Text:
                        case XmlNodeType.CDATA:
                        case XmlNodeType.Whitespace:
                        case XmlNodeType.SignificantWhitespace:
                            if (times == null)
                                text.Append(reader.Value);
                            break;
                    }
                }
                if (!root)
                    throw Bad("no <ECUDataLogFile> element");
                log.Channels = new ReadOnlyCollection<DataLogChannel>(channels);
                return log;
            }

            private void Start()
            {
                string name = reader.LocalName;
                int depth = reader.Depth;
                if (depth < names.Length)
                    names[depth] = name;
                text.Length = 0;
                if (depth == 1 && name == "Channel")
                {
                    channel = new DataLogChannel(channels.Count);
                    channels.Add(channel);
                }
                else if (name == "DiscreteValue" || name == "SpecialZone")
                {
                    entry.Clear();
                }
                else if (depth == 2 && name == "Points" && names[1] == "Channel" && channel != null
                         && !reader.IsEmptyElement)
                {
                    times = new List<uint>();
                    if (channel.IsFloat)
                        values = new List<double>();
                    else
                    {
                        strings = new List<string>();
                        shared = new Dictionary<string, string>();
                    }
                }
            }

            private void Point()
            {
                string time = null, value = null;
                if (reader.MoveToFirstAttribute())
                {
                    do
                    {
                        // The reader's names are atomised in its name table: compared by reference.
                        object name = reader.LocalName;
                        if (name == (object)timestampName)
                            time = reader.Value;
                        else if (name == (object)valueName)
                            value = reader.Value;
                    } while (reader.MoveToNextAttribute());
                    reader.MoveToElement();
                }
                if (time == null)
                    throw Bad("a Point without Timestamp");
                if (value == null)
                    throw Bad("a Point without Value");
                times.Add(Time(time));
                if (values != null)
                {
                    double number;
                    if (!FixedSix.TryParseCanonical(value, out number))
                    {
                        number = FixedSix.Parse(value);
                        if (FixedSix.Format(number) != value)
                            channel.TextMap[values.Count] = value;
                    }
                    values.Add(number);
                }
                else
                {
                    string known;
                    if (shared.TryGetValue(value, out known))
                        value = known;
                    else if (shared.Count < 4096)
                        shared.Add(value, value);
                    strings.Add(value);
                }
            }

            private void End(string name, int depth)
            {
                if (depth == 2 && name == "Points" && times != null)
                {
                    channel.Times = times.ToArray();
                    if (values != null)
                        channel.Values = values.ToArray();
                    else
                        channel.Strings = strings.ToArray();
                    times = null;
                    values = null;
                    strings = null;
                    shared = null;
                    return;
                }
                string parent = depth >= 1 && depth - 1 < names.Length ? names[depth - 1] : depth >= 1 ? null : "";
                string value = text.ToString();
                text.Length = 0;
                if (parent == "Header" && depth == 2)
                {
                    if (name == "LogName")
                        log.Name = value;
                    else if (name == "Type")
                        log.Type = OneOf(value, "the log type", "Measurement", "Calibration", "Diagnostic");
                    else if (name == "Duration")
                        log.Duration = Integer(value, "Duration");
                }
                else if (parent == "ChannelHeader" && channel != null)
                {
                    switch (name)
                    {
                        case "Id": channel.Id = Integer(value, "Id"); break;
                        case "Mnemo": channel.Mnemo = value; break;
                        case "Label": channel.Label = value; break;
                        case "Type": channel.Type = OneOf(value, "the channel type", "Float", "String"); break;
                        case "Unit": channel.Unit = value; break;
                    }
                }
                else if (parent == "DiscreteValue" || parent == "SpecialZone")
                {
                    entry[name] = value;
                }
                else if (name == "DiscreteValue" && channel != null)
                {
                    channel.LegendList.Add(new LegendInterval(Get("Label"), Get("MinVal"), Get("MaxVal")));
                }
                else if (name == "SpecialZone" && channel != null)
                {
                    channel.ZoneList.Add(new SpecialZone(Get("Id"), Get("Label"), Get("MinVal"), Get("MaxVal")));
                }
                else if (name == "Channel" && depth == 1)
                {
                    channel = null;
                }
            }

            private uint Time(string text)
            {
                ulong parsed = 0;
                int length = text.Length;
                for (int i = 0; i < length; i++)
                {
                    uint digit = (uint)(text[i] - '0');
                    if (digit > 9 || (parsed = parsed * 10 + digit) > uint.MaxValue)
                    {
                        parsed = ulong.MaxValue;
                        break;
                    }
                }
                if (length == 0 || parsed > uint.MaxValue)
                    throw Bad("Timestamp \"" + text + "\" is not an integer from 0 to 4294967295");
                return (uint)parsed;
            }

            // The enumerations are exact and case-sensitive, as the library writes them.
            private string OneOf(string value, string what, params string[] allowed)
            {
                if (Array.IndexOf(allowed, value) < 0)
                    throw Bad(what + " \"" + value + "\" is not " + string.Join(", ", allowed));
                return value;
            }

            private string Get(string key)
            {
                string value;
                return entry.TryGetValue(key, out value) ? value : "";
            }

            private int Integer(string value, string what)
            {
                int parsed;
                if (!int.TryParse(value.Trim(), NumberStyles.AllowLeadingSign, CultureInfo.InvariantCulture, out parsed))
                    throw Bad(what + " \"" + value + "\" is not an integer");
                return parsed;
            }

            private InvalidDataException Bad(string message)
            {
                int line = where != null ? where.LineNumber : 0, column = where != null ? where.LinePosition : 0;
                return new InvalidDataException(path + ":" + line + ":" + column + ": " + message);
            }
        }
    }
}
