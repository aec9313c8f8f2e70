"""Checks a page written by quorxmllog plot: the viewer page around the marker is kept byte
for byte, and the marker's place holds the gzip of the log, in base64, named in its header.
Usage: check_plot.py PAGE LOG VIEWER"""
import base64
import gzip
import json
import os
import sys

page, log, viewer = (open(p, "rb").read() for p in sys.argv[1:4])
markers = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "viewer", "page_markers.json")
with open(markers, encoding="utf-8") as f:
    marker = json.load(f)["embeddedLog"].encode()
head, tail = viewer.split(marker)
problems = []
if not (page.startswith(head) and page.endswith(tail)):
    problems.append("the page around the log differs from the viewer")
packed = base64.b64decode(page[len(head):len(page) - len(tail)], validate=True)
if gzip.decompress(packed) != log:
    problems.append("the embedded bytes are not the log's")
flags = packed[3]
name = packed[10:packed.index(b"\0", 10)] if flags & 8 else b""
if name != os.path.basename(sys.argv[2]).encode():
    problems.append(f"the gzip header names {name!r}")
if problems:
    sys.exit("; ".join(problems))
print(f"plot page ok: {len(log)} log bytes, {len(packed)} packed")
