#pragma once

#include <QString>
#include <QStringList>

// Statements are written with named parameters ":name". The driver is given positional
// placeholders; this turns the text into that form and lists the names in placeholder order
// (a name used twice appears twice). Quoted strings, quoted identifiers and comments are left alone.
struct TPositionalSql
{
    QString text;
    QStringList names;
};

TPositionalSql toPositionalSql(const QString &sql);
