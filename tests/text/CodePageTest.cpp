#include <gtest/gtest.h>

#include "text/CodePage.h"

namespace kelvara {
namespace {

struct CodePageCase {
    const char16_t* text;
    const char* hexBytes;
};

TEST(CodePage, MapsCharactersByTheMicrosoftTableBothWays) {
    const CodePageCase cases[] = {
        {u"蘋果", "c4abaa47"},
        {u"\u3000", "a140"},
        {u"Ａ", "a2cf"},
        {u"€", "a3e1"},
        {u"生鮮資料輸出", "a5cdc241b8eaaec6bfe9a558"},
        {u"Ω果", "a35baa47"},
        {u"Item,A\r\n", "4974656d2c410d0a"},
    };
    for (const CodePageCase& c : cases) {
        const QString text = QString::fromUtf16(c.text);
        const QByteArray bytes = QByteArray::fromHex(c.hexBytes);
        EXPECT_EQ(toAnsi(text).toHex(), QByteArray(c.hexBytes)) << text.toStdString();
        EXPECT_EQ(fromAnsi(bytes), text) << c.hexBytes;
    }
}

TEST(CodePage, CharacterTheCodePageLacksBecomesOneQuestionMark) {
    const CodePageCase cases[] = {
        {u"😀", "3f"}, {u"𠀋", "3f"}, {u"a😀b", "613f62"}, {u"果😀", "aa473f"}, {u"\u00e9", "3f"},
    };
    for (const CodePageCase& c : cases) {
        EXPECT_EQ(toAnsi(QString::fromUtf16(c.text)).toHex(), QByteArray(c.hexBytes)) << c.hexBytes;
    }
}

// One converter serves every call: a lone lead byte at the end of one text must not join the
// next text.
TEST(CodePage, EachTextIsConvertedOnItsOwn) {
    const QString broken = fromAnsi(QByteArray("A\xC4"));
    EXPECT_EQ(broken.left(1), u"A");
    EXPECT_EQ(fromAnsi(QByteArray("\xAB\xAA\x47")).size(), 2);
    EXPECT_EQ(fromAnsi(QByteArray("B")), u"B");
}

// The short way to UTF-8 must give exactly the bytes of the long one: every byte alone, every
// lead byte with every byte after it, alone and between others, and a text cut after a lead byte.
// One array takes every result, as an import's rows do, so that nothing of a longer text before
// stays behind a shorter one.
TEST(CodePage, AnsiToUtf8GivesTheBytesOfDecodingAndEncoding) {
    QByteArray utf8;
    const auto expectSame = [&utf8](const QByteArray& bytes) {
        ansiToUtf8(bytes, utf8);
        ASSERT_EQ(utf8, fromAnsi(bytes).toUtf8()) << bytes.toHex().constData();
    };
    for (int first = 0; first <= 0xFF; ++first) {
        expectSame(QByteArray(1, static_cast<char>(first)));
        if (first < 0x80) {
            continue;
        }
        for (int second = 0; second <= 0xFF; ++second) {
            const QByteArray pair{static_cast<char>(first), static_cast<char>(second)};
            expectSame(pair);
            expectSame("A" + pair + "\xA4\x40z");
        }
    }
    expectSame(QByteArray());
    expectSame("\xC4\xAB\xAA\x47 Apple");
    expectSame("\xC4\xAB\xAA");
    expectSame(QByteArray("ab\0\xA4\x40", 5));
    expectSame("\xC4\xAB\xAA\x47 Apple 2kg, a long name of many characters");
    expectSame("Pear");
    expectSame("");
}

// A result handed on before the next conversion keeps its bytes.
TEST(CodePage, AnsiToUtf8LeavesAnEarlierResultAsItWas) {
    QByteArray utf8;
    ansiToUtf8("\xC4\xAB\xAA\x47", utf8);
    const QByteArray kept = utf8;
    ansiToUtf8("Apple", utf8);
    EXPECT_EQ(kept, QByteArray("\xE8\x98\x8B\xE6\x9E\x9C"));
    EXPECT_EQ(utf8, QByteArray("Apple"));
}

}  // namespace
}  // namespace kelvara
