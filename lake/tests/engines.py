"""The README's questions, and a snapshot's counts, through each engine, each reading the tables
by the rule: runs first, then channels, then points; the rows of the runs seen.

Answers: {"max_n": {run: max N}, "red_ms": {run: ms in N's red zone, > 2000 only},
"t_cool": {run: mean T_cool of the last 10 s, bench B12}}."""

import os

# Where a channel's time never goes back, the point after one is the one of the next seq: a join
# instead of the window's sort of every point; the window is left for the channels whose time
# goes back. Equal to lead(time) OVER (PARTITION BY run, channel ORDER BY time, seq) everywhere.
RED = """WITH z AS (SELECT run, channel, time_ordered, least(zones[1].min, zones[1].max) AS low,
                  greatest(zones[1].min, zones[1].max) AS high
           FROM channels WHERE mnemonic = 'N' AND len(zones) > 0),
     red AS (SELECT run, channel, seq + 1 AS seq, time FROM points JOIN z USING (run, channel)
             WHERE time_ordered AND value BETWEEN low AND high),
     ms AS (SELECT run, n.time - red.time AS ms FROM red JOIN points n USING (run, channel, seq)
            UNION ALL
            SELECT run, next - time FROM (SELECT run, time, value, low, high,
                                                 lead(time) OVER (PARTITION BY run, channel ORDER BY time, seq) AS next
                                          FROM points JOIN z USING (run, channel) WHERE NOT time_ordered)
            WHERE value BETWEEN low AND high)
SELECT run, sum(ms) AS ms FROM ms GROUP BY run HAVING sum(ms) > 2000"""
MAX_N = """SELECT run, max(value) AS max FROM points JOIN channels USING (run, channel)
WHERE mnemonic = 'N' GROUP BY run"""
T_COOL = """SELECT p.run, avg(p.value) AS mean FROM points p JOIN runs r USING (run) JOIN channels c USING (run, channel)
WHERE r.bench = 'B12' AND r.ingested_at >= date_trunc('month', current_date)
  AND c.mnemonic = 'T_cool' AND p.time >= c.max_time - 10000 GROUP BY p.run"""


def spark_sql(duck):
    """A question above as Spark SQL asks it: element_at for a list's first item (Spark's []
    counts from 0), size for len."""
    return duck.replace("zones[1].", "element_at(zones, 1).").replace("len(zones)", "size(zones)")


def trino_sql(duck):
    """As Trino asks it: a column of JOIN ... USING unqualified, cardinality for len."""
    return duck.replace("len(zones)", "cardinality(zones)").replace("p.run", "run")


COUNTS = ("SELECT run, points, channels FROM runs", "SELECT run, count(*) FROM channels GROUP BY run",
          "SELECT run, count(*) FROM points GROUP BY run")


def duckdb_answers(lake):
    from quorxmllog_lake.query import connect
    con = connect(lake)
    return {"max_n": dict(con.execute(MAX_N).fetchall()), "red_ms": dict(con.execute(RED).fetchall()),
            "t_cool": dict(con.execute(T_COOL).fetchall())}


def duckdb_counts(lake):
    from quorxmllog_lake.query import connect
    con = connect(lake)
    runs, channels, points = (con.execute(q).fetchall() for q in COUNTS)
    return runs, dict(channels), dict(points)


def _polars(lake):
    import polars as pl
    runs = pl.scan_delta(os.path.join(lake, "runs")).collect()
    channels = pl.scan_delta(os.path.join(lake, "channels")).collect().join(runs.select("run"), on="run", how="semi")
    points = pl.scan_delta(os.path.join(lake, "points")).join(runs.lazy().select("run"), on="run", how="semi")
    return pl, runs, channels, points


def polars_counts(lake):
    pl, runs, channels, points = _polars(lake)
    counted = points.group_by("run").len().collect()
    return (list(runs.select("run", "points", "channels").iter_rows()),
            dict(channels.group_by("run").len().iter_rows()), dict(counted.iter_rows()))


