-- Tokens that may only read; and every report taken back, recorded: which
-- it was, who took it back and when.

ALTER TABLE tokens DROP CONSTRAINT tokens_scope_check;
ALTER TABLE tokens ADD CONSTRAINT tokens_scope_check CHECK (scope IN ('read', 'upload', 'admin'));

CREATE TABLE deletions (
    id bigserial PRIMARY KEY,
    report_id bigint NOT NULL,            -- the id it had; no row holds it any more
    sha256 text NOT NULL,
    kind text NOT NULL,
    token_id bigint REFERENCES tokens (id),  -- an admin's token; none for a prune
    by_whom text NOT NULL,                -- the token's name, or "prune"
    deleted_at timestamptz NOT NULL DEFAULT now()
);

-- A change point names reports by id; those of a report taken back go with it.
ALTER TABLE change_points DROP CONSTRAINT change_points_first_report_id_fkey,
    ADD CONSTRAINT change_points_first_report_id_fkey FOREIGN KEY (first_report_id)
        REFERENCES reports (id) ON DELETE CASCADE;
ALTER TABLE change_points DROP CONSTRAINT change_points_last_report_id_fkey,
    ADD CONSTRAINT change_points_last_report_id_fkey FOREIGN KEY (last_report_id)
        REFERENCES reports (id) ON DELETE CASCADE;
