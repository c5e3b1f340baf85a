#pragma once

// A large, deterministic HTML page for the benchmarks, shaped like a long article or
// listing page: a head with metadata, a style sheet and scripts, then sections of nested
// divs with navigation lists, paragraphs of prose with entities, tables, forms, images,
// comments and inline scripts.

#include <cstdint>
#include <string>

namespace Velmor::Bench {

class HtmlPageBuilder {
public:
    // Builds a page of at least `minimumBytes` bytes.
    static std::string Build(size_t minimumBytes) {
        HtmlPageBuilder builder;
        builder.Head();
        builder.out += "<body class=\"page article\">\n";
        // The size is checked only between sections, so the page can overshoot by most of a
        // section plus the closing tags. A minimum of 0 gives an empty body.
        for (int section = 0; builder.out.size() < minimumBytes; ++section) {
            builder.Section(section);
        }
        builder.out += "</body>\n</html>\n";
        // A member is not moved from implicitly on return; without std::move the whole page would
        // be copied.
        return std::move(builder.out);
    }

private:
    // Must not be zero: shifts and xors of zero give zero, so the generator would stay there.
    uint64_t state = 0x9E3779B97F4A7C15ULL;
    std::string out;

    uint32_t Next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<uint32_t>(state >> 16);
    }
    const char* Pick(std::initializer_list<const char*> choices) { return choices.begin()[Next() % choices.size()]; }

    void Head() {
        out +=
            "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
            "<title>Caf&eacute; guide &amp; notes &mdash; issue 42</title>\n"
            "<meta property=\"og:title\" content=\"Caf&eacute; guide\">\n"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
            "<link rel=\"stylesheet\" href=\"/static/site.css?v=3\">\n"
            "<style>\nbody > .wrap { margin: 0 auto; max-width: 72em; }\n"
            "a[href^='http'] { color: #06c; } p::after { content: \"&\"; }\n</style>\n"
            "<script>window.dataLayer = window.dataLayer || [];"
            " function gtag(){ if (a && b < c) { dataLayer.push(arguments); } }</script>\n"
            "</head>\n";
    }

    void Words(int count) {
        for (int i = 0; i < count; ++i) {
            if (i != 0) out += ' ';
            out += Pick({"the",
                         "caf&eacute;",
                         "river",
                         "of",
                         "and",
                         "sold",
                         "&ldquo;fresh&rdquo;",
                         "bread",
                         "at",
                         "dawn",
                         "&amp;",
                         "na&iuml;ve",
                         "visitors",
                         "wrote",
                         "it&#8217;s",
                         "open",
                         "every",
                         "day",
                         "&nbsp;",
                         "between",
                         "hills",
                         "market",
                         "&lt;small&gt;",
                         "prices"});
        }
    }

    void Paragraph() {
        out += "<p class=\"text\">";
        // Gives 40 to 119 words, as the remainder runs from 0 to 79.
        Words(40 + static_cast<int>(Next() % 80));
        out += " <a href=\"https://example.org/wiki/";
        out += std::to_string(Next() % 100000);
        out += "?ref=a&amp;lang=en\" title=\"More &quot;here&quot;\">read more</a>, ";
        Words(20);
        out += ".</p>\n";
    }

    void Navigation(int depth) {
        out += "<nav class=\"menu\" data-depth=\"" + std::to_string(depth) + "\"><ul>\n";
        for (int i = 0; i < 6; ++i) {
            out += "<li class=\"item\"><a href=\"/section/" + std::to_string(Next() % 500) + "/\" data-track=\"nav\">" +
                   Pick({"Home", "News", "Caf&eacute;s", "Maps", "About"}) + "</a></li>\n";
        }
        out += "</ul></nav>\n";
    }

    void Table() {
        out += "<table class=\"prices\"><thead><tr><th>Item</th><th>Price</th></tr></thead><tbody>\n";
        for (int i = 0; i < 8; ++i) {
            out += "<tr><td>";
            Words(3);
            out += "</td><td>&euro;" + std::to_string(Next() % 90) + ".50</td></tr>\n";
        }
        out += "</tbody></table>\n";
    }

    void Form() {
        out +=
            "<form action=\"/search\" method=\"get\"><input type=\"text\" name=\"q\" placeholder=\"Search&hellip;\" "
            "required><input type=checkbox checked disabled><button type=\"submit\">Go</button></form>\n";
    }

    void Block(int depth) {
        out += "<div class=\"block level-" + std::to_string(depth) + "\" id=\"b" + std::to_string(Next()) + "\">\n";
        if (depth < 8) {
            int children = 1 + static_cast<int>(Next() % 3);
            for (int i = 0; i < children; ++i) Block(depth + 1);
        }
        switch (Next() % 6) {
            case 0: Navigation(depth); break;
            case 1: Table(); break;
            case 2: Form(); break;
            default:
                Paragraph();
                Paragraph();
                break;
        }
        out += "<img src=\"/img/photo-" + std::to_string(Next() % 999) +
               ".jpg\" alt=\"View &amp; hills\" width=\"640\">\n";
        out += "<!-- block " + std::to_string(depth) + " end -->\n</div>\n";
    }

    void Section(int index) {
        out += "<section class=\"wrap\" id=\"s" + std::to_string(index) + "\">\n<h2>Part " + std::to_string(index) +
               " &ndash; notes</h2>\n";
        Block(0);
        // The script text holds less-than signs and tags inside string literals, which a parser
        // must keep as text up to the closing script tag.
        out += "<script type=\"text/javascript\">(function(){ var n = " + std::to_string(index) +
               "; for (var i = 0; i < n && i < 10; i++) { if (i > 2) console.log('<b>' + i + '</b>'); } })();"
               "</script>\n</section>\n";
    }
};

}  // namespace Velmor::Bench
