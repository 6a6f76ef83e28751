#!/usr/bin/env python3
"""Builds the passphrase word lists kept beside this script.

Sources (Debian packages): wamerican (/usr/share/dict/american-english) for
everyday spellings and wordnet-base (/usr/share/wordnet) for the part of
speech and how often each word is used. A word is kept when it is plain
lower-case ASCII, is in both sources, is not marked in any of its senses as
offensive, vulgar or slang, and is among the most used of its kind:

  adjectives.txt  1,450 adjectives of 3 to 14 letters
  nouns.txt       3,064 nouns of 2 to 20 letters (the shortest has 2)

The counts and the shortest length enter the entropy of a passphrase, so the
script refuses to write lists that do not meet them. Run it again only to
change the words: python3 make_word_lists.py
"""
import hashlib
import os
import re
import sys

WORDNET = "/usr/share/wordnet"
DICT = "/usr/share/dict/american-english"
HERE = os.path.dirname(os.path.abspath(__file__))

# Glosses that mark a sense a passphrase should never show.
UNWANTED = re.compile(
    r"offensive|derogatory|disparag|vulgar|obscen|slur|profan|slang|"
    r"sexual|genital|penis|vagina|buttock|excrement|feces|urinat|copulat|"
    r"racial|ethnic|prostitut|drunk|insult|contempt|kill|murder|death|dead|"
    r"corpse|weapon|disease|drug",
    re.IGNORECASE)
PLAIN = re.compile(r"^[a-z]+$")
# The only two-letter words: most two-letter entries are abbreviations.
TWO_LETTER = {"ox"}


def unwanted_offsets(pos):
    bad = set()
    with open(os.path.join(WORDNET, "data." + pos), encoding="latin-1") as f:
        for line in f:
            if line.startswith("  "):
                continue
            head, _, gloss = line.partition("|")
            if UNWANTED.search(gloss):
                bad.add(head.split()[0])
    return bad


def ranked(pos):
    """(tagged sense count, word, offsets) for every one-word lemma."""
    out = []
    with open(os.path.join(WORDNET, "index." + pos), encoding="latin-1") as f:
        for line in f:
            if line.startswith("  "):
                continue
            parts = line.split()
            lemma = parts[0]
            p_cnt = int(parts[3])
            sense_cnt = int(parts[4 + p_cnt])
            tagged = int(parts[5 + p_cnt])
            offsets = parts[6 + p_cnt: 6 + p_cnt + sense_cnt]
            out.append((tagged, lemma, offsets))
    return out


def pick(pos, count, shortest, longest, known, banned):
    bad = unwanted_offsets(pos)
    candidates = []
    for tagged, word, offsets in ranked(pos):
        if not PLAIN.match(word) or word not in known or word in banned:
            continue
        if not shortest <= len(word) <= longest:
            continue
        if any(o in bad for o in offsets):
            continue
        if len(word) == 2 and word not in TWO_LETTER:
            continue
        # Words nobody tagged tie at zero; a hash spreads the cut over the
        # alphabet instead of keeping the first letters only.
        spread = hashlib.sha256(word.encode()).hexdigest()
        candidates.append((-tagged, spread, word))
    candidates.sort()
    chosen = sorted(w for _, _, w in candidates[:count])
    if len(chosen) != count:
        sys.exit(f"only {len(chosen)} {pos} words qualify, {count} needed")
    return chosen


def main():
    with open(DICT, encoding="utf-8") as f:
        known = {w.strip() for w in f if PLAIN.match(w.strip())}
    # Words with a common rude reading that the glosses above do not catch.
    banned = {"ass", "crap", "damn", "dick", "gay", "hell", "queer", "screw",
              "bastard", "negro", "retarded", "fat", "ugly", "stupid", "idiot", "dumb", "sexy", "nude", "naked", "suicide",
              "bloody", "cocky", "damned", "booby", "boob", "butt", "bum", "slave", "sucker",
              "pimp", "hooker", "drunken", "horny", "kinky", "fart", "poop", "pee", "piss",
              "crazy", "insane", "pelvic", "urinary", "bomb", "breast", "devil", "fool", "tramp",
              "blood", "rectal", "anal", "bowel"}
    adjectives = pick("adj", 1450, 3, 14, known, banned)
    nouns = pick("noun", 3064, 2, 20, known, banned)
    if min(len(w) for w in nouns) != 2 or min(len(w) for w in adjectives) < 3:
        sys.exit("the shortest word must be a noun of 2 letters")
    for name, words in (("adjectives.txt", adjectives), ("nouns.txt", nouns)):
        with open(os.path.join(HERE, name), "w", encoding="ascii", newline="\n") as f:
            f.write("".join(w + "\n" for w in words))
        print(f"{name}: {len(words)} words, {words[0]} … {words[-1]}")


if __name__ == "__main__":
    main()
