"""Fleet reports as the drain rules read them: per fleet, each node's verdict
and its kind. A node with several ranks is as wrong as its most wrong rank,
as slow as its slowest."""

import hashlib
import json
import os
import urllib.error
import urllib.parse
import urllib.request
from typing import NamedTuple, Optional

from scenebench_tools.core.files import ReportError
from scenebench_tools.inputs.read import BadInput, files_of, read_input

# The fleet reports that carry kinds, within which SLOW is judged.
FLEET_SCHEMA = "scenebench-fleet-report/4"


class NodeResult(NamedTuple):
    node: str
    kind: int
    wrong_total: Optional[int]    # the first wrong total of its ranks, or None
    slow: bool
    ratio: Optional[float]        # to its kind's median; None where it is no timing
    lower_bound: Optional[float]  # that ratio's 95% lower bound; None where not judged

    @property
    def passed(self):
        return self.wrong_total is None and not self.slow


class Fleet(NamedTuple):
    fleet_id: str   # the first 12 hexadecimal digits of the report's SHA-256
    date: str       # its earliest node's date, YYYY-MM-DD ("" where none says)
    started: str    # that node's whole date_utc, for ordering
    nodes: dict     # node name to NodeResult
    kinds: dict     # kind number to its node names, as the report lists them
    data: dict      # the report itself


def node_results(data):
    """Each node's result of a fleet report's ranks."""
    nodes = {}
    for rank in data["ranks"]:
        name, kind = rank["node"], rank["kind"]
        wrong = None if rank["total_right"] else next(
            (t for t in rank["totals"] if t != data["known_total"]), rank["totals"][0])
        ratio, lower = rank.get("ratio_to_kind_median"), rank.get("ratio_lower_bound")
        seen = nodes.get(name)
        if seen is not None:
            wrong = seen.wrong_total if seen.wrong_total is not None else wrong
            ratio = max((r for r in (seen.ratio, ratio) if r is not None), default=None)
            lower = max((r for r in (seen.lower_bound, lower) if r is not None), default=None)
            kind = seen.kind
        nodes[name] = NodeResult(name, kind, wrong, bool(rank["slow"]) or bool(seen and seen.slow),
                                 ratio, lower)
    return nodes


def fleet_of(data, content, where):
    """The Fleet of a report's bytes; BadInput naming where it came from if it
    is no fleet report with kinds."""
    if data.get("schema") != FLEET_SCHEMA:
        raise BadInput(f"{where}: not a fleet report of {FLEET_SCHEMA} (it says "
                       f"{data.get('schema')!r}): run the fleet again with this scenebench-mpi")
    try:
        nodes = node_results(data)
        dates = sorted(c["date_utc"] for c in data["nodes"].values()
                       if isinstance(c.get("date_utc"), str))
    except (KeyError, TypeError, AttributeError, IndexError) as error:
        raise BadInput(f"{where}: a fleet report without what each rank needs ({error})")
    kinds = {}
    for node in nodes.values():
        kinds.setdefault(node.kind, []).append(node.node)
    started = dates[0] if dates else ""
    return Fleet(hashlib.sha256(content).hexdigest()[:12], started[:10], started, nodes, kinds,
                 data)


def fleets_of_files(paths):
    """The fleet reports of the files given, in the order given, or where a
    folder is among them, all in the order of their dates; the newest last."""
    fleets = []
    for path in files_of(paths):
        report = read_input(path, {FLEET_SCHEMA: "fleet"})
        with open(path, "rb") as f:
            content = f.read()
        fleets.append((path, fleet_of(report.data, content, path)))
    if not fleets:
        raise BadInput(f"no fleet report found in {', '.join(paths)}")
    if any(os.path.isdir(p) for p in paths):
        fleets.sort(key=lambda item: item[1].started)
    return [fleet for _, fleet in fleets]


def fetch(url, token, timeout=30):
    headers = {"Authorization": f"Bearer {token}"} if token else {}
    request = urllib.request.Request(url, headers=headers)
    try:
        with urllib.request.urlopen(request, timeout=timeout) as response:
            return response.read()
    except urllib.error.HTTPError as error:
        raise ReportError(f"{url}: the server answered {error.code} {error.reason}")
    except (urllib.error.URLError, OSError) as error:
        raise ReportError(f"{url}: cannot be reached: {getattr(error, 'reason', error)}")


def fleets_of_server(server, token, count, node=None):
    """The newest count fleet reports the results server holds (those of node,
    where given), the newest last."""
    found, after = [], None
    while len(found) < count:
        query = {"order": "newest", "limit": "100", **({"after": after} if after else {})}
        url = f"{server}/api/v1/reports?{urllib.parse.urlencode(query)}"
        try:
            listing = json.loads(fetch(url, token))
            rows, after = listing["reports"], listing.get("next")
        except (ValueError, KeyError, TypeError):
            raise ReportError(f"{url}: not the server's list of reports")
        for row in rows:
            if row.get("kind") != "fleet" or len(found) == count:
                continue
            address = f"{server}/api/v1/reports/{int(row['id'])}"
            content = fetch(address, token)
            try:
                data = json.loads(content)
            except ValueError:
                raise ReportError(f"{address}: not JSON")
            fleet = fleet_of(data, content, address)
            if node is None or node in fleet.nodes:
                found.append(fleet)
        if not after or not rows:
            break
    if not found:
        raise ReportError(f"{server} holds no fleet report"
                          + (f" of node {node}" if node else ""))
    return list(reversed(found))
