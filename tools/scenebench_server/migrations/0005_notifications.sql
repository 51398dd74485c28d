-- Where the server sends what it finds, and what it has to send: each
-- message written to the outbox in the transaction that found it, and
-- marked delivered only once its target took it.

CREATE TABLE notify_targets (
    id bigserial PRIMARY KEY,
    name text NOT NULL UNIQUE,
    kind text NOT NULL CHECK (kind IN ('webhook', 'email')),
    address text NOT NULL,                -- the webhook's URL, or the mail's recipient
    format text NOT NULL DEFAULT 'json' CHECK (format IN ('json', 'slack', 'email')),
    secret bytea,                         -- the webhook's signing key; never shown back
    rate integer NOT NULL DEFAULT 30 CHECK (rate > 0),  -- messages an hour at most
    created_at timestamptz NOT NULL DEFAULT now()
);

CREATE TABLE outbox (
    id bigserial PRIMARY KEY,
    key uuid NOT NULL UNIQUE DEFAULT gen_random_uuid(),  -- the message's idempotency key
    target_id bigint NOT NULL REFERENCES notify_targets (id) ON DELETE CASCADE,
    event text NOT NULL CHECK (event IN ('change', 'invalid', 'fleet', 'digest')),
    event_key text NOT NULL,              -- what it tells of, once per target
    body jsonb NOT NULL,
    created_at timestamptz NOT NULL DEFAULT now(),
    attempts integer NOT NULL DEFAULT 0,
    next_attempt_at timestamptz NOT NULL DEFAULT now(),
    last_error text,
    delivered_at timestamptz,
    given_up_at timestamptz,
    digest_id bigint REFERENCES outbox (id) ON DELETE SET NULL,  -- sent within this digest
    UNIQUE (target_id, event_key)
);
CREATE INDEX outbox_due ON outbox (next_attempt_at)
    WHERE delivered_at IS NULL AND given_up_at IS NULL AND digest_id IS NULL;
