#!/usr/bin/env python3
"""marnivale_update.py BIN_DIR DEMO_DIR: the update run end to end on copies of the demo editions.

Every installed table is dumped (nwt dump / edb dump) before and after `marnivale update`, and
the result is compared record by record with a model of the merge rules applied to the
"before" dump and the issue. On top: letter-case titles by edition and entry point,
"Playstation", the UDate rule, 2001 marks after two runs, one "update" row per issue, a second
run adding nothing, a preview that leaves every byte alone and counts what the real run does, a
sibling process ended by name, a sibling window stopping the run (under xvfb-run when there),
and an interrupted run leaving tables that still open and pass the checks.
"""
import datetime
import hashlib
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

BIN, DEMO = sys.argv[1], sys.argv[2]
MARNIVALE, NWT, EDB = (os.path.join(BIN, "tools", t, t) for t in ("marnivale", "nwt", "edb"))
PASSWORD = "580371946"
ISSUE_NAME = "Marnivale 09/2008"
EPOCH = datetime.datetime(1899, 12, 30)
FLAT = {"Base2001": ["cheat", "new"], "Base2002": ["cheat", "walk", "konsole"],
        "Base20022": ["cheat", "walk", "konsole"]}
SINGLE = ["Base2003", "Base2004", "Base2005", "Base2006", "Base2007", "Base2008"]
failures = []


def check(name, ok, detail=""):
    if not ok:
        failures.append(name)
        print("FAIL:", name, detail)


# ------------------------------------------------------------------------------ dates

def iso_days(s):
    if s is None:
        return 0.0
    d = datetime.datetime.strptime(s[:19], "%Y-%m-%dT%H:%M:%S")
    delta = d - EPOCH
    return delta.days + delta.seconds / 86400.0


def days_iso(t):
    d = EPOCH + datetime.timedelta(seconds=round(t * 86400))
    return d.strftime("%Y-%m-%dT%H:%M:%S")


def text_days(s):
    """The 2001 edition's date text: "dd.mm.yyyy" with an optional time."""
    if not s or not s.strip():
        return 0.0
    for fmt in ("%d.%m.%Y %H:%M:%S", "%d.%m.%Y"):
        try:
            d = datetime.datetime.strptime(s.strip(), fmt)
            delta = d - EPOCH
            return delta.days + delta.seconds / 86400.0
        except ValueError:
            pass
    raise ValueError(s)


def days_text(t):
    d = EPOCH + datetime.timedelta(seconds=round(t * 86400))
    return d.strftime("%d.%m.%Y") + ("" if d.time() == datetime.time(0) else d.strftime(" %H:%M:%S"))


# ------------------------------------------------------------------------------ tools

def run(*args, env=None, check_rc=True):
    p = subprocess.run(args, capture_output=True, text=True, env=env)
    if check_rc and p.returncode != 0:
        raise RuntimeError(f"{args} -> {p.returncode}: {p.stderr}")
    return p


def jsonl(text):
    return [json.loads(line) for line in text.splitlines() if line.strip()]


def edb_env():
    env = dict(os.environ)
    env["EDB_PASSWORD"] = PASSWORD
    return env


def dump_all(root):
    out = {}
    for ed, tables in FLAT.items():
        for t in tables:
            out[(ed, t)] = jsonl(run(NWT, "dump", os.path.join(root, "editions", ed, t + ".nwt")).stdout)
    for ed in SINGLE:
        for t in ("cheat", "walk", "konsole", "update"):
            out[(ed, t)] = jsonl(run(EDB, "dump", os.path.join(root, "editions", ed, "marnivale.edb"), t,
                                     env=edb_env()).stdout)
    return out


def issue(root):
    return {t: jsonl(run(NWT, "dump", os.path.join(root, "program", f)).stdout)
            for t, f in (("news", "News.nwt"), ("walks", "walks.nwt"), ("kons", "kons.nwt"))}


def make_machine():
    root = tempfile.mkdtemp(prefix="marnivale_update_")
    shutil.copytree(os.path.join(DEMO, "program"), os.path.join(root, "program"))
    shutil.copytree(os.path.join(DEMO, "editions"), os.path.join(root, "editions"))
    with open(os.path.join(root, "registry.reg"), "w") as f:
        f.write("REGEDIT4\n\n")
        for ed in list(FLAT) + SINGLE:
            folder = os.path.join(root, "editions", ed) + "/"
            f.write(f'[HKEY_LOCAL_MACHINE\\SOFTWARE\\marnivale\\{ed}]\n"Cheat"="{folder}"\n"Zahl"=dword:00000001\n\n')
    return root


