#include "base/Url.h"

#include <gtest/gtest.h>

namespace orvanta::base {
namespace {

using Kind = UrlError::Kind;
using std::nullopt;

TEST(Url, SplitsComponentsAndGivesBackTheText) {
    struct Case {
        std::string_view text;
        Url expected;
    };
    const Case cases[] = {
        {"https://host.example:8443", {"https", nullopt, nullopt, "host.example", 8443, "", nullopt, nullopt}},
        {"HTTPS://User:Pa%20ss@Host/a/b?x=1&y#frag",
         {"HTTPS", "User", "Pa%20ss", "Host", nullopt, "/a/b", "x=1&y", "frag"}},
        {"http://[::1]:8767/", {"http", nullopt, nullopt, "[::1]", 8767, "/", nullopt, nullopt}},
        {"http://[v7.fe:80]", {"http", nullopt, nullopt, "[v7.fe:80]", nullopt, "", nullopt, nullopt}},
        {"http://@h", {"http", "", nullopt, "h", nullopt, "", nullopt, nullopt}},
        {"http://u:@h", {"http", "u", "", "h", nullopt, "", nullopt, nullopt}},
        {"file:///etc/hosts", {"file", nullopt, nullopt, "", nullopt, "/etc/hosts", nullopt, nullopt}},
        {"orvanta://pair?u=https%3A%2F%2Fh&c=AB",
         {"orvanta", nullopt, nullopt, "pair", nullopt, "", "u=https%3A%2F%2Fh&c=AB", nullopt}},
        {"mailto:a@b", {"mailto", nullopt, nullopt, nullopt, nullopt, "a@b", nullopt, nullopt}},
        {"host.example", {"", nullopt, nullopt, nullopt, nullopt, "host.example", nullopt, nullopt}},
        {"localhost:8443", {"localhost", nullopt, nullopt, nullopt, nullopt, "8443", nullopt, nullopt}},
        {"//h:1/p", {"", nullopt, nullopt, "h", 1, "/p", nullopt, nullopt}},
        {"", {"", nullopt, nullopt, nullopt, nullopt, "", nullopt, nullopt}},
        {"?#", {"", nullopt, nullopt, nullopt, nullopt, "", "", ""}},
        {"a/b:c?q/?:@#f?/", {"", nullopt, nullopt, nullopt, nullopt, "a/b:c", "q/?:@", "f?/"}},
    };
    for (const auto& c : cases) {
        auto url = Url::parse(c.text);
        ASSERT_TRUE(url) << c.text << ": " << describe(url.error());
        EXPECT_EQ(*url, c.expected) << c.text;
        EXPECT_EQ(url->text(), c.text);
    }
}

TEST(Url, RefusesMalformedText) {
    struct Case {
        std::string_view text;
        Kind kind;
    };
    const Case cases[] = {
        {"https://host name", Kind::invalidCharacter},
        {"https://h/a b", Kind::invalidCharacter},
        {"https://h/\xC3\xA9", Kind::invalidCharacter},
        {"https://h?q=<", Kind::invalidCharacter},
        {"https://h#a#b", Kind::invalidCharacter},
        {"https://a@b@c", Kind::invalidCharacter},
        {"https://h/%4", Kind::invalidEscape},
        {"https://h/%zz", Kind::invalidEscape},
        {"https://h?%", Kind::invalidEscape},
        {"1http://h", Kind::invalidScheme},
        {":x", Kind::invalidScheme},
        {"192.168.1.2:8767", Kind::invalidScheme},
        {"http://[::1", Kind::invalidHost},
        {"http://[fe80::zz]", Kind::invalidHost},
        {"http://[::1]x", Kind::invalidHost},
        {"http://[127.0.0.1]", Kind::invalidHost},
        // Whatever follows a NUL in the brackets is checked too, not cut off as a C string would be.
        {std::string_view("//[::\0]", 7), Kind::invalidHost},
        {std::string_view("https://[::1\0evil]:8443", 23), Kind::invalidHost},
        {"http://[::1%25eth0]", Kind::invalidHost},
        {"http://h:65536", Kind::invalidPort},
        {"http://h:8a", Kind::invalidPort},
        {"http://h:-1", Kind::invalidPort},
        {"http://h:1:2", Kind::invalidPort},
    };
    for (const auto& c : cases) {
        auto url = Url::parse(c.text);
        ASSERT_FALSE(url) << c.text;
        EXPECT_EQ(url.error().kind, c.kind) << c.text << ": " << describe(url.error());
    }
}

TEST(Url, EmptyPortIsDropped) {
    auto url = Url::parse("http://h:/x");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->port, nullopt);
    EXPECT_EQ(url->text(), "http://h/x");
}

TEST(Url, DecodesQueryItemsWithoutTreatingPlusAsSpace) {
    struct Case {
        std::string_view query;
        std::vector<UrlQueryItem> items;
    };
    const Case cases[] = {
        {"u=https%3A%2F%2Fh%3A8443&c=AB+CD", {{"u", "https://h:8443"}, {"c", "AB+CD"}}},
        {"a&b=&=v", {{"a", nullopt}, {"b", ""}, {"", "v"}}},
        {"a&&b", {{"a", nullopt}, {"", nullopt}, {"b", nullopt}}},
        {"x=a=b", {{"x", "a=b"}}},
        {"n%C3%A9=%E3%81%82", {{"n\xC3\xA9", "\xE3\x81\x82"}}},
        {"bad=%FF&n%FF=1", {{"bad", nullopt}, {"n%FF", "1"}}},
        {"", {}},
    };
    for (const auto& c : cases) {
        Url url;
        url.query = std::string(c.query);
        EXPECT_EQ(url.queryItems(), c.items) << c.query;
    }
    EXPECT_TRUE(Url{}.queryItems().empty());
}

TEST(Url, AppendsPathSegmentsBehindAnExistingPath) {
    struct Case {
        std::string_view base;
        std::string_view appended;
        std::string_view expected;
    };
    const Case cases[] = {
        {"https://h:8443", "v2/pair", "https://h:8443/v2/pair"},
        {"https://h:8443/", "v2/pair", "https://h:8443/v2/pair"},
        {"https://h/prefix", "v2/pair", "https://h/prefix/v2/pair"},
        {"https://h/prefix/", "/v2//pair/", "https://h/prefix/v2/pair"},
        {"https://h/p?q=1#f", "v2", "https://h/p/v2?q=1#f"},
        {"https://h", "a b/%/?#", "https://h/a%20b/%25/%3F%23"},
        {"https://h", "", "https://h"},
    };
    for (const auto& c : cases) {
        auto base = Url::parse(c.base);
        ASSERT_TRUE(base) << c.base;
        EXPECT_EQ(base->appendingPath(c.appended).text(), c.expected) << c.base << " + " << c.appended;
    }
}

TEST(Url, PercentCodingRoundTripsAndRefusesBadInput) {
    const std::string text = "a b/&=+:@?#%\xE3\x81\x82~";
    for (auto part : {UrlPart::pathSegment, UrlPart::queryItem}) {
        EXPECT_EQ(percentDecode(percentEncode(text, part)), text);
    }
    EXPECT_EQ(percentEncode("a&b=c+d/e:f", UrlPart::queryItem), "a%26b%3Dc%2Bd%2Fe%3Af");
    EXPECT_EQ(percentEncode("a&b=c+d/e:f@", UrlPart::pathSegment), "a&b=c+d%2Fe:f@");
    EXPECT_EQ(percentDecode("%41%7e+"), "A~+");
    EXPECT_EQ(percentDecode("%4"), nullopt);
    EXPECT_EQ(percentDecode("%G1"), nullopt);
    EXPECT_EQ(percentDecode("%C3"), nullopt);
}

TEST(Url, DecodedHostFallsBackToTheWrittenHost) {
    EXPECT_EQ(Url::parse("http://my%20mac.local")->decodedHost(), "my mac.local");
    EXPECT_EQ(Url::parse("http://a%FF")->decodedHost(), "a%FF");
    EXPECT_EQ(Url::parse("/path")->decodedHost(), nullopt);
}

TEST(Url, TrimsUnicodeWhiteSpaceAtBothEnds) {
    struct Case {
        std::string_view text;
        std::string_view trimmed;
    };
    const Case cases[] = {
        {" \t\r\n link \n", "link"},
        {"\xC2\xA0\xE3\x80\x80link\xE2\x80\xA8", "link"},  // no-break space, ideographic space, line separator
        {"a b", "a b"},
        {"\xE2\x80\x8Blink", "\xE2\x80\x8Blink"},  // zero-width space is no white space
        {"  ", ""},
        {"\xFF ", "\xFF"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(trimWhitespace(c.text), c.trimmed) << c.text;
}

}  // namespace
}  // namespace orvanta::base
