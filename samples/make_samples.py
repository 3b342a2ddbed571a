#!/usr/bin/env python3
"""Writes the sample tables of zxrun: people.csv and amounts.csv.

people.csv  NAME, EMAIL             for name_standardize and email_check
amounts.csv AMOUNT, COUNT, TEXT     for amount_score and date_parse

The rows are made from fixed lists with a seeded generator, so running the
script again gives the same files. Standard library only:

    python3 samples/make_samples.py [--rows N] [--out DIRECTORY]
"""

import argparse
import csv
import datetime
import pathlib
import random
import unicodedata

GIVEN = [
    "Anna", "José", "Zoë", "Björn", "Łukasz", "Siobhán", "François", "Mary-Jane", "Jean-Luc", "Ngozi",
    "Aoife", "Søren", "İlkay", "Renée", "Mohammed", "Priya", "Chloé", "Dmitri", "Ana María", "Giuseppe",
    "Émile", "Kenji", "Oluwaseun", "Maëlle", "Thomas", "Sarah", "D'Arcy", "Jürgen", "Inés", "Wei",
    "Liam", "Olivia", "Noah", "Emma", "Ólafur", "Agnieszka", "Hélène", "Ravi", "Fatima", "Connor",
]
FAMILY = [
    "Smith", "O'Brien", "García", "Müller", "van der Berg", "de la Cruz", "Nowak", "Ó Súilleabháin",
    "Dubois", "Okafor", "Smith-Jones", "MacDonald", "McCarthy", "D'Angelo", "Kowalski", "Jensen",
    "Yılmaz", "Lefèvre", "Haddad", "Patel", "Núñez", "Ivanov", "di Stefano", "Rossi", "Tanaka",
    "Adeyemi", "Le Gall", "Brown", "Schäfer", "Fernández", "Li", "von Humboldt", "Åkesson", "Nguyen",
    "St. John", "Ferreira", "Björklund", "Papadopoulos", "Walsh", "Lindqvist",
]
TITLES = ["Dr", "Mr", "Mrs", "Ms", "Prof", "Dr.", "Miss", "Mx"]
SUFFIXES = ["Jr", "Sr", "III", "PhD", "MD"]
DOMAINS = [
    "example.com", "mail.example.org", "post.example.net", "Example.COM", "uni.example.edu",
    "firma.example.de", "correo.example.es", "example.co.uk",
]
MONTHS = ["January", "February", "March", "April", "May", "June", "July", "August", "September",
          "October", "November", "December"]
WEEKDAYS = ["Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"]


def ascii_letters(text):
    """The text folded to lower-case ASCII letters, for the local part of an address."""
    folded = text.translate(str.maketrans({"ø": "o", "Ø": "O", "ł": "l", "Ł": "L", "æ": "ae", "ß": "ss", "ı": "i"}))
    decomposed = unicodedata.normalize("NFKD", folded)
    kept = "".join(c for c in decomposed if c.isascii() and (c.isalnum() or c in "-"))
    return kept.lower()


def written_name(rng, given, family):
    """One person's name as people type it: varied order, case, titles and suffixes."""
    form = rng.random()
    if form < 0.15:
        name = f"{family}, {given}"
    elif form < 0.25:
        name = f"{rng.choice(TITLES)} {given} {family}"
    elif form < 0.32:
        name = f"{given} {family} {rng.choice(SUFFIXES)}"
    else:
        name = f"{given} {family}"
    case = rng.random()
    if case < 0.08:
        name = name.upper()
    elif case < 0.15:
        name = name.lower()
    if rng.random() < 0.05:
        name = "  " + name + " "
    return name


def email_for(rng, given, family):
    """An address for the person; about one in six is broken in a common way."""
    local = f"{ascii_letters(given)}.{ascii_letters(family)}".strip(".") or "someone"
    domain = rng.choice(DOMAINS)
    fault = rng.random()
    if fault < 0.03:
        return f"{local}{domain}"                  # no @
    if fault < 0.06:
        return f"{local}@@{domain}"                # two @
    if fault < 0.08:
        return f"{local}..x@{domain}"              # two dots in a row
    if fault < 0.10:
        return f"{local}@{domain.split('.')[0]}"   # no top-level domain
    if fault < 0.12:
        return f"{local} @{domain}"                # a blank inside
    if fault < 0.14:
        return ""                                  # no address at all
    if fault < 0.16:
        return f"{given.lower()}@{domain}"         # non-ASCII local part
    decorated = rng.random()
    if decorated < 0.05:
        return f"mailto:{local}@{domain}"
    if decorated < 0.10:
        return f"<{local}@{domain}>"
    if decorated < 0.15:
        return f"  {local.upper()}@{domain.upper()}  "
    return f"{local}@{domain}"


