"""The results site's page: one index.html with its style and script inline
and its charts beside it in charts/, so that it opens from file:// with no
server and asks for nothing outside its folder."""

import html
import os

from scenebench_tools.site_data import CONTEXT_COLUMNS, differing_settings
from scenebench_tools.text import context_text

# Marks a folder as a site this tool wrote, for --force to replace.
MARKER = ".scenebench-site"

STYLE = """
body { font: 14px/1.4 sans-serif; margin: 1.5em; color: #222; }
h1 { font-size: 1.6em; } h2 { margin-top: 2em; border-bottom: 1px solid #ccc; }
table { border-collapse: collapse; margin: 0.5em 0; }
th, td { border: 1px solid #ccc; padding: 0.2em 0.5em; text-align: left; vertical-align: top; }
th { background: #f2f2f2; position: sticky; top: 0; }
th.sortable { cursor: pointer; }
td.number { text-align: right; font-variant-numeric: tabular-nums; }
.scroll { max-height: 70vh; overflow: auto; border: 1px solid #ddd; }
.invalid { background: #fde8e8; } .flag { color: #a00; font-weight: bold; }
.warnings { color: #704000; } img { max-width: 100%; }
summary { cursor: pointer; margin: 0.4em 0; }
#filter { font-size: 1em; padding: 0.2em; width: 24em; }
"""

# Sorting by a header's click (numbers by their data-value), and the filter of
# the machines' table; nothing is fetched.
SCRIPT = """
document.querySelectorAll("table.sortable").forEach(function (table) {
  table.querySelectorAll("th").forEach(function (th, column) {
    th.classList.add("sortable");
    th.addEventListener("click", function () {
      var body = table.tBodies[0], rows = Array.from(body.rows);
      var ascending = th.dataset.order !== "ascending";
      th.dataset.order = ascending ? "ascending" : "descending";
      rows.sort(function (a, b) {
        var x = a.cells[column], y = b.cells[column];
        var p = parseFloat(x.dataset.value), q = parseFloat(y.dataset.value);
        var order = (!isNaN(p) && !isNaN(q)) ? p - q
            : x.textContent.localeCompare(y.textContent);
        return ascending ? order : -order;
      });
      rows.forEach(function (row) { body.appendChild(row); });
    });
  });
});
// A section's charts load when it opens.
document.querySelectorAll("details").forEach(function (section) {
  section.addEventListener("toggle", function () {
    if (!section.open) return;
    section.querySelectorAll("img[data-src]").forEach(function (image) {
      image.src = image.dataset.src;
      image.removeAttribute("data-src");
    });
  });
});
// A link to a closed section opens it.
function openTarget() {
  var target = document.getElementById(location.hash.slice(1));
  if (target && target.tagName === "DETAILS") target.open = true;
}
window.addEventListener("hashchange", openTarget);
openTarget();
var filter = document.getElementById("filter");
filter.addEventListener("input", function () {
  var words = filter.value.toLowerCase().split(/\\s+/).filter(Boolean);
  var shown = 0;
  document.querySelectorAll("#machines tbody tr").forEach(function (row) {
    var text = row.textContent.toLowerCase();
    var keep = words.every(function (w) { return text.indexOf(w) >= 0; });
    row.style.display = keep ? "" : "none";
    shown += keep ? 1 : 0;
  });
  document.getElementById("shown").textContent = shown;
});
"""


def e(value):
    return html.escape(str(value), quote=True)


def seconds_cell(spread):
    if spread is None:
        return '<td class="number" data-value="">-</td>'
    return (f'<td class="number" data-value="{spread["median"]}" '
            f'title="runs {spread["low"]:.6f} to {spread["high"]:.6f} s">'
            f'{spread["median"]:.3f}</td>')


def value_cell(value):
    if value is None:
        return "<td>-</td>"
    number = isinstance(value, (int, float)) and not isinstance(value, bool)
    cell = f'<td class="number" data-value="{e(value)}">' if number else "<td>"
    return cell + e(context_text(value)) + "</td>"


def anchor(index):
    return f"report-{index + 1}"


