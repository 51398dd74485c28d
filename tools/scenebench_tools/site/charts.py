"""The results site's charts, drawn as SVG by gnuplot (Debian's gnuplot-nox,
which the other tools draw with) from the site's model: one gnuplot process
writes them all, so that hundreds of reports cost one start-up. Every key
lies outside the plot, where it hides no point."""

import os

from scenebench_tools.core import gnuplot
from scenebench_tools.report.statistics import static_bound_rows

HEADER = ("reset\nset terminal svg size {width},{height} font 'sans,11' noenhanced "
          "background rgb 'white'\nset output {path}\n")


def columns(spread, *fields):
    """A spread's fields as a chart's columns; NaN, which gnuplot leaves out,
    for a thread count the report has no runs at."""
    return " ".join(gnuplot.number(spread[f]) if spread else "NaN" for f in fields)


def side_by_side(shown, path):
    """Each shown machine's median wall time at one thread and at its most
    threads, with the runs' spread, one line per machine, sorted."""
    height = 160 + 22 * len(shown)
    rows = "\n".join(
        f"{i} {columns(r['one_thread'], 'median', 'low', 'high')} "
        f"{columns(r['at_most_threads'], 'median', 'low', 'high')}" for i, r in enumerate(shown))
    labels = ", ".join(f"{gnuplot.label(r['label'])} {i}" for i, r in enumerate(shown))
    return HEADER.format(width=1000, height=height, path=gnuplot.text(path)) + f"""
set title "median wall time per machine (min-max spread of the runs)"
set xlabel "seconds"
set ytics ({labels})
set yrange [{len(shown) - 0.5}:-0.5]
set xrange [0:*]
set grid xtics
set key outside bottom center horizontal
set lmargin 40
$rows << EOD
{rows}
EOD
plot $rows using 2:($1-0.15):3:4 with xerrorbars pt 7 title "one thread", \\
     $rows using 5:($1+0.15):6:7 with xerrorbars pt 5 title "its most threads"
"""


def scaling(row, path):
    """A report's speedup against threads with the static division's bound,
    and its median wall time on the right axis."""
    threads = row["threads"]
    top = max(threads)
    measured = "\n".join(f"{n} {gnuplot.number(s['speedup'])} {gnuplot.number(s['median'])}"
                         for n, s in threads.items())
    return HEADER.format(width=640, height=420, path=gnuplot.text(path)) + f"""
set title {gnuplot.label(row['label'])}
set xlabel "threads"
set ylabel "speedup over one thread"
set y2label "median wall seconds"
set y2tics
set ytics nomirror
set key outside bottom center horizontal
set grid
set xrange [0.5:{top + 0.5}]
set yrange [0:*]
set y2range [0:*]
$measured << EOD
{measured}
EOD
$bound << EOD
{static_bound_rows(top)}
EOD
plot $bound with steps dashtype 2 title "static division bound", \\
     $measured using 1:2 with linespoints pt 7 lw 2 title "speedup", \\
     $measured using 1:3 axes x1y2 with linespoints pt 5 title "median wall seconds"
"""


def ticks(points, most=12):
    """Each point's tick label: its day, or its day and time where two points
    share a day; at most about `most` of them, the others left blank."""
    days = [p["date"][:10] for p in points]
    same_day = len(set(days)) < len(days)
    every = -(-len(points) // most)
    return [(p["date"][5:16].replace("T", " ") if same_day else p["date"][:10]) or "no date"
            if i % every == 0 or i == len(points) - 1 else "" for i, p in enumerate(points)]


def history(entry, path):
    """One series, a point per report (or fleet) in date order, each point's
    tick its date and time, a line per thread count (a node's ratio to its
    kind on the right axis), a dashed red line before each step, and dashed
    orange lines at each drift's first and last point."""
    points, lines = entry["points"], entry["lines"]
    rows = "\n".join(f"{i} " + " ".join(gnuplot.number(line["values"][i]) for line in lines)
                     for i in range(len(points)))
    tics = ", ".join(f"{gnuplot.text(tick)} {i}" for i, tick in enumerate(ticks(points)))
    marks = [(c["index"] - 0.5, "red") if c["kind"] == "step" else (at, "orange")
             for line in lines for c in line["changes"]
             for at in ([c["index"] - 0.5] if c["kind"] == "step" else
                        [c["index"] - 0.5, c["end"] + 0.5])]
    changes = "\n".join(
        f"set arrow from {at}, graph 0 to {at}, graph 1 nohead "
        f"dashtype 2 linewidth 2 linecolor rgb '{colour}'" for at, colour in marks)
    plots = ", \\\n     ".join(
        f"$rows using 1:{n + 2}{' axes x1y2' if line['axis'] == 'ratio' else ''} "
        f"with linespoints pt {7 - 2 * n} title {gnuplot.label(line['name'])}"
        for n, line in enumerate(lines))
    right = ("set y2label \"ratio to its kind's median\"\nset y2tics\nset ytics nomirror\n"
             if any(line["axis"] == "ratio" for line in lines) else "")
    return HEADER.format(width=640, height=400, path=gnuplot.text(path)) + f"""
set title {gnuplot.label(entry['label'])}
set xtics ({tics}) rotate by -45
set xrange [-0.5:{len(points) - 0.5}]
set ylabel "median wall seconds"
set yrange [0:*]
{right}set grid
set key outside bottom center horizontal
set bmargin 7
set rmargin 8
{changes}
$rows << EOD
{rows}
EOD
plot {plots}
"""


def makers(site):
    """Each chart of the site by the anchor of what it shows: a function from
    the path it is to be drawn at to its gnuplot script."""
    found = {}
    if site["shown"]:
        found["side-by-side"] = lambda path: side_by_side(site["shown"], path)
    for r in site["machines"]:
        if r["invalid"] is None:
            found[r["anchor"]] = lambda path, r=r: scaling(r, path)
    for entry in site["series"]:
        found[entry["anchor"]] = lambda path, entry=entry: history(entry, path)
    return found


def names(site):
    """Each chart's path relative to the site, by the anchor of what it shows."""
    return {key: f"charts/{key}.svg" for key in makers(site)}


def draw_all(site, folder):
    """Draws every chart of the site into folder/charts; returns each chart's
    path relative to the site, by the anchor of what it shows."""
    os.mkdir(os.path.join(folder, "charts"))
    charts, scripts = names(site), makers(site)
    if scripts:
        gnuplot.draw("\n".join(script_of(os.path.join(folder, charts[key]))
                               for key, script_of in scripts.items()))
    return charts
