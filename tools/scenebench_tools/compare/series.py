"""The comparison's series mode: the reports of one machine over time, and
where its timings changed. The reports are grouped and checked as the
results site does (a new build or other settings is a series of its own,
an invalid report is named and left out), and each series' change points are
those the site draws."""

from scenebench_tools.compare.reading import refuse_repeats
from scenebench_tools.inputs.read import BadInput, known_schemas, read_input
from scenebench_tools.site import model as site_data, series as site_series


def series_of(paths, min_difference):
    """The series of the reports at paths, and the invalid ones with why."""
    refuse_repeats(paths)
    schemas = known_schemas()
    inputs = [read_input(path, schemas) for path in paths]
    others = [i.path for i in inputs if i.kind != "report"]
    if others:
        raise BadInput(f"{others[0]}: not a scaling report; --series reads scaling reports")
    rows = [site_data.machine(entry, f"report-{n + 1}") for n, entry in enumerate(inputs)]
    machines = {(r["host"], str(r["context"].get("processor"))) for r in rows}
    if len(machines) > 1:
        raise BadInput("--series reads the reports of one machine; these are of "
                       + ", ".join(sorted(f"{host} ({processor})" for host, processor in machines)))
    invalid = [{"report": r["path"], "because": r["invalid"]} for r in rows if r["invalid"]]
    return site_series.report_series(rows, min_difference), invalid


def seconds(value):
    return "-" if value is None else f"{value:.3f}"


def series_text(series):
    """Each series with its changes, steps and drifts, as Markdown."""
    if not series:
        return ("No series: a series needs two valid reports or more of one build and "
                "its settings.\n")
    lines = []
    for s in series:
        changes = [(line, c) for line in s["lines"] for c in line["changes"]]
        lines += [f"## {s['label']}", "",
                  f"{len(s['points'])} reports, {s['points'][0]['date'] or 'undated'} to "
                  f"{s['points'][-1]['date'] or 'undated'}: "
                  + (f"{len(changes)} change(s)." if changes else "no change."), ""]
        if not changes:
            continue
        lines += ["| threads | change | from | to | before (s) | after (s) | ratio | interval "
                  "| per report | p |", "|---|---|---|---|---|---|---|---|---|---|"]
        for line, c in changes:
            if c["kind"] == "drift":
                start, end = s["points"][c["index"]], s["points"][c["end"]]
                slope = f"{100 * c['slope']:+.2f}%"
            else:
                start, end = s["points"][c["index"] - 1], s["points"][c["index"]]
                slope = "-"
            lines.append(f"| {line['threads']} | {c['kind']} | {start['label']} | {end['label']} "
                         f"| {seconds(c['before_median'])} | {seconds(c['after_median'])} "
                         f"| {c['ratio']:.3f} | {c['ratio_low']:.3f} to {c['ratio_high']:.3f} "
                         f"| {slope} | {c['p_value']:.2g} |")
        lines.append("")
    return "\n".join(lines)
