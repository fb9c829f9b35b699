#!/usr/bin/env python3
"""Writes the sources of the demo machine's installed editions from word lists and the demo issue.

Flat editions (one folder each, built with nwt create + import):
  Base2001/   cheat, new                 (2001)
  Base2002/   cheat, walk, konsole       (2002 v1.0)
  Base20022/  cheat, walk, konsole       (2002 v2.0)
Single-file editions 2003 to 2008 (one "marnivale.edb" each, built with edb create-table +
import): single/ cheat, walk, konsole, update, one layout for all six (the 2007 and 2008
stamps AponDate and UponDate are there in every edition, empty where no merge wrote them).

Some installed titles are the demo issue's own, so a merge has something to do: records older
than the issue's (updated), newer ones (left alone), titles differing only in letter case
(appended or updated depending on the edition's matching), a later UDate (skipped), and console
records stored under "Playstation 1" where the issue says "Playstation". Every title and text
is made up here; the fixed seed keeps the files stable, so running the script again reproduces
the committed files byte for byte.
"""
import datetime
import json
import os
import random

rng = random.Random(20012008)
here = os.path.dirname(os.path.abspath(__file__))
issue_dir = os.path.join(here, "..", "issue")

ADJ = ["Dark", "Final", "Mighty", "Secret", "Royal", "Steel", "Thunder", "Crystal", "Mystic", "Red",
       "Blue", "Green", "Black", "White", "Super", "Mega", "Turbo", "Night", "Star", "Sky",
       "Desert", "Jungle", "Arctic", "Urban", "Pirate", "Ninja", "Robot", "Dragon", "Space", "Magic"]
NOUN = ["Warrior", "Quest", "Racer", "Knight", "Hunter", "Empire", "Legend", "Force", "Island", "Planet",
        "Castle", "Mission", "Squad", "League", "Storm", "Temple", "Valley", "Tower", "Galaxy", "Patrol",
        "Rally", "Soccer", "Hockey", "Golf", "Skater", "Pilot", "Wizard", "Rebel", "Agent", "Runner"]
TAIL = ["", "", "", "", " 2", " 3", " 4", " II", " III", " 2000", " 2001", " Deluxe", " Special Edition",
        " - Der Fluch", " Manager", " World Tour", " Championship", " Adventures", " Returns", " Origins"]
SYSTEMS = ["Playstation 1", "Playstation 2", "Playstation 3", "X.Box", "XBox 360", "Wii", "Game Cube",
           "Nintendo DS", "PSP", "Gameboy Advance", "Nintendo 64", "Dreamcast"]
ARTEN = ["Cheat", "Tipps", "Action Replay", "Codes", "Lösung", "Freischaltbares"]
CODES = ["IDDQD", "KLAPAUCIUS", "ROSEBUD", "THEREISNOSPOON", "GIMMEMONEY", "FLYHIGH", "GODLIKE",
         "SHOWMEALL", "FASTFORWARD", "PAINTBALL"]
EFFECTS = ["Unverwundbarkeit", "unendlich Munition", "alle Level", "mehr Geld", "alle Fahrzeuge",
           "Geheimlevel", "große Köpfe", "alle Waffen", "volle Energie", "Levelauswahl"]
BUTTONS = ["Links", "Rechts", "Oben", "Unten", "Kreis", "Kreuz", "Dreieck", "Quadrat", "L1", "R1", "Start"]
STEPS = ["Geht durch die linke Tür und nehmt den Schlüssel mit.",
         "Im zweiten Stock wartet ein Händler mit dem Seil.",
         "Springt über die Kisten, bevor der Wachmann zurückkommt.",
         "Der Schalter hinter dem Wasserfall öffnet das Tor.",
         "Sprecht dreimal mit dem Wirt, dann verrät er das Passwort.",
         "Lockt den Gegner auf die Brücke und zerstört die Seile."]
ISSUES = [f"Marnivale {m:02d}/{y}" for y in range(2003, 2009) for m in range(1, 13)
          if (y, m) < (2008, 9)]

EPOCH = datetime.datetime(1899, 12, 30)


def date_number(text):
    """The date-time number of "YYYY-MM-DDTHH:MM:SS": days since 30 December 1899."""
    d = datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%S")
    delta = d - EPOCH
    return round(delta.days + delta.seconds / 86400.0, 8)


