"""The results site's tables, from its model: each a head and rows of cells,
which the page shows (sortable, numbers by their values) and the site also
writes as CSV, so that every number on the page can be taken away."""

from scenebench_tools.core.text import context_text
from scenebench_tools.site.fields import CONTEXT_COLUMNS, KEY_COLUMNS


def cell(text, value=None, href=None, flag=False, note=None):
    """One cell: its text; value, a number that sorts it and that its CSV
    holds unrounded; href, a link; flag, marked; note, a second line."""
    return {"text": text, "value": value, "href": href, "flag": flag, "note": note}


def seconds(value):
    return cell("-" if value is None else f"{value:.3f}", value)


def count(value):
    return cell("-" if value is None else str(value), value)


def ratio(value):
    return cell("-" if value is None else f"{value:.3f}", value)


def measure(axis, value):
    """A line's value: seconds, or a ratio."""
    return seconds(value) if axis == "seconds" else ratio(value)


def context_cell(value):
    if value is None:
        return cell("-")
    numeric = isinstance(value, (int, float)) and not isinstance(value, bool)
    return cell(context_text(value), value if numeric else None)


def table(key, head, rows, caption=None):
    """A table: key names its element and its CSV file (tables/KEY.csv)."""
    return {"id": key, "csv": f"tables/{key}.csv", "head": head, "rows": rows,
            "caption": caption}


def row(cells, invalid=False, key=None):
    return {"cells": cells, "invalid": invalid, "key": key}


def status(r):
    """A report's status: INVALID with its reason, or valid with its warnings
    counted, the first one's words shown and linked."""
    if r["invalid"]:
        return cell("INVALID", flag=True, note=r["invalid"])
    if r["warnings"]:
        return cell(f"valid, {len(r['warnings'])} warning(s)", href=f"#{r['anchor']}",
                    flag=True, note=r["warnings"][0])
    return cell("valid")


def machines(site):
    head = (["machine"] + list(KEY_COLUMNS)
            + ["one thread (s)", "most threads", "there (s)", "status"] + site["settings"]
            + ["processor", "date"])
    rows = []
    for r in site["machines"]:
        context, valid = r["context"], r["invalid"] is None
        cells = [cell(r["label"], href=f"#{r['anchor']}")]
        cells += [context_cell(context.get(key)) for key in KEY_COLUMNS]
        cells += [seconds(r["one_thread"]["median"] if valid and r["one_thread"] else None),
                  count(r["most_threads"] if valid else None),
                  seconds(r["at_most_threads"]["median"] if valid else None), status(r)]
        cells += [context_cell(context.get(key)) for key in site["settings"]]
        cells += [context_cell(context.get("processor")), cell(r["date"] or "-")]
        rows.append(row(cells, not valid, r["anchor"]))
    return table("machines", head, rows)


def spread_cells(spread):
    if spread is None:
        return [seconds(None), cell("-")]
    return [seconds(spread["median"]), cell(f"{spread['low']:.3f} to {spread['high']:.3f}")]


def side_by_side(site):
    head = ["machine", "one thread (s)", "spread", "most threads", "there (s)", "spread",
            "status"]
    rows = [row([cell(r["label"], href=f"#{r['anchor']}"), *spread_cells(r["one_thread"]),
                 count(r["most_threads"]), *spread_cells(r["at_most_threads"]), status(r)],
                key=r["anchor"])
            for r in site["ordered"]]
    return table("side-by-side", head, rows)


def report_threads(r):
    """The numbers of a report's chart."""
    rows = [row([count(n), seconds(s["median"]), seconds(s["low"]), seconds(s["high"]),
                 ratio(s["speedup"])]) for n, s in r["threads"].items()]
    return table(f"{r['anchor']}-threads", ["threads", "median (s)", "fastest (s)",
                                            "slowest (s)", "speedup"], rows,
                 "the chart's numbers")


def report_context(r, settings):
    rows = [row([cell(key), context_cell(r["context"].get(key))])
            for key in CONTEXT_COLUMNS + tuple(settings)]
    return table(f"{r['anchor']}-context", ["setting", "value"], rows, "what it ran on")


def series(entry):
    """The numbers of a series' chart: a row per point, a column per line."""
    rows = [row([cell(p["date"] or "-"), cell(p["label"], href=f"#{p['anchor']}")]
                + [measure(line["axis"], line["values"][i]) for line in entry["lines"]],
                key=p["anchor"])
            for i, p in enumerate(entry["points"])]
    head = ["date", "report"] + [line["name"] + (" (s)" if line["axis"] == "seconds" else "")
                                 for line in entry["lines"]]
    return table(entry["anchor"], head, rows, "the chart's numbers")


