"""Writes the log corpus: the library's own final files (through the Python binding), the same
bytes in another layout, and hostile or broken files made from them. The files are kept in the
repository; this script says how each was made, and `--check DIR` makes them again in DIR and
compares them with the kept ones (the library must still write the same bytes).

Usage: make_corpus.py [OUTDIR] [--check]   (QUORXMLLOGGER_LIBRARY names the library; OUTDIR
defaults to this folder; recovered.xml needs QXL_TOOL, the quorxmllog to recover with)"""

import gzip
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "bindings", "python"))
from quorxmllogger import Logger  # noqa: E402


def library_logs(out):
    """The library's outputs, one shape a file."""
    with Logger("No channels", "Calibration", duration=1) as log:
        log.finalize(os.path.join(out, "no_channels.xml"))
    with Logger("Empty channels", "Measurement", duration=5) as log:
        log.add_channel("A", "Float without points", "Float", "V")
        log.add_channel("B", "String without points", "String", "")
        log.finalize(os.path.join(out, "empty_channels.xml"))
    with Logger("Bench 7", "Measurement", duration=60) as log:
        speed = log.add_channel("N", "Engine speed", "Float", "rpm")
        gear = log.add_channel("Gear", "Selected gear", "String", "")
        temp = log.add_channel("T", "Coolant", "Float", "degC")
        for i in range(6):
            log.add_float(speed, i * 10, 800.0 + 250.5 * i)
            log.add_string(gear, i * 10 + 5, ["N", "1", "2", "3", "2", "N"][i])
        log.add_float(temp, 0, 20.25)
        log.add_float(temp, 30, "1.5")  # a text of the host's, kept as it is
        log.add_float(temp, 20, -3.125)  # out of time order: kept so
        log.add_float(temp, 40, "n/a")  # a Float point that is no number
        log.finalize(os.path.join(out, "float_string.xml"))
    with Logger("Legends and zones", "Diagnostic", duration=30) as log:
        state = log.add_channel("State", "Engine state", "Float", "")
        egt = log.add_channel("EGT", "Exhaust", "Float", "degC")
        for label, upper, lower in [("off", 0.5, -0.5), ("idle", 1.5, 0.5), ("load", 2.5, 1.5)]:
            log.add_interval(state, label, upper, lower)
        log.add_zone(egt, "Z1", "Too hot", 900.0, 700.0)
        log.add_zone(egt, "Z2", "Cold", "-10.5", "-40")
        for i in range(5):
            log.add_float(state, i * 100, float(i % 3))
            log.add_float(egt, i * 100, 650.0 + 60 * i)
        log.finalize(os.path.join(out, "legend_zones.xml"))
    with Logger('Escapes <&> "quoted" \'apos\' ]]>', "Measurement", duration=9) as log:
        texts = log.add_channel("M<&>", 'Label "q" & <b>', "String", "a&b")
        odd = log.add_channel("Odd", "Characters XML cannot carry", "String", "")
        for i, text in enumerate(["a & b", "<tag/>", 'say "hi"', "tab\there", "line\nfeed", "cr\rhere", "]]>"]):
            log.add_string(texts, i, text)
        log.add_string(odd, 0, "bell\x07 and \x1b escape")  # written as U+FFFD
        log.finalize(os.path.join(out, "escapes.xml"))
    with Logger("Mesures \u00e9t\u00e9 \u00b0C \U0001F697", "Measurement", duration=3) as log:
        t = log.add_channel("T\u00b0", "Temp\u00e9rature", "Float", "\u00b0C")
        note = log.add_channel("Note\U0001F4AC", "\u65e5\u672c\u8a9e", "String", "")
        log.add_float(t, 0, 21.5)
        log.add_float(t, 1000, -4.0)
        for i, text in enumerate(["caf\u00e9", "\U0001F680 launch", "\u00b5s", "\u03a9 \u2248 \u221e"]):
            log.add_string(note, i * 500, text)
        log.finalize(os.path.join(out, "non_ascii.xml"))
    with Logger("Extra before the header", "Measurement", duration=1) as log:
        c = log.add_channel("X", "x", "Float", "")
        log.add_float(c, 0, 1.0)
        log.finalize(os.path.join(out, "extra_comment.xml"), "<!-- bench 7 & rig B -->")
        log.finalize(os.path.join(out, "extra_element.xml"), "<Bench id=\"7\">rig B</Bench>")


