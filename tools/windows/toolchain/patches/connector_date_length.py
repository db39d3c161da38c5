#!/usr/bin/env python3
"""Connector/C 3.3.19 (in the pinned mariadb) no longer sets the length of a date or time result
column when the column is bound, so Qt's MySQL driver, which tells a fetched MYSQL_TIME by that
length, reads every DATE and DATETIME of a prepared statement as empty. 3.3.20 (Debian's Linux
library) sets it again; so does this, in the same place. Argument: libmariadb/mariadb_stmt.c."""
import sys
path = sys.argv[1]
text = open(path, encoding="utf-8").read()
mark = "/* the length of a bound MYSQL_TIME */"
if mark in text:
    sys.exit(0)  # patched when the stage ran before
anchor = """      *stmt->bind[i].length= stmt->bind[i].length_value= 0;
    }
"""
if text.count(anchor) != 1:
    sys.exit("Connector/C: the place of the date-length patch is not found once in " + path)
text = text.replace(anchor, anchor + """    """ + mark + """
    switch (stmt->bind[i].buffer_type) {
    case MYSQL_TYPE_TIME:
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_TIMESTAMP:
      *stmt->bind[i].length= stmt->bind[i].length_value= sizeof(MYSQL_TIME);
      break;
    default:
      break;
    }
""")
open(path, "w", encoding="utf-8").write(text)
