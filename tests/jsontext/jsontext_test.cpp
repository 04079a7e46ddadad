/*
 * Checks the JSON writer and reader against literal texts and against each other. Sample records
 * list their members in jsonFields, and that one list serves both toText and the read functions.
 * The writer cases fix layout, escaping and chunking byte for byte; the reader cases fix how names
 * match, what null and duplicates do, and which texts fail. Round trips then tie both halves
 * together, so a change to escaping usually has to be matched by the expectations on each side.
 */
#include "jsontext/reader.h"
#include "jsontext/writer.h"

#include "codec/utf8.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace tarnwick;

namespace tarnwick::sample {

struct Inner {
    std::string Name;
    std::vector<std::string> Tags;
};
// The pointer is never read: its type alone picks the overload. Standing in the record's own
// namespace lets argument-dependent lookup find it from the library's templates.
constexpr auto jsonFields(const Inner*) {
    return std::tuple{jsontext::always("name", &Inner::Name), jsontext::whenNotEmpty("tags", &Inner::Tags)};
}

struct Outer {
    std::string Title;
    std::string Note;
    std::int64_t Count = 0;
    Inner One;
    std::vector<Inner> Many;
};
constexpr auto jsonFields(const Outer*) {
    return std::tuple{jsontext::always("title", &Outer::Title), jsontext::whenNotEmpty("note", &Outer::Note),
                      jsontext::always("count", &Outer::Count), jsontext::always("one", &Outer::One),
                      jsontext::whenNotEmpty("many", &Outer::Many)};
}

// Covers both ways of writing a boolean: On appears in either state, while Shown counts as empty
// when false and is then left out.
struct Flagged {
    bool On = false;
    bool Shown = false;
};
constexpr auto jsonFields(const Flagged*) {
    return std::tuple{jsontext::always("on", &Flagged::On), jsontext::whenNotEmpty("shown", &Flagged::Shown)};
}

}  // namespace tarnwick::sample

