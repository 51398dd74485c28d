"""scenebench's results service: reports uploaded over HTTP into PostgreSQL,
checked as the tools check them, kept whole, and served as JSON."""
