"""How well a search did on a series whose changes are known: which true
changes it found, and placed within a given distance, and how many of its
findings match none (false alarms)."""


def matched(found, truth, within=1):
    """The true change indices that a found index lies within `within` of,
    each found index matching one true change at most."""
    left = sorted(found)
    hits = []
    for true in truth:
        near = [f for f in left if abs(f - true) <= within]
        if near:
            best = min(near, key=lambda f: abs(f - true))
            left.remove(best)
            hits.append(true)
    return hits


def false_alarms(found, truth, within=1):
    """The found indices that match no true change."""
    return len(found) - len(matched(found, truth, within))