def polars_answers(lake):
    pl, runs, channels, points = _polars(lake)
    n = channels.filter(pl.col("mnemonic") == "N").select("run", "channel", "zones")
    pn = points.join(n.lazy().select("run", "channel"), on=["run", "channel"]).collect()
    max_n = dict(pn.group_by("run").agg(pl.col("value").max()).iter_rows())
    z = n.filter(pl.col("zones").list.len() > 0).with_columns(
        pl.col("zones").list.first().struct.field("min").alias("a"),
        pl.col("zones").list.first().struct.field("max").alias("b"))
    z = z.with_columns(pl.min_horizontal("a", "b").alias("low"), pl.max_horizontal("a", "b").alias("high"))
    p = pn.sort("run", "channel", "time", "seq").with_columns(
        pl.col("time").shift(-1).over(["run", "channel"]).alias("next"))
    p = p.join(z.select("run", "channel", "low", "high"), on=["run", "channel"])
    red = (p.filter((pl.col("value") >= pl.col("low")) & (pl.col("value") <= pl.col("high")))
           .group_by("run").agg((pl.col("next") - pl.col("time")).sum().alias("ms")).filter(pl.col("ms") > 2000))
    import datetime as dt
    month = dt.datetime.now(dt.timezone.utc).date().replace(day=1)
    b12 = runs.filter((pl.col("bench") == "B12") & (pl.col("ingested_at").dt.date() >= month)).select("run")
    t = channels.filter(pl.col("mnemonic") == "T_cool").join(b12, on="run").select("run", "channel", "max_time")
    pt = points.join(t.lazy(), on=["run", "channel"]).filter(pl.col("time") >= pl.col("max_time") - 10000).collect()
    return {"max_n": max_n, "red_ms": dict(red.iter_rows()),
            "t_cool": dict(pt.group_by("run").agg(pl.col("value").mean()).iter_rows())}


def _pandas(lake, point_columns):
    from deltalake import DeltaTable
    runs = DeltaTable(os.path.join(lake, "runs")).to_pandas()
    channels = DeltaTable(os.path.join(lake, "channels")).to_pandas()
    points = DeltaTable(os.path.join(lake, "points")).to_pandas(columns=point_columns)
    seen = set(runs["run"])
    return runs, channels[channels["run"].isin(seen)], points[points["run"].isin(seen)]


def pandas_answers(lake):
    import datetime as dt
    runs, channels, points = _pandas(lake, ["run", "channel", "time", "seq", "value"])
    n = channels[channels["mnemonic"] == "N"][["run", "channel", "zones"]]
    pn = points.merge(n[["run", "channel"]], on=["run", "channel"])
    max_n = pn.groupby("run")["value"].max().to_dict()
    z = n[n["zones"].map(len) > 0].copy()
    z["low"] = z["zones"].map(lambda zs: min(zs[0]["min"], zs[0]["max"]))
    z["high"] = z["zones"].map(lambda zs: max(zs[0]["min"], zs[0]["max"]))
    p = pn.sort_values(["run", "channel", "time", "seq"]).copy()
    p["next"] = p.groupby(["run", "channel"])["time"].shift(-1)
    p = p.merge(z[["run", "channel", "low", "high"]], on=["run", "channel"])
    inside = p[(p["value"] >= p["low"]) & (p["value"] <= p["high"])]
    ms = (inside["next"] - inside["time"]).groupby(inside["run"]).sum()
    red = {k: int(v) for k, v in ms[ms > 2000].items()}
    month = dt.datetime.now(dt.timezone.utc).date().replace(day=1)
    b12 = runs[(runs["bench"] == "B12") & (runs["ingested_at"].dt.date >= month)][["run"]]
    t = channels[channels["mnemonic"] == "T_cool"].merge(b12, on="run")[["run", "channel", "max_time"]]
    pt = points.merge(t, on=["run", "channel"])
    pt = pt[pt["time"] >= pt["max_time"] - 10000]
    return {"max_n": max_n, "red_ms": red, "t_cool": pt.groupby("run")["value"].mean().to_dict()}


def pyarrow_counts(lake):
    import pyarrow.compute as pc
    from deltalake import DeltaTable
    runs = DeltaTable(os.path.join(lake, "runs")).to_pyarrow_table(columns=["run", "points", "channels"])
    channels = DeltaTable(os.path.join(lake, "channels")).to_pyarrow_dataset().to_table(columns=["run"])
    points = DeltaTable(os.path.join(lake, "points")).to_pyarrow_dataset().to_table(columns=["run"])
    seen = runs.column("run")
    return list(zip(*runs.to_pydict().values())), _count(channels, seen), _count(points, seen)


def _count(t, seen):
    import pyarrow.compute as pc
    g = t.filter(pc.is_in(t.column("run"), seen)).group_by("run").aggregate([("run", "count")]).to_pydict()
    return dict(zip(g["run"], g["run_count"]))
