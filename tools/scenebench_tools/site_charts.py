"""The results site's charts, drawn as SVG by gnuplot (Debian's gnuplot-nox,
which the other tools draw with): one gnuplot process writes them all, so
that hundreds of reports cost one start-up."""

from scenebench_tools import gnuplot
from scenebench_tools.summary import static_bound_rows

HEADER = ('reset\nset terminal svg size {width},{height} font "sans,11" noenhanced\n'
          'set output {path}\n')


def columns(spread, *fields):
    """A spread's fields as a chart's columns; NaN, which gnuplot leaves out,
    for a thread count the report has no runs at."""
    return " ".join(str(spread[f]) if spread else "NaN" for f in fields)


def side_by_side(shown, path):
    """Each shown machine's median wall time at one thread and at its most
    threads, with the runs' spread, one line per machine, sorted."""
    height = 120 + 22 * len(shown)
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
set key top right box opaque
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
    base = threads[min(threads)]["median"] * min(threads)
    measured = "\n".join(f"{n} {base / s['median']:.6f} {s['median']:.6f}"
                         for n, s in threads.items())
    bound = static_bound_rows(top)
    return HEADER.format(width=640, height=400, path=gnuplot.text(path)) + f"""
set title {gnuplot.label(row['label'])}
set xlabel "threads"
set ylabel "speedup over one thread"
set y2label "median wall seconds"
set y2tics
set ytics nomirror
set key left top box opaque
set grid
set xrange [0.5:{top + 0.5}]
set yrange [0:*]
set y2range [0:*]
$measured << EOD
{measured}
EOD
$bound << EOD
{bound}
EOD
plot $bound with steps dashtype 2 title "static division bound", \\
     $measured using 1:2 with linespoints pt 7 lw 2 title "speedup", \\
     $measured using 1:3 axes x1y2 with linespoints pt 5 title "median wall seconds"
"""


def history(host, reports, path):
    """A host's medians over the dates of its reports."""
    rows = "\n".join(
        f"{r['date'] or '1970-01-01T00:00:00Z'} "
        f"{columns(r['one_thread'], 'median')} {columns(r['at_most_threads'], 'median')}"
        for r in reports)
    return HEADER.format(width=640, height=360, path=gnuplot.text(path)) + f"""
set title {gnuplot.label(host)}.': median wall time over its reports'
set xdata time
set timefmt "%Y-%m-%dT%H:%M:%SZ"
set format x "%Y-%m-%d"
set xtics rotate by -30
set ylabel "seconds"
set yrange [0:*]
set grid
set key top right box opaque
$rows << EOD
{rows}
EOD
plot $rows using 1:2 with linespoints pt 7 title "one thread", \\
     $rows using 1:3 with linespoints pt 5 title "most threads"
"""


def draw(scripts):
    """Runs every chart's script in one gnuplot."""
    if not scripts:
        return
    gnuplot.draw("\n".join(scripts))
