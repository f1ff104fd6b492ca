#!/usr/bin/env python3
"""Turns the raw lines of one benchmark run into the report (Markdown).

    python3 bench/report.py RESULTS

Each raw line is a name followed by key=value fields, as bench/run and the
clients write them. Every figure compared with a target is a ratio or a count
taken within this one run, so a slower or busier machine moves both sides.
The last line is "Checks: all passed" or "Checks: N failed"; the checks are
the counts (answers that must all arrive), never a time.
"""
import os
import statistics
import sys

TARGETS = {"no_route": 0.60, "tasks": 0.35, "login": 0.35}
LABELS = {
    "ceiling": "ceiling (nginx `return 200`)",
    "no_route": "GET /no-such-path (404, no database)",
    "tasks": "GET /getTasks (10 rows)",
    "login": "POST /login (200)",
}


def parse(path):
    lines = []
    with open(path) as f:
        for raw in f:
            parts = raw.split()
            if not parts:
                continue
            fields = {}
            for p in parts[1:]:
                k, _, v = p.partition("=")
                try:
                    fields[k] = int(v)
                except ValueError:
                    try:
                        fields[k] = float(v)
                    except ValueError:
                        fields[k] = v
            lines.append((parts[0], fields))
    return lines


def machine():
    model = "unknown"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    with open("/proc/meminfo") as f:
        mem_kib = int(f.readline().split()[1])
    return os.cpu_count(), len(os.sched_getaffinity(0)), model, mem_kib


def rps(w):
    return w["requests"] / (w["duration_us"] / 1e6) if w.get("duration_us") else 0.0


def ms(us):
    return f"{us / 1000:.2f}"


class Verdicts:
    def __init__(self):
        self.targets = []  # (what, ok, figure)
        self.checks = []  # (what, ok, figure)

    def target(self, what, ok, figure):
        self.targets.append((what, ok, figure))
        return "met" if ok else "**missed**"

    def check(self, what, ok, figure):
        self.checks.append((what, ok, figure))
        return "ok" if ok else "**failed**"


SERVERS = {"service": "this service", "baseline": "baseline build", "reference": "reference server"}
# Each route's least ratio to the reference server, in the same rounds.
REFERENCE_TARGETS = {"no_route": 1.3, "tasks": 1.0, "login": 1.0}
LOGIN_OVER_TASKS = 0.85  # POST /login against the service's own GET /getTasks
FUTEX_PER_LOGIN = 0.5


def per_round(runs):
    """{round: requests/s} of a list of wrk runs."""
    return {f["round"]: rps(f) for f in runs}


def ratio(a, b):
    """The median over the rounds of a's run against b's run of the same round."""
    rs = [a[r] / b[r] for r in a if b.get(r)]
    return statistics.median(rs) if rs else None


