"""The results site's page: index.html rendered from the site's model by
Jinja2 templates (templates/ beside this file) that escape every value by
default; its style and script inline and its charts, tables and data beside
it, so that it opens from file:// with no server and asks for nothing outside
its folder. A results server can render the same templates."""

import os

from scenebench_tools.core.files import ReportError

TEMPLATES = os.path.join(os.path.dirname(os.path.realpath(__file__)), "templates")
# Marks a folder as a site this tool wrote, for --force to replace.
MARKER = ".scenebench-site"
# Sections of charts beyond this many are closed until opened, so that a page
# of hundreds of reports loads only the charts looked at.
OPEN_SECTIONS = 10


def environment(*more_templates):
    """Jinja2's environment for the site's templates (and those of the
    folders more_templates, looked in first): every value escaped, and an
    undefined name an error rather than an empty string."""
    try:
        import jinja2
    except ImportError:
        raise ReportError("needs Jinja2 for the page: install python3-jinja2")
    return jinja2.Environment(loader=jinja2.FileSystemLoader([*more_templates, TEMPLATES]),
                              autoescape=True, undefined=jinja2.StrictUndefined,
                              trim_blocks=True, lstrip_blocks=True)


def page(site, tables, charts):
    """The whole index.html."""
    template = environment().get_template("site.html")
    return template.render(site=site, tables=tables, charts=charts,
                           open_sections=OPEN_SECTIONS, generator="scenebench-site")
