#!/usr/bin/python3
"""Drains in Slurm the nodes that scenebench's fleets find slow or wrong, and
returns to service the nodes it drained once they pass their checks.

From fleet reports (scenebench-mpi --json; files, the newest last, or
folders, in the order of their dates; or --server URL, the results server's
newest), it plans per node of the newest fleet:

  drain   WRONG TOTAL in the newest fleet; or SLOW in at least K of its newest
          M fleets (--slow-in K/M); or its 95% lower bound at least --drain-at
          in the newest fleet. The reason starts with "scenebench:" and says
          the verdict, its figures, the fleet and its date:
          "scenebench: SLOW 1.42x kind 2 (95% lower 1.31) fleet 3f9a1c2e7b40
          2027-01-05".
  resume  only a node drained with scenebench's own reason, once it passed its
          newest --resume-after checks.

It never touches a node drained or down for another reason, one that is not
in the newest fleet or not in Slurm, and it refuses the plan whole where it
would drain more than --max-drain nodes of a kind (a broken fleet or network
must not empty a partition).

--health-check --reference FLEET.json runs the benchmark on this node alone,
as slurmd's HealthCheckProgram (HealthCheckNodeState=IDLE): it finds this
node's kind in the reference fleet and judges each run against that kind's
median, SLOW where the 95% lower bound is above the fleet's threshold and
every sibling that passed. It drains this node where its total is wrong or
the lower bound is at least --drain-at, and resumes it, where scenebench
drained it, after --resume-after passed checks, counted in its reason.

It only plans and prints, unless --apply: then it runs scontrol for one node
at a time, each node's state read again just before, and stops at the first
failure. --log FILE appends each action, done or not, as a JSON line.
Needs Slurm's sinfo and scontrol (Debian: slurm-client).

{exit_statuses}

  tools/drain_nodes.py [--slow-in K/M] [--drain-at X] [--resume-after N]
                       [--max-drain P%|N] [--apply] [--log FILE]
                       (FLEET_OR_FOLDER... | --server URL [--token-file F])
  tools/drain_nodes.py --health-check (--reference FLEET.json | --server URL)
                       [--node NAME] [--binary PATH] [--rounds N] [--apply] ...
"""

import argparse
import datetime
import json
import os
import re
import socket
import sys

from scenebench_tools.core.cli import (STATUS, ToolParser, count_at_least, run_tool,
                                       server_url)
from scenebench_tools.core.files import ReportError, UsageError, read_token
from scenebench_tools.core.text import printable

NAME = "scenebench-drain"  # as installed, in every message


def slow_in(text):
    found = re.fullmatch(r"([0-9]{1,3})/([0-9]{1,3})", text)
    if not found or not 1 <= int(found[1]) <= int(found[2]):
        raise argparse.ArgumentTypeError(f"{text!r} is not K/M with 1 <= K <= M, such as 2/3")
    return int(found[1]), int(found[2])


def ratio_at_least_one(text):
    try:
        value = float(text)
    except ValueError:
        value = 0.0
    if not 1.0 < value < 1e6:
        raise argparse.ArgumentTypeError(f"{text!r} is not a ratio above 1, such as 1.5")
    return value


def max_drain(text):
    if re.fullmatch(r"[0-9]{1,6}", text) and int(text) >= 1:
        return text
    if re.fullmatch(r"[0-9]{1,3}(\.[0-9]+)?%", text) and 0 < float(text[:-1]) <= 100:
        return text
    raise argparse.ArgumentTypeError(f"{text!r} is neither a count of nodes nor a percentage "
                                     "of a kind's, such as 10%")


def default_binary():
    """The scenebench installed beside this tool, else the one in the build folder."""
    beside = os.path.join(os.path.dirname(os.path.abspath(__file__)), "scenebench")
    return beside if os.path.isfile(beside) else "build/scenebench"


def parse_arguments(argv):
    parser = ToolParser(NAME, __doc__)
    parser.add_argument("inputs", nargs="*", metavar="FLEET_OR_FOLDER")
    parser.add_argument("--server", type=server_url, metavar="URL",
                        help="read the newest fleet reports from this results server")
    parser.add_argument("--token-file", metavar="F", default=os.environ.get(
        "SCENEBENCH_TOKEN_FILE"), help="the token for a private server (default: "
        "SCENEBENCH_TOKEN_FILE)")
    parser.add_argument("--slow-in", type=slow_in, default=(2, 3), metavar="K/M",
                        help="drain a node SLOW in K of its newest M fleets (default: 2/3)")
    parser.add_argument("--drain-at", type=ratio_at_least_one, default=1.5, metavar="X",
                        help="drain a node whose 95%% lower bound is at least X once "
                        "(default: %(default)g)")
    parser.add_argument("--resume-after", type=count_at_least(1, "--resume-after"), default=2,
                        metavar="N", help="passed checks before a node scenebench drained "
                        "resumes (default: %(default)d)")
    parser.add_argument("--max-drain", type=max_drain, default="10%", metavar="P%|N",
                        help="the most nodes of a kind one plan may drain, at least 1 "
                        "(default: %(default)s)")
    parser.add_argument("--apply", action="store_true",
                        help="run the plan through scontrol (else only print it)")
    parser.add_argument("--log", metavar="FILE", help="append each action as a JSON line")
    parser.add_argument("--health-check", action="store_true",
                        help="check this node alone against --reference")
    parser.add_argument("--reference", metavar="FLEET.json",
                        help="the fleet a health check judges this node against")
    parser.add_argument("--node", default=None, help="this node's name in Slurm and the "
                        "fleet (default: the host's short name)")
    parser.add_argument("--binary", default=default_binary(),
                        help="the scenebench a health check runs (default: the one installed "
                        "beside this tool, else build/scenebench)")
    parser.add_argument("--rounds", type=count_at_least(5, "--rounds"), default=5, metavar="N",
                        help="a health check's runs, at least 5 (default: %(default)d)")
    args = parser.parse_args(argv)
    if args.health_check:
        if bool(args.reference) == bool(args.server) or args.inputs:
            parser.error("--health-check takes --reference FLEET.json or --server URL, and no "
                         "other fleet")
    elif bool(args.inputs) == bool(args.server) or args.reference:
        parser.error("give fleet reports or folders, or --server URL (one of them)")
    return args


