"""The lake's three Delta tables and their columns, in types every engine reads alike: no unsigned
integers, times in microseconds UTC, texts as UTF-8, bytes that need not be text as binary.

The schemas hold neither the partition column nor the tags: a table's own schema is the schema
here plus its partition column (and, for runs, one text column per tag), see table_schema."""

import pyarrow as pa

TABLES = ("points", "channels", "runs")
POINTS, CHANNELS, RUNS = TABLES

# A Delta table of ours names itself so: a folder holding other Delta tables is not a lake of ours.
TABLE_NAME = "quorxmllog_lake.{}"
DEFAULT_PARTITION = "day"

POINTS_SCHEMA = pa.schema([
    pa.field("run", pa.string(), nullable=False),
    pa.field("channel", pa.int32(), nullable=False),   # the channel's place in the file, from 0
    pa.field("time", pa.int64(), nullable=False),      # the Timestamp attribute
    pa.field("value", pa.float32()),                   # null: a String point, a text no number
    pa.field("text", pa.string()),                     # null where "%f" of value is the file's text
    pa.field("seq", pa.int64(), nullable=False),       # the point's place in its channel, from 0
])

_BAND = pa.struct([("label", pa.string()), ("min_text", pa.string()), ("max_text", pa.string()),
                   ("min", pa.float64()), ("max", pa.float64())])
_ZONE = pa.struct([("id", pa.string()), ("label", pa.string()), ("min_text", pa.string()),
                   ("max_text", pa.string()), ("min", pa.float64()), ("max", pa.float64())])

CHANNELS_SCHEMA = pa.schema([
    pa.field("run", pa.string(), nullable=False),
    pa.field("channel", pa.int32(), nullable=False),
    pa.field("id", pa.string()),
    pa.field("mnemonic", pa.string()),
    pa.field("label", pa.string()),
    pa.field("type", pa.string()),
    pa.field("unit", pa.string()),
    pa.field("legend", pa.list_(_BAND)),
    pa.field("zones", pa.list_(_ZONE)),
    pa.field("points", pa.int64()),
    pa.field("not_numbers", pa.int64()),
    pa.field("first_time", pa.int64()),
    pa.field("last_time", pa.int64()),
    pa.field("min_time", pa.int64()),
    pa.field("max_time", pa.int64()),
    pa.field("min", pa.float64()),
    pa.field("max", pa.float64()),
    pa.field("time_ordered", pa.bool_()),
])

RUNS_SCHEMA = pa.schema([
    pa.field("run", pa.string(), nullable=False),      # the first 16 hex digits of hash
    pa.field("hash", pa.string()),                     # SHA-256 of the XML (once unpacked)
    pa.field("source", pa.string()),                   # the file's name
    pa.field("source_size", pa.int64()),
    pa.field("xml_size", pa.int64()),
    pa.field("gzip", pa.bool_()),
    pa.field("log_name", pa.string()),
    pa.field("log_type", pa.string()),
    pa.field("duration", pa.string()),
    pa.field("channels", pa.int32()),
    pa.field("points", pa.int64()),
    pa.field("ingested_at", pa.timestamp("us", tz="UTC")),
    pa.field("reproducible", pa.bool_()),              # extract gives the very bytes back
    pa.field("prefix", pa.binary()),                   # the bytes before <Header>
    pa.field("suffix", pa.binary()),                   # the bytes after </ECUDataLogFile>
])

SCHEMAS = {POINTS: POINTS_SCHEMA, CHANNELS: CHANNELS_SCHEMA, RUNS: RUNS_SCHEMA}
# Names a tag may not take: the runs table's own columns (and the default partition's).
RESERVED = frozenset([DEFAULT_PARTITION, *RUNS_SCHEMA.names, *POINTS_SCHEMA.names, *CHANNELS_SCHEMA.names])


def table_schema(table: str, partition: str, tags=()) -> pa.Schema:
    """A table's schema in the lake: its columns, the runs' tags, then the partition column."""
    schema = SCHEMAS[table]
    if table == RUNS:
        for tag in tags:
            if tag != partition and tag not in schema.names:
                schema = schema.append(pa.field(tag, pa.string()))
    return schema.append(pa.field(partition, pa.string()))
