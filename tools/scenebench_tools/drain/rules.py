"""The rules that turn verdicts into node states, and nothing else: which
node to drain, which to resume, which to leave and why, and when a plan is
refused whole. A node is touched only where it is in service, or drained by
scenebench itself (its reason starts with PREFIX)."""

import math
import re
from typing import NamedTuple, Optional

PREFIX = "scenebench:"
# A reason's length at most, its figures first, so that a console's or a
# log's line shows what matters of it.
REASON_LIMIT = 255
PASSES = re.compile(r" passed (\d+)/(\d+)$")


class Rules(NamedTuple):
    slow_in: int = 2          # SLOW in at least slow_in ...
    of_newest: int = 3        # ... of the node's newest of_newest fleets
    drain_at: float = 1.5     # or its 95% lower bound at least this, once
    resume_after: int = 2     # passed checks before a drained node resumes
    max_drain: str = "10%"    # of a kind's nodes, at least 1; or a count

    def most_drained(self, kind_size):
        """The most nodes of a kind of kind_size nodes one plan may drain."""
        if self.max_drain.endswith("%"):
            return max(1, math.floor(float(self.max_drain[:-1]) / 100 * kind_size + 1e-9))
        return int(self.max_drain)


class Action(NamedTuple):
    node: str       # Slurm's NodeName
    what: str       # "drain", "resume", or "count" (a pass noted in its reason)
    reason: str     # the reason set (drain, count), or the one cleared (resume)
    kind: int
    why: str        # for people


class Plan(NamedTuple):
    actions: list
    left: list                 # (node, why) of each node not touched
    refused: Optional[str]     # why the plan is refused whole, or None


def ours(slurm_node):
    return slurm_node.drained and slurm_node.reason.startswith(PREFIX)


def within_limit(text):
    return text if len(text) <= REASON_LIMIT else text[:REASON_LIMIT - 3] + "..."


def drain_reason(result, fleet_id, date, checked="fleet"):
    """The reason a node is drained with: the verdict, then its figures,
    machine-readable after the prefix."""
    if result.wrong_total is not None:
        verdict = f"WRONG TOTAL {result.wrong_total} kind {result.kind}"
    else:
        lower = "" if result.lower_bound is None else f" (95% lower {result.lower_bound:.2f})"
        verdict = f"SLOW {result.ratio:.2f}x kind {result.kind}{lower}"
    return within_limit(f"{PREFIX} {verdict} {checked} {fleet_id} {date}".rstrip())


def passes_of(reason):
    """The passed checks a drained node's reason counts (0 where none)."""
    found = PASSES.search(reason)
    return int(found[1]) if found else 0


def with_passes(reason, passes, needed):
    return within_limit(PASSES.sub("", reason) + f" passed {passes}/{needed}")


def why_drain(history, rules):
    """Why a node's fleets (the newest last) drain it, or None."""
    newest = history[-1]
    if newest.wrong_total is not None:
        return f"WRONG TOTAL ({newest.wrong_total}) in the newest fleet"
    if newest.lower_bound is not None and newest.lower_bound >= rules.drain_at:
        return f"its 95% lower bound {newest.lower_bound:.2f} is at least {rules.drain_at:g}"
    recent = history[-rules.of_newest:]
    slow = sum(1 for r in recent if r.slow)
    if slow >= rules.slow_in:
        return f"SLOW in {slow} of its newest {len(recent)} fleets"
    return None


def newest_passes(history):
    """How many of the node's newest checks passed in a row."""
    count = 0
    for result in reversed(history):
        if not result.passed:
            break
        count += 1
    return count


def untouched_why(slurm_node):
    if slurm_node.drained:
        return f"{slurm_node.state} for another reason ({slurm_node.reason!r}): not touched"
    return f"{slurm_node.state}: not touched"