def rules_of(args):
    from scenebench_tools.drain.rules import Rules
    return Rules(slow_in=args.slow_in[0], of_newest=args.slow_in[1], drain_at=args.drain_at,
                 resume_after=args.resume_after, max_drain=args.max_drain)


def token_of(args):
    return read_token(args.token_file) if args.token_file else None


def fleet_plan(args):
    from scenebench_tools.drain import fleets, rules, slurm
    rule = rules_of(args)
    if args.server:
        history = fleets.fleets_of_server(args.server, token_of(args),
                                          max(rule.of_newest, rule.resume_after))
    else:
        history = fleets.fleets_of_files(args.inputs)
    slurm_nodes = slurm.nodes()
    plan = rules.plan_fleets(history, slurm_nodes, slurm.by_host(slurm_nodes), rule)
    return plan, f"fleet {history[-1].fleet_id} of {history[-1].date or 'no date'}"


def check_plan(args):
    from scenebench_tools.drain import fleets, health, rules, slurm
    rule = rules_of(args)
    node = args.node or socket.gethostname().split(".")[0]
    if args.server:
        reference = fleets.fleets_of_server(args.server, token_of(args), 1)[-1]
    else:
        reference = fleets.fleets_of_files([args.reference])[-1]
    slurm_nodes = slurm.nodes()
    slurm_node = slurm.by_host(slurm_nodes).get(node)
    result, kind = health.check(args.binary, reference, node, args.rounds)
    marker = f"kind {kind.number} "
    held = sum(1 for n in slurm_nodes.values()
               if rules.ours(n) and n is not slurm_node and marker in n.reason
               and f"fleet {reference.fleet_id}" in n.reason)
    plan = rules.plan_check(result, slurm_node, reference, kind.size, held, rule)
    figures = (f"{result.ratio:.2f}x its kind's median"
               + (f", 95% lower {result.lower_bound:.2f}" if result.lower_bound else "")
               + (f", WRONG TOTAL {result.wrong_total}" if result.wrong_total is not None else ""))
    return plan, (f"{node} checked against kind {kind.number} of fleet {reference.fleet_id}: "
                  f"{figures}")


def log_line(log, action, applied, error=None):
    if log is None:
        return
    entry = {"time": datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="seconds"),
             "node": action.node, "action": action.what, "reason": action.reason,
             "why": action.why, "applied": applied, "error": error}
    log.write(json.dumps(entry, ensure_ascii=False) + "\n")
    log.flush()


def apply(plan, log):
    """Each action through scontrol, the node's state read again first; the
    status of them all, the first failure ending the rest."""
    from scenebench_tools.drain import rules, slurm
    for action in plan.actions:
        now = slurm.nodes([action.node]).get(action.node)
        if now is None or (action.what == "drain" and not now.in_service) or (
                action.what != "drain" and not rules.ours(now)):
            error = "its state changed since the plan was made"
        else:
            try:
                if action.what == "resume":
                    slurm.resume(action.node)
                else:
                    slurm.drain(action.node, action.reason)
                error = None
            except ReportError as failure:
                error = str(failure)
        log_line(log, action, error is None, error)
        if error:
            print(f"{printable(action.node)}: not done: {printable(error)}; the rest not done")
            return STATUS["failed"]
        print(f"{printable(action.node)}: done")
    return STATUS["acted"]


def drain_nodes(args):
    log = None
    if args.log:
        try:
            log = open(args.log, "a", encoding="utf-8")
        except OSError as error:
            raise UsageError(f"{args.log}: cannot be written: {error.strerror}")
    try:
        plan, about = check_plan(args) if args.health_check else fleet_plan(args)
        print(printable(about))
        for action in plan.actions:
            print(f"{action.what} {printable(action.node)}: {printable(action.why)}"
                  + (f"; reason {printable(action.reason)!r}" if action.what != "resume" else ""))
        for node, why in plan.left:
            print(f"leave {printable(node)}: {printable(why)}")
        if plan.refused:
            print(f"refused: {printable(plan.refused)}")
            for action in plan.actions:
                log_line(log, action, False, "the plan was refused")
            return STATUS["plan_refused"]
        if not args.apply:
            for action in plan.actions:
                log_line(log, action, False, "not applied: no --apply")
            if plan.actions:
                print("a plan only: --apply runs it")
            return STATUS["acted"] if plan.actions else STATUS["ok"]
        return apply(plan, log) if plan.actions else STATUS["ok"]
    finally:
        if log:
            log.close()


def main(argv=None):
    args = parse_arguments(argv)
    return run_tool(NAME, lambda: drain_nodes(args),
                    "the nodes already done stay so; the others are not touched")


if __name__ == "__main__":
    sys.exit(main())