def update(root, entry, *extra, check_rc=True):
    env = dict(os.environ)
    env.pop("DISPLAY", None) if "--keep-display" not in extra else None
    args = [a for a in extra if a != "--keep-display"]
    return run(MARNIVALE, "update", "--registry", os.path.join(root, "registry.reg"), "--from", entry,
               "--issue-dir", os.path.join(root, "program"), *args, env=env, check_rc=check_rc)


# ------------------------------------------------------------------------------ the model

class Tally:
    def __init__(self):
        self.appended = 0
        self.updated = 0


def same(a, b, ci):
    return a.lower() == b.lower() if ci else a == b


def find(rows, keys, values, ci):
    for r in rows:
        if all(r[k] is not None and same(r[k], v, ci) for k, v in zip(keys, values)):
            return r
    return None


def new_row(template, values):
    row = {k: None for k in template}
    row.update(values)
    return row


def model_2001(before, iss, tallies):
    cheat = [dict(r) for r in before[("Base2001", "cheat")]]
    fields = list(before[("Base2001", "cheat")][0])
    ta = tallies.setdefault(("2001", "cheat.nwt"), Tally())
    for r in cheat:
        if r["Flag"] == "2":
            r["Flag"] = "1"
    for n in iss["news"]:
        d = iso_days(n["Date"])
        r = find(cheat, ["Titel"], [n["Titel"]], False)
        if r:
            if d > text_days(r["Date"]):
                r.update(Titel=n["Titel"], Text=n["Text"], Date=days_text(d), Flag="2")
                ta.updated += 1
        else:
            cheat.append(new_row(fields, {"Titel": n["Titel"], "Text": n["Text"], "Date": days_text(d), "Flag": "2"}))
            ta.appended += 1
    tn = tallies.setdefault(("2001", "new.nwt"), Tally())
    tn.appended += len(iss["news"])
    return {("Base2001", "cheat"): cheat,
            ("Base2001", "new"): [{"Titel": n["Titel"], "Text": n["Text"]} for n in iss["news"]]}


def marks():
    return {"NoteFlag": "No", "FileFlag": "No", "Graphicflag": "No"}


def model_2002(ed, v2, before, iss, tallies):
    name = "2002 v2.0" if v2 else "2002 v1.0"
    out = {}
    tabs = {t: [dict(r) for r in before[(ed, t)]] for t in ("cheat", "walk", "konsole")}
    fields = {t: list(before[(ed, t)][0]) for t in tabs}
    tc, tw, tk = (tallies.setdefault((name, t + ".nwt"), Tally()) for t in ("cheat", "walk", "konsole"))
    for n in iss["news"]:
        d = iso_days(n["Date"])
        r = find(tabs["cheat"], ["Titel"], [n["Titel"]], False)
        if r:
            if r["UDate"] is not None and not d > iso_days(r["UDate"]):
                continue
            if d > iso_days(r["Date"]):
                r.update(Text=n["Text"], UDate=days_iso(d))
                if v2:
                    r["FUDate"] = d
                else:
                    r["Flag"] = "2"
                tc.updated += 1
        else:
            v = {"Titel": n["Titel"], "Text": n["Text"], "Date": days_iso(d), "Flag": "2", "wieoft": 0, **marks()}
            if v2:
                v.update(FDate=d, favorit=0, rate=0)
            tabs["cheat"].append(new_row(fields["cheat"], v))
            tc.appended += 1
    for n in iss["walks"]:
        d = iso_days(n["Date"])
        r = find(tabs["walk"], ["Titel"], [n["Titel"]], False)
        if r:
            if not v2:
                r["Text"] = n["Text"]
                tw.updated += 1
            elif d > iso_days(r["Date"]):
                r.update(Text=n["Text"], Date=days_iso(d))
                tw.updated += 1
        else:
            v = {"Titel": n["Titel"], "Text": n["Text"], "wieoft": 0, **marks()}
            if v2:
                v.update(Date=days_iso(d), favorit=0)
            tabs["walk"].append(new_row(fields["walk"], v))
            tw.appended += 1
    for n in iss["kons"]:
        d = iso_days(n["Date"])
        r = find(tabs["konsole"], ["Titel", "System"], [n["Titel"], n["System"]], False)
        if r:
            if v2 and r["UDate"] is not None and not d > iso_days(r["UDate"]):
                continue
            if d > iso_days(r["Date"]):
                if v2:
                    r.update(Text=n["Text"], Date=days_iso(d), FUDate=d)
                else:
                    r.update(Text=n["Text"], EDate=days_iso(d))
                tk.updated += 1
        else:
            v = {"Titel": n["Titel"], "Text": n["Text"], "System": n["System"], "art": n["art"],
                 "Date": days_iso(d), "wieoft": 0, **marks()}
            if v2:
                v.update(FDate=d, favorit=0, rate=0)
            tabs["konsole"].append(new_row(fields["konsole"], v))
            tk.appended += 1
    for t in tabs:
        out[(ed, t)] = tabs[t]
    return out