def shift(text, days):
    d = datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%S") + datetime.timedelta(days=days)
    return d.strftime("%Y-%m-%dT%H:%M:%S")


def short_form(text):
    """A date in the text form the 2001 edition stores: "dd.mm.yyyy hh:nn:ss"."""
    d = datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%S")
    return d.strftime("%d.%m.%Y %H:%M:%S")


def when(year_from, year_to):
    start = datetime.datetime(year_from, 1, 1)
    span = (datetime.datetime(year_to, 12, 31) - start).days
    d = start + datetime.timedelta(days=rng.randint(0, span), seconds=rng.randint(0, 86399))
    return d.strftime("%Y-%m-%dT%H:%M:%S")


def read_issue(name):
    with open(os.path.join(issue_dir, name), encoding="utf-8") as f:
        return [json.loads(line) for line in f if line.strip()]


ISSUE_NEWS = read_issue("News.jsonl")
ISSUE_WALKS = read_issue("walks.jsonl")
ISSUE_KONS = read_issue("kons.jsonl")
ISSUE_TITLES = {r["Titel"].lower() for r in ISSUE_NEWS + ISSUE_WALKS + ISSUE_KONS}


def fresh_titles(n):
    """n titles of the edition's own, none of them the issue's in any letter case."""
    out, seen = [], set()
    while len(out) < n:
        t = rng.choice(ADJ) + " " + rng.choice(NOUN) + rng.choice(TAIL)
        if t.lower() in seen or t.lower() in ISSUE_TITLES:
            continue
        seen.add(t.lower())
        out.append(t)
    return out


def cheat_text(title, console=False):
    lines = []
    for _ in range(rng.randint(1, 4)):
        effect = rng.choice(EFFECTS)
        if console:
            combo = ", ".join(rng.choice(BUTTONS) for _ in range(rng.randint(3, 6)))
            lines.append(f"{effect}: {combo} drücken.")
        else:
            lines.append(f"{effect}: {rng.choice(CODES)} eingeben.")
    return title + "\r\n\r\n" + "\r\n".join(lines) + "\r\n"


def walk_text(title):
    lines = [f"Komplettlösung {title}", ""]
    for chapter in range(1, rng.randint(3, 6)):
        lines.append(f"Kapitel {chapter}")
        lines += rng.sample(STEPS, 2)
    return "\r\n".join(lines) + "\r\n"


def other_case(title):
    """The same title in another letter case (never the title itself)."""
    variant = title.upper() if title != title.upper() else title.lower()
    return variant


class Overlap:
    """Which issue records an edition's table shares, and how.

    older: the installed record predates the issue's; newer: it is later (the issue must not
    overwrite it); case: the installed title differs only in letter case; ulater: the installed
    UDate is later than the issue's Date while ADate is older.
    """

    def __init__(self, records, older, newer, case, ulater=0):
        picked = rng.sample(records, older + newer + case + ulater)
        self.older = picked[:older]
        self.newer = picked[older:older + newer]
        self.case = picked[older + newer:older + newer + case]
        self.ulater = picked[older + newer + case:]


def write(folder, name, rows):
    os.makedirs(os.path.join(here, folder), exist_ok=True)
    with open(os.path.join(here, folder, name + ".jsonl"), "w", encoding="utf-8", newline="\n") as f:
        for r in rows:
            f.write(json.dumps(r, ensure_ascii=False) + "\n")


def write_schema(folder, name, schema):
    os.makedirs(os.path.join(here, folder), exist_ok=True)
    with open(os.path.join(here, folder, name + ".schema.json"), "w", encoding="utf-8", newline="\n") as f:
        f.write(json.dumps(schema, ensure_ascii=False, indent=2) + "\n")


# ---------------------------------------------------------------------------------------------
# Flat editions. Field types are the flat engine's letters; Flag and the marks are short texts.

def flat_field(name, letter, size=None, required=False):
    f = {"name": name, "type": letter}
    if size is not None:
        f["size"] = size
    if required:
        f["required"] = True
    return f