def point_cell(p):
    return cell(p["date"] or p["label"], href=f"#{p['anchor']}", note=p["label"])


def percent(value):
    """A slope, a ratio's excess over 1, in percent; "-" for none."""
    return cell("-" if value is None else f"{100 * value:+.2f}%",
                None if value is None else 100 * value)


def change_cell(c):
    """A change's direction and kind: "slower", "faster drift"."""
    words = ("slower" if c["slower"] else "faster") + (" drift" if c["kind"] == "drift" else "")
    return cell(words, flag=c["slower"])


def regressions(site):
    """Every change, steps and drifts: the slower ones first, flagged, each
    kind newest first; a step between the last report before it and the
    first after, a drift from its first to its last, with its slope."""
    rows = [row([change_cell(c),
                 cell(c["series"]["label"], href=f"#{c['series']['anchor']}"), cell(c["line"]),
                 point_cell(c["before"]), point_cell(c["after"]),
                 measure(c["axis"], c["before_median"]), measure(c["axis"], c["after_median"]),
                 ratio(c["ratio"]),
                 cell(f"{c['ratio_low']:.3f} to {c['ratio_high']:.3f}"),
                 percent(c.get("slope")), percent(c.get("slope_per_day")),
                 cell(f"{c['p_value']:.2g}", c["p_value"])], key=c["series"]["anchor"])
            for c in site["regressions"]]
    return table("regressions", ["change", "series", "line", "from", "to", "before", "after",
                                 "ratio", "interval", "per report", "per day", "p"], rows,
                 "steps from the last report before to the first after, drifts from their "
                 "first to their last: a ratio below 1 is faster")


def suspects(site):
    rows = [row([cell(s["verdict"], flag=s["verdict"] == "slower"),
                 cell(s["series"]["label"], href=f"#{s['series']['anchor']}"), cell(s["line"]),
                 point_cell(s["point"]), ratio(s["ratio"]),
                 cell(f"{s['low']:.3f} to {s['high']:.3f}")], key=s["series"]["anchor"])
            for s in site["suspects"]]
    return table("suspects", ["newest", "series", "line", "report", "ratio to its series",
                              "expected range"], rows,
                 "newest points outside what their series predicts")


def side_cell(side):
    return cell(side["path"], href=f"#{side['row']['anchor']}" if side["row"] else None)


def comparison_differences(c):
    head = ["setting"] + [f"report {n + 1}" for n in range(len(c["sides"]))]
    rows = [row([cell(d["key"])] + [context_cell(v) for v in d["values"]])
            for d in c["differences"]]
    return table(f"{c['anchor']}-differences", head, rows, "what differs between the reports")


def comparison_rows(c, index, pair):
    rows = []
    for r in pair["rows"]:
        interval = ("-" if r["ci_low"] is None or r["ci_high"] is None
                    else f"{r['ci_low']:.3f} to {r['ci_high']:.3f}")
        rows.append(row([count(r["threads"]), seconds(r["baseline_median"]),
                         seconds(r["contender_median"]), cell(r["runs"]), ratio(r["ratio"]),
                         cell(interval), cell(r["verdict"] + (" (paired)" if r["paired"] else "")),
                         cell(r["note"] or "")]))
    head = ["threads", "baseline (s)", "contender (s)", "runs", "ratio", "interval", "verdict",
            "note"]
    return table(f"{c['anchor']}-{index + 1}", head, rows,
                 "ratio: the contender's median over the baseline's; below 1 is faster")


def fleet(f):
    rows = [row([count(r["rank"]), cell(r["host"]), count(r["threads"]), count(r["processors"]),
                 seconds(r["median"]), ratio(r["ratio"]),
                 cell(r["verdict"], flag=r["verdict"] != "ok")],
                invalid="WRONG TOTAL" in r["verdict"])
            for r in f["ranks"]]
    return table(f["anchor"], ["rank", "host", "threads", "processors", "median (s)", "ratio",
                               "verdict"], rows)


def all_tables(site):
    """Every table of the site, by where it goes: the key of its section."""
    tables = {"machines": machines(site), "side-by-side": side_by_side(site),
              "regressions": regressions(site), "suspects": suspects(site)}
    for r in site["machines"]:
        tables[r["anchor"]] = ([report_threads(r)] if r["invalid"] is None else []) + [
            report_context(r, site["settings"])]
    for entry in site["series"]:
        tables[entry["anchor"]] = [series(entry)]
    for c in site["comparisons"]:
        tables[c["anchor"]] = ([comparison_differences(c)] if c["differences"] else []) + [
            comparison_rows(c, i, pair) for i, pair in enumerate(c["pairs"]) if pair["rows"]]
    for f in site["fleets"]:
        tables[f["anchor"]] = [fleet(f)]
    return tables
