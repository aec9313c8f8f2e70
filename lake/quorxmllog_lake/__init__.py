"""A Delta Lake of QuorXmlLogger logs: points, channels and runs tables that any engine reading
Delta sees in the same atomic snapshots. The command is quorxmllog-lake (cli.py)."""

__version__ = "2.0.0"
