#!/usr/bin/env python3
"""Writes COUNT small, deterministic HTML pages built to trip a lexer and parser up: titles
nested, repeated, empty, void or in other letter cases; "meta" elements inside and outside
the head, with attribute names in any case, repeated, without values or quotes; entities well
and badly formed; unclosed and stray end tags; script and style content holding markup;
comments, declarations, CDATA-like sections, templates and foreign content; control bytes,
UTF-8 and pages cut off anywhere, even inside a tag or a quoted value.

    bench/make_hostile_pages.py OUT_DIR COUNT [SEED]

The pages are OUT_DIR/page-NNNNN.html; the same arguments give the same bytes.
"""
import os
import random
import sys

NAMES = ("title", "TITLE", "Title", "meta", "META", "head", "body", "html", "p", "b", "div", "span",
         "script", "style", "template", "svg", "math", "br", "img", "a", "textarea", "x-y", "t")
ATTRIBUTES = ("property", "PROPERTY", "Property", "content", "CONTENT", "name", "class", "id", "href",
              "charset", "og:title", "data-x")
VALUES = ("og:title", "og:type", "og:url", "og:", "OG:title", "og:image:width", " og:x", "xog:a",
          "Fish &amp; chips", "a &lt; b", "&#x41;&#66;", "&bogus;", "&amp", "&#99999999;", "&#0;",
          "caf\u00e9 \u2014 na\u00efve", "", "line\nbreak", "tab\there", "\x1b]0;evil\x07",
          "a\"b", "it's", "<title>inner</title>", "</meta>", "&nbsp;&copy;")
TEXTS = ("Hello", "Fish &amp; chips", "&lt;title&gt;", "a < b", "5 > 3", "&", "&amp;amp;",
         "\u201cquoted\u201d", "  spaced  ", "\r\n", "\t", "\x00", "\x1b[2J", "]]>", "--", "-->",
         "&#x1F600;", "&#xD800;", "text&copy", "<", "</", "=", "\"", "'")
SPECIAL = ("<!-- <title>hidden</title> -->", "<!---->", "<!-->", "<!--- - -->", "<!DOCTYPE html>",
           "<!doctype>", "<![CDATA[<title>cdata</title>]]>", "<?xml version='1.0'?>", "</>", "< title>",
           "<title/>", "<title />", "<meta/>", "</title>", "</meta>", "</head>", "</TITLE>", "</ title>",
           "<script><title>in script</title></script>", "<style>meta{}</style>",
           "<script>a<b && c</d</script>", "<SCRIPT><title>x</title></SCRIPT>", "<template><title>t</title></template>",
           "<svg><title>svg title</title><meta property='og:svg' content='s'/></svg>",
           "<math><mi>x</mi></math>", "<textarea><title>ta</title></textarea>", "<br/>", "<img src=x>",
           "<meta property=og:bare content=bare>", "<meta property='og:q' content=\"d\">",
           "<meta property = 'og:spaced' content = 'sp'>", "<meta property='og:a' property='og:b' content='c'>",
           "<meta content='first' property='og:order'>", "<meta property='og:dup' content='1' Content='2'>",
           "<meta property='og:none' content>", "<meta property content='x'>", "<meta Property='og:case' CONTENT='C'>")


def attribute(rng):
    name = rng.choice(ATTRIBUTES)
    form = rng.randrange(6)
    value = rng.choice(VALUES)
    if form == 0:
        return " " + name
    if form == 1:
        return " %s=%s" % (name, value.replace(" ", "").replace(">", "") or "v")
    if form == 2:
        return " %s='%s'" % (name, value.replace("'", ""))
    if form == 3:
        return " %s = \"%s\"" % (name, value.replace("\"", ""))
    if form == 4:
        return "\n%s=\"%s\"" % (name.upper(), value.replace("\"", ""))
    return " %s=\"%s\"" % (name, value.replace("\"", ""))


def start_tag(rng, name):
    attributes = "".join(attribute(rng) for _ in range(rng.randrange(4)))
    return "<%s%s%s>" % (name, attributes, rng.choice(("", "", "", "/", " /")))


def content(rng, depth):
    out = []
    for _ in range(rng.randrange(1, 6)):
        pick = rng.random()
        if pick < 0.25:
            out.append(rng.choice(TEXTS))
        elif pick < 0.45:
            out.append(rng.choice(SPECIAL))
        elif pick < 0.55:
            out.append("<meta property=\"og:%s\" content=\"%s\">" % (rng.choice(("title", "type", "url", "x")),
                                                                  rng.choice(VALUES).replace("\"", "")))
        elif depth < 6:
            name = rng.choice(NAMES)
            out.append(start_tag(rng, name))
            out.append(content(rng, depth + 1))
            if rng.random() < 0.7:
                out.append("</%s>" % rng.choice((name, name, name, name.upper(), rng.choice(NAMES))))
        else:
            out.append(rng.choice(TEXTS))
    return "".join(out)


def page(rng):
    text = content(rng, 0)
    if rng.random() < 0.5:
        text = "<html><head>%s</head><body>%s</body></html>" % (content(rng, 1), text)
    if rng.random() < 0.3:
        text = text[:rng.randrange(len(text) + 1)]
    return text


def main():
    out_dir, count = sys.argv[1], int(sys.argv[2])
    rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 20)
    os.makedirs(out_dir, exist_ok=True)
    for i in range(count):
        with open(os.path.join(out_dir, "page-%05d.html" % i), "w", encoding="utf-8", newline="") as out:
            out.write(page(rng))


if __name__ == "__main__":
    main()