def people_rows(rng, count):
    for _ in range(count):
        given, family = rng.choice(GIVEN), rng.choice(FAMILY)
        yield [written_name(rng, given, family), email_for(rng, given, family)]


def ordinal(day):
    if 11 <= day % 100 <= 13:
        return f"{day}th"
    return f"{day}{ {1: 'st', 2: 'nd', 3: 'rd'}.get(day % 10, 'th') }"


def written_date(rng, moment):
    """The moment written in one of the forms people use."""
    d, m, y = moment.day, moment.month, moment.year
    month = MONTHS[m - 1]
    forms = [
        lambda: f"{y:04d}-{m:02d}-{d:02d}",
        lambda: f"{y:04d}/{m:02d}/{d:02d}",
        lambda: f"{y:04d}{m:02d}{d:02d}",
        lambda: f"{d:02d}/{m:02d}/{y:04d}",
        lambda: f"{d}.{m}.{y}",
        lambda: f"{d:02d}-{m:02d}-{y % 100:02d}",
        lambda: f"{d} {month} {y}",
        lambda: f"{ordinal(d)} {month[:3]}. {y}",
        lambda: f"{d}-{month[:3]}-{y}",
        lambda: f"{month} {d}, {y}",
        lambda: f"{month[:3]} {ordinal(d)} {y}",
        lambda: f"{WEEKDAYS[moment.weekday()]}, {d} {month} {y}",
        lambda: f"{y:04d}-{m:02d}-{d:02d}T{moment:%H:%M:%S}",
        lambda: f"{y:04d}-{m:02d}-{d:02d} {moment:%H:%M}",
        lambda: f"{d} {month} {y} at {(moment.hour % 12) or 12}:{moment:%M} {'pm' if moment.hour >= 12 else 'am'}",
        lambda: f"{y:04d}-{m:02d}-{d:02d}T{moment:%H:%M:%S}.250Z",
        lambda: f"{y:04d}-{m:02d}-{d:02d}T{moment:%H:%M}+02:00",
        lambda: f"{m:02d}/{d:02d}/{y:04d}" if d > 12 else f"{month} {d}, {y}",
    ]
    text = rng.choice(forms)()
    return text.upper() if rng.random() < 0.05 else text


def bad_date(rng):
    return rng.choice(["31 April 2024", "2024-02-30", "not a date", "", "32/01/2024", "soon", "2024-13-01",
                       "25:00 yesterday"])


def amount_rows(rng, count):
    start = datetime.datetime(2019, 1, 1)
    for _ in range(count):
        roll = rng.random()
        if roll < 0.04:
            amount = ""
        elif roll < 0.10:
            amount = f"-{rng.uniform(1, 500):.2f}"
        elif roll < 0.15:
            amount = f"{rng.uniform(1000, 250000):.2f}"
        else:
            amount = f"{rng.uniform(0.5, 900):.2f}"
        roll = rng.random()
        quantity = "" if roll < 0.04 else str(rng.choice([0, 1, 1, 2, 3, 5, 10, 12, 25, 100, -1]))
        moment = start + datetime.timedelta(minutes=rng.randrange(0, 6 * 365 * 24 * 60))
        text = bad_date(rng) if rng.random() < 0.08 else written_date(rng, moment)
        yield [amount, quantity, text]


def write(path, header, rows):
    with open(path, "w", newline="", encoding="utf-8") as file:
        writer = csv.writer(file)
        writer.writerow(header)
        writer.writerows(rows)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=300, help="rows in each table (default 300)")
    parser.add_argument("--out", default=str(pathlib.Path(__file__).resolve().parent),
                        help="directory to write to (default: the script's own)")
    arguments = parser.parse_args()
    out = pathlib.Path(arguments.out)
    out.mkdir(parents=True, exist_ok=True)
    rng = random.Random(20240305)
    write(out / "people.csv", ["NAME", "EMAIL"], people_rows(rng, arguments.rows))
    write(out / "amounts.csv", ["AMOUNT", "COUNT", "TEXT"], amount_rows(rng, arguments.rows))


if __name__ == "__main__":
    main()