namespace {

using jsontext::Layout;
using sample::Inner;
using sample::Outer;

TEST(JsonWriter, CompactMembersInOrderAndOptionalOnesLeftOut) {
    // One is written although its name is empty, because it is listed with always; Note and Many
    // are empty and disappear.
    Outer o;
    o.Title = "t";
    o.Count = -12;
    EXPECT_EQ(jsontext::toText(o, Layout::Compact), "{\"title\":\"t\",\"count\":-12,\"one\":{\"name\":\"\"}}\n");
    o.Note = "n";
    // A list holding one empty string is not an empty list, so "tags" is written for the first
    // element and left out for the second.
    o.Many = {Inner{"a", {""}}, Inner{}};
    EXPECT_EQ(jsontext::toText(o, Layout::Compact),
              "{\"title\":\"t\",\"note\":\"n\",\"count\":-12,\"one\":{\"name\":\"\"},"
              "\"many\":[{\"name\":\"a\",\"tags\":[\"\"]},{\"name\":\"\"}]}\n");
}

// Lines deeper than the indentation the writer keeps ready are indented the
// same way, two spaces a level, commas included.
TEST(JsonWriter, IndentsDeepNestingLikeShallow) {
    constexpr int Depth = 20;
    jsontext::Writer w(Layout::Indented);
    for (int i = 0; i < Depth; ++i) w.beginArray();
    w.string("x");
    w.string("y");
    for (int i = 0; i < Depth; ++i) w.endArray();
    std::string want;
    // Each bracket is followed by the indentation of the level it opens: 2 spaces after the first,
    // 40 after the twentieth, which is where "x" stands.
    for (int i = 0; i < Depth; ++i) want += "[\n" + std::string(2 * (i + 1), ' ');
    want += "\"x\",\n" + std::string(2 * Depth, ' ') + "\"y\"";
    // The closing brackets step back from 38 spaces to none. No newline follows the last one,
    // since take returns the bare value while toText ends its text with a line end.
    for (int i = Depth - 1; i >= 0; --i) want += "\n" + std::string(2 * i, ' ') + "]";
    EXPECT_EQ(w.take(), want);
}

TEST(JsonWriter, IndentedLayout) {
    Outer o;
    o.Many = {Inner{"a", {"x", "y"}}};
    EXPECT_EQ(jsontext::toText(o, Layout::Indented),
              "{\n"
              "  \"title\": \"\",\n"
              "  \"count\": 0,\n"
              "  \"one\": {\n"
              "    \"name\": \"\"\n"
              "  },\n"
              "  \"many\": [\n"
              "    {\n"
              "      \"name\": \"a\",\n"
              "      \"tags\": [\n"
              "        \"x\",\n"
              "        \"y\"\n"
              "      ]\n"
              "    }\n"
              "  ]\n"
              "}\n");
}

TEST(JsonWriter, StringEscapes) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"<a&b>", R"("\u003ca\u0026b\u003e")"},
        {"q\"b\\s/", R"("q\"b\\s/")"},
        {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
        {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
        {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
        {"\xff" "a\xc3", "\"\xef\xbf\xbd" "a\xef\xbf\xbd\""},
        {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},  // encoded surrogate
        {"\xc2\xa0\xf0\x9f\x98\x80\xe2\x81\xa5", "\"\xc2\xa0\xf0\x9f\x98\x80\xe2\x81\xa5\""},
        // C1 controls and invisible format characters, escaped so that
        // printed JSON cannot steer a terminal or hide text.
        {"a\xc2\x9b" "31mb\xc2\x85", R"("a\u009b31mb\u0085")"},
        {"\xe2\x80\xae\xc2\xad\xef\xbb\xbf", R"("\u202e\u00ad\ufeff")"},
        {"\xf3\xa0\x80\x81\xf3\xa0\x81\xbf", R"("\udb40\udc01\udb40\udc7f")"},
    };
    for (const auto& c : cases) {
        Inner in{c.in, {}};
        const std::string text = jsontext::toText(in, Layout::Compact);
        EXPECT_EQ(text, "{\"name\":" + c.out + "}\n") << c.in;
        Inner back;
        ASSERT_TRUE(jsontext::readWhole(text, back).ok()) << text;
        // Invalid input comes back as replacement characters, so only valid input can be expected
        // to return unchanged.
        if (codec::isValidUtf8(c.in)) EXPECT_EQ(back.Name, c.in) << text;
    }
}

// Long strings are scanned sixteen bytes at a time: a character that needs
// care is written the same wherever it stands in or after such a block.
TEST(JsonWriter, EscapesDoNotDependOnPosition) {
    // Forty characters make two full blocks of sixteen and a tail of eight, so the special
    // character is tried inside blocks, across their borders and in the tail.
    const std::string filler = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";
    std::vector<std::string> specials;
    // The count-and-character constructor also keeps the zero byte, which a C string would lose.
    for (int c = 0; c < 0x80; ++c) specials.emplace_back(1, static_cast<char>(c));
    for (const char* s : {"\x80", "\xff", "\xc3\xa9", "\xe2\x80\xa8", "\xf0\x9f\x98\x80", "\xed\xa0\x80"}) {
        specials.emplace_back(s);
    }
    for (const std::string& special : specials) {
        std::string alone = jsontext::toText(Inner{special, {}}, Layout::Compact);
        std::string escaped = alone.substr(9, alone.size() - 9 - 3);  // between {"name":" and "}\n
        for (std::size_t at = 0; at <= filler.size(); ++at) {
            std::string in = filler.substr(0, at) + special + filler.substr(at);
            std::string want = "{\"name\":\"" + filler.substr(0, at) + escaped + filler.substr(at) + "\"}\n";
            EXPECT_EQ(jsontext::toText(Inner{in, {}}, Layout::Compact), want) << "byte " << int(special[0]) << " at " << at;
        }
    }
}

TEST(JsonWriter, ChunkedTextIsTheSameBytes) {
    Outer o;
    o.Title = "<title> with \"quotes\" and a long run of plain text";
    o.Many.assign(50, Inner{"element \xe2\x80\xa8 \x01", {"x", "y"}});
    for (Layout layout : {Layout::Compact, Layout::Indented}) {
        const std::string whole = jsontext::toText(o, layout);
        // The sizes run from one byte, which forces the most frequent hand-over, to one mebibyte,
        // which is larger than the whole text.
        for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{256}, std::size_t{1} << 20}) {
            std::string joined;
            std::size_t pieces = 0, largest = 0;
            jsontext::Writer w(layout, chunk, [&](std::string_view piece) {
                joined += piece;
                ++pieces;
                largest = std::max(largest, piece.size());
            });
            jsontext::writeRecord(w, o);
            // toText ends with a newline, so the same line end is needed here, and before flush so
            // that it reaches the callback too.
            w.endLine();
            w.flush();
            EXPECT_EQ(joined, whole) << "chunk " << chunk;
            // A piece may run past the chunk size, but by less than 100 bytes. That also bounds
            // the number of pieces from below: with chunk 256 a piece has at most 355 bytes, so a
            // text of 3560 bytes needs at least 3560 / 356 = 10.
            if (chunk < whole.size()) {
                EXPECT_GE(pieces, whole.size() / (chunk + 100)) << "chunk " << chunk;
                EXPECT_LT(largest, chunk + 100) << "chunk " << chunk;
            } else {
                EXPECT_EQ(pieces, 1u);
            }
        }
    }
}