def machines_table(rows):
    settings = differing_settings(rows)
    head = (["machine", "status"] + list(CONTEXT_COLUMNS) + settings
            + ["build", "date", "host", "one thread (s)", "most threads", "there (s)"])
    lines = ['<div class="scroll"><table id="machines" class="sortable"><thead><tr>'
             + "".join(f"<th>{e(h)}</th>" for h in head) + "</tr></thead><tbody>"]
    for i, r in enumerate(rows):
        context = r["context"]
        status = (f'<td class="flag" data-machine-invalid>INVALID: {e(r["invalid"])}</td>'
                  if r["invalid"] else "<td>valid</td>")
        cells = [f'<td><a href="#{anchor(i)}" data-machine>{e(r["label"])}</a></td>', status]
        cells += [value_cell(context.get(key)) for key in CONTEXT_COLUMNS + tuple(settings)]
        cells += [f'<td title="{e(r["build_id"])}">{e(r["build_id"][:12])}</td>',
                  f"<td>{e(r['date'])}</td>", f"<td>{e(r['host'])}</td>"]
        if r["invalid"]:
            cells += ["<td>-</td>"] * 3
        else:
            cells += [seconds_cell(r["one_thread"]),
                      f'<td class="number" data-value="{r["most_threads"]}">'
                      f'{r["most_threads"]}</td>', seconds_cell(r["at_most_threads"])]
        row_class = ' class="invalid"' if r["invalid"] else ""
        lines.append(f'<tr{row_class} data-report="{i + 1}">' + "".join(cells) + "</tr>")
    lines.append("</tbody></table></div>")
    return "\n".join(lines)


def side_by_side_section(ordered, shown, chart):
    lines = ["<h2 id=\"side-by-side\">Side by side</h2>"]
    if not ordered:
        return lines[0] + "<p>No valid report to chart.</p>"
    if len(shown) < len(ordered):
        lines.append(f"<p>The chart shows the {len(shown) // 2} fastest and the "
                     f"{len(shown) // 2} slowest of {len(ordered)} machines at one thread; "
                     f"the table beneath holds them all.</p>")
    lines.append(f'<img src="{e(chart)}" alt="median wall time per machine">')
    lines.append('<div class="scroll"><table class="sortable" id="side-table"><thead><tr>'
                 "<th>machine</th><th>one thread (s)</th><th>spread</th>"
                 "<th>most threads</th><th>there (s)</th><th>spread</th></tr></thead><tbody>")
    for r in ordered:
        one, most = r["one_thread"], r["at_most_threads"]
        lines.append(
            f"<tr><td>{e(r['label'])}</td>{seconds_cell(one)}"
            + (f"<td>{one['low']:.3f} to {one['high']:.3f}</td>" if one else "<td>-</td>")
            + f'<td class="number" data-value="{r["most_threads"]}">{r["most_threads"]}</td>'
            + f"{seconds_cell(most)}<td>{most['low']:.3f} to {most['high']:.3f}</td></tr>")
    lines.append("</tbody></table></div>")
    return "\n".join(lines)


def report_links(path, out):
    """Links to the files beside a report, relative to the site."""
    folder = os.path.dirname(os.path.abspath(path))
    links = []
    for name in ("summary.md", "report.json", "runs.csv", "speedup.png"):
        if os.path.isfile(os.path.join(folder, name)):
            target = os.path.relpath(os.path.join(folder, name), os.path.abspath(out))
            links.append(f'<a href="{e(target)}">{e(name)}</a>')
    return " · ".join(links)


# Sections of charts beyond this many are closed until opened, so that a page
# of hundreds of reports loads only the charts looked at.
OPEN_SECTIONS = 10


def chart_image(chart, alt, count):
    """A chart's img: loaded with the page in a section that opens with it, else
    only when its section is opened (the script sets its src)."""
    source = "src" if count <= OPEN_SECTIONS else "data-src"
    return f'<img {source}="{e(chart)}" alt="{e(alt)}">'


def details(element_id, summary, body, count):
    opened = " open" if count <= OPEN_SECTIONS else ""
    return (f'<details id="{element_id}"{opened}><summary>{summary}</summary>\n{body}\n'
            "</details>")


def report_section(index, r, chart, out, count):
    status = ' <span class="flag">INVALID</span>' if r["invalid"] else ""
    lines = [f"<p>{e(r['path'])}: {report_links(r['path'], out)}</p>"]
    if r["invalid"]:
        lines.append(f'<p class="flag">INVALID: {e(r["invalid"])}. Runs not shown to do the '
                     "prescribed work give no timing; none is charted.</p>")
    else:
        lines.append(chart_image(chart, f"speedup of {r['label']}", count))
    if r["warnings"]:
        lines.append('<ul class="warnings">'
                     + "".join(f"<li>{e(w)}</li>" for w in r["warnings"]) + "</ul>")
    return details(anchor(index), f"<b>{e(r['label'])}</b>{status}", "\n".join(lines), count)