TITEL = flat_field("Titel", "S", 81, True)
TEXT = flat_field("Text", "M")
MARKS = [flat_field("NoteFlag", "S", 4), flat_field("FileFlag", "S", 4), flat_field("Graphicflag", "S", 4)]


def flat_schema(fields, console=False):
    indexes = [{"name": "Primary", "fields": ["Titel", "System"] if console else ["Titel"]},
               {"name": "TitelNoCase", "fields": ["Titel"], "caseInsensitive": True}]
    return {"version": 4.0, "blobBlockSize": 512, "fields": fields, "indexes": indexes}


def marks():
    return {"NoteFlag": "No", "FileFlag": rng.choice(["No", "No", "Yes"]), "Graphicflag": "No"}


def flat_2001():
    cheats = []
    for t in fresh_titles(600):
        date = when(1999, 2001)
        cheats.append({"Titel": t, "Text": cheat_text(t), "Date": short_form(date),
                       "Flag": rng.choice(["1", "1", "1", "2"])})
    ov = Overlap(ISSUE_NEWS, older=20, newer=8, case=8)
    for r in ov.older:
        cheats.append({"Titel": r["Titel"], "Text": cheat_text(r["Titel"]),
                       "Date": short_form(shift(r["Date"], -rng.randint(30, 900))), "Flag": "1"})
    for r in ov.newer:
        cheats.append({"Titel": r["Titel"], "Text": cheat_text(r["Titel"]),
                       "Date": short_form(shift(r["Date"], rng.randint(1, 60))), "Flag": "2"})
    for r in ov.case:
        cheats.append({"Titel": other_case(r["Titel"]), "Text": cheat_text(r["Titel"]),
                       "Date": short_form(shift(r["Date"], -rng.randint(30, 900))), "Flag": "1"})
    rng.shuffle(cheats)
    # The latest issue this edition took in: a list of its cheats, in that issue's order.
    new = [{"Titel": r["Titel"], "Text": r["Text"]} for r in rng.sample(cheats, 200)]
    write("Base2001", "cheat", cheats)
    write("Base2001", "new", new)
    write_schema("Base2001", "cheat", flat_schema([TITEL, TEXT, flat_field("Date", "S", 20),
                                                   flat_field("Flag", "S", 2)]))
    write_schema("Base2001", "new", flat_schema([TITEL, TEXT]))


