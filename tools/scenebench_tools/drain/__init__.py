"""scenebench-drain: the fleets' verdicts turned into Slurm's node states, by
rules an administrator can read (rules.py), on what Slurm says of its nodes
(slurm.py), from fleet reports (fleets.py) or this node's own check
(health.py)."""