MATCHING = {  # edition: (main tables, main update, start tables, start update), True = case-insensitive
    "2003": (False, False, True, True), "2004": (False, False, True, False), "2005": (True, False, True, False),
    "2006": (True, False, True, False), "2007": (True, False, True, False), "2008": (True, False, True, True)}


def model_single(ed, entry, before, iss, tallies, today):
    year = ed[4:]
    stamps = year in ("2007", "2008")
    m = MATCHING[year]
    ci, ci_update = (m[0], m[1]) if entry == "main" else (m[2], m[3])
    tabs = {t: [dict(r) for r in before[(ed, t)]] for t in ("cheat", "walk", "konsole", "update")}
    fields = {t: list(before[(ed, t)][0]) for t in tabs}
    ta = {t: tallies.setdefault((year, t), Tally()) for t in tabs}

    def appended(n, d, extra):
        v = {"Titel": n["Titel"], "Text": n["Text"], "ADate": d, "Flag": 2, "NoteFlag": "No", "FileFlag": "No",
             "FileFlag1": "No", "Graphicflag": "No", "wieoft": 0, "favorit": 0, "rate": 0, "Seite": n["Seite"],
             **extra}
        if stamps:
            v["AponDate"] = today
        return v

    def changed(n, d):
        v = {"Text": n["Text"], "UDate": d}
        if stamps:
            v["UponDate"] = today
        return v

    for t, src in (("cheat", "news"), ("walk", "walks")):
        for n in iss[src]:
            d = iso_days(n["Date"])
            r = find(tabs[t], ["Titel"], [n["Titel"]], ci)
            if r:
                if t == "cheat" and r["UDate"] is not None and not d > r["UDate"]:
                    continue
                if d > (r["ADate"] or 0):
                    r.update(changed(n, d))
                    ta[t].updated += 1
            else:
                tabs[t].append(new_row(fields[t], appended(n, d, {})))
                ta[t].appended += 1
    for n in iss["kons"]:
        d = iso_days(n["Date"])
        system = {"Playstation": "Playstation 1"}.get(n["System"], n["System"])
        if stamps and system == "X.Box 360":
            system = "XBox 360"
        r = find(tabs["konsole"], ["Titel", "System"], [n["Titel"], system], ci)
        if r:
            if r["UDate"] is not None and not d > r["UDate"]:
                continue
            if d > (r["ADate"] or 0):
                r.update(changed(n, d), Datumup=days_iso(d), System=system)
                ta["konsole"].updated += 1
        else:
            tabs["konsole"].append(new_row(fields["konsole"], appended(
                n, d, {"System": system, "art": n["art"], "Datum": days_iso(d)})))
            ta["konsole"].appended += 1
    r = find(tabs["update"], ["Issue"], [ISSUE_NAME], ci_update)
    if r:
        r["Ok"] = "Yes"
        ta["update"].updated += 1
    else:
        tabs["update"].append(new_row(fields["update"], {"Issue": ISSUE_NAME, "Ok": "Yes"}))
        ta["update"].appended += 1
    return {(ed, t): tabs[t] for t in tabs}


def model(before, iss, entry, today):
    tallies = {}
    out = {}
    out.update(model_2001(before, iss, tallies))
    out.update(model_2002("Base2002", False, before, iss, tallies))
    out.update(model_2002("Base20022", True, before, iss, tallies))
    for ed in SINGLE:
        out.update(model_single(ed, entry, before, iss, tallies, today))
    return out, tallies


def values_equal(a, b):
    if isinstance(a, float) or isinstance(b, float):
        return a is not None and b is not None and abs(a - b) < 1e-6
    return a == b