def flat_2002(folder, v2):
    date_fields = {}

    def cheat_row(title, date, udate=None, flag=None):
        r = {"Titel": title, "Text": cheat_text(title), "Date": date, "UDate": udate,
             "wieoft": rng.randint(0, 40), "Flag": flag or rng.choice(["", "", "2"])}
        if v2:
            r.update({"FDate": date_number(date), "FUDate": date_number(udate) if udate else None,
                      "favorit": rng.choice([0, 0, 1]), "rate": rng.randint(0, 5)})
        r.update(marks())
        return r

    cheats = [cheat_row(t, when(2000, 2002)) for t in fresh_titles(500)]
    ov = Overlap(ISSUE_NEWS, older=20, newer=8, case=8, ulater=6)
    for r in ov.older:
        cheats.append(cheat_row(r["Titel"], shift(r["Date"], -rng.randint(30, 900))))
    for r in ov.newer:
        cheats.append(cheat_row(r["Titel"], shift(r["Date"], rng.randint(1, 60))))
    for r in ov.case:
        cheats.append(cheat_row(other_case(r["Titel"]), shift(r["Date"], -rng.randint(30, 900))))
    for r in ov.ulater:
        cheats.append(cheat_row(r["Titel"], shift(r["Date"], -400), udate=shift(r["Date"], 5)))
    rng.shuffle(cheats)

    def walk_row(title, date):
        r = {"Titel": title, "Text": walk_text(title), "wieoft": rng.randint(0, 40)}
        if v2:
            r.update({"Date": date, "favorit": rng.choice([0, 0, 1])})
        r.update(marks())
        return r

    walks = [walk_row(t, when(2000, 2002)) for t in fresh_titles(150)]
    ov = Overlap(ISSUE_WALKS, older=10, newer=5, case=4)
    for r in ov.older + ov.newer:
        days = -rng.randint(30, 900) if r in ov.older else rng.randint(1, 60)
        walks.append(walk_row(r["Titel"], shift(r["Date"], days)))
    for r in ov.case:
        walks.append(walk_row(other_case(r["Titel"]), shift(r["Date"], -100)))
    rng.shuffle(walks)

    def kons_row(title, system, date, udate=None):
        r = {"Titel": title, "Text": cheat_text(f"{title} ({system})", console=True), "System": system,
             "art": rng.choice(ARTEN), "Date": date, "wieoft": rng.randint(0, 40)}
        if v2:
            r.update({"UDate": udate, "FDate": date_number(date), "FUDate": date_number(udate) if udate else None,
                      "favorit": rng.choice([0, 0, 1]), "rate": rng.randint(0, 5)})
        else:
            r["EDate"] = udate
        r.update(marks())
        return r

    kons = []
    for t in fresh_titles(250):
        for system in rng.sample(SYSTEMS, rng.choice([1, 1, 2])):
            kons.append(kons_row(t, system, when(2000, 2002)))
    ov = Overlap(ISSUE_KONS, older=15, newer=6, case=5)
    for r in ov.older:
        kons.append(kons_row(r["Titel"], r["System"], shift(r["Date"], -rng.randint(30, 900))))
    for r in ov.newer:
        kons.append(kons_row(r["Titel"], r["System"], shift(r["Date"], rng.randint(1, 60))))
    for r in ov.case:
        kons.append(kons_row(other_case(r["Titel"]), r["System"], shift(r["Date"], -200)))
    # The flat editions keep the issue's "Playstation" as it is: the same title under another
    # system is a different record for them.
    for r in [k for k in ISSUE_KONS if k["System"] == "Playstation"][:4]:
        kons.append(kons_row(r["Titel"], "Playstation 1", shift(r["Date"], -300)))
    rng.shuffle(kons)

    date = flat_field("Date", "D")
    udate = flat_field("UDate", "D")
    counters = [flat_field("wieoft", "I")] + ([flat_field("favorit", "I"), flat_field("rate", "I")] if v2 else [])
    floats = [flat_field("FDate", "F"), flat_field("FUDate", "F")] if v2 else []
    flag = flat_field("Flag", "S", 2)
    console = [flat_field("System", "S", 31, True), flat_field("art", "S", 31)]
    write(folder, "cheat", cheats)
    write(folder, "walk", walks)
    write(folder, "konsole", kons)
    write_schema(folder, "cheat", flat_schema([TITEL, TEXT, date, udate] + floats + counters + [flag] + MARKS))
    walk_fields = [TITEL, TEXT] + ([date] if v2 else []) + [flat_field("wieoft", "I")]
    walk_fields += [flat_field("favorit", "I")] if v2 else []
    write_schema(folder, "walk", flat_schema(walk_fields + MARKS))
    kons_dates = [date, udate] if v2 else [date, flat_field("EDate", "D")]
    write_schema(folder, "konsole", flat_schema([TITEL, TEXT] + console + kons_dates + floats + counters + MARKS,
                                                console=True))


# ---------------------------------------------------------------------------------------------
# Single-file editions. Types are the table engine's; dates the merge compares are floats
# holding date-time numbers, Datum and Datumup real date-times, Flag and the counters integers.

def edb_field(name, type_name, size=None, required=False):
    f = {"name": name, "type": type_name}
    if size is not None:
        f["size"] = size
    if required:
        f["required"] = True
    return f


def edb_schema(fields, indexes):
    return {"blobCompression": 1, "blobBlockSize": 512, "encrypted": False,
            "fields": [edb_field("ID", "ftAutoInc")] + fields, "indexes": indexes}


def edb_row(title, text, adate, udate=None, apon=None, upon=None):
    return {"Titel": title, "Text": text, "Seite": str(rng.randint(1, 160)),
            "ADate": date_number(adate), "UDate": date_number(udate) if udate else None,
            "AponDate": date_number(apon) if apon else None, "UponDate": date_number(upon) if upon else None,
            "Flag": rng.choice([0, 0, 2]), "wieoft": rng.randint(0, 60), "favorit": rng.choice([0, 0, 0, 1]),
            "rate": rng.randint(0, 5), "NoteFlag": "No", "FileFlag": rng.choice(["No", "No", "Yes"]),
            "FileFlag1": "No", "Graphicflag": "No"}


