// Lines of texts and text files: the breaks that end a line, the encodings a file may come in, and
// each line decoded on its own so that a fault stays with its line.
#include "base/text_lines.h"

#include <QStringEncoder>
#include <QTest>

namespace {

// Builds the bytes of a UTF-16 file with its byte order mark: "a" in little endian gives FF FE 61
// 00. The mark is put in front by hand because QStringEncoder writes none unless told to.
QByteArray utf16(QStringView text, bool littleEndian)
{
    QStringEncoder encode(littleEndian ? QStringEncoder::Utf16LE : QStringEncoder::Utf16BE);
    return QByteArray(littleEndian ? "\xFF\xFE" : "\xFE\xFF") + QByteArray(encode(text));
}

} // namespace

// Both functions are held to the same line breaks, splitLines on text and decodeTextLines on
// bytes. For the bytes a row also states whether the input was taken as UTF-16 and which of its
// lines decoded without fault.
class TestTextLines : public QObject
{
    Q_OBJECT

private slots:
    void splitLines_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("empty") << QString() << QStringList{};
        QTest::newRow("one line") << QStringLiteral("2309B156") << QStringList{QStringLiteral("2309B156")};
        // CR LF counts as one break; taken as two it would put an empty line between a and b.
        QTest::newRow("CR LF, LF and a lone CR")
            << QStringLiteral("a\r\nb\nc\rd")
            << QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")};
        QTest::newRow("a break at the end opens no line")
            << QStringLiteral("a\r\n") << QStringList{QStringLiteral("a")};
        QTest::newRow("an empty line between")
            << QStringLiteral("a\r\n\r\nb") << QStringList{QStringLiteral("a"), QString(), QStringLiteral("b")};
        // The LF ends "a", the CR then ends an empty line, and "b" is the last line. Only CR
        // followed by LF is joined into one break.
        QTest::newRow("LF CR is two breaks")
            << QStringLiteral("a\n\rb") << QStringList{QStringLiteral("a"), QString(), QStringLiteral("b")};
    }
    void splitLines()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, lines);
        // The slot has the same name and hides the free function, so the :: is needed to reach it.
        QCOMPARE(::splitLines(text), lines);
    }

    void decodeTextLines_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("utf16");
        QTest::addColumn<QStringList>("lines");
        // One flag for each line. Where it is false, the text given in "lines" only fills the
        // place and is not compared.
        QTest::addColumn<QList<bool>>("valid");

        // The characters take one to four bytes in UTF-8 (tab 1, Φ 2, 规 3, 𠀋 4), both CR LF and LF
        // occur, and the last line has no break.
        const QString text = QStringLiteral("规格\tA1\r\nΦ47×170\tQ𠀋\nlast");
        const QStringList lines{QStringLiteral("规格\tA1"), QStringLiteral("Φ47×170\tQ𠀋"), QStringLiteral("last")};
        QTest::newRow("UTF-8") << text.toUtf8() << false << lines << QList<bool>{true, true, true};
        // The mark is taken off: the expected lines are the same as without it, and the first one
        // does not begin with U+FEFF.
        QTest::newRow("UTF-8 with its mark")
            << "\xEF\xBB\xBF" + text.toUtf8() << false << lines << QList<bool>{true, true, true};
        QTest::newRow("UTF-16 LE") << utf16(text, true) << true << lines << QList<bool>{true, true, true};
        QTest::newRow("UTF-16 BE, lone CR")
            << utf16(QStringLiteral("a\rb\r"), false) << true << QStringList{QStringLiteral("a"), QStringLiteral("b")}
            << QList<bool>{true, true};
        QTest::newRow("empty file") << QByteArray() << false << QStringList{} << QList<bool>{};
        // A character cut at the end is a fault of the last line, not silently dropped.
        QTest::newRow("UTF-8 cut inside a character") << QByteArray("\xE8\xA7\x84\xE6\xA0\xBC\tA1\xE4\xB8") << false
                                                      << QStringList{QString()} << QList<bool>{false};
        // B9 cannot begin a character in UTF-8, so the middle line is faulty. The lines around it
        // must stay valid, which fails if the file is decoded in one go with a single verdict.
        QTest::newRow("GBK line between UTF-8 lines")
            << QByteArray("ok\r\n\xB9\xE6\xB8\xF1\r\nok") << false
            << QStringList{QStringLiteral("ok"), QString(), QStringLiteral("ok")} << QList<bool>{true, false, true};
        // Six units make 12 bytes, and the added 'e' is half a unit. It counts as part of the last
        // line, so "cd" is marked faulty while "ab" stays valid.
        QTest::newRow("UTF-16 with an odd last byte")
            << utf16(QStringLiteral("ab\r\ncd"), true) + 'e' << true
            << QStringList{QStringLiteral("ab"), QStringLiteral("cd")} << QList<bool>{true, false};
        // D840 is the first half of a pair and the file ends before the second half; only the line
        // holding it is faulty.
        QTest::newRow("UTF-16 cut inside a surrogate pair")
            << utf16(QStringLiteral("x\n") + QChar(0xD840), true) << true << QStringList{QStringLiteral("x"), QString()}
            << QList<bool>{true, false};
        // Without its mark UTF-16 is read as UTF-8 and shows as NUL characters, which callers refuse.
        QTest::newRow("UTF-16 without its mark")
            << QByteArray("A\0"
                          "1\0",
                          4)
            << false << QStringList{QStringLiteral("A") + QChar(0) + QStringLiteral("1") + QChar(0)}
            << QList<bool>{true};
        // Only a mark at the very start of the file is dropped. Further on it is an ordinary
        // character: it stays in the text and the line remains valid.
        QTest::newRow("a mark inside the file stays")
            << QByteArray("a\n\xEF\xBB\xBF"
                          "b")
            << false << QStringList{QStringLiteral("a"), QChar(0xFEFF) + QStringLiteral("b")}
            << QList<bool>{true, true};
    }
    void decodeTextLines()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, utf16);
        QFETCH(QStringList, lines);
        QFETCH(QList<bool>, valid);
        const TDecodedText decoded = ::decodeTextLines(bytes);
        QCOMPARE(decoded.utf16, utf16);
        QStringList texts;
        QList<bool> validity;
        for (const TDecodedLine &line : decoded.lines) {
            texts << line.text;
            validity << line.valid;
        }
        // This also compares the number of lines, and a mismatch leaves the test here, so the loop
        // below runs over lists of equal length.
        QCOMPARE(validity, valid);
        // What the decoder makes of a faulty line is its own business; the line is marked.
        for (qsizetype i = 0; i < texts.size(); ++i)
            if (valid.value(i))
                QCOMPARE(texts[i], lines.value(i));
    }
};

QTEST_APPLESS_MAIN(TestTextLines)
#include "tst_text_lines.moc"
