-- A report's permalink and its anchor on a page name it by the first 12
-- digits of its hash.
CREATE INDEX reports_by_short_sha256 ON reports (left(sha256, 12));