TEST(JsonReader, ReadingRules) {
    Outer o;
    ASSERT_TRUE(jsontext::readWhole(
        R"( {"TITLE":"a","title":"b","Note":"x","note":null,"unknown":{"deep":[1,2,{"z":null}]},
            "count":42,"one":{"name":"n","tags":["p",null]},"many":[null,{"name":"m"}]} )",
        o).ok());
    EXPECT_EQ(o.Title, "b");  // later duplicate wins
    EXPECT_EQ(o.Note, "x");   // null leaves the field as it was
    EXPECT_EQ(o.Count, 42);
    EXPECT_EQ(o.One.Name, "n");
    // A null inside a list still makes an element, here an empty string; in the same way the null
    // in "many" counts towards its size of two.
    EXPECT_EQ(o.One.Tags, (std::vector<std::string>{"p", ""}));
    ASSERT_EQ(o.Many.size(), 2u);
    EXPECT_EQ(o.Many[1].Name, "m");
}

TEST(JsonReader, NamesFoldCase) {
    EXPECT_TRUE(jsontext::nameMatches("PublicKey", "publicKey"));
    // These two characters fold to the ASCII letters k and s but take three and two bytes in
    // UTF-8, so names of different byte length can match.
    EXPECT_TRUE(jsontext::nameMatches("AUTH\xe2\x84\xaa" "EY", "authKey"));  // KELVIN SIGN
    EXPECT_TRUE(jsontext::nameMatches("ho\xc5\xbftname", "hostname"));         // LONG S
    // A name that is merely a prefix of the other must not match, whichever of the two is longer.
    EXPECT_FALSE(jsontext::nameMatches("publickeys", "publicKey"));
    EXPECT_FALSE(jsontext::nameMatches("publicke", "publicKey"));
}

TEST(JsonReader, StringDecoding) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {R"("a\u0000b")", std::string("a\0b", 3)},
        {R"("\u00e9\ud83d\ude00")", "\xc3\xa9\xf0\x9f\x98\x80"},
        {R"("\ud800")", "\xef\xbf\xbd"},
        {R"("\ud800x")", "\xef\xbf\xbdx"},
        {R"("\udc00\ud800\u0041")", "\xef\xbf\xbd\xef\xbf\xbd" "A"},
        {"\"\xff\xc3(\"", "\xef\xbf\xbd\xef\xbf\xbd("},
        {R"("\/\"\\")", "/\"\\"},
    };
    for (const auto& c : cases) {
        Inner in;
        ASSERT_TRUE(jsontext::readWhole("{\"name\":" + c.in + "}", in).ok()) << c.in;
        EXPECT_EQ(in.Name, c.out) << c.in;
    }
}

TEST(JsonReader, MalformedOrMistypedTextFails) {
    // The member "x" is unknown to Inner, yet errors inside it fail the read: skipping a value
    // still checks its syntax. The other entries are empty, cut short, of the wrong type, or hold
    // a raw tab or unknown escape in a string.
    const char* bad[] = {
        "",
        "   ",
        "[]",
        "\"x\"",
        "12",
        "true",
        "{\"name\":1}",
        "{\"name\":[\"a\"]}",
        "{\"tags\":\"a\"}",
        "{\"tags\":[1]}",
        "{\"name\":\"a\"",
        "{\"name\":\"a\",}",
        "{\"x\":[1,]}",
        "{\"x\":01}",
        "{\"x\":tru}",
        "{\"name\":\"a\tb\"}",
        "{\"name\":\"\\x\"}",
        "{\"x\":{\"a\" 1}}",
    };
    for (const char* text : bad) {
        Inner in;
        EXPECT_FALSE(jsontext::readFirst(text, in).ok()) << text;
    }
    Outer o;
    EXPECT_FALSE(jsontext::readFirst(R"({"count":"7"})", o).ok());
    EXPECT_FALSE(jsontext::readFirst(R"({"count":1.5})", o).ok());
    // One more than INT64_MAX does not fit, but the same digits with a minus sign are exactly
    // INT64_MIN, so the limit depends on the sign.
    EXPECT_FALSE(jsontext::readFirst(R"({"count":9223372036854775808})", o).ok());
    EXPECT_TRUE(jsontext::readFirst(R"({"count":-9223372036854775808})", o).ok());
    EXPECT_EQ(o.Count, INT64_MIN);
}