def single_table(issue, own, make_text, console=False):
    rows = []
    for t in fresh_titles(own):
        systems = rng.sample(SYSTEMS, rng.choice([1, 1, 2])) if console else [None]
        for system in systems:
            adate = when(2002, 2008)
            udate = shift(adate, rng.randint(10, 300)) if rng.random() < 0.2 else None
            rows.append((t, system, adate, udate))
    ov = Overlap(issue, older=25, newer=10, case=10, ulater=8)
    norm = {"Playstation": "Playstation 1", "X.Box 360": "XBox 360"}
    for group, kind in ((ov.older, "older"), (ov.newer, "newer"), (ov.case, "case"), (ov.ulater, "ulater")):
        for r in group:
            title = other_case(r["Titel"]) if kind == "case" else r["Titel"]
            adate = shift(r["Date"], rng.randint(1, 60) if kind == "newer" else -rng.randint(30, 900))
            udate = shift(r["Date"], 3) if kind == "ulater" else None
            rows.append((title, norm.get(r.get("System"), r.get("System")), adate, udate))
    if console:
        # The sibling programs store "Playstation 1"; the issue's "Playstation" must find these.
        for r in [k for k in issue if k["System"] == "Playstation"][:6]:
            rows.append((r["Titel"], "Playstation 1", shift(r["Date"], -250), None))
    rng.shuffle(rows)
    out, seen = [], set()
    for title, system, adate, udate in rows:
        key = (title, system)
        if key in seen:
            continue
        seen.add(key)
        # Records the 2007 and 2008 programs stamped themselves.
        apon = adate if adate >= "2007" else None
        upon = udate if udate and udate >= "2007" else None
        row = edb_row(title, make_text(title if not system else f"{title} ({system})"), adate, udate, apon, upon)
        if console:
            row["System"] = system
            row["art"] = rng.choice(ARTEN)
            row["Datum"] = adate
            row["Datumup"] = udate
        out.append(row)
    return out


def single_editions():
    write("single", "cheat", single_table(ISSUE_NEWS, 1200, cheat_text))
    write("single", "walk", single_table(ISSUE_WALKS, 300, walk_text))
    write("single", "konsole", single_table(ISSUE_KONS, 600, lambda t: cheat_text(t, console=True), console=True))
    write("single", "update", [{"Issue": name, "Ok": "Yes"} for name in ISSUES])

    common = [edb_field("Titel", "ftString", 100, True), edb_field("Text", "ftMemo"),
              edb_field("Seite", "ftString", 10), edb_field("ADate", "ftFloat"), edb_field("UDate", "ftFloat")]
    stamps = [edb_field("AponDate", "ftFloat"), edb_field("UponDate", "ftFloat")]
    counters = [edb_field("Flag", "ftInteger"), edb_field("wieoft", "ftInteger"),
                edb_field("favorit", "ftInteger"), edb_field("rate", "ftInteger"),
                edb_field("NoteFlag", "ftString", 5), edb_field("FileFlag", "ftString", 5),
                edb_field("FileFlag1", "ftString", 5), edb_field("Graphicflag", "ftString", 5)]
    console = [edb_field("System", "ftString", 40), edb_field("art", "ftString", 40),
               edb_field("Datum", "ftDateTime"), edb_field("Datumup", "ftDateTime")]
    by_title = [{"name": "Titel", "fields": ["Titel"], "caseInsensitive": ["Titel"]}]
    by_title_system = [{"name": "TitelSystem", "fields": ["Titel", "System"], "caseInsensitive": ["Titel"]}]
    update = edb_schema([edb_field("Issue", "ftString", 50, True), edb_field("Ok", "ftString", 5)],
                        [{"name": "Issue", "fields": ["Issue"]}])
    # All six editions share the layout; the stamps stay empty until a 2007 or 2008 merge.
    write_schema("single", "cheat", edb_schema(common + stamps + counters, by_title))
    write_schema("single", "walk", edb_schema(common + stamps + counters, by_title))
    write_schema("single", "konsole", edb_schema(common + stamps + counters + console, by_title + by_title_system))
    write_schema("single", "update", update)


flat_2001()
flat_2002("Base2002", v2=False)
flat_2002("Base20022", v2=True)
single_editions()
