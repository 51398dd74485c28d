"""The results site: model, tables, charts, page. May import core, regressions, inputs, report."""
