#!/usr/bin/env python3
"""The README's table of the exports for Call Library Function Nodes, made from the public
header: labview_table.py HEADER README checks that the README holds exactly the table the
header gives (exit 1 with both otherwise); --write puts it there."""

import re
import sys

BEGIN = "<!-- exports table: made by tests/cpp_header/labview_table.py --write -->\n"
END = "<!-- end of exports table -->\n"

# C parameter type -> how a Call Library Function Node passes it.
PARAMETERS = {
    "const char*": "string, C string pointer",
    "int": "int32, by value",
    "int*": "int32, by pointer",
    "float": "single-precision float, by value",
    "unsigned int": "uint32, by value",
    "char*": "U8 array (array data pointer) or string (C string pointer), pre-allocated to size + 1 bytes",
}
RETURNS = {"int": "int32", "void": "void"}


def exports(header_text):
    text = re.sub(r"/\*.*?\*/", "", header_text, flags=re.S)
    typedefs = dict((name, base) for base, name in re.findall(r"typedef\s+(\w[\w ]*?)\s+(\w+)\s*;", text))
    found = []
    for ret, name, params in re.findall(r"QXL_API\s+(\w+)\s+QXL_CALL\s+(\w+)\s*\(([^)]*)\)\s*;", text):
        base = typedefs.get(ret, ret)
        if base not in RETURNS:
            sys.exit(f"{name}: return type {ret} has no entry in the table")
        args = []
        for param in [p.strip() for p in params.split(",")]:
            if param == "void":
                continue
            m = re.fullmatch(r"(.*?)\s*(\w+)", " ".join(param.split()))
            ctype = m.group(1).replace(" *", "*")
            if ctype not in PARAMETERS:
                sys.exit(f"{name}: parameter type {ctype!r} has no entry in the table")
            args.append((m.group(2), ctype))
        found.append((name, ret if ret == base else f"{ret} ({base})", RETURNS[base], args))
    return found


def table(header_text):
    rows = ["| export | returns | parameters, in order: type, how passed |", "|---|---|---|"]
    for name, ret, labview, args in exports(header_text):
        passed = "; ".join(f"`{arg}`: {PARAMETERS[ctype]}" for arg, ctype in args) or "none"
        returns = labview if ret == labview or ret == "void" else f"{labview} (`{ret.split()[0]}`)"
        rows.append(f"| `{name}` | {returns} | {passed} |")
    return BEGIN + "\n".join(rows) + "\n" + END


def main(argv):
    write = "--write" in argv
    header, readme = [a for a in argv[1:] if a != "--write"]
    with open(header, encoding="utf-8") as f:
        expected = table(f.read())
    count = expected.count("\n| `")
    if count != 17:
        sys.exit(f"the header declares {count} exports, not 17")
    with open(readme, encoding="utf-8") as f:
        text = f.read()
    if BEGIN not in text or END not in text:
        sys.exit(f"{readme} has no exports table (its markers are missing)")
    start, end = text.index(BEGIN), text.index(END) + len(END)
    if text[start:end] == expected:
        print(f"{readme}: the exports table matches {header}")
        return 0
    if write:
        with open(readme, "w", encoding="utf-8") as f:
            f.write(text[:start] + expected + text[end:])
        print(f"{readme}: exports table written")
        return 0
    print(f"{readme}: the exports table differs from {header}; expected:\n{expected}\nfound:\n{text[start:end]}")
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