TEST(JsonReader, FirstValueOnlyVersusWholeText) {
    Inner in;
    EXPECT_TRUE(jsontext::readFirst("{\"name\":\"a\"} trailing garbage {", in).ok());
    EXPECT_EQ(in.Name, "a");
    EXPECT_FALSE(jsontext::readWhole("{\"name\":\"a\"} x", in).ok());
    Inner fromNull{"kept", {}};
    // Whitespace after the value is allowed even when the whole text must be used up, and a null
    // at the top leaves the record as it was.
    EXPECT_TRUE(jsontext::readWhole(" null\n", fromNull).ok());
    EXPECT_EQ(fromNull.Name, "kept");
}

TEST(JsonReader, DeepNestingInUnknownMembersIsNoProblem) {
    // A reader that recursed once per bracket would need 200000 stack frames here. The member
    // after the nesting shows that reading resumes at the right place.
    std::string deep = "{\"x\":" + std::string(200000, '[') + std::string(200000, ']') + ",\"name\":\"ok\"}";
    Inner in;
    ASSERT_TRUE(jsontext::readWhole(deep, in).ok());
    EXPECT_EQ(in.Name, "ok");
    EXPECT_FALSE(jsontext::readWhole("{\"x\":" + std::string(200000, '['), in).ok());
}

TEST(JsonReader, WrittenTextReadsBackEqual) {
    Outer o;
    o.Title = "<\xe2\x80\xa8\x01\"";
    o.Note = "n";
    // A value this large would be rounded if it passed through a double, which is exact only up to
    // 2^53.
    o.Count = INT64_MAX;
    o.One = Inner{"i", {"", "t"}};
    o.Many = {Inner{"a", {}}};
    for (Layout layout : {Layout::Compact, Layout::Indented}) {
        Outer back;
        ASSERT_TRUE(jsontext::readWhole(jsontext::toText(o, layout), back).ok());
        EXPECT_EQ(back.Title, o.Title);
        EXPECT_EQ(back.Count, o.Count);
        EXPECT_EQ(back.One.Tags, o.One.Tags);
        ASSERT_EQ(back.Many.size(), 1u);
        EXPECT_EQ(back.Many[0].Name, "a");
    }
}

TEST(JsonBoolean, WrittenAsLiteralsAndReadOnlyFromThem) {
    using sample::Flagged;
    EXPECT_EQ(jsontext::toText(Flagged{}, Layout::Compact), "{\"on\":false}\n");
    EXPECT_EQ(jsontext::toText(Flagged{true, true}, Layout::Compact), "{\"on\":true,\"shown\":true}\n");

    // Both members start opposite to the values in the text, so a read that did nothing would be
    // noticed.
    Flagged back{false, true};
    ASSERT_TRUE(jsontext::readWhole(R"({"ON":true,"shown":false})", back).ok());
    EXPECT_TRUE(back.On);
    EXPECT_FALSE(back.Shown);
    ASSERT_TRUE(jsontext::readWhole(R"({"on":null})", back).ok());
    EXPECT_TRUE(back.On);
    for (const char* bad : {R"({"on":"true"})", R"({"on":1})", R"({"on":tru})", R"({"on":[]})"}) {
        Flagged f;
        EXPECT_FALSE(jsontext::readWhole(bad, f).ok()) << bad;
    }
}

TEST(JsonScan, FirstValueComplete) {
    EXPECT_FALSE(jsontext::firstValueComplete(""));
    EXPECT_FALSE(jsontext::firstValueComplete("  "));
    // The brace belongs to the string and must not close the object; in the next text an escaped
    // quote must not end the string early.
    EXPECT_FALSE(jsontext::firstValueComplete("{\"a\":\"}\""));
    EXPECT_TRUE(jsontext::firstValueComplete("{\"a\":\"}\\\"\"}"));
    EXPECT_FALSE(jsontext::firstValueComplete("{\"a\":[{}]"));
    EXPECT_TRUE(jsontext::firstValueComplete("{\"a\":[{}]} more"));
    // A literal is complete only with its last letter.
    EXPECT_FALSE(jsontext::firstValueComplete("nul"));
    EXPECT_TRUE(jsontext::firstValueComplete("null"));
    EXPECT_TRUE(jsontext::firstValueComplete("[")); // never an object: decided at once
}

}  // namespace