def throughput(lines, v, out):
    runs = [f for n, f in lines if n == "wrk"]
    if not runs:
        return
    for f in runs:
        f.setdefault("server", "ceiling" if f["target"] == "ceiling" else "service")
    out.append("## 1. Throughput and latency over keep-alive connections\n")
    out.append("Requests/s: the median of the rounds, the spread over the rounds in brackets. "
               "Each ratio is the median over the rounds of a run against the run it is compared "
               "with in the same round, seconds apart (the ceiling, the reference server, the "
               "baseline build). Latency percentiles (ms) from the median round.\n")
    out.append("| conns | request | server | requests/s | of ceiling | to reference | to baseline | target "
               "| p50 | p90 | p99 | p99.9 | answers as expected |")
    out.append("|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    for conns in sorted({f["conns"] for f in runs}):
        def runs_of(server, target):
            return sorted((f for f in runs if f["conns"] == conns and f["server"] == server
                           and f["target"] == target and "requests" in f), key=rps)
        ceiling = per_round(runs_of("ceiling", "ceiling"))
        for target in ("ceiling", "no_route", "tasks", "login"):
            for server in ("ceiling", "service", "baseline", "reference"):
                rs = runs_of(server, target)
                if not rs:
                    continue
                mid = rs[len(rs) // 2]
                med = statistics.median(rps(f) for f in rs)
                spread = f"{rps(rs[0]):,.0f}–{rps(rs[-1]):,.0f}"
                errors = sum(f["connect"] + f["read"] + f["write"] + f["timeout"] for f in rs)
                non_ok = sum(f["status"] for f in rs)
                total = sum(f["requests"] for f in rs)
                # wrk counts every status of 400 or more in "status": the no-route
                # path must have all of its answers there, the others none.
                expected_bad = total if target == "no_route" else 0
                ok = errors == 0 and non_ok == expected_bad and total > 0
                label = LABELS[target]
                who = "nginx" if server == "ceiling" else SERVERS[server]
                answers = v.check(f"{label}, {who}, at {conns} connections: every answer as expected",
                                  ok, f"{errors} socket errors, {non_ok} of {total} answers ≥ 400")
                mine = per_round(rs)
                share = ratio(mine, ceiling) if server != "ceiling" else 1.0
                frac = f"{share:.0%}" if share is not None else ""
                to_ref = to_base = ""
                goals = []
                if server in ("service", "baseline"):
                    ref = ratio(mine, per_round(runs_of("reference", target)))
                    if ref is not None:
                        to_ref = f"{ref:.2f}x"
                    if server == "service":
                        base = ratio(mine, per_round(runs_of("baseline", target)))
                        to_base = f"{base:.2f}x" if base is not None else ""
                        want = TARGETS[target]
                        goals.append(f"≥ {want:.0%} of ceiling: " + v.target(
                            f"{label} at {conns} connections ≥ {want:.0%} of the ceiling", share >= want, frac))
                        if ref is not None:
                            want = REFERENCE_TARGETS[target]
                            goals.append(f"≥ {want}x reference: " + v.target(
                                f"{label} at {conns} connections ≥ {want}x the reference server",
                                ref >= want, to_ref))
                        if target == "login":
                            own = ratio(mine, per_round(runs_of("service", "tasks")))
                            if own is not None:
                                goals.append(f"≥ {LOGIN_OVER_TASKS}x own GET /getTasks ({own:.2f}x): " + v.target(
                                    f"POST /login at {conns} connections ≥ {LOGIN_OVER_TASKS}x the service's "
                                    "GET /getTasks", own >= LOGIN_OVER_TASKS, f"{own:.2f}x"))
                out.append(f"| {conns} | {label} | {who} | {med:,.0f} ({spread}) | {frac} | {to_ref} | {to_base} | "
                           f"{'; '.join(goals)} | {ms(mid['p50_us'])} | {ms(mid['p90_us'])} | "
                           f"{ms(mid['p99_us'])} | {ms(mid['p999_us'])} | {answers} |")
    out.append("")
    calls = [f for n, f in lines if n == "syscalls"]
    if calls:
        out.append("System calls per request, counted by perf during a separate run of round 1: openat "
                   "(SQLite opens the database file once for each new connection, so for this service "
                   "it is the pool's opens) and futex (waits and wake-ups on contended locks):\n")
        out.append("| conns | request | server | requests | openat per request | futex per request | target |")
        out.append("|---|---|---|---|---|---|---|")
        for f in calls:
            n = f.get("requests") or 0
            def per(key):
                c = f.get(key)
                return c / n if isinstance(c, int) and n else None
            opens, futex = per("openat"), per("futex")
            goal = ""
            if f["server"] == "service" and f["target"] == "login" and futex is not None:
                goal = f"≤ {FUTEX_PER_LOGIN}: " + v.target(
                    f"futex calls per POST /login at {f['conns']} connections ≤ {FUTEX_PER_LOGIN}",
                    futex <= FUTEX_PER_LOGIN, f"{futex:.3f}")
            out.append(f"| {f['conns']} | {LABELS[f['target']]} | {SERVERS[f['server']]} | {n:,} | "
                       f"{'n/a' if opens is None else f'{opens:.4f}'} | "
                       f"{'n/a' if futex is None else f'{futex:.3f}'} | {goal} |")
        out.append("")


# Peak memory growth over the answer's size: at most 4x from 10,000 rows up,
# at most 2x at 100,000 rows.
MEMORY_TARGETS = {10000: 4.0, 100000: 2.0}


def rows(lines, v, out):
    every = [f for n, f in lines if n == "rows"]
    if not every:
        return
    out.append("## 2. Cost as the table grows: GET /getTasks, one connection, requests one after another\n")
    for server in ("service", "baseline"):
        rs = sorted((f for f in every if f.get("server", "service") == server), key=lambda f: f["n"])
        if rs:
            if server != "service":
                out.append(f"The {SERVERS[server]}, in the same run (not judged):\n")
            rows_of(rs, server == "service", v, out)


def rows_of(rs, judged, v, out):
    base = next((f for f in rs if f["n"] == 1), None)
    out.append("| rows | answer bytes | median time per request (ms) | per row (µs) | per extra row (µs) "
               "| peak RSS growth (KiB) | growth / answer size | answered |")
    out.append("|---|---|---|---|---|---|---|---|")
    per_row = {}
    for f in rs:
        n = f["n"]
        # The median request, not the mean: on a shared machine a few requests
        # that another process delayed would otherwise set the figure.
        mean = f.get("p50_us", 0)
        per_row[n] = mean / n
        extra = f"{(mean - base['p50_us']) / (n - 1):.3f}" if base and n > 1 else ""
        growth = f["hwm_kib"] - f["hwm_idle_kib"]
        ratio = growth * 1024 / f["body_bytes"] if f["body_bytes"] else 0.0
        answered = v.check(f"GET /getTasks with {n} rows answered 200 every time{'' if judged else ' (baseline)'}",
                           f["http"] == 200 and f.get("status", 1) == 0 and
                           f.get("connect", 1) + f.get("read", 1) + f.get("timeout", 1) == 0
                           and f.get("requests", 0) > 0,
                           f"{f.get('requests', 0)} requests")
        out.append(f"| {n:,} | {f['body_bytes']:,} | {mean / 1000:.3f} | {mean / n:.3f} | {extra} | "
                   f"{growth:,} | {ratio:.1f}x | {f.get('requests', 0)} requests, {answered} |")
    out.append("")
    # Judged: the time per row, the median request over its rows. Shown
    # beside it: the cost of each row beyond the first (the median request
    # less that of the one-row table, over the extra rows), free of the fixed
    # cost of a request (a loopback round trip, a few wake-ups) that the plain
    # figure still carries at 100 rows.
    big = [n for n in per_row if n >= 100]
    if big and judged:
        plain = max(per_row[n] for n in big) / min(per_row[n] for n in big)
        out.append("- time per row, largest over smallest from 100 rows up: "
                   f"{plain:.2f}x (target ≤ 2x): " +
                   v.target("time per row flat within 2x from 100 rows up", plain <= 2.0, f"{plain:.2f}x"))
    if big and base:
        extra = {n: (next(f for f in rs if f["n"] == n)["p50_us"] - base["p50_us"]) / (n - 1) for n in big}
        if min(extra.values()) > 0:
            spread = max(extra.values()) / min(extra.values())
            out.append(f"- time per extra row, largest over smallest from 100 rows up: {spread:.2f}x")
    # Below a megabyte or so the growth is the fixed cost of the first
    # database connection (its page cache, the schema), not the answer.
    for f in rs:
        want = MEMORY_TARGETS.get(f["n"])
        if want and f["body_bytes"]:
            ratio = (f["hwm_kib"] - f["hwm_idle_kib"]) * 1024 / f["body_bytes"]
            verdict = v.target(f"peak memory growth at {f['n']:,} rows ≤ {want:g}x the answer", ratio <= want,
                               f"{ratio:.2f}x") if judged else "not judged"
            out.append(f"- peak memory growth at {f['n']:,} rows: {ratio:.2f}x the answer "
                       f"(target ≤ {want:g}x): {verdict}")
    out.append("")


def biglogin(lines, v, out):
    rs = [f for n, f in lines if n == "biglogin"]
    if not rs:
        return
    out.append("## 2b. A login whose name is 200 MiB (no such user: 406 with the name in the body)\n")
    out.append("| server | body bytes | status | answer bytes | peak RSS growth (KiB) | growth / body | target |")
    out.append("|---|---|---|---|---|---|---|")
    for f in rs:
        growth = f["hwm_kib"] - f["hwm_before_kib"]
        ratio = growth * 1024 / f["body_bytes"]
        goal = ""
        if f.get("server", "service") == "service":
            v.check("the long login answered 406", f["status"] == 406, f"{f['status']}")
            goal = "≤ 3x: " + v.target("peak memory of a 200 MiB login ≤ 3x its body", ratio <= 3.0, f"{ratio:.2f}x")
        out.append(f"| {SERVERS[f.get('server', 'service')]} | {f['body_bytes']:,} | {f['status']} | "
                   f"{f['answer_bytes']:,} | {growth:,} | {ratio:.2f}x | {goal} |")
    out.append("")


def conncost(lines, v, out):
    for n, f in lines:
        if n != "conncost":
            continue
        out.append(f"## 2c. What one connection costs (median µs of {f['rounds']} opens, one thread)\n")
        out.append("| part | µs | of which SQLite's allocator (timed apart) |")
        out.append("|---|---|---|")
        for key, what in (("open_fullmutex", "sqlite3_open_v2 with SQLITE_OPEN_FULLMUTEX (before)"),
                          ("open_nomutex", "sqlite3_open_v2 with SQLITE_OPEN_NOMUTEX (now)"),
                          ("busy_timeout", "PRAGMA busy_timeout = 5000;"),
                          ("locking_mode", "PRAGMA locking_mode = NORMAL;"),
                          ("synchronous_with_schema", "PRAGMA synchronous = NORMAL; with the first schema read"),
                          ("synchronous_again", "the same PRAGMA again: the setting alone"),
                          ("close", "sqlite3_close_v2"),
                          ("task_query", "for scale: the task query on the new connection")):
            out.append(f"| {what} | {f[key + '_us']:.1f} | {f[key + '_malloc_us']:.1f} |")
        out.append(f"\nAllocator calls per open, query and close: {f['allocator_calls_per_round']}. The "
                   "allocator's time is measured with a timer around each call, which inflates it.\n")


def idle(lines, v, out):
    for n, f in lines:
        if n != "idle":
            continue
        out.append("## 3. Idle keep-alive connections\n")
        out.append(f"- connections held: {f['conns']:,} (refused {f['refused']}), descriptors the service "
                   f"holds for them: {f['service_fds_held']:,}")
        out.append(f"- resident memory: {f['rss_base_kib']:,} KiB warm and idle, {f['rss_opened_kib']:,} KiB "
                   f"with the connections open, {f['rss_served_kib']:,} KiB after one request on each")
        for key, what in (("opened_bytes_per_conn", "opened, nothing sent yet"),
                          ("served_bytes_per_conn", "served once, idle again")):
            per = f[key]
            out.append(f"- growth per connection, {what}: {per:,} bytes (target ≤ 8 KiB): " +
                       v.target(f"idle connection ({what}) ≤ 8 KiB", per <= 8192, f"{per} B"))
        ok = f["served_once_404"] == f["conns"]
        out.append(f"- one request on every connection: {f['served_once_404']:,} of {f['conns']:,} answered: " +
                   v.check("one request on each idle connection answered", ok, f"{f['served_once_404']}"))
        ok = f["sample_answered_200"] == f["sample"] and f["refused"] == 0
        out.append(f"- sample of {f['sample']} served GET /getTasks at once: {f['sample_answered_200']} answered "
                   f"200, {f['sample_other']} otherwise, {f['sample_waiting']} unanswered: " +
                   v.check("every sampled idle connection answered 200", ok, f"{f['sample_answered_200']}"))
        out.append("")


def lock(lines, v, out):
    for n, f in lines:
        if n != "lock":
            continue
        out.append("## 4. A blocked database does not stall other connections\n")
        out.append(f"- {f['logins']} logins on connections of their own wait on an exclusive lock held "
                   f"{f['hold_s']} s (login before the lock: {f['login_before_lock']})")
        ok = f["logins_answered_while_locked"] == 0 and f["login_before_lock"] == 200
        out.append(f"- logins answered while the lock was held: {f['logins_answered_while_locked']} "
                   "(0 shows that they really waited): " +
                   v.check("the logins waited on the lock", ok, f"{f['logins_answered_while_locked']}"))
        ok = f["logins_200_after_unlock"] == f["logins"]
        out.append(f"- logins answered 200 after the lock was lifted: {f['logins_200_after_unlock']} of "
                   f"{f['logins']} (other status {f['logins_other_status']}, closed {f['logins_closed']}), "
                   f"the last {f['last_login_after_unlock_ms']} ms after the unlock: " +
                   v.check("every waiting login answered 200", ok, f"{f['logins_200_after_unlock']}"))
        out.append(f"- requests for a path with no route on {f['probe_conns']} other connections while locked: "
                   f"{f['probe_answers_while_locked']:,} answered, p50 {f['probe_p50_ms']} ms, "
                   f"p99 {f['probe_p99_ms']} ms, worst {f['probe_max_ms']} ms (target < 50 ms): " +
                   v.target("worst no-route latency during the lock < 50 ms", f["probe_max_ms"] < 50 and
                            f["probe_answers_while_locked"] > 0, f"{f['probe_max_ms']} ms"))
        ok = f["probe_other_status"] == 0 and f["probe_closed"] == 0 and f["probe_answers_while_locked"] > 0
        out.append(f"- no-route answers other than 404: {f['probe_other_status']}, probe connections closed: "
                   f"{f['probe_closed']}: " + v.check("the probes were answered 404", ok, ""))
        out.append("")


def burst(lines, v, out):
    for n, f in lines:
        if n != "burst":
            continue
        out.append(f"## 5. A burst of {f['conns']:,} connections, one request each ({f['path']})\n")
        ok = (f["answered_200"] == f["conns"] and f["refused"] == 0 and f["closed_without_answer"] == 0
              and f["unanswered"] == 0)
        out.append(f"- answered 200: {f['answered_200']:,}, otherwise: {f['answered_other']}, refused: "
                   f"{f['refused']}, closed without an answer: {f['closed_without_answer']}, unanswered: "
                   f"{f['unanswered']}: " + v.check("every connection of the burst answered", ok, ""))
        out.append(f"- all connects started within {f['open_ms']} ms; the last answer came "
                   f"{f['last_answer_ms']} ms after the first connect")
        out.append("")


# Threads the service may have beyond its count before the stalled clients
# came: a stalled client costs no thread, and these cover a helper started late.
STALL_THREAD_MARGIN = 8


def stall(lines, v, out):
    for n, f in lines:
        if n != "stall":
            continue
        out.append(f"## 6. Stalled clients beside wrk load ({f['wrk_conns']} connections, GET {f['path']})\n")
        out.append(f"Held at once: {f['idle']:,} idle keep-alive connections (each served once), {f['slow']:,} slow "
                   f"bodies (POST /login declaring 100 bytes, 4 sent; {f['expecting']:,} of them after a 100 "
                   f"Continue), and {f['unread']} answers of {f['answer_bytes']:,} bytes (GET /getTasks, 100,000 "
                   "rows) that their clients do not read.\n")
        out.append("| moment | threads | resident memory (KiB) | wrk p50 (ms) | p99 (ms) | max (ms) | requests |")
        out.append("|---|---|---|---|---|---|---|")

        def wrk_cells(name):
            return (f"{ms(f[f'wrk_{name}_p50_us'])} | {ms(f[f'wrk_{name}_p99_us'])} | "
                    f"{ms(f[f'wrk_{name}_max_us'])} | {f[f'wrk_{name}_requests']:,}")

        out.append(f"| before, wrk alone | {f['threads_base']} | {f['rss_base_kib']:,} | {wrk_cells('base')} |")
        out.append(f"| idle connections held | {f['threads_idle']} | {f['rss_idle_kib']:,} | | | | |")
        out.append(f"| and the slow bodies | {f['threads_slow']} | {f['rss_slow_kib']:,} | | | | |")
        out.append(f"| and the unread answers | {f['threads_unread']} | {f['rss_unread_kib']:,} | | | | |")
        out.append(f"| all held, wrk (highest thread count) | {f['threads_held_peak']} | {f['rss_held_kib']:,} | "
                   f"{wrk_cells('held')} |")
        out.append(f"| after they left, wrk | {f['threads_after']} | {f['rss_after_kib']:,} | {wrk_cells('after')} |")
        out.append("")
        base = f["threads_base"]
        bound = base + STALL_THREAD_MARGIN
        peak = max(f["threads_idle"], f["threads_slow"], f["threads_unread"], f["threads_held_peak"])
        out.append(f"- threads while the stalled clients were held: up to {peak}, {base} before (target ≤ {bound}): " +
                   v.target("a stalled client costs no thread", peak <= bound, f"{peak} threads, {base} before"))
        out.append(f"- resident memory per idle connection: {f['idle_bytes_per_conn']:,} bytes")
        per = f["slow_bytes_per_conn"]
        out.append(f"- resident memory per slow body, beyond the {f['slow_sent_bytes'] // max(f['slow'], 1)} "
                   f"bytes it sent: {per:,} bytes (target ≤ 16 KiB): " +
                   v.target("slow body ≤ 16 KiB beyond the bytes it sent", per <= 16384, f"{per:,} B"))
        per = f["unread_bytes_per_conn"]
        owed = f["unread_owed_bytes"] // max(f["unread"], 1)
        kernel = f["unread_in_service_send_queues"] // max(f["unread"], 1)
        out.append(f"- resident memory per unread answer, beyond the {owed:,} bytes its client is owed: {per:,} "
                   "bytes (target ≤ 16 KiB): " +
                   v.target("unread answer ≤ 16 KiB beyond the bytes owed", per <= 16384, f"{per:,} B") +
                   f"; of the bytes owed, {kernel:,} on average sat in the service's socket send queue, kernel "
                   "memory that VmRSS does not count")
        # Without stalled clients: the better of the runs before they came and
        # after they left, so that one run slowed by other work on the machine
        # does not set the baseline.
        p99_base, p99_held = min(f["wrk_base_p99_us"], f["wrk_after_p99_us"]), f["wrk_held_p99_us"]
        ratio = p99_held / p99_base if p99_base else float("inf")
        out.append(f"- p99 latency of the other clients with the stalled ones held: {ms(p99_held)} ms, "
                   f"{ms(p99_base)} ms without (the better of before and after; {ratio:.2f}x, target ≤ 2x): " +
                   v.target("p99 beside stalled clients ≤ 2x the p99 without", ratio <= 2.0, f"{ratio:.2f}x"))
        after = f["threads_after"]
        out.append(f"- after they left: {after} threads, polled for {f['back_after_s']} s (target ≤ {bound}): " +
                   v.target("threads back down after the stalled clients left", after <= bound, f"{after} threads"))
        ratio = f["rss_after_kib"] / f["rss_base_kib"] if f["rss_base_kib"] else float("inf")
        out.append(f"- resident memory after they left: {f['rss_after_kib']:,} KiB, {ratio:.2f}x the "
                   f"{f['rss_base_kib']:,} KiB before (target ≤ 2x): " +
                   v.target("resident memory back within 2x after the stalled clients left", ratio <= 2.0,
                            f"{ratio:.2f}x"))
        out.append(f"- login before the stalled clients came: {f['login_before']}: " +
                   v.check("login before the stalled clients answered 200", f["login_before"] == 200, ""))
        ok = f["idle_served"] == f["idle"] and f["idle_refused"] == 0
        out.append(f"- idle connections served once: {f['idle_served']:,} of {f['idle']:,}, refused "
                   f"{f['idle_refused']}: " + v.check("every idle connection served", ok, f"{f['idle_served']}"))
        ok = f["continues"] == f["expecting"] and f["slow_refused"] == 0
        out.append(f"- 100 Continue received: {f['continues']:,} of {f['expecting']:,}: " +
                   v.check("every slow body that expected it got its 100 Continue", ok, f"{f['continues']}"))
        ok = f["slow_answered_200"] == f["slow"]
        out.append(f"- slow bodies answered 200 once completed: {f['slow_answered_200']:,} of {f['slow']:,}: " +
                   v.check("every completed slow body answered 200", ok, f"{f['slow_answered_200']}"))
        ok = f["unread_begun_200"] == f["unread"] and f["unread_refused"] == 0
        out.append(f"- unread answers begun with 200: {f['unread_begun_200']} of {f['unread']}: " +
                   v.check("every unread answer begun", ok, f"{f['unread_begun_200']}"))
        # The no-route path answers 404, which wrk counts in "status": all of
        # the answers must be there, and no socket error.
        for name in ("base", "held", "after"):
            errors = sum(f[f"wrk_{name}_{k}"] for k in ("connect", "read", "write", "timeout"))
            ok = errors == 0 and f[f"wrk_{name}_status"] == f[f"wrk_{name}_requests"] > 0
            out.append(f"- wrk {name}: {errors} socket errors, {f[f'wrk_{name}_status']:,} of "
                       f"{f[f'wrk_{name}_requests']:,} answers 404: " +
                       v.check(f"wrk beside stalled clients ({name}): every answer as expected", ok, ""))
        out.append("")


def main():
    lines = parse(sys.argv[1])
    v = Verdicts()
    out = []
    cpus, usable, model, mem_kib = machine()
    out.append("# Benchmark report\n")
    out.append(f"Machine: {cpus} CPUs ({usable} usable), {model}, {mem_kib / 1048576:.1f} GiB memory.")
    for n, f in lines:
        if n == "setup":
            if f["taskset"] == 1:
                out.append(f"CPU sets: servers on {f['server_cpus']}, load generators on {f['client_cpus']} "
                           f"(wrk with {f['wrk_threads']} threads).")
            else:
                out.append(f"No CPU sets: servers and load generators share all CPUs "
                           f"(wrk with {f['wrk_threads']} threads).")
            out.append(f"Runs of {f['duration_s']} s, {f['rounds']} rounds.")
            if f.get("reference") == 0:
                out.append("No reference server: ../shared/reference is absent beside the repository.")
        if n == "nginx":
            out.append(f"Ceiling: nginx with {f['workers']} worker processes.")
        if n == "check" and f["want"] != f["got"]:
            v.check(f"single {f['what']} request answered {f['want']}", False, f"{f['got']}")
    out.append("")
    throughput(lines, v, out)
    rows(lines, v, out)
    biglogin(lines, v, out)
    conncost(lines, v, out)
    idle(lines, v, out)
    lock(lines, v, out)
    burst(lines, v, out)
    stall(lines, v, out)

    missed = [t for t in v.targets if not t[1]]
    out.append("## Summary\n")
    out.append(f"Targets: {len(v.targets) - len(missed)} of {len(v.targets)} met.")
    for what, _, figure in missed:
        out.append(f"- missed: {what} ({figure})")
    failed = [c for c in v.checks if not c[1]]
    for what, _, figure in failed:
        out.append(f"- failed check: {what} ({figure})")
    out.append("")
    out.append("Checks: all passed" if not failed else f"Checks: {len(failed)} failed")
    print("\n".join(out))


if __name__ == "__main__":
    main()