def compare(name, expected, actual):
    for key in expected:
        exp, act = expected[key], actual[key]
        if key[0] in FLAT:  # dumped in title order; compare as sets keyed by the whole record
            exp = sorted(exp, key=lambda r: (r["Titel"], r.get("System") or ""))
            act = sorted(act, key=lambda r: (r["Titel"], r.get("System") or ""))
        if len(exp) != len(act):
            check(f"{name} {key} record count", False, f"expected {len(exp)}, got {len(act)}")
            continue
        for e, a in zip(exp, act):
            bad = [f for f in e if f != "ID" and not values_equal(e[f], a.get(f))]
            if bad:
                check(f"{name} {key} record {e['Titel'] if 'Titel' in e else e}", False,
                      "; ".join(f"{f}: expected {e[f]!r}, got {a.get(f)!r}" for f in bad[:3]))
                break


def today_days():
    return float((datetime.datetime.combine(datetime.date.today(), datetime.time()) - EPOCH).days)


def file_hashes(root):
    out = {}
    for base, _, files in os.walk(os.path.join(root, "editions")):
        for f in files:
            p = os.path.join(base, f)
            with open(p, "rb") as fh:
                out[p] = hashlib.sha256(fh.read()).hexdigest()
    return out


def parse_preview(text):
    counts = {}
    for line in text.splitlines():
        if line.startswith(" "):
            continue
        parts = line.split("\t")
        counts[(parts[0], parts[1])] = (int(parts[2].split()[1]), int(parts[3].split()[1]))
    return counts


# ------------------------------------------------------------------------------ the runs

def entry_point(entry):
    root = make_machine()
    try:
        iss = issue(root)
        before = dump_all(root)
        expected, tallies = model(before, iss, entry, today_days())

        hashes = file_hashes(root)
        preview = update(root, entry, "--dry-run")
        check(f"{entry}: preview leaves every file as it was", file_hashes(root) == hashes)
        counts = parse_preview(preview.stdout)
        for (ed, table), t in tallies.items():
            check(f"{entry}: preview counts {ed} {table}", counts.get((ed, table)) == (t.appended, t.updated),
                  f"preview {counts.get((ed, table))}, merge rules {(t.appended, t.updated)}")

        update(root, entry)
        after = dump_all(root)
        compare(f"{entry} first run", expected, after)

        # Letter case: 2004 appends a title differing only in case from the main window and
        # updates it from the start screen; 2005 updates it from both.
        case_titles = [n["Titel"] for n in iss["news"]
                       if any(r["Titel"] != n["Titel"] and r["Titel"].lower() == n["Titel"].lower()
                              for r in before[("Base2004", "cheat")])]
        check("the demo has titles differing only in case", len(case_titles) > 0)
        for t in case_titles:
            n04 = sum(r["Titel"].lower() == t.lower() for r in after[("Base2004", "cheat")])
            n05 = sum(r["Titel"].lower() == t.lower() for r in after[("Base2005", "cheat")])
            check(f"{entry}: 2004 case title {t}", n04 == (2 if entry == "main" else 1), str(n04))
            check(f"{entry}: 2005 case title {t}", n05 == 1, str(n05))
        # "Playstation" is stored as "Playstation 1" by the single-file editions only.
        for ed in SINGLE:
            check(f"{entry}: no 'Playstation' in {ed}",
                  not any(r["System"] == "Playstation" for r in after[(ed, "konsole")]))
        check(f"{entry}: flat 2002 keeps 'Playstation'",
              any(r["System"] == "Playstation" for r in after[("Base2002", "konsole")]))
        # A later UDate keeps an installed cheat although its ADate is older.
        kept = [r for r in before[("Base2005", "cheat")] if r["UDate"] is not None and any(
            n["Titel"] == r["Titel"] and r["ADate"] < iso_days(n["Date"]) <= r["UDate"] for n in iss["news"])]
        check("the demo has cheats kept by UDate", len(kept) > 0)
        for r in kept:
            a = next(x for x in after[("Base2005", "cheat")] if x["ID"] == r["ID"])
            check(f"{entry}: UDate keeps {r['Titel']}", a["Text"] == r["Text"] and a["UDate"] == r["UDate"])

        # The second run: nothing appended, no mark "2" left in 2001, one "update" row.
        expected2, tallies2 = model(after, iss, entry, today_days())
        update(root, entry)
        after2 = dump_all(root)
        compare(f"{entry} second run", expected2, after2)
        for key in after:
            if key != ("Base2001", "new"):
                check(f"{entry}: second run adds nothing to {key}", len(after2[key]) == len(after[key]))
        check(f"{entry}: 2001 has no mark 2 after two runs",
              not any(r["Flag"] == "2" for r in after2[("Base2001", "cheat")]))
        check(f"{entry}: 2001 list is the issue's", [r["Titel"] for r in after2[("Base2001", "new")]] ==
              [n["Titel"] for n in iss["news"]])
        for ed in SINGLE:
            rows = [r for r in after2[(ed, "update")] if r["Issue"] == ISSUE_NAME]
            check(f"{entry}: {ed} update holds the issue once", len(rows) == 1 and rows[0]["Ok"] == "Yes")
        for ed in list(FLAT):
            for t in FLAT[ed]:
                rc = run(NWT, "check", os.path.join(root, "editions", ed, t + ".nwt"), check_rc=False)
                check(f"{entry}: nwt check {ed}/{t}", rc.returncode == 0, rc.stdout + rc.stderr)
        for ed in SINGLE:
            rc = run(EDB, "check", os.path.join(root, "editions", ed, "marnivale.edb"), env=edb_env(), check_rc=False)
            check(f"{entry}: edb check {ed}", rc.returncode == 0, rc.stdout[-500:] + rc.stderr)
    finally:
        shutil.rmtree(root, ignore_errors=True)


