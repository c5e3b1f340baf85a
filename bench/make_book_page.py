#!/usr/bin/env python3
"""Writes a large, deterministic HTML page shaped like a public-domain book as sites serve it:
a head with metadata and a style sheet, a licence header, a table of contents, then chapters
of paragraphs with page-number anchors, italics, footnote links, curly quotes as UTF-8 and as
entities, verse, an occasional table and image, and the whole thing repeated.

    bench/make_book_page.py OUT COPY_BYTES COPIES

Each copy is COPY_BYTES long to within one paragraph; the same arguments give the same bytes.
"""
import random
import sys

WORDS = ("the of and to a in that he was it his for as with had her you not be on at by "
         "which she this from all but were my they so have one me an there their said or "
         "when no would them if been who what up into more could we out some him then very "
         "morning garden letter captain window silence river stranger journey evening cottage "
         "carriage fortune honour marriage neighbourhood melancholy extraordinary").split()
UNICODE = ("\u201cIndeed,\u201d", "\u2018quite\u2019", "don\u2019t", "caf\u00e9", "na\u00efve", "\u2014", "r\u00f4le")
ENTITIES = ("&mdash;", "&ldquo;Yes&rdquo;", "&amp;", "&nbsp;", "&aelig;", "&#8217;s", "&eacute;t&eacute;")


class Book:
    def __init__(self):
        self.rng = random.Random(1813)
        self.page = 1
        self.note = 1

    def words(self, count):
        out = []
        for _ in range(count):
            roll = self.rng.random()
            if roll < 0.03:
                out.append(self.rng.choice(UNICODE))
            elif roll < 0.05:
                out.append(self.rng.choice(ENTITIES))
            else:
                out.append(self.rng.choice(WORDS))
        text = " ".join(out)
        return text[0].upper() + text[1:]

    def paragraph(self):
        parts = []
        if self.rng.random() < 0.12:
            parts.append('<span class="pagenum"><a id="Page_%d">[Pg %d]</a></span>' % (self.page, self.page))
            self.page += 1
        for _ in range(self.rng.randint(2, 6)):
            parts.append(self.words(self.rng.randint(3, 9)))
            roll = self.rng.random()
            if roll < 0.40:
                parts.append(" <i>%s</i> " % self.words(self.rng.randint(1, 3)))
            elif roll < 0.55:
                parts.append('<a id="FNanchor_%d" href="#Footnote_%d" class="fnanchor">[%d]</a> '
                             % (self.note, self.note, self.note))
                self.note += 1
            elif roll < 0.65:
                parts.append(' <span class="smcap">%s</span> ' % self.words(2))
            else:
                parts.append(", ")
        return "<p>" + "".join(parts) + ".</p>\n"

    def poem(self):
        lines = "".join('<span class="i%d">%s<br></span>\n' % (self.rng.randint(0, 4), self.words(self.rng.randint(5, 9)))
                        for _ in range(self.rng.randint(3, 6)))
        return ('<div class="poetry-container">\n<div class="poetry">\n<div class="stanza">\n%s</div>\n</div>\n</div>\n'
                % lines)

    def table(self):
        rows = "".join('<tr>\n<td class="tdl">%s</td>\n<td class="tdr"><a href="#Page_%d">%d</a></td>\n</tr>\n'
                       % (self.words(4), self.rng.randint(1, 400), self.rng.randint(1, 400)) for _ in range(8))
        return '<table class="autotable">\n<tbody>\n%s</tbody>\n</table>\n' % rows

    def figure(self):
        number = self.rng.randint(1, 99)
        return ('<div class="figcenter illowp50" id="i_%03d">\n<img class="w100" src="images/i_%03d.jpg" '
                'width="600" height="412" alt="">\n<div class="caption"><p>%s</p></div>\n</div>\n'
                % (number, number, self.words(6)))

    def block(self):
        roll = self.rng.random()
        if roll < 0.04:
            return self.poem()
        if roll < 0.05:
            return self.table()
        if roll < 0.06:
            return self.figure()
        return self.paragraph()


HEAD = """<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>The Project Book of Evenings, by A. Writer</title>
<link rel="icon" href="images/cover.jpg" type="image/x-cover">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta property="og:title" content="The Book of Evenings">
<meta name="dc.creator" content="Writer, A., 1775-1817">
<style>
body { margin-left: 10%; margin-right: 10%; }
h1, h2 { text-align: center; clear: both; }
p { margin-top: .51em; text-align: justify; margin-bottom: .49em; text-indent: 1em; }
.pagenum { position: absolute; left: 92%; font-size: smaller; text-align: right; }
.poetry-container { text-align: center; } .poetry { display: inline-block; text-align: left; }
a[href^="#Foot"] > sup, .fnanchor { vertical-align: super; font-size: .8em; text-decoration: none; }
</style>
</head>
<body>
<section class="pg-boilerplate pgheader" id="pg-header" lang="en">
<h2 id="pg-header-heading" title="">The Project Book of <span lang="en" id="pg-title">Evenings</span></h2>
<p>This ebook is for the use of anyone anywhere at no cost and with almost no restrictions whatsoever.
You may copy it, give it away or re-use it under the terms of the licence included with this ebook or
online at <a class="reference external" href="https://www.example.org">www.example.org</a>.</p>
</section>
"""


def copy_text(copy_bytes):
    book = Book()
    out = [HEAD]
    size = len(HEAD.encode())
    chapters = ['<li><a href="#CHAPTER_%d">CHAPTER %d.</a></li>\n' % (n, n) for n in range(1, 61)]
    toc = '<div class="toc">\n<h2>CONTENTS</h2>\n<ul>\n%s</ul>\n</div>\n' % "".join(chapters)
    out.append(toc)
    size += len(toc)
    chapter = 0
    while size < copy_bytes:
        if chapter == 0 or book.rng.random() < 0.02:
            if chapter:
                out.append("</div>\n")
            chapter += 1
            piece = ('<div class="chapter">\n<h2 class="nobreak" id="CHAPTER_%d">CHAPTER %d.<br>\n%s</h2>\n'
                     % (chapter, chapter, book.words(3)))
        else:
            piece = book.block()
        out.append(piece)
        size += len(piece.encode())
    out.append("</div>\n</body>\n</html>\n")
    return "".join(out)


def main():
    path, copy_bytes, copies = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    text = copy_text(copy_bytes).encode()
    with open(path, "wb") as out:
        for _ in range(copies):
            out.write(text)


if __name__ == "__main__":
    main()