def gz(out, source, name):
    with open(os.path.join(out, source), "rb") as f:
        data = f.read()
    # mtime 0 and no name: the same bytes on every run
    with open(os.path.join(out, name), "wb") as f:
        with gzip.GzipFile(filename="", mode="wb", fileobj=f, mtime=0) as z:
            z.write(data)


def recovered(out):
    """A dead host's run, recovered by quorxmllog recover: the journal and a torn point file."""
    tool = os.environ.get("QXL_TOOL")
    if not tool:
        print("recovered.xml kept as it is: QXL_TOOL is not set")
        return
    work = tempfile.mkdtemp(prefix="qxl-corpus-")
    try:
        dead = os.path.join(work, "unfinished-20260101T000000Z-0001")
        os.makedirs(dead)
        with open(os.path.join(dead, "TempXmlLogJournal.xml"), "wb") as f:
            f.write(b'<QuorXmlLogJournal Version="1"/>\r\n<Log Name="Dead host" Type="Measurement" Duration="10"/>\r\n'
                    b'<Channel Id="0" Mnemo="N" Label="Speed" Type="Float" Unit="rpm"/>\r\n<Chan')
        with open(os.path.join(dead, "PointChannel_0.xml"), "wb") as f:
            f.write(b'<Point Timestamp="0" Value="1.000000"/>\r\n<Point Timestamp="5" Value="2.000000"/>\r\n<Poi')
        subprocess.run([tool, "recover", dead, "-o", os.path.join(out, "recovered.xml")], check=True,
                       stdout=subprocess.DEVNULL)
    finally:
        shutil.rmtree(work)


def read(out, name):
    with open(os.path.join(out, name), "rb") as f:
        return f.read()


def write(out, name, data):
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)


def other_layouts(out):
    """The library's content in bytes it does not write: every reader reads the same."""
    good = read(out, "float_string.xml")
    text = good.decode()
    write(out, "layout_lf_single_quotes.xml", text.replace("\r\n", "\n").replace('"', "'").encode())
    body = text[text.index("<ECUDataLogFile>"):]
    write(out, "layout_no_declaration_one_line.xml", "".join(line.strip() for line in body.splitlines()).encode())
    write(out, "layout_bom_markup.xml", ("\ufeff" + text.replace("<Header>", "<!-- c --><?pi x?>\r\n<Header>", 1)
                                         .replace("<LogName>Bench 7", "<LogName><![CDATA[Bench]]>&#32;&#x37;", 1)
                                         .replace('<Point Timestamp="10" Value="1050.500000"/>',
                                                  '<Point  Value="1050.500000"\r\n Timestamp = "10" />', 1)).encode())


