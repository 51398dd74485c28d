-- A series' changes are steps or drifts, each kept with every figure that
-- the pages and the API show of it, as found when its series last changed;
-- a point's value is what its series measures (seconds, or a node's ratio
-- to its kind's median).

ALTER TABLE change_points
    ADD COLUMN kind text NOT NULL DEFAULT 'step' CHECK (kind IN ('step', 'drift')),
    ADD COLUMN last_report_id bigint REFERENCES reports (id),  -- a drift's last point
    ADD COLUMN ratio_low double precision,
    ADD COLUMN ratio_high double precision,
    ADD COLUMN slope double precision,          -- a drift's, per report
    ADD COLUMN slope_low double precision,
    ADD COLUMN slope_high double precision,
    ADD COLUMN slope_per_day double precision,
    ALTER COLUMN before_median DROP NOT NULL,   -- none before a drift from a series' start
    ALTER COLUMN after_median DROP NOT NULL;

ALTER TABLE points RENAME COLUMN median_wall_seconds TO value;