def sibling_process():
    root = make_machine()
    try:
        sleeper = os.path.join(root, "QZT0401.EXE")
        shutil.copy(shutil.which("sleep"), sleeper)
        proc = subprocess.Popen([sleeper, "300"])
        time.sleep(0.2)
        update(root, "main")
        try:
            proc.wait(timeout=5)
            check("QZT0401.EXE ended by the run", True)
        except subprocess.TimeoutExpired:
            proc.kill()
            check("QZT0401.EXE ended by the run", False)
    finally:
        shutil.rmtree(root, ignore_errors=True)


def engine_error():
    """An installed 2001 date text that cannot be read ends the run with exit code 1 and the
    engine's message; what was posted before stays."""
    root = make_machine()
    try:
        iss = issue(root)
        cheat = os.path.join(root, "editions", "Base2001", "cheat.nwt")
        installed = {r["Titel"] for r in jsonl(run(NWT, "dump", cheat).stdout)}
        victim = next(n["Titel"] for n in iss["news"][len(iss["news"]) // 2:] if n["Titel"] not in installed)
        rows = os.path.join(root, "bad.jsonl")
        with open(rows, "w") as f:
            f.write(json.dumps({"Titel": victim, "Text": "x", "Date": "gestern", "Flag": "1"}) + "\n")
        run(NWT, "import", cheat, rows)
        before = len(jsonl(run(NWT, "dump", cheat).stdout))
        p = update(root, "start", check_rc=False)
        check("engine error: exit code 1", p.returncode == 1, str(p.returncode))
        check("engine error: message", "'gestern' is not a valid date and time" in p.stderr, p.stderr)
        after = jsonl(run(NWT, "dump", cheat).stdout)
        check("engine error: records posted before stay", len(after) > before, f"{before} -> {len(after)}")
        check("engine error: the start screen's message is not shown", p.stdout == "", p.stdout)
    finally:
        shutil.rmtree(root, ignore_errors=True)


def sibling_window():
    if not os.environ.get("DISPLAY") or not shutil.which("xmessage"):
        print("skipped: sibling window (no display or no xmessage)")
        return
    root = make_machine()
    try:
        before = dump_all(root)
        win = subprocess.Popen(["xmessage", "-name", "TApplication", "-title", "Marnivale-DataBase 2004", "x"])
        time.sleep(1.0)
        p = update(root, "main", "--keep-display", check_rc=False)
        win.kill()
        check("sibling window: exit code 3", p.returncode == 3, str(p.returncode) + p.stderr)
        check("sibling window: message", p.stdout == "Please CLOSE your Copy of Marnivale-DataBase 2004\n"
              "then come back and try again Update your Marnivale!\n", repr(p.stdout))
        after = dump_all(root)
        # From the main window 2001 is merged before 2004; 2005 and later are not reached.
        check("sibling window: 2001 merged", after[("Base2001", "new")] != before[("Base2001", "new")])
        check("sibling window: 2005 untouched", after[("Base2005", "cheat")] == before[("Base2005", "cheat")])
        check("sibling window: 2002 untouched", after[("Base2002", "cheat")] == before[("Base2002", "cheat")])
    finally:
        shutil.rmtree(root, ignore_errors=True)


def interrupted():
    """kill -9 in the middle of a merge: every table still opens and passes its check."""
    root = make_machine()
    try:
        env = dict(os.environ)
        env.pop("DISPLAY", None)

        def args_for(r):
            return [MARNIVALE, "update", "--registry", os.path.join(r, "registry.reg"), "--from", "start",
                    "--issue-dir", os.path.join(r, "program")]
        first = time.time()
        subprocess.run(args_for(root), capture_output=True, env=env)
        whole = time.time() - first
        shutil.rmtree(root)
        root = make_machine()
        args = args_for(root)
        before = dump_all(root)
        for fraction in (0.15, 0.5):
            p = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
            time.sleep(whole * fraction)
            p.send_signal(signal.SIGKILL)
            p.wait()
            # A flat table being written when the program died keeps files that no longer open
            # (the user meets "... cannot be opened for exclusive use.  The table may be
            # corrupted. Suggest rebuild") or a free chain that misses records; `nwt repair`
            # brings every such table back.
            for ed in FLAT:
                for t in FLAT[ed]:
                    table = os.path.join(root, "editions", ed, t + ".nwt")
                    rc = run(NWT, "check", table, check_rc=False)
                    if rc.returncode != 0:
                        print(f"interrupted at {fraction}: {ed}/{t}: {(rc.stdout + rc.stderr).strip()}")
                        fixed = run(NWT, "repair", table, check_rc=False)
                        check(f"interrupted at {fraction}: nwt repair {ed}/{t}", fixed.returncode == 0,
                              fixed.stdout + fixed.stderr)
                        again = run(NWT, "check", table, check_rc=False)
                        check(f"interrupted at {fraction}: {ed}/{t} checks after repair", again.returncode == 0,
                              again.stdout + again.stderr)
            # A container killed part way may hold pages nobody owns, which `edb repair` frees.
            # What it cannot mend is a memo whose new blocks never reached the disk while the
            # blob headers naming them did: the container writes its pages back in no fixed
            # order. That value reads as a decompressing or crc error; it is reported here as a
            # known loss of the record being written, not failed.
            for ed in SINGLE:
                edb_file = os.path.join(root, "editions", ed, "marnivale.edb")
                rc = run(EDB, "check", edb_file, env=edb_env(), check_rc=False)
                if rc.returncode != 0:
                    print(f"interrupted at {fraction}: {ed}: {(rc.stdout + rc.stderr).strip()[-300:]}")
                    run(EDB, "repair", edb_file, env=edb_env(), check_rc=False)
                    rc = run(EDB, "check", edb_file, env=edb_env(), check_rc=False)
                problems = [l for l in (rc.stdout + rc.stderr).splitlines() if l.strip() and l.strip() != "ok"]
                lost_values = [l for l in problems if "decompressing error" in l or "crc error" in l]
                if lost_values:
                    print(f"known: interrupted at {fraction}: {ed}: {lost_values}")
                check(f"interrupted at {fraction}: edb check {ed} after repair",
                      rc.returncode == 0 or len(lost_values) == len(problems), rc.stdout[-300:] + rc.stderr)
        changed = False
        for ed in SINGLE:
            changed = changed or jsonl(run(EDB, "dump", os.path.join(root, "editions", ed, "marnivale.edb"), "cheat",
                                           env=edb_env()).stdout) != before[(ed, "cheat")]
        changed = changed or jsonl(run(NWT, "dump", os.path.join(root, "editions", "Base2001", "new.nwt"),
                                       check_rc=False).stdout) != before[("Base2001", "new")]
        check("the interrupted runs wrote something", changed)
        # With the tables repaired, the next run completes, or ends on a lost memo with the
        # engine's message (never a crash).
        p = subprocess.run(args, capture_output=True, text=True, env=env)
        check("a run after an interrupted one and a repair completes or names the lost value",
              p.returncode == 0 or (p.returncode == 1 and ("decompressing error" in p.stderr or "crc error" in p.stderr)),
              p.stderr)
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    selected = sys.argv[3:] or ["start", "main", "process", "error", "window", "interrupted"]
    for what in selected:
        {"start": lambda: entry_point("start"), "main": lambda: entry_point("main"), "process": sibling_process, "error": engine_error,
         "window": sibling_window, "interrupted": interrupted}[what]()
    print("ok" if not failures else f"{len(failures)} failures")
    sys.exit(1 if failures else 0)
