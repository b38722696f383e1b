// Local and remote name forms and path joining, as tables of cases.
#include "internal.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::u16string Take(AS3_WChar *text)
{
    EXPECT_NE(text, nullptr);
    if (text == nullptr)
        return u"<null>";
    std::u16string result(text);
    AS3_Free(text);
    return result;
}

std::string Show(const std::u16string &text)
{
    std::string out;
    for (char16_t unit : text) {
        if (unit >= 0x20 && unit < 0x7F)
            out += static_cast<char>(unit);
        else
            out += "\\u" + std::to_string(unit);
    }
    return out;
}

struct NameCase {
    std::u16string input;
    std::u16string expected;
};

TEST(Names, RemoteToLocalEscapesColonAndBothSlashesOnly)
{
    const NameCase cases[] = {
        {u"a:b/c\\d", u"a%3Ab%2Fc%5Cd"},
        {u"100%41", u"100%41"},               // the percent sign is never escaped
        {u"", u""},
        {u":::", u"%3A%3A%3A"},              // three times the length, the worst case
        {u"plain name.txt", u"plain name.txt"},
        {u"M\u00fcller \u65e5\u672c.mp3", u"M\u00fcller \u65e5\u672c.mp3"},
        {u"/", u"%2F"},
        {u"a*b?c\"d<e>f|g", u"a*b?c\"d<e>f|g"},
    };
    for (const NameCase &c : cases)
        EXPECT_EQ(Take(AS3_RemoteToLocal(c.input.c_str())), c.expected) << Show(c.input);
}

TEST(Names, LocalToRemoteDecodesPrintableEscapesInEitherCase)
{
    const NameCase cases[] = {
        {u"a%3Ab%2Fc%5Cd", u"a:b/c\\d"},
        {u"100%41", u"100A"},
        {u"50%.txt", u"50%.txt"},            // no digits after the percent sign
        {u"50%4", u"50%4"},                  // one digit only, at the end
        {u"%", u"%"},
        {u"%1F", u"%1F"},                    // below 0x20 stays
        {u"%20", u" "},                      // lowest decoded value
        {u"%7F", u"\x7f"},                   // highest decoded value
        {u"%80", u"%80"},                    // above 0x7F stays
        {u"%3a", u":"},                      // lower-case digits
        {u"%%41", u"%A"},                    // the lone percent sign, then an escape
        {u"a%20b.txt", u"a b.txt"},
        {u"%G1", u"%G1"},
        {u"", u""},
        {u"M\u00fcller%3A", u"M\u00fcller:"},
    };
    for (const NameCase &c : cases)
        EXPECT_EQ(Take(AS3_LocalToRemote(c.input.c_str())), c.expected) << Show(c.input);
}

TEST(Names, RoundTripKeepsNamesWithoutDecodableEscapes)
{
    const std::u16string names[] = {u"a:b/c\\d", u"50%.txt", u"x%zz", u"\u00e9t\u00e9: 1/2"};
    for (const std::u16string &name : names) {
        std::u16string local = Take(AS3_RemoteToLocal(name.c_str()));
        EXPECT_EQ(Take(AS3_LocalToRemote(local.c_str())), name) << Show(name);
    }
}

TEST(Names, NullGivesNull)
{
    EXPECT_EQ(AS3_RemoteToLocal(nullptr), nullptr);
    EXPECT_EQ(AS3_LocalToRemote(nullptr), nullptr);
}

struct JoinCase {
    std::u16string first;
    std::u16string second;
    char16_t separator;
    int trailing;
    std::u16string expected;
};

TEST(Names, JoinPathPutsOneSeparatorBetweenParts)
{
    const JoinCase cases[] = {
        {u"/docs", u"a.txt", u'/', 0, u"/docs/a.txt"},
        {u"/docs/", u"/a.txt", u'/', 0, u"/docs/a.txt"},
        {u"/docs/", u"a.txt", u'/', 0, u"/docs/a.txt"},
        {u"/docs", u"/a.txt", u'/', 0, u"/docs/a.txt"},
        {u"/docs", u"/", u'/', 0, u"/docs/"},
        {u"", u"a", u'/', 0, u"/a"},
        {u"del:", u"/docs", u'/', 1, u"del:/docs/"},
        {u"C:\\tmp", u"*", u'\\', 0, u"C:\\tmp\\*"},
        {u"/docs", u"", u'/', 1, u"/docs"},          // empty second part: unchanged, no trailer
        {u"/docs/", u"", u'/', 1, u"/docs/"},
        {u"/docs/", u"//a", u'/', 0, u"/docs//a"},   // only one separator is dropped
        {u"/docs", u"a/", u'/', 1, u"/docs/a/"},     // already ends with the separator
        {u"/docs/", u"/", u'/', 1, u"/docs/"},       // nothing left of the second part
        {u"", u"", u'/', 1, u""},
        {u"a", u"b", u'/', 1, u"a/b/"},
    };
    for (const JoinCase &c : cases) {
        EXPECT_EQ(Take(JoinPath(c.first.c_str(), c.second.c_str(), c.separator, c.trailing)),
                  c.expected)
            << Show(c.first) << " + " << Show(c.second) << " trailing " << c.trailing;
    }
}

} // namespace
