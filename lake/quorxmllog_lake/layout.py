"""The bytes the library writes for a log, from its parts: extract writes a run with these."""

import re

EOL = "\r\n"
CHANNEL_END = "\t\t</Points>" + EOL + "\t</Channel>" + EOL
LOG_END = "</ECUDataLogFile>"

# Characters XML 1.0 cannot carry are written as U+FFFD, as the library does.
_BAD = re.compile("[\x00-\x08\x0b\x0c\x0e-\x1f\ufffe\uffff\ud800-\udfff]")
_TEXT = {"&": "&amp;", "<": "&lt;", ">": "&gt;", "\r": "&#13;", "\n": EOL}
_ATTRIBUTE = {"&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "\r": "&#13;", "\t": "&#9;", "\n": "&#10;"}
_TEXT_SPECIAL = re.compile("[&<>\r\n]")
_ATTRIBUTE_SPECIAL = re.compile('[&<>"\r\t\n]')


def escape_text(s: str) -> str:
    s = _BAD.sub("\ufffd", s)
    return _TEXT_SPECIAL.sub(lambda m: _TEXT[m.group()], s)


def escape_attribute(s: str) -> str:
    s = _BAD.sub("\ufffd", s)
    return _ATTRIBUTE_SPECIAL.sub(lambda m: _ATTRIBUTE[m.group()], s)


def _leaf(tabs: int, name: str, value: str) -> str:
    body = "/>" if value == "" else ">" + escape_text(value) + "</" + name + ">"
    return "\t" * tabs + "<" + name + body + EOL


def header_xml(name: str, type_: str, duration: str) -> str:
    """From "<Header>" on: the tab before it is the prefix's."""
    return ("<Header>" + EOL + _leaf(2, "LogName", name) + _leaf(2, "Type", type_)
            + _leaf(2, "Duration", duration) + "\t</Header>" + EOL)


def channel_start_xml(c: dict) -> str:
    """c: id, mnemonic, label, type, unit, legend [{label, min_text, max_text}], zones [{id, ...}]."""
    s = "\t<Channel>" + EOL + "\t\t<ChannelHeader>" + EOL
    for tag, key in (("Id", "id"), ("Mnemo", "mnemonic"), ("Label", "label"), ("Type", "type"), ("Unit", "unit")):
        s += _leaf(3, tag, c[key] or "")
    if c.get("legend"):
        s += "\t\t\t<DiscreteLegend>" + EOL
        for e in c["legend"]:
            s += ("\t\t\t\t<DiscreteValue>" + EOL + _leaf(5, "Label", e["label"]) + _leaf(5, "MinVal", e["min_text"])
                  + _leaf(5, "MaxVal", e["max_text"]) + "\t\t\t\t</DiscreteValue>" + EOL)
        s += "\t\t\t</DiscreteLegend>" + EOL
    if c.get("zones"):
        s += "\t\t\t<SpecialZones>" + EOL
        for e in c["zones"]:
            s += ("\t\t\t\t<SpecialZone>" + EOL + _leaf(5, "Id", e["id"]) + _leaf(5, "Label", e["label"])
                  + _leaf(5, "MinVal", e["min_text"]) + _leaf(5, "MaxVal", e["max_text"])
                  + "\t\t\t\t</SpecialZone>" + EOL)
        s += "\t\t\t</SpecialZones>" + EOL
    return s + "\t\t</ChannelHeader>" + EOL + "\t\t<Points>" + EOL


def points_xml(times, values, texts) -> str:
    """Point lines: a text where there is one, else "%f" of the value (a 32-bit float)."""
    out = []
    for t, v, x in zip(times, values, texts):
        out.append('\t\t\t<Point Timestamp="%d" Value="%s"/>\r\n' % (t, "%f" % v if x is None else escape_attribute(x)))
    return "".join(out)