def plan_fleets(fleets, slurm_nodes, lookup, rules):
    """The plan for the nodes of the newest fleet, from their fleets (the
    newest last), Slurm's nodes and lookup (a fleet's node name to its Slurm
    node)."""
    newest = fleets[-1]
    actions, left = [], []
    for name in sorted(newest.nodes):
        history = [f.nodes[name] for f in fleets if name in f.nodes]
        result, slurm_node = history[-1], lookup.get(name)
        if slurm_node is None:
            left.append((name, "not a node of this Slurm: not touched"))
            continue
        why = why_drain(history, rules)
        if why and slurm_node.in_service:
            actions.append(Action(slurm_node.name, "drain",
                                  drain_reason(result, newest.fleet_id, newest.date),
                                  result.kind, why))
        elif ours(slurm_node):
            passes = newest_passes(history)
            if why is None and passes >= rules.resume_after:
                actions.append(Action(slurm_node.name, "resume", slurm_node.reason, result.kind,
                                      f"passed its newest {passes} checks"))
            else:
                left.append((slurm_node.name, f"drained by scenebench; passed {passes} of the "
                                              f"{rules.resume_after} checks that resume it"))
        elif not slurm_node.in_service:
            left.append((slurm_node.name, untouched_why(slurm_node)))
        else:
            left.append((slurm_node.name, "passed" if result.passed else
                         "SLOW, not yet in enough fleets to drain it"))
    held = [n.name for n in slurm_nodes.values() if ours(n)
            and n.name not in {a.node for a in actions} | {name for name, _ in left}]
    left += [(name, "drained by scenebench, not in the newest fleet: not touched")
             for name in sorted(held)]
    return Plan(actions, left, refusal(actions, {k: len(v) for k, v in newest.kinds.items()},
                                       rules))


def plan_check(result, slurm_node, reference, kind_size, held_of_kind, rules):
    """The plan for this node alone, from its own check against the reference
    fleet: drained at once where its total is wrong or its lower bound is at
    least drain_at (one check has no history to count SLOW in); resumed
    after resume_after passed checks, each counted in its reason.
    held_of_kind: the nodes of its kind that scenebench holds drained after a
    check against the same reference."""
    if slurm_node is None:
        return Plan([], [(result.node, "not a node of this Slurm: not touched")], None)
    severe = result.wrong_total is not None or (
        result.lower_bound is not None and result.lower_bound >= rules.drain_at)
    actions, left = [], []
    if severe and slurm_node.in_service:
        actions.append(Action(slurm_node.name, "drain", drain_reason(
            result, reference.fleet_id, reference.date, checked="check against fleet"),
            result.kind, "WRONG TOTAL" if result.wrong_total is not None else
            f"its 95% lower bound {result.lower_bound:.2f} is at least {rules.drain_at:g}"))
    elif ours(slurm_node) and result.passed:
        passes = passes_of(slurm_node.reason) + 1
        if passes >= rules.resume_after:
            actions.append(Action(slurm_node.name, "resume", slurm_node.reason, result.kind,
                                  f"passed {passes} checks in a row"))
        else:
            actions.append(Action(slurm_node.name, "count",
                                  with_passes(slurm_node.reason, passes, rules.resume_after),
                                  result.kind, f"passed {passes} of {rules.resume_after} checks"))
    elif ours(slurm_node):
        actions.append(Action(slurm_node.name, "count", with_passes(
            slurm_node.reason, 0, rules.resume_after), result.kind,
            "failed its check: its count of passes starts again"))
    elif not slurm_node.in_service:
        left.append((slurm_node.name, untouched_why(slurm_node)))
    else:
        left.append((slurm_node.name, "passed" if result.passed else
                     "SLOW, not by enough to drain it on one check"))
    drains = [a for a in actions if a.what == "drain"]
    refused = None
    if drains and held_of_kind + 1 > rules.most_drained(kind_size):
        refused = (f"draining {slurm_node.name} would hold {held_of_kind + 1} of kind "
                   f"{result.kind}'s {kind_size} nodes drained, more than --max-drain "
                   f"{rules.max_drain} allows ({rules.most_drained(kind_size)}); nothing done")
    return Plan(actions, left, refused)


def refusal(actions, kind_sizes, rules):
    """Why the plan is refused whole (more drains of a kind than max_drain
    allows: a broken fleet or network must not empty a partition), or None."""
    for kind, size in sorted(kind_sizes.items()):
        drains = [a.node for a in actions if a.what == "drain" and a.kind == kind]
        if len(drains) > rules.most_drained(size):
            return (f"the plan drains {len(drains)} of kind {kind}'s {size} nodes "
                    f"({', '.join(drains)}), more than --max-drain {rules.max_drain} allows "
                    f"({rules.most_drained(size)}); nothing done")
    return None