def comparisons_section(comparisons):
    lines = ['<h2 id="comparisons">Comparisons</h2>']
    for c in comparisons:
        lines.append(f"<h3>{e(c['path'])}</h3><p>baseline: {e(c['reports'][0])}</p>")
        for i in c["invalid"]:
            lines.append(f'<p class="flag">INVALID: {e(i["report"])}: {e(i["because"])}</p>')
        if c["differences"]:
            lines.append("<table><thead><tr><th>setting</th>"
                         + "".join(f"<th>report {n + 1}</th>" for n in range(len(c["reports"])))
                         + "</tr></thead><tbody>")
            for d in c["differences"]:
                lines.append(f"<tr><td>{e(d['key'])}</td>"
                             + "".join(value_cell(v) for v in d["values"]) + "</tr>")
            lines.append("</tbody></table>")
        for pair in c["comparisons"]:
            lines.append(f"<p>{e(pair['contender'])} against the baseline"
                         + (f": {e(pair['skipped'])}" if pair.get("skipped") else "") + "</p>")
            if not pair["rows"]:
                continue
            lines.append("<table><thead><tr><th>threads</th><th>ratio</th><th>interval</th>"
                         "<th>verdict</th><th>note</th></tr></thead><tbody>")
            for row in pair["rows"]:
                interval = ("-" if row["ci_low"] is None
                            else f"{row['ci_low']:.3f} to {row['ci_high']:.3f}")
                lines.append(f"<tr><td>{row['threads']}</td><td>{row['ratio']:.3f}</td>"
                             f"<td>{interval}</td><td>{e(row['verdict'])}</td>"
                             f"<td>{e(row['note'] or '')}</td></tr>")
            lines.append("</tbody></table>")
    return "\n".join(lines)


def fleets_section(fleets):
    lines = ['<h2 id="fleets">Fleets</h2>']
    for f in fleets:
        lines.append(f"<h3>{e(f['path'])}</h3>")
        if f["invalid"]:
            lines.append(f'<p class="flag">INVALID: {e(f["invalid"])}</p>')
        lines.append('<table class="sortable"><thead><tr><th>rank</th><th>host</th>'
                     "<th>threads</th><th>processors</th><th>median (s)</th><th>ratio</th>"
                     "<th>verdict</th></tr></thead><tbody>")
        for r in f["ranks"]:
            marked = ' class="flag"' if r["verdict"] != "ok" else ""
            median = "-" if r["median"] is None else f"{r['median']:.3f}"
            ratio = "-" if r["ratio"] is None else f"{r['ratio']:.3f}"
            lines.append(f"<tr><td>{r['rank']}</td><td>{e(r['host'])}</td>"
                         f"<td>{r['threads']}</td><td>{e(r['processors'] or '-')}</td>"
                         f"<td>{median}</td><td>{ratio}</td>"
                         f"<td{marked}>{e(r['verdict'])}</td></tr>")
        lines.append("</tbody></table>")
        if f["warnings"]:
            lines.append('<ul class="warnings">'
                         + "".join(f"<li>{e(w)}</li>" for w in f["warnings"]) + "</ul>")
    return "\n".join(lines)


def page(title, machines, ordered, shown, charts, histories, comparisons, fleets, out):
    """The whole index.html; charts names each chart's file, relative."""
    invalid = sum(1 for r in machines if r["invalid"])
    parts = [f"<h1>{e(title)}</h1>",
             f"<p>{len(machines)} scaling report(s), {invalid} of them INVALID; "
             f"{len(comparisons)} comparison(s); {len(fleets)} fleet(s).</p>"]
    if machines:
        parts += ['<h2 id="machines-section">Machines</h2>',
                  '<p><input id="filter" type="search" placeholder="filter: words in a row">'
                  ' <span id="shown">' + str(len(machines)) + "</span> shown</p>",
                  machines_table(machines),
                  side_by_side_section(ordered, shown, charts.get("side_by_side")),
                  '<h2 id="reports">Each report</h2>']
        parts += [report_section(i, r, charts.get(("report", i)), out, len(machines))
                  for i, r in enumerate(machines)]
    else:
        parts.append('<input id="filter" type="hidden"><span id="shown" hidden></span>')
    if histories:
        parts.append('<h2 id="history">History</h2>')
        for n, host in enumerate(histories):
            image = chart_image(charts[("history", host)], f"history of {host}",
                                len(histories))
            parts.append(details(f"history-{n + 1}", f"<b>{e(host)}</b>: "
                                 f"{len(histories[host])} reports", image, len(histories)))
    if comparisons:
        parts.append(comparisons_section(comparisons))
    if fleets:
        parts.append(fleets_section(fleets))
    return ("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
            "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
            "img-src 'self'; style-src 'unsafe-inline'; script-src 'unsafe-inline'\">\n"
            f'<meta name="generator" content="scenebench-site">\n<title>{e(title)}</title>\n'
            f"<style>{STYLE}</style></head>\n<body>\n" + "\n".join(parts)
            + f"\n<script>{SCRIPT}</script>\n</body></html>\n")
