#!/usr/bin/env python3
"""Writes the JSON Lines sources of the demo issue (News, walks, kons) from word lists.

Every title and text is made up here; the fixed seed keeps the files stable, so running
the script again reproduces the committed files byte for byte.
"""
import json
import os
import random

rng = random.Random(200809)
here = os.path.dirname(os.path.abspath(__file__))

ADJ = ["Crimson", "Silent", "Iron", "Lost", "Frozen", "Burning", "Hidden", "Wild", "Golden", "Broken",
       "Electric", "Shadow", "Rusty", "Neon", "Ancient", "Hollow", "Savage", "Lucky", "Clockwork", "Cosmic"]
NOUN = ["Harbor", "Circuit", "Legion", "Orchard", "Frontier", "Citadel", "Canyon", "Voyage", "Kingdom",
        "Outpost", "Marsh", "Armada", "Garage", "Tundra", "Lantern", "Bastion", "Reef", "Dynasty", "Quarry"]
TAIL = ["", "", "", " 2", " 3", " II", ": Reloaded", " Deluxe", " Gold Edition", " - Die Rückkehr",
        " Arena", " Tycoon", " Racing", " Tactics", " Online"]
DOTTED = ["Mr. ", "Dr. ", "S.T.A.R. ", "Lt. ", "Prof. ", "Sgt. "]
SYSTEMS = ["Playstation", "Playstation 2", "Playstation 3", "X.Box", "X.Box 360", "Wii", "Game Cube",
           "Nintendo DS", "PSP", "Gameboy Advance"]
ARTEN = ["Cheat", "Tipps", "Action Replay", "Codes", "Lösung", "Freischaltbares"]
BUTTONS = ["Links", "Rechts", "Oben", "Unten", "A", "B", "X", "Y", "L1", "R1", "Start", "Select"]
CODES = ["GODMODE", "MONEYBAGS", "ALLGUNS", "NOCLIP", "BIGHEAD", "TURBO", "SKIPLEVEL", "FULLMAP",
         "INFAMMO", "SLOWMO", "UNLOCKALL", "RAINBOW"]
EFFECTS = ["Unverwundbarkeit", "unendlich Munition", "alle Level", "100.000 Credits", "alle Fahrzeuge",
           "Geheimlevel", "große Köpfe", "doppelte Geschwindigkeit", "alle Karten", "volle Gesundheit"]


def title(prefix_dots=False):
    t = rng.choice(ADJ) + " " + rng.choice(NOUN) + rng.choice(TAIL)
    if prefix_dots or rng.random() < 0.12:
        t = rng.choice(DOTTED) + t
    return t


def unique_titles(n, taken):
    out = []
    while len(out) < n:
        t = title()
        if t not in taken:
            taken.add(t)
            out.append(t)
    return out


def when(month):
    day = rng.randint(1, 28 if month == 8 else 20)
    hour, minute, second = rng.randint(0, 23), rng.randint(0, 59), rng.randint(0, 59)
    return f"2008-{month:02d}-{day:02d}T{hour:02d}:{minute:02d}:{second:02d}"


def cheat_lines(console=False):
    lines = []
    for _ in range(rng.randint(2, 7)):
        effect = rng.choice(EFFECTS)
        if console:
            combo = ", ".join(rng.choice(BUTTONS) for _ in range(rng.randint(4, 8)))
            lines.append(f"{effect}: im Pausemenü {combo} drücken.")
        else:
            lines.append(f"{effect}: während des Spiels die Konsole öffnen und {rng.choice(CODES)} eingeben.")
    return lines


def walk_lines():
    lines = []
    for chapter in range(1, rng.randint(4, 12)):
        lines.append(f"Kapitel {chapter}")
        for _ in range(rng.randint(2, 5)):
            lines.append(rng.choice([
                "Geht zuerst nach Norden und sprecht mit dem Wächter am Tor.",
                "Im Keller liegt ein Schlüssel hinter den Fässern.",
                "Benutzt den Hebel zweimal, dann öffnet sich die Brücke.",
                "Der Endgegner ist am Rücken verwundbar; weicht seinen Sprüngen seitlich aus.",
                "Speichert vor der Tür, dahinter wartet eine Falle.",
                "Kombiniert das Seil mit dem Haken und werft es über den Balken.",
            ]))
    return lines


def rtf_escape(s):
    out = []
    for ch in s:
        if ch in "\\{}":
            out.append("\\" + ch)
        elif ord(ch) > 127:
            out.append("\\'%02x" % ch.encode("cp1252")[0])
        else:
            out.append(ch)
    return "".join(out)


def body(head, lines):
    # About a third of the texts are rich text, the rest plain, as in the shipped issues.
    if rng.random() < 0.35:
        parts = ["{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fmodern Courier New;}}\\f0\\fs20 ",
                 "{\\b " + rtf_escape(head) + "}\\par\\par "]
        parts += [rtf_escape(l) + "\\par " for l in lines]
        parts.append("}")
        return "".join(parts)
    return head + "\r\n\r\n" + "\r\n".join(lines) + "\r\n"


def write(name, rows):
    with open(os.path.join(here, name), "w", encoding="utf-8", newline="\n") as f:
        for r in rows:
            f.write(json.dumps(r, ensure_ascii=False) + "\n")


taken = set()
news = [{"Titel": t, "Text": body(t + " - Cheats", cheat_lines()), "Date": when(9),
         "Seite": str(rng.randint(1, 160))} for t in unique_titles(300, taken)]
walks = [{"Titel": t, "Text": body("Komplettlösung " + t, walk_lines()), "Date": when(rng.choice([8, 9])),
          "Seite": str(rng.randint(1, 160))} for t in unique_titles(100, taken)]
kons = []
for t in unique_titles(150, set(taken)):
    for system in rng.sample(SYSTEMS, rng.choice([1, 1, 2, 3])):
        kons.append({"Titel": t, "Text": body(t + " (" + system + ")", cheat_lines(console=True)),
                     "Date": when(9), "Seite": str(rng.randint(1, 160)), "System": system,
                     "art": rng.choice(ARTEN)})
# Make sure the systems the program shows in its examples are there.
for i, system in enumerate(["Playstation", "X.Box 360", "Wii"]):
    kons.append({"Titel": "S.T.A.R. Demo Run " + str(i + 1), "Text": body("Demo", cheat_lines(console=True)),
                 "Date": when(9), "Seite": "1", "System": system, "art": "Cheat"})
rng.shuffle(kons)
write("News.jsonl", news)
write("walks.jsonl", walks)
write("kons.jsonl", kons)
