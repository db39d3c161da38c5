#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

// Lines of text as the plant's files and boxes hold them: CR LF, LF or a lone CR ends a line, and a
// break at the very end closes the last line without opening another.
QStringList splitLines(QStringView text);

// One line of a text file and whether its bytes were complete text of the file's encoding.
struct TDecodedLine
{
    QString text;
    bool valid = true;
};

struct TDecodedText
{
    bool utf16 = false;
    QList<TDecodedLine> lines;
};

// A text file's bytes as lines: UTF-16 with its byte-order mark (little or big endian; Notepad's
// "Unicode", PowerShell's ">"), else UTF-8 with or without its mark. Lines are cut on the encoding's
// CR and LF code units, then each line is decoded on its own and whole, so that a fault is reported
// by its line and nothing is carried over (a decoder that keeps state would hold back the bytes of a
// character cut at the end and drop them silently). A mark at the start of a later line stays as
// U+FEFF; an odd last byte of UTF-16 stays with its line, which is then not valid. NUL characters are
// kept: each caller says what they mean to it.
TDecodedText decodeTextLines(const QByteArray &bytes);
