"""scenebench's results service: reports uploaded over HTTP into PostgreSQL,
checked as the tools check them, kept whole, and served as pages and JSON.
Its command line (cli), the database (database, migrations/), an upload's
checks (intake), storing it (store, series), the reads (queries), tokens,
the pages (pages, templates/) and the HTTP side (app). It stands above the
tools' package and imports from it; the tools never import from here."""