def hostile(out):
    good = read(out, "float_string.xml")
    small = read(out, "empty_channels.xml")

    def edit(name, old, new, source=good):
        assert old in source, (name, old)
        write(out, name, source.replace(old, new, 1))

    points = good.index(b'<Point Timestamp="20" Value="1301.000000"/>')
    write(out, "cut_in_header.xml", good[:good.index(b"<Duration>") + 5])
    write(out, "cut_in_points.xml", good[:points])
    write(out, "cut_in_tag.xml", good[:points + 20])
    write(out, "cut_at_end.xml", good[:good.rindex(b"</ECUDataLogFile>") + 9])
    write(out, "empty_file.xml", b"")
    with open(os.path.join(out, "cut.xml.gz"), "wb") as f:
        packed = gzip.compress(good, mtime=0)
        f.write(packed[:len(packed) * 2 // 3])
    edit("wrong_root.xml", b"ECUDataLogFile>", b"html>")
    write(out, "wrong_root.xml", read(out, "wrong_root.xml").replace(b"</ECUDataLogFile>", b"</html>"))
    edit("bad_log_type.xml", b"<Type>Measurement</Type>", b"<Type>measurement</Type>")
    edit("bad_channel_type.xml", b"<Type>String</Type>", b"<Type>Text</Type>")
    edit("bad_time_negative.xml", b'Timestamp="15"', b'Timestamp="-15"')
    edit("bad_time_too_large.xml", b'Timestamp="15"', b'Timestamp="4294967296"')
    edit("bad_duration.xml", b"<Duration>60</Duration>", b"<Duration>6O</Duration>")
    edit("bad_channel_id.xml", b"<Id>1</Id>", b"<Id>one</Id>")
    edit("doctype.xml", b"<ECUDataLogFile>", b"<!DOCTYPE ECUDataLogFile>\r\n<ECUDataLogFile>")
    lol = b"".join(b'<!ENTITY e%d "&e%d;&e%d;&e%d;&e%d;">' % (i + 1, i, i, i, i) for i in range(9))
    edit("entity_expansion.xml", b"<ECUDataLogFile>",
         b'<!DOCTYPE ECUDataLogFile [<!ENTITY e0 "lol">' + lol + b"]>\r\n<ECUDataLogFile>")
    write(out, "entity_expansion.xml", read(out, "entity_expansion.xml").replace(b"<LogName>Bench 7", b"<LogName>&e9;"))
    edit("unknown_entity.xml", b"<LogName>Bench 7", b"<LogName>Bench &seven;")
    edit("bad_utf8.xml", b"<LogName>Bench 7", b"<LogName>Bench \xff7")
    edit("overlong_utf8.xml", b"<LogName>Bench 7", b"<LogName>Bench \xc0\xaf7")
    edit("control_character.xml", b"<LogName>Bench 7", b"<LogName>Bench \x017")
    edit("mismatched_tags.xml", b"</Header>", b"</Headers>")
    edit("missing_value.xml", b' Value="1301.000000"', b"")
    edit("missing_timestamp.xml", b'Timestamp="20" ', b"")
    edit("extra_attribute.xml", b'Value="1301.000000"', b'Value="1301.000000" Extra="x"')
    edit("unknown_element.xml", b"<Header>", b"<Header><Bench/>")
    edit("order_of_elements.xml", b"<Mnemo>N</Mnemo>", b"<Label>x</Label><Mnemo>N</Mnemo>")
    edit("bare_ampersand.xml", b'Value="N"', b'Value="N & 1"')
    edit("lt_in_value.xml", b'Value="N"', b'Value="N<1"')
    write(out, "two_roots.xml", good + b"<ECUDataLogFile/>\r\n")
    edit("encoding_latin1.xml", b'encoding="UTF-8"', b'encoding="ISO-8859-1"')
    deep = 10001
    write(out, "deep_nesting.xml", b"<ECUDataLogFile>" + b"<x>" * deep + b"</x>" * deep + b"</ECUDataLogFile>")
    many = b"".join(b' a%x=""' % i for i in range(5000))
    edit("many_attributes.xml", b"<Points>", b"<Points" + many + b">", small)
    write(out, "not_xml.xml", b"Time;Speed\r\n0;850\r\n10;900\r\n")
    write(out, "binary.xml", bytes(range(256)) * 4)


def make(out):
    os.makedirs(out, exist_ok=True)
    library_logs(out)
    gz(out, "float_string.xml", "float_string.xml.gz")
    recovered(out)
    other_layouts(out)
    hostile(out)


def main():
    args = [a for a in sys.argv[1:] if a != "--check"]
    if "--check" not in sys.argv:
        make(args[0] if args else HERE)
        return 0
    out = args[0]
    shutil.rmtree(out, ignore_errors=True)
    make(out)
    stale = []
    for name in sorted(os.listdir(out)):
        kept = os.path.join(HERE, name)
        if not os.path.exists(kept) or read(out, name) != read(HERE, name):
            stale.append(name)
    if stale:
        print("the corpus differs from what the library writes now: " + ", ".join(stale)
              + " (make_corpus.py remakes it)", file=sys.stderr)
        return 1
    print(f"the corpus is what the library writes: {len(os.listdir(out))} files")
    return 0


if __name__ == "__main__":
    sys.exit(main())
