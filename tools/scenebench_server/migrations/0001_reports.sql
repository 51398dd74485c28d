-- Reports as uploaded, each once, with what the pages and the API read of
-- them beside the whole JSON.

CREATE TABLE machines (
    id bigserial PRIMARY KEY,
    host text NOT NULL UNIQUE,
    first_seen timestamptz NOT NULL DEFAULT now()
);

CREATE TABLE tokens (
    id bigserial PRIMARY KEY,
    name text NOT NULL UNIQUE,
    sha256 bytea NOT NULL UNIQUE,         -- of the token; the token itself is never kept
    scope text NOT NULL CHECK (scope IN ('upload', 'admin')),
    created_at timestamptz NOT NULL DEFAULT now(),
    revoked_at timestamptz
);

CREATE TABLE reports (
    id bigserial PRIMARY KEY,
    sha256 text NOT NULL UNIQUE,          -- of the canonical JSON: one row per report
    kind text NOT NULL CHECK (kind IN ('report', 'comparison', 'fleet')),
    schema text NOT NULL,
    machine_id bigint REFERENCES machines (id),
    valid boolean NOT NULL,
    invalid_because text,
    date_utc timestamptz,                 -- when it was measured, as it says
    uploaded_at timestamptz NOT NULL DEFAULT now(),
    token_id bigint REFERENCES tokens (id),
    uploaded bytea NOT NULL,              -- the body as uploaded, byte for byte
    body jsonb NOT NULL
);
CREATE INDEX reports_by_machine ON reports (machine_id, date_utc);

-- A scaling report's runs, for the series and their statistics.
CREATE TABLE runs (
    report_id bigint NOT NULL REFERENCES reports (id) ON DELETE CASCADE,
    threads integer NOT NULL,
    repetition integer NOT NULL,
    wall_seconds double precision NOT NULL,
    total bigint NOT NULL,
    PRIMARY KEY (report_id, threads, repetition)
);

-- A fleet's ranks, for each node's history across fleets.
CREATE TABLE fleet_ranks (
    report_id bigint NOT NULL REFERENCES reports (id) ON DELETE CASCADE,
    rank integer NOT NULL,
    host text NOT NULL,
    median_wall_seconds double precision,
    slow boolean NOT NULL,
    total_right boolean NOT NULL,
    PRIMARY KEY (report_id, rank)
);
CREATE INDEX fleet_ranks_by_host ON fleet_ranks (host);

-- A machine's reports of one build and settings over time, their points,
-- and the change points found in them.
CREATE TABLE series (
    id bigserial PRIMARY KEY,
    key text NOT NULL UNIQUE,             -- host, build and settings, as the tools name a series
    machine_id bigint REFERENCES machines (id),
    threads integer NOT NULL,
    description jsonb NOT NULL
);

CREATE TABLE points (
    series_id bigint NOT NULL REFERENCES series (id) ON DELETE CASCADE,
    report_id bigint NOT NULL REFERENCES reports (id) ON DELETE CASCADE,
    median_wall_seconds double precision NOT NULL,
    PRIMARY KEY (series_id, report_id)
);

CREATE TABLE change_points (
    id bigserial PRIMARY KEY,
    series_id bigint NOT NULL REFERENCES series (id) ON DELETE CASCADE,
    first_report_id bigint NOT NULL REFERENCES reports (id),
    before_median double precision NOT NULL,
    after_median double precision NOT NULL,
    ratio double precision NOT NULL,
    p_value double precision NOT NULL,
    found_at timestamptz NOT NULL DEFAULT now(),
    UNIQUE (series_id, first_report_id)
);

CREATE TABLE annotations (
    change_point_id bigint PRIMARY KEY REFERENCES change_points (id) ON DELETE CASCADE,
    expected boolean NOT NULL,
    note text,
    token_id bigint REFERENCES tokens (id),
    at timestamptz NOT NULL DEFAULT now()
);
